// FLV files and live streams written through the C interface from real encoder output, read
// back by ffprobe, ffmpeg and GStreamer and walked tag by tag.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/flv_walker.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

struct Form {
    const char* name;
    uint32_t streamType;
};

constexpr Form kForms[] = {{"file", SG_STREAM_FLV_FILE}, {"live", SG_STREAM_FLV_STREAM}};

struct Input {
    const char* codec;  // reader codec; null for none
    const char* fixture;
    uint32_t rate, channels;  // raw audio
    uint32_t encodeType;      // nonzero: what the packager is told instead of the reader's code
};

struct Content {
    const char* name;
    Input video, audio;
    const char* probeAudio;   // ffprobe codec_name
    uint32_t bytesPerSample;  // raw audio: bytes a sample across channels; 0 for AAC
};

constexpr Input kNone = {nullptr, nullptr, 0, 0, 0};
constexpr Input kH264 = {"h264", "video/h264-ip.h264", 0, 0, 0};
// High profile, 3 B-frames in a pyramid: pictures are shown up to two frames after they are
// decoded.
constexpr Input kH264b = {"h264", "video/h264-ipb-sar16x11.h264", 0, 0, 0};

const Content kContents[] = {
    {"h264_aac48k_stereo", kH264, {"aac", "audio/aac-48k-stereo.aac", 0, 0, 0}, "aac", 0},
    {"h264_aac8k_mono", kH264, {"aac", "audio/aac-8k-mono.aac", 0, 0, 0}, "aac", 0},
    {"h264", kH264, kNone, nullptr, 0},
    {"aac", kNone, {"aac", "audio/aac-48k-stereo.aac", 0, 0, 0}, "aac", 0},
    {"h264_alaw", kH264, {"alaw", "audio/sine-8k.alaw", 8000, 1, 0}, "pcm_alaw", 1},
    {"h264_mulaw",
     kH264,
     {"mulaw", "audio/sine-8k.mulaw", 8000, 1, SG_AUDIO_MULAW_ALT},
     "pcm_mulaw",
     1},
    {"h264_pcm", kH264, {"pcm16", "audio/sine-11k-mono.s16le", 11000, 1, 0}, "pcm_s16le", 2},
    {"h264b", kH264b, kNone, nullptr, 0},
    {"h264b_aac44k_mono", kH264b, {"aac", "audio/aac-44k-mono.aac", 0, 0, 0}, "aac", 0},
};

void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

std::unique_ptr<esreader::FrameReader> Open(const Input& in) {
    if (!in.codec) return nullptr;
    esreader::ReaderOptions options;
    if (in.rate) options.rate = in.rate;
    if (in.channels) options.channels = in.channels;
    std::string error;
    auto r = esreader::OpenReaderFile(in.codec, bxtest::DataPath(in.fixture), options, error);
    EXPECT_NE(r, nullptr) << in.fixture << ": " << error;
    return r;
}

struct Written {
    std::vector<uint8_t> file;
    size_t videoFrames = 0, audioFrames = 0;
    uint64_t audioBytes = 0;
    uint32_t audioRate = 0;
};

