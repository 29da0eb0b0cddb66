// ASF files and streams written from real encoder output, read back by ffprobe, ffmpeg and
// GStreamer and walked packet by packet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/asf_walker.h"
#include "common/delivery_log.h"
#include "common/reader_checks.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

// One pairing of fixtures with what ffprobe must call their codecs. A null audio means video only.
// Rate, channels and rawFormat are set just for raw audio, which has no header to tell them.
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

constexpr Content kContents[] = {
    {"h264_aac", "video/h264-ip.h264", "h264", "h264", "audio/aac-48k-stereo.aac", "aac", "aac", 0,
     0, nullptr},
    {"h264_1080p_alaw", "video/h264-1080p.h264", "h264", "h264", "audio/sine-8k.alaw", "alaw",
     "pcm_alaw", 8000, 1, "alaw"},
    {"mpeg4_mulaw", "video/mpeg4-ip.m4v", "mpeg4", "mpeg4", "audio/sine-8k.mulaw", "mulaw",
     "pcm_mulaw", 8000, 1, "mulaw"},
    {"jpeg_pcm", "video/mjpeg.mjpeg", "mjpeg", "mjpeg", "audio/sine-16k-stereo.s16le", "pcm16",
     "pcm_s16le", 16000, 2, "s16le"},
    // B pictures: times in decoding order, every picture shown in its place.
    {"h264_ipb_aac", "video/h264-ipb-sar16x11.h264", "h264", "h264", "audio/aac-44k-mono.aac",
     "aac", "aac", 0, 0, nullptr},
    {"mpeg4_ipb_mulaw", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4", "mpeg4", "audio/sine-8k.mulaw",
     "mulaw", "pcm_mulaw", 8000, 1, "mulaw"},
};

struct Form {
    const char* name;
    uint32_t streamType;
};
constexpr Form kForms[] = {{"file", SG_STREAM_ASF_FILE}, {"stream", SG_STREAM_ASF_STREAM}};

// GoogleTest finds these overloads through the argument's namespace and prints the name in place
// of the struct's raw bytes.
void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Returns null after recording a failure, so callers must test the result before they use it.
std::unique_ptr<esreader::FrameReader> Open(const char* fixture, const char* codec,
                                            const Content& c) {
    esreader::ReaderOptions options;
    // A 0 keeps the reader's default.
    if (c.rate) options.rate = c.rate;
    if (c.channels) options.channels = c.channels;
    std::string error;
    auto r = esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), options, error);
    EXPECT_NE(r, nullptr) << fixture << ": " << error;
    return r;
}

// The delivered bytes and the number of frames fed in, which is what the readers' packet counts
// are compared with.
struct Written {
    std::vector<uint8_t> file;
    size_t videoFrames = 0, audioFrames = 0;
};

