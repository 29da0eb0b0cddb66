// MP4 and MOV files written through the C interface from real encoder output, read back by
// ffprobe, ffmpeg and GStreamer, and walked box by box.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mp4_walker.h"
#include "common/tools.h"
#include "es_reader.h"
#include "mp4/moov_backup.h"

namespace {

// One container flavour to write. The name goes into test names and temporary paths, and keeps the
// files of flavours with the same extension apart; it holds only letters, digits and underscores
// because gtest accepts nothing else in a parameter name.
struct Variant {
    const char* name;
    uint32_t streamType;
    const char* ext;
};

// The parameterised suite, the audio-only test and the recovery test all run over this table, so a
// new row widens all three. Recover() chooses the width of the mdat size by stream type, so a new
// type has to fit one of its branches.
constexpr Variant kVariants[] = {{"mp4", SG_STREAM_MP4, ".mp4"},
                                 {"mov", SG_STREAM_MOV, ".mov"},
                                 {"mp4_64", SG_STREAM_MP4_64, ".mp4"},
                                 {"mov_64", SG_STREAM_MOV_64, ".mov"},
                                 {"mp4_noseek", SG_STREAM_MP4_NOSEEK, ".mp4"}};

// A null audio means video alone, and the two audio names after it are null too; they may be read
// only after testing audio. The codec fields select the reader, the probe fields are what ffprobe
// is expected to print.
struct Content {
    const char* name;
    const char* video;  // fixture and reader codec
    const char* videoCodec;
    const char* probeVideo;  // ffprobe codec_name
    const char* audio;
    const char* audioCodec;
    const char* probeAudio;
};

// The reserve and recovery tests take row 0, and recovery needs it to have audio and at least 30
// pictures of 40 ms, so keep such a content first.
constexpr Content kContents[] = {
    {"h264_aac", "video/h264-ip.h264", "h264", "h264", "audio/aac-48k-stereo.aac", "aac", "aac"},
    {"h265_aac", "video/h265-ip.hevc", "h265", "hevc", "audio/aac-44k-mono.aac", "aac", "aac"},
    // ffmpeg names every stream of objectTypeIndication 0x69 (ISO/IEC 13818-3) mp3; its
    // decoder takes the layer from the frame headers.
    {"mpeg4_mp2", "video/mpeg4-ip.m4v", "mpeg4", "mpeg4", "audio/mp2-48k-stereo.mp2", "mp2", "mp3"},
    {"jpeg", "video/mjpeg.mjpeg", "mjpeg", "mjpeg", nullptr, nullptr, nullptr},
    {"mpeg2", "video/mpeg2-ip.m2v", "mpeg2", "mpeg2video", nullptr, nullptr, nullptr},
    // B pictures: composition offsets and an edit list.
    {"h264b_aac", "video/h264-ipb-sar16x11.h264", "h264", "h264", "audio/aac-48k-stereo.aac", "aac",
     "aac"},
    {"h264b_mbaff", "video/h264-ipb-mbaff.h264", "h264", "h264", nullptr, nullptr, nullptr},
    {"h265b_opengop", "video/h265-ipb-opengop.hevc", "h265", "hevc", nullptr, nullptr, nullptr},
    {"mpeg4b", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4", "mpeg4", nullptr, nullptr, nullptr},
    {"mpeg2b", "video/mpeg2-ipb.m2v", "mpeg2", "mpeg2video", nullptr, nullptr, nullptr},
};

// Names instead of bytes in test listings.
void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }
// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the type
// it prints.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// A fixture that fails to open is recorded as a test failure, but the null reader is still
// returned, so callers have to test it before use.
std::unique_ptr<esreader::FrameReader> Open(const char* fixture, const char* codec) {
    std::string error;
    auto r = esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), {}, error);
    EXPECT_NE(r, nullptr) << fixture << ": " << error;
    return r;
}

