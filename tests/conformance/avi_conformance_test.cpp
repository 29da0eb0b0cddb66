// AVI files written from real encoder output, read back by ffprobe, ffmpeg and GStreamer and
// walked chunk by chunk: small files, files of many OpenDML parts, and one past 1 GiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "avi/avi_packet.h"
#include "bundlex/bundlex.h"
#include "common/avi_walker.h"
#include "common/delivery_log.h"
#include "common/reader_checks.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

// Audio fields are null for video-only rows. CheckWithReaders then skips the audio comparisons and
// expects GStreamer to list no audio stream.
struct Content {
    const char* name;
    const char* video;  // fixture, reader codec, ffprobe codec_name
    const char* videoCodec;
    const char* probeVideo;
    const char* audio;
    const char* audioCodec;
    const char* probeAudio;
    uint32_t rate, channels;  // raw audio
    const char* rawFormat;    // ffmpeg's name of a raw audio input
};

// Each row runs twice, as one recording and cut into small parts. The first row also feeds the 1
// GiB test, which opens its audio without a null check and counts on AAC frame lengths, so a new
// row should not go in front of it.
constexpr Content kContents[] = {
    {"h264_aac", "video/h264-ip.h264", "h264", "h264", "audio/aac-48k-stereo.aac", "aac", "aac", 0,
     0, nullptr},
    {"h265_alaw", "video/h265-ip.hevc", "h265", "hevc", "audio/sine-8k.alaw", "alaw", "pcm_alaw",
     8000, 1, "alaw"},
    {"mpeg4_mulaw", "video/mpeg4-ip.m4v", "mpeg4", "mpeg4", "audio/sine-8k.mulaw", "mulaw",
     "pcm_mulaw", 8000, 1, "mulaw"},
    {"jpeg_pcm", "video/mjpeg.mjpeg", "mjpeg", "mjpeg", "audio/sine-16k-stereo.s16le", "pcm16",
     "pcm_s16le", 16000, 2, "s16le"},
    {"h264_1080p", "video/h264-1080p.h264", "h264", "h264", nullptr, nullptr, nullptr, 0, 0,
     nullptr},
    // AVI stores pictures in decode order: B-frame streams keep every picture.
    {"h264_ipb_aac", "video/h264-ipb-sar16x11.h264", "h264", "h264", "audio/aac-44k-mono.aac",
     "aac", "aac", 0, 0, nullptr},
    {"h265_ipb", "video/h265-ipb-sar16x11.hevc", "h265", "hevc", nullptr, nullptr, nullptr, 0, 0,
     nullptr},
    {"h264_opengop", "video/h264-ipb-opengop.h264", "h264", "h264", nullptr, nullptr, nullptr, 0, 0,
     nullptr},
    {"h264_mbaff", "video/h264-ipb-mbaff.h264", "h264", "h264", nullptr, nullptr, nullptr, 0, 0,
     nullptr},
    {"h265_opengop", "video/h265-ipb-opengop.hevc", "h265", "hevc", nullptr, nullptr, nullptr, 0, 0,
     nullptr},
    {"mpeg4_ipb_mulaw", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4", "mpeg4", "audio/sine-8k.mulaw",
     "mulaw", "pcm_mulaw", 8000, 1, "mulaw"},
};

void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

// A reader that cannot be opened is recorded as a failure and returned as null; the caller decides
// whether to go on.
std::unique_ptr<esreader::FrameReader> Open(const char* fixture, const char* codec,
                                            const Content& c) {
    esreader::ReaderOptions options;
    if (c.rate) options.rate = c.rate;
    if (c.channels) options.channels = c.channels;
    std::string error;
    auto r = esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), options, error);
    EXPECT_NE(r, nullptr) << fixture << ": " << error;
    return r;
}

// The counts are of frames fed, not of chunks found, so they stay independent of the packager's
// own bookkeeping.
struct Written {
    std::vector<uint8_t> file;
    size_t videoFrames = 0, audioFrames = 0;
};