// Packages a content, interleaving its inputs by timestamp as a recorder would. The stream
// form's audio is announced from the audio that comes before the first key frame, so the
// first audio frame is handed over first there.
Written Package(const Content& c, const Form& form) {
    Written out;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(form.streamType, &p);
    EXPECT_NE(h, nullptr);
    auto video = Open(c.video, c.videoCodec, c);
    auto audio = c.audio ? Open(c.audio, c.audioCodec, c) : nullptr;
    // EXPECT does not leave the function, so a missing handle or reader has to stop it here. The
    // result is then empty, and the parameterised test ends at its check for an empty file.
    if (!h || !video || (c.audio && !audio)) return out;
    EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
    SGFrameInfo frames[2];
    // One frame of each input is held ahead, so that the loop can compare their times.
    bool have[2] = {video->Next(frames[0]), audio && audio->Next(frames[1])};
    if (have[1] && form.streamType == SG_STREAM_ASF_STREAM) {
        // The announcement uses a copy, and frames[1] stays in place: the loop feeds the same
        // frame again and counts it there, once.
        SGFrameInfo announce = frames[1];
        // Describes the stream, not stored (5).
        EXPECT_EQ(SG_InputFrame(h, &announce), uint32_t(SG_NOT_SUPPORTED));
    }
    while (have[0] || have[1]) {
        // Takes the input that is left when the other has ended, else the earlier frame. On equal
        // times, such as 40 and 40, the comparison is false and the video goes first.
        const int i = !have[0] ? 1 : !have[1] ? 0 : frames[1].timestamp < frames[0].timestamp;
        EXPECT_EQ(SG_InputFrame(h, &frames[i]), 0u);
        ++(i == 0 ? out.videoFrames : out.audioFrames);
        // Next refills the slot, so the frame in it must have been handed over before this call.
        have[i] = (i == 0 ? video : audio)->Next(frames[i]);
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    // Taken after the tailer and the release of the handle, so that everything delivered up to
    // then is in it.
    out.file = log.file();
    return out;
}

class AsfConformance : public ::testing::TestWithParam<std::tuple<Content, Form>> {};

TEST_P(AsfConformance, ReadersAgreeWithWhatWasFed) {
    // The macro leaves the function it stands in. In a helper it would end only the helper, and
    // the test would run on without the tool.
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    const Content& c = std::get<0>(GetParam());
    const Form& form = std::get<1>(GetParam());
    const Written w = Package(c, form);
    ASSERT_FALSE(w.file.empty());
    // The layout is walked in memory first, so a fault in it is reported apart from what the
    // outside readers make of the file.
    const bxtest::AsfFile asf = bxtest::ReadAsf(w.file);
    EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{});
    // Video is stream 1, and each picture must come back as exactly one object, however many
    // packets it was split over.
    EXPECT_EQ(bxtest::AsfObjects(asf, w.file, 1).size(), w.videoFrames);
    // An index is demanded of the file form only.
    if (form.streamType == SG_STREAM_ASF_FILE) {
        EXPECT_FALSE(asf.index.empty());
    }
    // Content and form are both in the name, so no case overwrites the file of another.
    const std::string path = bxtest::TempPath(std::string(c.name) + "-" + form.name + ".asf");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));

    EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "v:0")["codec_name"], c.probeVideo);
    EXPECT_EQ(bxtest::PacketCount(path, "v:0"), std::to_string(w.videoFrames));
    EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "a:0")["codec_name"], c.probeAudio);
    EXPECT_EQ(bxtest::PacketCount(path, "a:0"), std::to_string(w.audioFrames));
    std::string warnings = bxtest::CopyWarnings(path);
    // A broadcast announces no duration; ffmpeg says it estimates one.
    const std::string estimate = "Estimating duration from bitrate, this may be inaccurate\n";
    // Only this one notice is cut out, from the last '[' before it, where ffmpeg's prefix begins,
    // to its line end. With the bracket at 0 and the text at 20, that is 20 characters plus the
    // notice. Other warnings stay and fail the comparison below.
    const size_t at = warnings.find(estimate);
    if (form.streamType == SG_STREAM_ASF_STREAM && at != std::string::npos)
        warnings.erase(warnings.rfind('[', at), at + estimate.size() - warnings.rfind('[', at));
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(bxtest::DecodeMessages(path), "");

    // Every picture decodes to what the elementary stream decodes to, in presentation order.
    const std::vector<std::string> expected =
        bxtest::FrameColumn("-i " + bxtest::Quote(bxtest::DataPath(c.video)), "0:v:0", 5);
    // Checks the reference itself: if ffmpeg dropped pictures from the elementary stream too, two
    // equally short lists would still match.
    EXPECT_EQ(expected.size(), w.videoFrames);
    EXPECT_EQ(bxtest::FrameColumn("-i " + bxtest::Quote(path), "0:v:0", 5), expected);

    std::string raw;
    // Headerless samples need their format spelled out before -i, for example "-f alaw -ar 8000
    // -ac 1 ".
    if (c.rawFormat)
        raw = std::string("-f ") + c.rawFormat + " -ar " + std::to_string(c.rate) + " -ac " +
              std::to_string(c.channels) + " ";
    const uint64_t in =
        bxtest::DecodedAudioBytes(raw + "-i " + bxtest::Quote(bxtest::DataPath(c.audio)));
    const uint64_t out = bxtest::DecodedAudioBytes("-i " + bxtest::Quote(path));
    EXPECT_GT(in, 0u);
    // Allows one percent of loss in whole numbers: for 100000 bytes in, at least 99000 must come
    // out. The check on in above keeps 0 against 0 from passing.
    EXPECT_GE(out * 100, in * 99) << out << " of " << in << " decoded audio bytes";

    const bxtest::CommandResult gst = bxtest::GstPlay(path);
    EXPECT_EQ(gst.exitCode, 0) << gst.out << gst.err;
}