// What Package() fed and what came out. The counts rise for each frame handed in, even when the
// library refuses it, so a refused frame also shows up as a mismatch with the readers.
struct Written {
    std::vector<uint8_t> file;
    size_t videoFrames = 0, audioFrames = 0;
    uint64_t audioSamples = 0;
    uint32_t audioRate = 0;
    // The backup taken after `backupAfter` video frames and the file as it stood then.
    std::vector<uint8_t> backup, fileAtBackup;
    // File offset at which the backup belongs. Recover() keeps the bytes of fileAtBackup before it
    // and puts the backup there.
    uint64_t backupPosition = 0;
};

// Packages a content, interleaving its inputs by timestamp as a recorder would.
Written Package(const Content& c, uint32_t streamType, uint32_t reserve, size_t backupAfter = 0) {
    Written out;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(streamType, &p);
    EXPECT_NE(h, nullptr);
    // gtest's ASSERT macros need a void function, so a failure here is recorded by EXPECT and
    // leaves with an empty result, which the parameterised test catches by its check for an empty
    // file.
    if (!h) return out;
    auto video = Open(c.video, c.videoCodec);
    auto audio = c.audio ? Open(c.audio, c.audioCodec) : nullptr;
    if (!video || (c.audio && !audio)) {
        SG_DestroyHandle(h);
        return out;
    }
    // Zeroed first, so a content without audio leaves hp.audio all zero. The readers fill in their
    // descriptions before any frame has been fed.
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.reserved_space = reserve;
    video->Describe(hp.video);
    if (audio) audio->Describe(hp.audio);
    EXPECT_EQ(SG_CreateHeader(h, &hp), 0u);
    // Slot 0 holds the next video frame and slot 1 the next audio frame, each read one ahead so
    // that their timestamps can be compared.
    SGFrameInfo frames[2];
    // Without audio the && stops before Next(), so have[1] stays false and frames[1], which is
    // never filled then, is never read.
    bool have[2] = {video->Next(frames[0]), audio && audio->Next(frames[1])};
    while (have[0] || have[1]) {
        // When one input has run out the other is taken; otherwise the comparison itself gives the
        // index. Video at 40 and audio at 21 gives 1, audio first; video at 40 and audio at 43
        // gives 0. Equal timestamps give 0, so video goes first.
        const int i = !have[0] ? 1 : !have[1] ? 0 : frames[1].timestamp < frames[0].timestamp;
        EXPECT_EQ(SG_InputFrame(h, &frames[i]), 0u);
        if (i == 0) {
            ++out.videoFrames;
        } else {
            ++out.audioFrames;
            out.audioRate = frames[1].sample_rate;
        }
        // Taken right after picture number backupAfter went in, so it covers exactly that many
        // pictures and the audio fed before them. The default 0 takes no backup.
        if (i == 0 && backupAfter && out.videoFrames == backupAfter) {
            SGOutputInfo b{};
            EXPECT_EQ(SG_GetBackup(h, &b), SG_OK);
            EXPECT_GT(b.data_size, 0u);
            // The bytes are copied out before the handle is fed again, and the file is copied in
            // the same step, so that position, backup and file describe the same moment.
            out.backup.assign(b.data, b.data + b.data_size);
            out.backupPosition = b.file_offset64;
            out.fileAtBackup = log.file();
        }
        // Only the slot just fed is refilled; the other keeps its waiting frame. Both operands are
        // lvalues of one type, so the conditional picks a unique_ptr without moving it.
        have[i] = (i == 0 ? video : audio)->Next(frames[i]);
    }
    // The file is read from the log only after the tail is written, since a copy taken earlier
    // would lack what the tail adds or patches.
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    out.file = log.file();
    return out;
}