// Packages a content through a packager with the given part limit (0: the real one, through
// the C interface), interleaving its inputs by timestamp as a recorder would.
Written Package(const Content& c, uint64_t partLimit = 0) {
    Written out;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    // Declared after the log and so destroyed before it: the packager holds a pointer to the log
    // for its callback and must not outlive it.
    std::unique_ptr<Orvane::Bundlex::CAviPacket> direct;
    SGHandle h;
    if (partLimit) {
        // Carries the same user pointer and callback as the C interface would, so both ways
        // deliver into the same log.
        const Orvane::Bundlex::SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback,
                                                     nullptr};
        direct.reset(new Orvane::Bundlex::CAviPacket(SG_STREAM_AVI, &block));
        // Set before the header is created, so the limit holds for the whole recording.
        direct->SetPartLimit(partLimit);
        // From here on the C functions work on this object as on a handle of their own.
        h = direct.get();
    } else {
        h = SG_CreateHandle(SG_STREAM_AVI, &p);
    }
    EXPECT_NE(h, nullptr);
    auto video = Open(c.video, c.videoCodec, c);
    auto audio = c.audio ? Open(c.audio, c.audioCodec, c) : nullptr;
    // The expectations above only record a failure. Leaving here keeps null pointers out of the
    // calls below, and the empty file shows in the test.
    if (!h || !video || (c.audio && !audio)) return out;
    // Zeroed first, so that hp.audio stays blank for a video-only content. Each reader then
    // describes its own stream from the fixture.
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    video->Describe(hp.video);
    if (audio) audio->Describe(hp.audio);
    EXPECT_EQ(SG_CreateHeader(h, &hp), 0u);
    SGFrameInfo frames[2];
    bool have[2] = {video->Next(frames[0]), audio && audio->Next(frames[1])};
    while (have[0] || have[1]) {
        // With one input at its end the other is drained. Otherwise audio goes first only when it
        // is strictly earlier: 39 against 40 picks audio, 40 against 40 picks video.
        const int i = !have[0] ? 1 : !have[1] ? 0 : frames[1].timestamp < frames[0].timestamp;
        EXPECT_EQ(SG_InputFrame(h, &frames[i]), 0u);
        ++(i == 0 ? out.videoFrames : out.audioFrames);
        have[i] = (i == 0 ? video : audio)->Next(frames[i]);
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    // The unique_ptr owns a packager made directly and releases it on return. Only a handle that
    // came from SG_CreateHandle is given back here, or the object would have two owners.
    if (!direct) SG_DestroyHandle(h);
    out.file = log.file();
    return out;
}

using bxtest::CopyWarnings;
using bxtest::DecodedAudioBytes;
using bxtest::FrameColumn;

std::string Packets(const std::string& path, const std::string& stream) {
    return bxtest::PacketCount(path, stream);
}

