// The elementary-stream reader against ffprobe: on every fixture it finds the frames ffprobe
// decodes, marks the frames ffprobe flags as key frames, and cuts them where ffmpeg's parsers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

struct ReaderCase {
    const char* fixture;
    const char* codec;
    uint32_t width, height;  // 0 for audio
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.fixture; }

struct Packet {
    uint32_t size;
    bool key;
};

std::vector<Packet> ProbePackets(const std::string& path) {
    const bxtest::CommandResult r = bxtest::Run(
        "ffprobe -v error -show_entries packet=size,flags -of csv=p=0 " + bxtest::Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Packet> packets;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, comma))),
                           line.find('K', comma) != std::string::npos});
    }
    return packets;
}

// Frames ffprobe decodes from the first stream of a kind ("v:0", "a:0").
std::string CountFrames(const std::string& path, const std::string& stream) {
    const bxtest::CommandResult r =
        bxtest::Run("ffprobe -v error -count_frames -select_streams " + stream +
                    " -show_entries stream=nb_read_frames -of default=nw=1 " + bxtest::Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string key = "nb_read_frames=";
    const size_t at = r.out.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    return r.out.substr(begin, r.out.find_first_of("\r\n", begin) - begin);
}

class EsReaderConformance : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(EsReaderConformance, FramesAndKeyFramesAgreeWithFfprobe) {
    BX_REQUIRE_TOOL("ffprobe");
    const ReaderCase& c = GetParam();
    const std::string path = bxtest::DataPath(c.fixture);
    std::string error;
    std::unique_ptr<esreader::FrameReader> reader =
        esreader::OpenReaderFile(c.codec, path, esreader::ReaderOptions{}, error);
    ASSERT_TRUE(reader) << error;

    const std::vector<esreader::Unit>& units = reader->units();
    EXPECT_EQ(std::to_string(units.size()), CountFrames(path, c.width ? "v:0" : "a:0"));

    const std::vector<Packet> packets = ProbePackets(path);
    size_t keys = 0, probeKeys = 0;
    for (const esreader::Unit& u : units) keys += c.width && u.subType == SG_PICTURE_I;
    for (const Packet& p : packets) probeKeys += p.key;
    if (c.width) {
        EXPECT_EQ(keys, probeKeys);
    }

    // ffmpeg's parsers cut the stream into the same frames. For H.264 and H.265 they may
    // leave the zero byte of a four-byte start code with the frame before, where the reader
    // keeps four-byte start codes whole; MPEG-2 and MPEG-4 Visual start codes are three bytes,
    // and there the cuts must agree exactly (a zero byte before one can be picture data).
    const bool annexB = std::string(c.codec) == "h264" || std::string(c.codec) == "h265";
    const std::vector<uint8_t> bytes = bxtest::ReadFile(path);
    ASSERT_EQ(units.size(), packets.size());
    size_t probeEnd = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        probeEnd += packets[i].size;
        const size_t end = units[i].offset + units[i].size;
        if (end != probeEnd) {
            EXPECT_TRUE(annexB) << "frame " << i << " ends at " << end << ", not " << probeEnd;
            EXPECT_EQ(end + 1, probeEnd) << "frame " << i;
            EXPECT_EQ(bytes[end], 0) << "frame " << i;
        }
        if (c.width) {
            EXPECT_EQ(units[i].subType == SG_PICTURE_I, packets[i].key) << "frame " << i;
        }
    }

    // The frames handed out cover the stream and carry the stream's parameters.
    SGFrameInfo f;
    uint32_t n = 0, lastTimestamp = 0;
    while (reader->Next(f)) {
        EXPECT_EQ(f.struct_size, sizeof f);
        EXPECT_EQ(f.frame_type, c.width ? uint32_t(SG_FRAME_VIDEO) : uint32_t(SG_FRAME_AUDIO));
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        if (n > 0) {
            EXPECT_GT(f.timestamp, lastTimestamp);
        }
        lastTimestamp = f.timestamp;
        ++n;
    }
    EXPECT_EQ(n, units.size());
    if (c.width) {
        EXPECT_EQ(lastTimestamp, (n - 1) * 40);  // 25 fps
    } else {
        auto a = bxtest::ProbeEntries(path, "stream=sample_rate,channels", "a:0");
        SGStreamDesc d;
        reader->Describe(d);
        EXPECT_EQ(std::to_string(d.params.audio.sample_rate), a["sample_rate"]);
        EXPECT_EQ(std::to_string(d.params.audio.channels), a["channels"]);
    }
}