std::string Lines(const std::string& command) {
    const bxtest::CommandResult r = bxtest::Run(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

// The MD5 column of ffmpeg's framemd5 of the first video stream, one entry a frame.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& format = "") {
    const std::string out = Lines("ffmpeg -nostdin -v error " + format + " -i " +
                                  bxtest::Quote(path) + " -map 0:v:0 -f framemd5 -");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last column. The space ffmpeg puts before it stays in, which does no
        // harm because hashes are only compared with others cut the same way.
        hashes.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return hashes;
}

// Durations are compared as text, so this prints them with the six decimals ffprobe uses: 50
// pictures of 0.040 s give "2.000000".
std::string Fixed6(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", v);
    return b;
}

// Runs each content in each variant: 10 contents by 5 variants make 50 tests.
class Mp4Conformance : public ::testing::TestWithParam<std::tuple<Content, Variant>> {};

TEST_P(Mp4Conformance, ReadersAgreeWithWhatWasFed) {
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    const Content& c = std::get<0>(GetParam());
    const Variant& v = std::get<1>(GetParam());
    const Written w = Package(c, v.streamType, 0);
    ASSERT_FALSE(w.file.empty());
    const std::string path = bxtest::TempPath(std::string(c.name) + "-" + v.name + v.ext);
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));

    // The index against the file: every sample inside an mdat, stts totals = mdhd durations.
    const bxtest::Mp4Index index = bxtest::ReadMp4(w.file);
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});

    auto vs = bxtest::ProbeEntries(path, "stream=codec_name,nb_frames,duration", "v:0");
    EXPECT_EQ(vs["codec_name"], c.probeVideo);
    EXPECT_EQ(vs["nb_frames"], std::to_string(w.videoFrames));
    EXPECT_EQ(vs["duration"], Fixed6(w.videoFrames * 0.040));  // 25 fps
    EXPECT_EQ(bxtest::VideoTimesProblem(path), "");
    // Holds for the contents with B pictures too: their edit list has to take the composition
    // delay back out, so that the first picture shows at zero.
    EXPECT_EQ(bxtest::ProbeEntries(path, "stream=start_time", "v:0")["start_time"], "0.000000");
    if (c.audio) {
        auto as = bxtest::ProbeEntries(path, "stream=codec_name,nb_frames,duration", "a:0");
        EXPECT_EQ(as["codec_name"], c.probeAudio);
        EXPECT_EQ(as["nb_frames"], std::to_string(w.audioFrames));
        // Samples in one coded frame: 1024 for AAC, 1152 for MP2, the only other audio codec in
        // the table. 94 AAC frames at 48000 Hz last 94 * 1024 / 48000 = 2.005333 s.
        const double perFrame = std::string(c.audioCodec) == "aac" ? 1024.0 : 1152.0;
        EXPECT_EQ(as["duration"], Fixed6(w.audioFrames * perFrame / w.audioRate));
    }
    // Copying without decoding runs the demuxer and its timestamps alone, so a complaint here
    // points at the container; decoding is checked separately after it.
    const bxtest::CommandResult copy = bxtest::Run(
        "ffmpeg -nostdin -v warning -i " + bxtest::Quote(path) + " -map 0 -c copy -f null -");
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(copy.err, "");
    EXPECT_EQ(bxtest::DecodeMessages(path), "");

    // Every picture decodes to what the elementary stream decodes to.
    const std::vector<std::string> expected = FrameHashes(bxtest::DataPath(c.video));
    EXPECT_EQ(FrameHashes(path), expected);
    EXPECT_EQ(expected.size(), w.videoFrames);

    const bxtest::CommandResult gst = bxtest::GstPlay(path);
    EXPECT_EQ(gst.exitCode, 0) << gst.out << gst.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp4Conformance,
                         ::testing::Combine(::testing::ValuesIn(kContents),
                                            ::testing::ValuesIn(kVariants)),
                         [](const ::testing::TestParamInfo<std::tuple<Content, Variant>>& info) {
                             // Gives names such as h264_aac_mp4_64; gtest requires each to be
                             // unique within the suite.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(Mp4ConformanceReserve, IndexBeforeMediaPlays) {
    BX_REQUIRE_TOOL("ffprobe");
    const Written w = Package(kContents[0], SG_STREAM_MP4, 64 << 10);
    const bxtest::Mp4Index index = bxtest::ReadMp4(w.file);
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    // An assertion that stops the test, because the next lines index the third and fourth boxes.
    ASSERT_EQ(index.top.size(), 4u);
    EXPECT_EQ(index.top[2].type, "moov");
    EXPECT_EQ(index.top[3].type, "mdat");
    const std::string path = bxtest::TempPath("reserve.mp4");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));
    EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "");
    EXPECT_EQ(bxtest::ProbeEntries(path, "stream=nb_frames", "v:0")["nb_frames"],
              std::to_string(w.videoFrames));
}