// Compares a finished file with the frames fed and with the source fixtures. It uses EXPECT
// throughout, so one run shows every reader's disagreement and not just the first.
void CheckWithReaders(const Content& c, const Written& w, const std::string& path) {
    auto vs = bxtest::ProbeEntries(path, "stream=codec_name", "v:0");
    EXPECT_EQ(vs["codec_name"], c.probeVideo);
    // One packet for each frame fed: a frame split in two or merged with its neighbour changes the
    // count.
    EXPECT_EQ(Packets(path, "v:0"), std::to_string(w.videoFrames));
    if (c.audio) {
        EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "a:0")["codec_name"],
                  c.probeAudio);
        EXPECT_EQ(Packets(path, "a:0"), std::to_string(w.audioFrames));
    }
    EXPECT_EQ(CopyWarnings(path), "");
    EXPECT_EQ(bxtest::DecodeMessages(path), "");

    // Every picture decodes to what the elementary stream decodes to.
    std::string source = "-i " + bxtest::Quote(bxtest::DataPath(c.video));
    // ffmpeg decodes a stream tagged XVID with the Xvid IDCT, whatever its container: the
    // elementary stream is decoded under the same tag.
    if (std::string(c.videoCodec) == "mpeg4") source = "-tag:v XVID " + source;
    const std::vector<std::string> expected = FrameColumn(source, "0:v:0", 5);
    // Makes sure the reference is complete before it is used. Without this, a picture missing from
    // both decodes would go unnoticed.
    EXPECT_EQ(expected.size(), w.videoFrames);
    EXPECT_EQ(FrameColumn("-i " + bxtest::Quote(path), "0:v:0", 5), expected);

    if (c.audio) {
        std::string raw;
        if (c.rawFormat)
            raw = std::string("-f ") + c.rawFormat + " -ar " + std::to_string(c.rate) + " -ac " +
                  std::to_string(c.channels) + " ";
        const uint64_t in =
            DecodedAudioBytes(raw + "-i " + bxtest::Quote(bxtest::DataPath(c.audio)));
        const uint64_t out = DecodedAudioBytes("-i " + bxtest::Quote(path));
        EXPECT_GT(in, 0u);
        // The output must lie between 99 and 100 percent of the input: for 64000 bytes, from 63360
        // to 64000. The upper bound catches audio that is repeated or padded.
        EXPECT_GE(out * 100, in * 99) << out << " of " << in << " decoded audio bytes";
        EXPECT_LE(out, in);
    }

    const bxtest::CommandResult gst = bxtest::Run(
        "gst-launch-1.0 -q filesrc location=" + bxtest::Quote(path) + " ! decodebin ! fakesink");
    EXPECT_EQ(gst.exitCode, 0) << gst.out << gst.err;
    // GStreamer's discoverer finds both streams with a decoder for each.
    const bxtest::CommandResult found = bxtest::Run("gst-discoverer-1.0 " + bxtest::Quote(path));
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    // These checks search the discoverer's printed text, spaces included, so they depend on its
    // layout as well as on the file.
    EXPECT_NE(found.out.find("container #0: Audio Video Interleave (AVI)"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("    video #"), std::string::npos) << found.out;
    EXPECT_EQ(found.out.find("Missing plugins"), std::string::npos) << found.out;
    // Compares two truth values: an audio line must be there when the content has audio and must
    // be absent when it has none.
    EXPECT_EQ(found.out.find("    audio #") != std::string::npos, c.audio != nullptr) << found.out;
}

class AviConformance : public ::testing::TestWithParam<Content> {};

TEST_P(AviConformance, ReadersAgreeWithWhatWasFed) {
    // CheckWithReaders runs all three tools, but they are required here because a skip inside it
    // would return only from that helper.
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    BX_REQUIRE_TOOL("gst-discoverer-1.0");
    const Content& c = GetParam();
    const Written w = Package(c);
    ASSERT_FALSE(w.file.empty());
    // Comparing with an empty list, and not just testing for emptiness, makes GoogleTest print the
    // faults found.
    EXPECT_EQ(bxtest::CheckAvi(bxtest::ReadAvi(w.file)), std::vector<std::string>{});
    const std::string path = bxtest::TempPath(std::string(c.name) + ".avi");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));
    CheckWithReaders(c, w, path);
}

// The same content cut into OpenDML parts of 20 kB: readers find every chunk through the
// super indexes and the standard index of each part.
TEST_P(AviConformance, ManyOpenDmlPartsReadTheSame) {
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    BX_REQUIRE_TOOL("gst-discoverer-1.0");
    const Content& c = GetParam();
    const Written w = Package(c, 20000);
    const bxtest::AviFile walked = bxtest::ReadAvi(w.file);
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    // Proves that the small limit really cut the file. With a single part the test would only
    // repeat the one above.
    EXPECT_GE(walked.parts.size(), 2u);
    EXPECT_TRUE(walked.hasOdml);
    const std::string path = bxtest::TempPath(std::string(c.name) + "-parts.avi");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));
    CheckWithReaders(c, w, path);
}