// Packages a content as a recorder would: inputs interleaved by timestamp, the header record
// describing what is there.
Written Package(const Content& c, uint32_t streamType) {
    Written out;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(streamType, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    auto video = Open(c.video);
    auto audio = Open(c.audio);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    if (video) video->Describe(hp.video);
    if (audio) audio->Describe(hp.audio);
    if (c.audio.encodeType) hp.audio.encode_type = c.audio.encodeType;
    EXPECT_EQ(SG_CreateHeader(h, &hp), 0u);
    SGFrameInfo v{}, a{};
    bool haveV = video && video->Next(v);
    bool haveA = audio && audio->Next(a);
    while (haveV || haveA) {
        const bool takeVideo = haveV && (!haveA || v.timestamp <= a.timestamp);
        SGFrameInfo f = takeVideo ? v : a;
        if (!takeVideo && c.audio.encodeType) f.encode_type = c.audio.encodeType;
        EXPECT_EQ(SG_InputFrame(h, &f), 0u);
        if (takeVideo) {
            ++out.videoFrames;
            haveV = video->Next(v);
        } else {
            ++out.audioFrames;
            out.audioBytes += f.frame_size;
            out.audioRate = f.sample_rate;
            haveA = audio->Next(a);
        }
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    out.file = log.file();
    return out;
}

// Samples per channel that ffmpeg decodes from the first audio stream.
uint64_t DecodedSamples(const std::string& path) {
    const bxtest::CommandResult r = bxtest::Run(
        "ffmpeg -nostdin -v error -i " + bxtest::Quote(path) + " -map 0:a:0 -ac 1 -f s16le -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.size() / 2;
}

class FlvConformance : public ::testing::TestWithParam<std::tuple<Content, Form>> {};

TEST_P(FlvConformance, ReadersAgreeWithWhatWasFed) {
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    const Content& c = std::get<0>(GetParam());
    const Form& form = std::get<1>(GetParam());
    const Written w = Package(c, form.streamType);
    ASSERT_FALSE(w.file.empty());
    const bxtest::FlvFile flv = bxtest::ReadFlv(w.file);
    EXPECT_EQ(flv.errors, std::vector<std::string>{});
    const std::string path = bxtest::TempPath(std::string(c.name) + "-" + form.name + ".flv");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));

    const bxtest::CommandResult copy = bxtest::Run(
        "ffmpeg -nostdin -v warning -i " + bxtest::Quote(path) + " -map 0 -c copy -f null -");
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(copy.err, "");
    EXPECT_EQ(bxtest::DecodeMessages(path), "");

    if (c.video.codec) {
        EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "v:0")["codec_name"], "h264");
        // Every picture decodes to what the elementary stream decodes to, in the same order.
        const std::vector<std::string> expected =
            bxtest::FrameMd5(bxtest::DataPath(c.video.fixture));
        EXPECT_EQ(expected.size(), w.videoFrames);
        EXPECT_EQ(bxtest::FrameMd5(path), expected);
        // Presentation times run in steps of one frame.
        const std::vector<std::string> pts = bxtest::ProbeColumn(path, "v:0", "frame=pts");
        ASSERT_EQ(pts.size(), w.videoFrames);
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_EQ(std::stoll(pts[i]) - std::stoll(pts[i - 1]), 40) << "picture " << i;
        // Streams without B pictures are shown as decoded: CompositionTime 0 throughout.
        if (std::string(c.video.fixture) == kH264.fixture) {
            for (const bxtest::FlvTag& t : flv.tags) {
                if (t.type == 9 && t.data.size() >= 5 && t.data[1] == 1) {
                    EXPECT_EQ(t.data[2] | t.data[3] | t.data[4], 0) << "tag at " << t.offset;
                }
            }
        }
    }
    if (c.video.codec && c.audio.codec) {
        // Audio starts with the first picture shown.
        EXPECT_EQ(bxtest::ProbeEntries(path, "stream=start_time", "a:0")["start_time"],
                  bxtest::ProbeEntries(path, "stream=start_time", "v:0")["start_time"]);
    }
    if (c.audio.codec) {
        EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "a:0")["codec_name"],
                  c.probeAudio);
        const uint64_t fed =
            c.bytesPerSample ? w.audioBytes / c.bytesPerSample : uint64_t(w.audioFrames) * 1024;
        const uint64_t decoded = DecodedSamples(path);
        EXPECT_GE(decoded * 100, fed * 99) << decoded << " of " << fed << " samples";
        EXPECT_LE(decoded, fed);
    }
    if (form.streamType == SG_STREAM_FLV_FILE) {
        // The rewritten metadata tells the whole duration.
        const double expected =
            c.video.codec ? w.videoFrames * 0.040 : double(w.audioFrames) * 1024 / w.audioRate;
        const std::string duration = bxtest::ProbeEntries(path, "format=duration")["duration"];
        EXPECT_NEAR(std::stod(duration), expected, 0.0005) << duration;
    }
    // decodebin on an FLV that holds AAC alone hangs now and then when the machine is busy
    // (one run in eight with forty in parallel, files written by ffmpeg too), so such a file
    // goes through the demuxer and decoder named. A reader that hangs fails the case rather
    // than the whole run.
    const bool aacAlone = !c.video.codec && c.audio.codec && std::string(c.audio.codec) == "aac";
    const std::string pipeline =
        aacAlone ? " ! flvdemux ! aacparse ! avdec_aac ! fakesink" : " ! decodebin ! fakesink";
    const bxtest::CommandResult gst = bxtest::Run(
        "timeout 120 gst-launch-1.0 -q filesrc location=" + bxtest::Quote(path) + pipeline);
    EXPECT_EQ(gst.exitCode, 0) << gst.out << gst.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlvConformance,
                         ::testing::Combine(::testing::ValuesIn(kContents),
                                            ::testing::ValuesIn(kForms)),
                         [](const ::testing::TestParamInfo<std::tuple<Content, Form>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