TEST(Mp4ConformanceChannels, TwoAudioChannelsAreTwoTracksWithTheirOwnIds) {
    BX_REQUIRE_TOOL("ffprobe");
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_MP4, &p);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    auto video = Open("video/h264-ip.h264", "h264");
    auto left = Open("audio/aac-48k-stereo.aac", "aac");
    auto right = Open("audio/aac-44k-mono.aac", "aac");
    ASSERT_TRUE(video && left && right);
    SGFrameInfo f;
    size_t frames[3] = {0, 0, 0};
    // Each round feeds one picture and up to two AAC frames a channel: 40 ms of video against
    // about 42.7 ms at 48000 Hz and 46.4 ms at 44100 Hz, so the inputs stay roughly level without
    // comparing timestamps. The loop ends after a round in which no reader gave a frame.
    for (bool more = true; more;) {
        more = false;
        if (video->Next(f)) {
            EXPECT_EQ(SG_InputFrame(h, &f), 0u);
            ++frames[0];
            more = true;
        }
        for (int ch = 0; ch < 2; ++ch) {
            // The count is tested before Next() is called, so no frame is read and then dropped
            // when the limit of two is reached.
            for (int k = 0; k < 2 && (ch == 0 ? left : right)->Next(f); ++k) {
                // All three readers share f, so the channel marks are set after each Next() and
                // before the frame is fed.
                f.ma_total_channels = 2;
                f.ma_cur_channel = static_cast<uint8_t>(ch);
                EXPECT_EQ(SG_InputFrame(h, &f), 0u);
                ++frames[1 + ch];
                more = true;
            }
        }
    }
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    const bxtest::Mp4Index index = bxtest::ReadMp4(log.file());
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    const std::string path = bxtest::TempPath("two-channels.mp4");
    ASSERT_TRUE(bxtest::WriteFile(path, log.file()));
    const bxtest::CommandResult r = bxtest::Run(
        "ffprobe -v warning -show_entries stream=index,id,codec_name,sample_rate,nb_frames -of "
        "csv=p=0 " +
        bxtest::Quote(path));
    EXPECT_EQ(r.err, "");
    // ffprobe prints the fields in its own order, not the requested one, and the video line has no
    // sample rate. The second channel's track id is 4, not 3, so ids do not simply follow stream
    // positions.
    EXPECT_EQ(r.out, "0,h264,0x1," + std::to_string(frames[0]) + "\n1,aac,48000,0x2," +
                         std::to_string(frames[1]) + "\n2,aac,44100,0x4," +
                         std::to_string(frames[2]) + "\n");
    EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "");
}

TEST(Mp4ConformanceAudioOnly, AHeaderWithoutVideoMakesARecordingThatPlays) {
    BX_REQUIRE_TOOL("ffprobe");
    for (const Variant& v : kVariants) {
        bxtest::DeliveryLog log;
        const SGCreateParam p = log.CreateParam();
        SGHandle h = SG_CreateHandle(v.streamType, &p);
        ASSERT_NE(h, nullptr);
        auto audio = Open("audio/aac-48k-stereo.aac", "aac");
        ASSERT_TRUE(audio);
        SGHeaderParam hp{};
        hp.struct_size = sizeof hp;
        // The zeroed hp.video is what tells the library that no picture will come.
        audio->Describe(hp.audio);  // and no video
        ASSERT_EQ(SG_CreateHeader(h, &hp), 0u);
        SGFrameInfo f;
        size_t frames = 0;
        // Every frame is stored from the first one on.
        while (audio->Next(f)) {
            EXPECT_EQ(SG_InputFrame(h, &f), 0u) << v.name << " frame " << frames;
            ++frames;
        }
        ASSERT_EQ(SG_CreateTailer(h), 0u);
        SG_DestroyHandle(h);
        EXPECT_EQ(bxtest::CheckMp4(bxtest::ReadMp4(log.file())), std::vector<std::string>{});
        const std::string path = bxtest::TempPath(std::string("audio-only-") + v.name + v.ext);
        ASSERT_TRUE(bxtest::WriteFile(path, log.file()));
        const bxtest::CommandResult r = bxtest::Run(
            "ffprobe -v warning -show_entries stream=codec_type,codec_name,nb_frames -of csv=p=0 " +
            bxtest::Quote(path));
        EXPECT_EQ(r.err, "") << v.name;
        EXPECT_EQ(r.out, "aac,audio," + std::to_string(frames) + "\n") << v.name;
        EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "") << v.name;
    }
}

