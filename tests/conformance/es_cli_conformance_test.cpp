// The command-line program end to end: each raw video fixture with AAC or MP2 audio goes
// through the reader and the library into a transport stream that ffprobe reads with every
// frame, at the frame rate given, and that ffmpeg decodes without error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

struct CliCase {
    const char* video;
    const char* vcodec;
    const char* audio;
    const char* acodec;
    const char* probeVideo;  // ffprobe's codec names
    const char* probeAudio;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter, which would
// otherwise appear as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.vcodec << "_" << c.acodec; }

// Returns the value of the first "key=value" in ffprobe's output, or "" if the key is absent. For
// "codec_name=h264" the value begins at 0 + 10 + 1 = 11 and runs to the line end; without a line
// end, substr stops at the end of the text. The key is matched as a plain substring, so it must
// not also be the tail of an earlier key.
std::string Field(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size() + 1;
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

class EsCliConformance : public ::testing::TestWithParam<CliCase> {};

TEST_P(EsCliConformance, MuxedStreamHasEveryFrameAtItsTime) {
    BX_REQUIRE_TOOL("ffprobe");
    const CliCase& c = GetParam();
    // The codec pair differs in each case below, so no two cases write to the same file.
    const std::string out = bxtest::TempPath(std::string(c.vcodec) + "-" + c.acodec + ".ts");
    const bxtest::CommandResult r =
        bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --video " +
                    bxtest::Quote(bxtest::DataPath(c.video)) + " --vcodec " + c.vcodec +
                    " --fps 25 --audio " + bxtest::Quote(bxtest::DataPath(c.audio)) + " --acodec " +
                    c.acodec + " -o " + bxtest::Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The leading comma and space tie the match to the whole number: a count of 150 would not pass
    // for 50.
    EXPECT_NE(r.out.find(", 50 video + "), std::string::npos) << r.out;

    for (const char* stream : {"v:0", "a:0"}) {
        SCOPED_TRACE(stream);
        const bxtest::CommandResult p =
            bxtest::Run("ffprobe -v error -count_frames -select_streams " + std::string(stream) +
                        " -show_entries stream=codec_name,nb_read_frames,start_time,duration -of "
                        "default=nw=1 " +
                        bxtest::Quote(out));
        ASSERT_EQ(p.exitCode, 0) << p.err;
        EXPECT_EQ(p.err, "");
        const bool video = stream[0] == 'v';
        EXPECT_EQ(Field(p.out, "codec_name"), video ? c.probeVideo : c.probeAudio);
        if (video) {
            EXPECT_EQ(Field(p.out, "nb_read_frames"), "50");
            // 50 frames at 25 fps, 40 ms apart: the last one starts 1.96 s after the first.
            const bxtest::CommandResult t = bxtest::Run(
                "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                bxtest::Quote(out));
            // Packets come in decoding order, so with B pictures the last line need not hold the
            // latest time; the extremes are tracked instead. The starting values lie outside the
            // expected times, so the first packet replaces both.
            double lowest = 1e9, highest = -1;
            size_t lines = 0;
            size_t at = 0;
            while (at < t.out.size()) {
                const size_t end = t.out.find('\n', at);
                // On a last line without a newline, end is npos and the length becomes huge;
                // substr cuts it to what is left.
                const std::string line = t.out.substr(at, end - at);
                at = end == std::string::npos ? t.out.size() : end + 1;
                // std::stod throws on an empty string.
                if (line.empty()) continue;
                const double v = std::stod(line);
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
                ++lines;
            }
            EXPECT_EQ(lines, 50u);
            EXPECT_NEAR(highest - lowest, 1.96, 0.002);
        } else {
            // The count depends on codec and rate, so only a lower bound is set. Two seconds hold
            // 93.75 AAC frames at 48 kHz, 86.1 at 44.1 kHz and 83.3 MP2 frames at 48 kHz, each
            // above 80.
            EXPECT_GT(std::stoi(Field(p.out, "nb_read_frames")), 80);
        }
    }
    EXPECT_EQ(bxtest::DecodeMessages(out), "");
    // Reached after failed EXPECTs too, but a failed ASSERT returns earlier and leaves the stream
    // on disk.
    std::remove(out.c_str());
}

// The reader stamps frames in stream (decode) order; the packagers place every picture from
// its bitstream.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EsCliConformance,
    ::testing::Values(
        CliCase{"video/h264-ip.h264", "h264", "audio/aac-48k-stereo.aac", "aac", "h264", "aac"},
        CliCase{"video/h265-ip.hevc", "h265", "audio/mp2-48k-stereo.mp2", "mp2", "hevc", "mp2"},
        CliCase{"video/mpeg4-ip.m4v", "mpeg4", "audio/aac-44k-mono.aac", "aac", "mpeg4", "aac"},
        CliCase{"video/mpeg2-ipb.m2v", "mpeg2", "audio/mp2-48k-stereo.mp2", "mp2", "mpeg2video",
                "mp2"}),
    bxtest::CaseName());

// Streams with B pictures through every container that carries times: decoding times rise,
// presentation times step by one frame, and every picture decodes to what the raw stream
// decodes to, in the same order.
struct ReorderedCase {
    const char* name;
    const char* video;
    const char* vcodec;
};

void PrintTo(const ReorderedCase& c, std::ostream* os) { *os << c.name; }

class EsCliReordered : public ::testing::TestWithParam<std::tuple<ReorderedCase, std::string>> {};

// Decodes the video and returns one MD5 per picture in output order. Warnings count as failures,
// because anything on stderr breaks the second check.
std::vector<std::string> FrameHashes(const std::string& path) {
    const bxtest::CommandResult r = bxtest::Run("ffmpeg -nostdin -v warning -threads 1 -i " +
                                                bxtest::Quote(path) + " -map 0:v -f framemd5 -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << path;
    std::vector<std::string> hashes;
    std::istringstream lines(r.out);
    // framemd5 writes header lines starting with '#', then comma-separated rows that end in the
    // hash. Keeping only the text after the last comma drops timestamps, which may differ between
    // a raw stream and a container.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

TEST_P(EsCliReordered, PlaysEveryPictureInOrder) {
    BX_REQUIRE_TOOL("ffprobe");
    const ReorderedCase& c = std::get<0>(GetParam());
    const std::string ext = std::get<1>(GetParam());
    // No format option is passed to the program, so the extension of the output name is all that
    // tells it which container to write.
    const std::string out = bxtest::TempPath(std::string("cli-") + c.name + "." + ext);
    const bxtest::CommandResult r =
        bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --video " +
                    bxtest::Quote(bxtest::DataPath(c.video)) + " --vcodec " + c.vcodec + " -o " +
                    bxtest::Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(bxtest::VideoTimesProblem(out), "");
    const std::vector<std::string> expected = FrameHashes(bxtest::DataPath(c.video));
    // Without this check, two decodes that both produced nothing would compare equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(FrameHashes(out), expected);
    std::remove(out.c_str());
}

// The names become part of test names, where GoogleTest takes only letters, digits and
// underscores, hence no hyphens as in the file names.
constexpr ReorderedCase kReordered[] = {
    {"h264_pyramid", "video/h264-ipb-sar16x11.h264", "h264"},
    {"h264_mbaff", "video/h264-ipb-mbaff.h264", "h264"},
    {"h264_opengop", "video/h264-ipb-opengop.h264", "h264"},
    {"h265_opengop", "video/h265-ipb-opengop.hevc", "h265"},
    {"h265", "video/h265-ipb-sar16x11.hevc", "h265"},
    {"mpeg2", "video/mpeg2-ipb.m2v", "mpeg2"},
    {"mpeg4", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4"},
};

// Seven streams times four containers give 28 tests, with names such as h264_pyramid_ts.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EsCliReordered,
    ::testing::Combine(::testing::ValuesIn(kReordered),
                       ::testing::Values(std::string("ts"), std::string("ps"), std::string("mp4"),
                                         std::string("mov"))),
    [](const ::testing::TestParamInfo<std::tuple<ReorderedCase, std::string>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
#endif