// Frames come in decoding order with both times: sorted by presentation time they are in the
// order ffmpeg shows them, decoding times rise and never pass the presentation times, and
// where nothing is reordered both times are the frame's timestamp.
class EsReaderTimesConformance : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(EsReaderTimesConformance, TimesAgreeWithFfprobe) {
    const ReaderCase& c = GetParam();
    BX_REQUIRE_TOOL("ffprobe");
    const std::string path = bxtest::DataPath(c.fixture);
    std::string error;
    std::unique_ptr<esreader::FrameReader> reader =
        esreader::OpenReaderFile(c.codec, path, esreader::ReaderOptions{}, error);
    ASSERT_TRUE(reader) << error;
    const std::vector<size_t> shown = bxtest::ShownOrder(path);
    const bool reordered = !std::is_sorted(shown.begin(), shown.end());
    SGFrameInfo f;
    esreader::FrameTimes t;
    std::vector<int64_t> pts;
    int64_t lastDts = INT64_MIN;
    while (reader->Next(f, t)) {
        EXPECT_GT(t.dts, lastDts) << "frame " << pts.size();
        EXPECT_LE(t.dts, t.pts) << "frame " << pts.size();
        if (!reordered) {
            EXPECT_EQ(t.pts, int64_t(f.timestamp)) << "frame " << pts.size();
            EXPECT_EQ(t.dts, int64_t(f.timestamp)) << "frame " << pts.size();
        }
        lastDts = t.dts;
        pts.push_back(t.pts);
    }
    ASSERT_EQ(shown.size(), pts.size());
    for (size_t k = 1; k < shown.size(); ++k)
        EXPECT_LT(pts[shown[k - 1]], pts[shown[k]]) << "shown " << k;
    // The delay the stream shows, which is at most the one it announces.
    EXPECT_EQ(reader->reorderDelay() > 0, reordered);
    EXPECT_LE(reader->reorderDelay(), bxtest::ReorderDelay(path));
}

const ReaderCase kVideoCases[] = {
    {"video/h264-ip.h264", "h264", 320, 240},
    {"video/h264-ipb-sar16x11.h264", "h264", 320, 240},
    {"video/h264-ipb-opengop.h264", "h264", 320, 240},
    {"video/h264-ipb-mbaff.h264", "h264", 320, 240},
    {"video/h265-ip.hevc", "h265", 320, 240},
    {"video/h265-ipb-sar16x11.hevc", "h265", 320, 240},
    {"video/h265-ipb-opengop.hevc", "h265", 320, 240},
    {"video/h265-main10-sar5x4.hevc", "h265", 320, 240},
    {"video/h265-rext444-sar5x4.hevc", "h265", 320, 240},
    {"video/mpeg4-ip.m4v", "mpeg4", 320, 240},
    {"video/mpeg4-ipb-sar64x45.m4v", "mpeg4", 320, 240},
    {"video/mpeg2-ipb.m2v", "mpeg2", 320, 240},
    {"video/mpeg2-ip.m2v", "mpeg2", 320, 240},
    {"video/mjpeg.mjpeg", "mjpeg", 320, 240},
};
const ReaderCase kAudioCases[] = {
    {"audio/aac-48k-stereo.aac", "aac", 0, 0},
    {"audio/aac-44k-mono.aac", "aac", 0, 0},
    {"audio/mp2-48k-stereo.mp2", "mp2", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Video, EsReaderConformance, ::testing::ValuesIn(kVideoCases),
                         bxtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Audio, EsReaderConformance, ::testing::ValuesIn(kAudioCases),
                         bxtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Video, EsReaderTimesConformance, ::testing::ValuesIn(kVideoCases),
                         bxtest::CaseName());

}  // namespace