// A recording whose tail was never written, completed from its last backup: the backup's
// moov goes where it says, and the mdat header gets the size of the media before it.
std::vector<uint8_t> Recover(const Written& w, uint32_t streamType) {
    // Drops whatever was written from the backup's position on; that position must lie within the
    // copied file.
    std::vector<uint8_t> file(w.fileAtBackup.begin(), w.fileAtBackup.begin() + w.backupPosition);
    file.insert(file.end(), w.backup.begin(), w.backup.end());
    if (streamType == SG_STREAM_MP4_NOSEEK) return file;
    // With no space reserved for the index, the third top-level box is the mdat. With fewer boxes
    // the failure is recorded and the offset falls back to 0.
    const bxtest::Mp4Index partial = bxtest::ReadMp4(w.fileAtBackup);
    EXPECT_GE(partial.top.size(), 3u);
    const uint64_t at = partial.top.size() >= 3 ? partial.top[2].offset : 0;
    // A box size counts its own header, so it runs from the first byte of the mdat to the start of
    // the moov.
    const uint64_t size = w.backupPosition - at;
    if (streamType == SG_STREAM_MP4_64 || streamType == SG_STREAM_MOV_64) {
        // The 64-bit size follows the 4-byte size and the 4-byte type, hence offset 8. It is
        // written big-endian: i = 0 stores the top byte, i = 7 the lowest.
        for (int i = 0; i < 8; ++i) file[at + 8 + i] = uint8_t(size >> (56 - 8 * i));
    } else {
        for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(size >> (24 - 8 * i));
    }
    return file;
}

TEST(Mp4ConformanceRecovery, RecordingCompletedFromItsLastBackupPlays) {
    BX_REQUIRE_TOOL("ffprobe");
    // A backup written compactly, and one kept as a laid-out image with free boxes after its
    // tables (the threshold lowered so that 30 frames pass it): the same recovered file.
    for (const uint32_t threshold : {0u, 1024u}) {
        for (const Variant& v : kVariants) {
            const std::string name =
                std::string(v.name) + (threshold ? " from a laid-out backup" : "");
            const size_t k = 30;
            // The setting outlives the call, so it is put back to 0 straight after packaging,
            // before an assertion can leave the test and pass it on to others.
            Orvane::Bundlex::SetBackupImageThreshold(threshold);
            const Written w = Package(kContents[0], v.streamType, 0, k);
            Orvane::Bundlex::SetBackupImageThreshold(0);
            ASSERT_FALSE(w.backup.empty()) << name;
            // Free boxes inside the sample table exist only in the laid-out form, so this proves
            // that each pass really exercised the form it is meant to.
            EXPECT_EQ(bxtest::FindBox(w.backup, "moov/trak/mdia/minf/stbl/free") >= 0,
                      threshold != 0)
                << name;
            const std::vector<uint8_t> file = Recover(w, v.streamType);
            const bxtest::Mp4Index index = bxtest::ReadMp4(file);
            EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{}) << name;
            const std::string path = bxtest::TempPath(std::string("recovered-") + v.name +
                                                      (threshold ? "-image" : "") + v.ext);
            ASSERT_TRUE(bxtest::WriteFile(path, file));
            EXPECT_EQ(bxtest::ProbeEntries(path, "stream=nb_frames", "v:0")["nb_frames"],
                      std::to_string(k))
                << name;
            // 30 pictures of 40 ms; the audio up to the backup, 1024 samples a frame.
            ASSERT_EQ(index.tracks.size(), 2u) << name;
            // In track units, not seconds: 30 * 40 = 1200, so the video track has to count in
            // milliseconds, while the audio track counts in samples.
            EXPECT_EQ(bxtest::ProbeEntries(path, "stream=duration_ts", "v:0")["duration_ts"],
                      std::to_string(k * 40))
                << name;
            EXPECT_EQ(bxtest::ProbeEntries(path, "stream=duration_ts", "a:0")["duration_ts"],
                      std::to_string(index.tracks[1].sizes.size() * 1024))
                << name;
            EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "") << name;
            const std::vector<std::string> all = FrameHashes(bxtest::DataPath(kContents[0].video));
            // Stops the test before the range of the first k hashes could run past the end.
            ASSERT_GE(all.size(), k);
            EXPECT_EQ(FrameHashes(path), std::vector<std::string>(all.begin(), all.begin() + k))
                << name;
        }
    }
}