// Crosses the six contents with the two forms into twelve cases.
INSTANTIATE_TEST_SUITE_P(Fixtures, AsfConformance,
                         ::testing::Combine(::testing::ValuesIn(kContents),
                                            ::testing::ValuesIn(kForms)),
                         [](const ::testing::TestParamInfo<std::tuple<Content, Form>>& info) {
                             // Gives names such as h264_aac_file. GoogleTest accepts only letters,
                             // digits and underscores here and wants each name once, so the
                             // table's names must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// No reader here decodes H.265 from ASF: its layout is checked by the walker and its pictures
// against the elementary stream, and ffprobe must still find the stream and every packet.
TEST(AsfConformanceH265, LayoutCarriesEveryPictureWhole) {
    BX_REQUIRE_TOOL("ffprobe");
    const Content c{
        "h265", "video/h265-ipb-sar16x11.hevc", "h265", "hevc", nullptr, nullptr, nullptr, 0, 0,
        nullptr};
    for (const Form& form : kForms) {
        const Written w = Package(c, form);
        const bxtest::AsfFile asf = bxtest::ReadAsf(w.file);
        EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{}) << form.name;
        // The stream form lists a second stream even though only video was fed. ASSERT is needed
        // because streams[0] is read next.
        ASSERT_EQ(asf.streams.size(), form.streamType == SG_STREAM_ASF_STREAM ? 2u : 1u);
        EXPECT_EQ(asf.streams[0].compression, "H265");
        std::string error;
        // Package used up its own reader, so a second one over the same fixture supplies the
        // frames again, in the order they were fed.
        auto reader = esreader::OpenReaderFile("h265", bxtest::DataPath(c.video), {}, error);
        ASSERT_NE(reader, nullptr) << error;
        const auto objects = bxtest::AsfObjects(asf, w.file, 1);
        SGFrameInfo f;
        size_t i = 0;
        for (; reader->Next(f); ++i) {
            // Stops before an index past the end when objects are missing; the comparison after
            // the loop catches surplus ones.
            ASSERT_LT(i, objects.size());
            EXPECT_EQ(objects[i].bytes,
                      std::vector<uint8_t>(f.frame_pointer, f.frame_pointer + f.frame_size))
                << i;
            EXPECT_EQ(objects[i].key, f.frame_sub_type == SG_PICTURE_I) << i;
        }
        EXPECT_EQ(i, objects.size());
        const std::string path = bxtest::TempPath(std::string("h265-") + form.name + ".asf");
        ASSERT_TRUE(bxtest::WriteFile(path, w.file));
        EXPECT_EQ(bxtest::PacketCount(path, "v:0"), std::to_string(objects.size())) << form.name;
    }
}

#ifdef BUNDLEX_CLI_PATH
// Runs the built program through the shell, which is why each path is quoted; the test exists only
// when the build supplies the program's path.
TEST(AsfCommandLine, BothFormsByName) {
    BX_REQUIRE_TOOL("ffprobe");
    const std::string cli = bxtest::Quote(BUNDLEX_CLI_PATH);
    for (const char* format : {"asf", "asf-stream"}) {
        const std::string out = bxtest::TempPath(std::string("cli-") + format + ".asf");
        const bxtest::CommandResult r = bxtest::Run(
            cli + " mux --video " + bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) +
            " --vcodec h264 --audio " +
            bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) +
            " --acodec aac --format " + format + " -o " + bxtest::Quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(bxtest::ProbeEntries(out, "format=format_name")["format_name"], "asf");
        EXPECT_EQ(bxtest::PacketCount(out, "v:0"), "50") << format;
        // The broadcast header goes out with the first key frame: the program shows it the
        // first audio frame before, so it announces AAC, not the placeholder PCM.
        EXPECT_EQ(bxtest::ProbeEntries(out, "stream=codec_name", "a:0")["codec_name"], "aac")
            << format;
        EXPECT_EQ(bxtest::CopyWarnings(out), "") << format;
    }
}
#endif

}  // namespace