// Eleven contents under two test bodies give twenty-two cases.
INSTANTIATE_TEST_SUITE_P(Fixtures, AviConformance, ::testing::ValuesIn(kContents),
                         [](const ::testing::TestParamInfo<Content>& info) {
                             return std::string(info.param.name);
                         });

// Writes deliveries into a real file at their positions.
struct FileSink {
    std::FILE* f = nullptr;
    bool failed = false;
    // The interface takes a plain function, so the sink comes back through the user pointer that
    // was set at creation.
    static void Callback(SGOutputInfo* info, void* user) {
        FileSink* s = static_cast<FileSink*>(user);
        // Each delivery names its own position and may go back over bytes already written, so the
        // seek comes before every write. The callback has no return value; a failure is kept in
        // the flag, which later successes do not clear.
        if (fseeko(s->f, static_cast<off_t>(info->file_offset64), SEEK_SET) != 0 ||
            std::fwrite(info->data, 1, info->data_size, s->f) != info->data_size)
            s->failed = true;
    }
};

TEST(AviConformanceLarge, RecordingPast1GiBIsReadWhole) {
    BX_REQUIRE_TOOL("ffprobe");
    const std::string path = bxtest::TempPath("past-1gib.avi");
    // Must stay alive until the handle is destroyed, since the callback writes through it. The
    // recording goes to disk, so its full size is never held in memory by the test.
    FileSink sink;
    sink.f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(sink.f, nullptr);
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &FileSink::Callback;
    SGHandle h = SG_CreateHandle(SG_STREAM_AVI, &p);
    ASSERT_NE(h, nullptr);
    const Content c = kContents[0];
    auto video = Open(c.video, c.videoCodec, c);
    auto audio = Open(c.audio, c.audioCodec, c);
    ASSERT_TRUE(video && audio);
    // No stream description is passed here, unlike in Package.
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);

    // The fixture's pictures, each followed by 128 KiB of zero bytes (trailing_zero_8bits,
    // ISO/IEC 14496-10 7.3.2), over and over; the AAC frames over and over beside them.
    const uint32_t pad = 128u << 10;
    std::vector<uint8_t> picture;
    size_t videoFrames = 0, audioFrames = 0;
    const auto& vu = video->units();
    const auto& au = audio->units();
    SGFrameInfo v, a;
    // The saved entries keep their frame_pointer while Next moves on, so this relies on the
    // readers holding their data in place and on both living until the loop ends.
    std::vector<SGFrameInfo> pictures, sounds;
    while (video->Next(v)) pictures.push_back(v);
    while (audio->Next(a)) sounds.push_back(a);
    // Every unit the reader holds must have come out of Next, or the rounds below would repeat a
    // shortened fixture.
    ASSERT_EQ(pictures.size(), vu.size());
    ASSERT_EQ(sounds.size(), au.size());
    uint64_t written = 0;
    // Runs until 1 GiB plus 100 MiB of picture data, 1178599424 bytes, has been fed. At 131072
    // bytes or more a picture that takes at most 8992 rounds. Audio bytes are not counted, so the
    // file is larger still.
    for (size_t i = 0; written < (uint64_t(1) << 30) + (uint64_t(100) << 20); ++i) {
        SGFrameInfo f = pictures[i % pictures.size()];
        // Each round starts at the first picture, a key frame.
        picture.assign(f.frame_pointer, f.frame_pointer + f.frame_size);
        picture.resize(f.frame_size + pad, 0);
        // Set only after the resize, which may move the buffer. The buffer is reused in the next
        // round, so the pointer is good for this round's call only.
        f.frame_pointer = picture.data();
        f.frame_size = static_cast<uint32_t>(picture.size());
        // Computed from the running index because the fixture's own times would start over with
        // each round. At 40 ms a picture, 8992 rounds reach about 360 seconds, far within 32 bits.
        f.timestamp = static_cast<uint32_t>(i * 40);
        ASSERT_EQ(SG_InputFrame(h, &f), 0u) << i;
        ++videoFrames;
        written += f.frame_size;
        // Two AAC frames (21.3 ms each) a picture keep the audio about level with the video.
        for (int k = 0; k < 2; ++k) {
            // The running total also picks the frame: with 95 frames in the fixture, number 95
            // gives 95 % 95 = 0 and the sequence begins again.
            SGFrameInfo s = sounds[audioFrames % sounds.size()];
            ASSERT_EQ(SG_InputFrame(h, &s), 0u);
            ++audioFrames;
        }
    }
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    // Write errors surface only here, before the walker could mistake a damaged file for a
    // packaging fault.
    ASSERT_FALSE(sink.failed);
    // Closing writes out what stdio still buffers; the readers below open the file by path and
    // would otherwise miss its end.
    std::fclose(sink.f);

    const bxtest::AviFile walked = bxtest::ReadAviFile(path);
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    // ASSERT, because parts[0] and parts[1] are read next.
    ASSERT_GE(walked.parts.size(), 2u);
    // The first part alone must pass 1 GiB, which shows that the built-in limit was in force and
    // not a smaller one.
    EXPECT_GT(walked.parts[0].size, uint64_t(1) << 30);
    EXPECT_EQ(walked.parts[1].form, "AVIX");
    ASSERT_EQ(walked.streamList.size(), 2u);
    // Each stream's super index needs one entry for each part: two parts mean two entries for
    // video and two for audio.
    EXPECT_EQ(walked.streamList[0].super.size(), walked.parts.size());
    EXPECT_EQ(walked.streamList[1].super.size(), walked.parts.size());
    // The OpenDML total must cover the frames of every part, not those of the first alone.
    EXPECT_EQ(walked.odmlTotalFrames, videoFrames);

    EXPECT_EQ(Packets(path, "v:0"), std::to_string(videoFrames));
    EXPECT_EQ(Packets(path, "a:0"), std::to_string(audioFrames));
    EXPECT_EQ(CopyWarnings(path), "");
    // Frees more than 1 GiB of disk; an ASSERT that fails earlier leaves the file behind.
    std::remove(path.c_str());
}