#ifdef BUNDLEX_CLI_PATH
TEST(Mp4CommandLine, RecoversARecordingFromItsBackupFile) {
    BX_REQUIRE_TOOL("ffprobe");
    for (const char* format : {"mp4", "mov-64", "mp4-noseek"}) {
        const std::string out = bxtest::TempPath(std::string("cli-") + format + ".mp4");
        const std::string cli = bxtest::Quote(BUNDLEX_CLI_PATH);
        // The stop at 110 falls between two multiples of 40, so media follows the last backup; the
        // size check before recovery relies on that.
        const auto mux = bxtest::Run(cli + " mux --video " +
                                     bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) +
                                     " --vcodec h264 --audio " +
                                     bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) +
                                     " --acodec aac --backup-every 40 --stop-after 110 --format " +
                                     format + " -o " + bxtest::Quote(out));
        ASSERT_EQ(mux.exitCode, 0) << mux.err;
        // The side file: "BXBK", version, position, the lengths of the two identity spans,
        // reserved, the spans, then the moov box.
        const std::vector<uint8_t> side = bxtest::ReadFile(out + ".backup");
        // The fixed head is 28 bytes, so this also keeps the reads of bytes 8 to 23 within the
        // file.
        ASSERT_GT(side.size(), 28u) << format;
        uint64_t position = 0;
        // Big-endian: each step shifts the earlier bytes up by eight bits, so final bytes 01 02
        // after zeros give 258.
        for (int i = 8; i < 16; ++i) position = position << 8 | side[i];
        const size_t spans =
            (size_t(side[18]) << 8 | side[19]) + (size_t(side[22]) << 8 | side[23]);
        // The moov has no length field of its own in the head; it is whatever remains after the
        // head and the spans.
        const size_t moov = side.size() - 28 - spans;

        // The recording as the stopped recorder left it: the backup and frames after it, which
        // completing it in place cuts off, so only with --force.
        ASSERT_GT(bxtest::ReadFile(out).size(), position);
        // Rewrites the recording itself, so its old size had to be checked before this call.
        const auto rec = bxtest::Run(cli + " recover " + bxtest::Quote(out) + " " +
                                     bxtest::Quote(out + ".backup") + " --in-place --force");
        ASSERT_EQ(rec.exitCode, 0) << rec.err;
        const std::vector<uint8_t> recovered = bxtest::ReadFile(out);
        // The moov has to replace everything from the position on: with position 90000 and a moov
        // of 3000 bytes the file ends at 93000, with none of the later frames left behind it.
        EXPECT_EQ(recovered.size(), position + moov);
        EXPECT_EQ(bxtest::CheckMp4(bxtest::ReadMp4(recovered)), std::vector<std::string>{})
            << format;
        EXPECT_EQ(bxtest::DecodeMessages(out, "warning"), "") << format;
        EXPECT_FALSE(bxtest::ProbeEntries(out, "stream=nb_frames", "v:0")["nb_frames"].empty());
    }
}
#endif

}  // namespace
