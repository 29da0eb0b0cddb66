// Matroska files written through the C interface from real encoder output, read back by
// mkvmerge, ffprobe, ffmpeg and GStreamer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mkv_walker.h"
#include "common/test_guards.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

struct Content {
    const char* name;
    const char* video;  // fixture and reader codec
    const char* videoCodec;
    const char* mkvmergeVideo;  // mkvmerge's codec name
    const char* audio;          // null: video alone
    int64_t firstShown;         // ms: the decode delay of B pictures, 0 without them
};

constexpr Content kContents[] = {
    {"h264_aac48", "video/h264-ip.h264", "h264", "AVC/H.264/MPEG-4p10", "audio/aac-48k-stereo.aac",
     0},
    {"h264_aac8", "video/h264-ip.h264", "h264", "AVC/H.264/MPEG-4p10", "audio/aac-8k-mono.aac", 0},
    {"mpeg4_aac44", "video/mpeg4-ip.m4v", "mpeg4", "MPEG-4p2", "audio/aac-44k-mono.aac", 0},
    {"h264", "video/h264-ip.h264", "h264", "AVC/H.264/MPEG-4p10", nullptr, 0},
    // B pictures: blocks carry presentation times, which the readers must show in order. The
    // track begins its decode delay in (a B pyramid holds two pictures back, MPEG-4 one), and
    // the audio with it.
    {"h264_ipb_aac44", "video/h264-ipb-sar16x11.h264", "h264", "AVC/H.264/MPEG-4p10",
     "audio/aac-44k-mono.aac", 80},
    {"mpeg4_ipb_aac48", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4", "MPEG-4p2",
     "audio/aac-48k-stereo.aac", 40},
};

void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<esreader::FrameReader> Open(const char* fixture, const char* codec) {
    std::string error;
    auto r = esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), {}, error);
    EXPECT_NE(r, nullptr) << fixture << ": " << error;
    return r;
}

struct Written {
    std::vector<uint8_t> file;
    size_t videoFrames = 0, audioFrames = 0;
};

// Packages `loops` passes over a content's inputs, interleaved by the times the packager gives
// them (a video frame every 40 ms, 1024 samples an AAC frame), as a recorder would hand them in;
// with `audioUntil` (ms) set, audio stops there.
Written Package(const Content& c, int loops = 1, uint64_t audioUntil = 0) {
    Written out;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_MKV, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
    auto video = Open(c.video, c.videoCodec);
    auto audio = c.audio ? Open(c.audio, "aac") : nullptr;
    for (int pass = 0; pass < loops && video; ++pass) {
        if (pass) {
            video = Open(c.video, c.videoCodec);
            if (c.audio) audio = Open(c.audio, "aac");
        }
        SGFrameInfo v{}, a{};
        bool haveV = video && video->Next(v);
        bool haveA = audio && audio->Next(a);
        while (haveV || haveA) {
            const uint64_t vt = out.videoFrames * 40;
            const uint64_t at = a.sample_rate ? out.audioFrames * 1024000 / a.sample_rate : 0;
            if (haveA && audioUntil && at >= audioUntil) haveA = false;
            if (!haveV && !haveA) break;
            const bool takeVideo = haveV && (!haveA || vt <= at);
            EXPECT_EQ(SG_InputFrame(h, takeVideo ? &v : &a), 0u);
            if (takeVideo) {
                ++out.videoFrames;
                haveV = video->Next(v);
            } else {
                ++out.audioFrames;
                haveA = audio->Next(a);
            }
        }
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    out.file = log.file();
    return out;
}

std::string Output(const std::string& command) {
    const bxtest::CommandResult r = bxtest::Run(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The MD5 column of ffmpeg's framemd5 of the first video stream, one entry a decoded picture.
std::vector<std::string> FrameHashes(const std::string& path) {
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(Output("ffmpeg -nostdin -v error -i " +
                                                bxtest::Quote(path) + " -map 0:v:0 -f framemd5 -")))
        if (line[0] != '#') hashes.push_back(line.substr(line.find_last_of(',') + 1));
    return hashes;
}

// Samples of every decoded audio frame of the first audio stream, added up.
uint64_t DecodedSamples(const std::string& path) {
    uint64_t total = 0;
    for (const std::string& line :
         Lines(Output("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of "
                      "csv=p=0 " +
                      bxtest::Quote(path))))
        total += std::stoull(line);
    return total;
}

// Presentation times of a stream's packets in file order ("packet"), or of its decoded frames in
// the order the decoder shows them ("frame"), in milliseconds.
std::vector<int64_t> Times(const std::string& path, const std::string& stream,
                           const std::string& what = "packet") {
    std::vector<int64_t> times;
    for (const std::string& line :
         Lines(Output("ffprobe -v error -select_streams " + stream + " -show_entries " + what +
                      "=pts_time -of csv=p=0 " + bxtest::Quote(path))))
        times.push_back(std::llround(std::stod(line.substr(0, line.find(','))) * 1000));
    return times;
}

// What mkvmerge -J says that is wrong with a file, or what it does not recognise; empty when it
// reads the file as Matroska without an error or a warning.
std::string MkvmergeComplaints(const std::string& path, const std::vector<std::string>& codecs) {
    const bxtest::CommandResult r = bxtest::Run("mkvmerge -J " + bxtest::Quote(path));
    std::string complaints;
    if (r.exitCode != 0) complaints += "exit " + std::to_string(r.exitCode) + "; ";
    for (const char* must : {"\"recognized\": true", "\"supported\": true", "\"errors\": []",
                             "\"warnings\": []", "\"type\": \"Matroska\""})
        if (r.out.find(must) == std::string::npos) complaints += std::string("no ") + must + "; ";
    for (const std::string& codec : codecs)
        if (r.out.find("\"codec\": \"" + codec + "\"") == std::string::npos)
            complaints += "no track of " + codec + "; ";
    return complaints.empty() ? "" : complaints + r.out;
}

// The duration GStreamer's discoverer reports, in milliseconds; -1 when it reports none.
double DiscoveredDuration(const std::string& path) {
    const std::string out = Output("gst-discoverer-1.0 " + bxtest::Quote(path));
    const size_t at = out.find("Duration: ");
    int h = 0, m = 0;
    double sec = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "Duration: %d:%d:%lf", &h, &m, &sec) != 3)
        return -1;
    return (h * 3600 + m * 60 + sec) * 1000;
}