#ifdef BUNDLEX_CLI_PATH
TEST(AviCommandLine, FormatByNameAndByExtension) {
    BX_REQUIRE_TOOL("ffprobe");
    const std::string cli = bxtest::Quote(BUNDLEX_CLI_PATH);
    const std::string inputs =
        " mux --video " + bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) +
        " --vcodec h264 --audio " + bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) +
        " --acodec aac";
    // The first output has an extension that says nothing about AVI, so --format must decide. The
    // second leaves the option out, so the .avi extension must.
    for (const std::string& output :
         {std::string("--format avi -o ") + bxtest::Quote(bxtest::TempPath("cli-named.bin")),
          "-o " + bxtest::Quote(bxtest::TempPath("cli.avi"))}) {
        const bxtest::CommandResult r = bxtest::Run(cli + inputs + " " + output);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The program's summary line has to name the format chosen and count the frames of both
        // fixtures.
        EXPECT_NE(r.out.find(": avi, 50 video + 95 audio frames"), std::string::npos) << r.out;
    }
    // These names must match the two outputs written above.
    for (const char* name : {"cli-named.bin", "cli.avi"}) {
        const std::string path = bxtest::TempPath(name);
        EXPECT_EQ(bxtest::CheckAvi(bxtest::ReadAvi(bxtest::ReadFile(path))),
                  std::vector<std::string>{});
        EXPECT_EQ(bxtest::ProbeEntries(path, "format=format_name")["format_name"], "avi");
        EXPECT_EQ(Packets(path, "v:0"), "50");
    }
    // The format must also appear in the list that the program prints for its users.
    const bxtest::CommandResult formats = bxtest::Run(cli + " formats");
    EXPECT_NE(formats.out.find("avi"), std::string::npos);
}
#endif

}  // namespace