double ProbedDuration(const std::string& path) {
    const std::string d = bxtest::ProbeEntries(path, "format=duration")["duration"];
    return d.empty() || d == "N/A" ? -1 : std::stod(d) * 1000;
}

class MkvConformance : public ::testing::TestWithParam<Content> {};

TEST_P(MkvConformance, ReadersAgreeWithWhatWasFed) {
    BX_REQUIRE_TOOL("mkvmerge");
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-launch-1.0");
    BX_REQUIRE_TOOL("gst-discoverer-1.0");
    const Content& c = GetParam();
    const Written w = Package(c);
    ASSERT_FALSE(w.file.empty());
    EXPECT_EQ(bxtest::ReadMkv(w.file).problems, std::vector<std::string>{});
    const std::string path = bxtest::TempPath(std::string(c.name) + ".mkv");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));

    std::vector<std::string> codecs = {c.mkvmergeVideo};
    if (c.audio) codecs.push_back("AAC");
    EXPECT_EQ(MkvmergeComplaints(path, codecs), "");

    const bxtest::CommandResult copy = bxtest::Run(
        "ffmpeg -nostdin -v warning -i " + bxtest::Quote(path) + " -map 0 -c copy -f null -");
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(copy.err, "");
    EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "");

    // Every picture decodes to what the elementary stream decodes to, and they are shown in
    // order 40 ms apart.
    const std::vector<std::string> expected = FrameHashes(bxtest::DataPath(c.video));
    EXPECT_EQ(expected.size(), w.videoFrames);
    EXPECT_EQ(FrameHashes(path), expected);
    EXPECT_EQ(Times(path, "v:0").size(), w.videoFrames);
    const std::vector<int64_t> shown = Times(path, "v:0", "frame");
    ASSERT_EQ(shown.size(), w.videoFrames);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], c.firstShown + int64_t(i) * 40) << i;

    if (c.audio) {
        const uint64_t fed = DecodedSamples(bxtest::DataPath(c.audio));
        const uint64_t got = DecodedSamples(path);
        EXPECT_GE(got * 100, fed * 99) << got << " of " << fed << " samples";
        const std::vector<int64_t> heard = Times(path, "a:0");
        EXPECT_EQ(heard.size(), w.audioFrames);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard[0], c.firstShown);
    }

    // The duration runs to the end of the last picture or AAC frame shown.
    double end = shown.back() + 40.0;
    if (c.audio) {
        const std::vector<int64_t> heard = Times(path, "a:0");
        const double rate =
            std::stod(bxtest::ProbeEntries(path, "stream=sample_rate", "a:0")["sample_rate"]);
        end = std::max(end, heard.back() + 1024000.0 / rate);
    }
    EXPECT_NEAR(ProbedDuration(path), end, 1.0);
    EXPECT_NEAR(DiscoveredDuration(path), end, 1.0);

    const bxtest::CommandResult gst = bxtest::Run(
        "gst-launch-1.0 -q filesrc location=" + bxtest::Quote(path) + " ! decodebin ! fakesink");
    EXPECT_EQ(gst.exitCode, 0) << gst.out << gst.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MkvConformance, ::testing::ValuesIn(kContents),
                         bxtest::CaseName());

TEST(MkvConformanceLong, TwoMinuteRecordingKeepsItsTimesIncreasing) {
    BX_REQUIRE_TOOL("mkvmerge");
    BX_REQUIRE_TOOL("ffprobe");
    // The two-second fixtures looped for 120 s: 3000 pictures, 5625 AAC frames.
    const Written w = Package(kContents[0], 60, 120000);
    ASSERT_EQ(w.videoFrames, 3000u);
    const std::string path = bxtest::TempPath("two-minutes.mkv");
    ASSERT_TRUE(bxtest::WriteFile(path, w.file));
    EXPECT_EQ(MkvmergeComplaints(path, {"AVC/H.264/MPEG-4p10", "AAC"}), "");
    EXPECT_EQ(bxtest::DecodeMessages(path, "warning"), "");
    for (const char* stream : {"v:0", "a:0"}) {
        const std::vector<int64_t> t = Times(path, stream);
        ASSERT_EQ(t.size(), stream[0] == 'v' ? w.videoFrames : w.audioFrames) << stream;
        for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << stream << " " << i;
        // Past the 65.5 s a 16-bit cluster timecode holds, on to the end of the recording.
        EXPECT_GE(t.back(), 119900) << stream;
        EXPECT_LE(t.back(), 120000) << stream;
    }
    EXPECT_EQ(Times(path, "v:0").back(), 119960);
    const double duration = ProbedDuration(path);
    EXPECT_GE(duration, 120000.0);
    EXPECT_LE(duration, 120030.0);
}

}  // namespace
