// `bundlex mux --via component` end to end: a file and a stream format through the
// components, read back by ffmpeg, RTP packets as the C interface writes them, and the names
// only the components know.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/reader_checks.h"
#include "common/rtp_walker.h"
#include "common/tools.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

constexpr const char* kVideo = "video/h264-ipb-opengop.h264";

bxtest::CommandResult Mux(const std::string& args, const char* audio = "audio/aac-48k-stereo.aac",
                          const char* acodec = "aac", bool video = true) {
    std::string inputs;
    if (video) inputs += " --video " + bxtest::Quote(bxtest::DataPath(kVideo)) + " --vcodec h264";
    inputs += " --audio " + bxtest::Quote(bxtest::DataPath(audio)) + " --acodec " + acodec;
    return bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux" + inputs + " " + args);
}

// What ffmpeg is asked of a file: every picture and the audio, the pictures alone (the PS
// flavours whose private G.711 stream types it does not know), or the audio alone (WAV).
enum class Read { kBoth, kVideo, kAudio };

struct ViaCase {
    const char* name;
    const char* args;  // besides -o
    const char* ext;
    const char* route;  // what the program says it went through
    Read read = Read::kBoth;
};

void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }

class ComponentCli : public testing::TestWithParam<ViaCase> {};

// B pictures included: every picture decodes as the elementary stream's does.
TEST_P(ComponentCli, WritesWhatReadersTake) {
    BX_REQUIRE_TOOL("ffmpeg");
    const ViaCase& c = GetParam();
    const std::string out = bxtest::TempPath(std::string("via-") + c.name + c.ext);
    const bool g711 = c.read != Read::kBoth;
    const bxtest::CommandResult r = Mux(std::string(c.args) + " -o " + bxtest::Quote(out),
                                        g711 ? "audio/sine-8k.alaw" : "audio/aac-48k-stereo.aac",
                                        g711 ? "alaw" : "aac", c.read != Read::kAudio);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.route), std::string::npos) << r.out;
    if (c.read != Read::kVideo) {
        EXPECT_EQ(bxtest::CopyWarnings(out), "");
        EXPECT_GT(bxtest::DecodedAudioBytes("-i " + bxtest::Quote(out)), 0u);
    }
    if (c.read != Read::kAudio) {
        const std::vector<std::string> expected =
            bxtest::FrameColumn("-i " + bxtest::Quote(bxtest::DataPath(kVideo)), "0:v:0", 5);
        EXPECT_EQ(bxtest::FrameColumn("-i " + bxtest::Quote(out), "0:v:0", 5), expected);
    }
}

constexpr const char* kFile = "(file component)";
constexpr const char* kStream = "(stream component)";

// Every name the components offer except QMV and RTP, which no reader here takes as a file
// (the RTP cases below hold them to the C interface's packets).
const ViaCase kViaCases[] = {
    {"3gp_by_extension", "--via component", ".3gp", kFile},
    {"mp4", "--via component --format mp4", ".mp4", kFile},
    {"mov", "--via component --format mov", ".mov", kFile},
    {"mp464", "--via component --format mp464", ".mp4", kFile},
    {"mov64", "--via component --format mov64", ".mov", kFile},
    {"mp4noseek", "--via component --format mp4noseek", ".mp4", kFile},
    {"asf", "--via component --format asf", ".asf", kFile},
    {"mkv", "--via component", ".mkv", kFile},
    {"avi", "--via component --format avi", ".avi", kFile},
    {"flv", "--via component --format flv", ".flv", kFile},
    {"wav", "--via component --format wav", ".wav", kFile, Read::kAudio},
    {"ts", "--via component --format ts", ".ts", kStream},
    {"ps", "--via component --format ps", ".ps", kStream},
    {"qmps", "--via component --format qmps", ".ps", kStream},
    {"lumops", "--via component --format lumops", ".ps", kStream, Read::kVideo},
    {"xrps", "--via component --format xrps", ".ps", kStream, Read::kVideo},
    {"flv_live", "--via component --format flv-live", ".flv", kStream},
    {"asf_stream", "--via component --format asf-stream", ".asf", kStream},
};

INSTANTIATE_TEST_SUITE_P(Formats, ComponentCli, testing::ValuesIn(kViaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// RTP through the stream component: the plan reaches it through its parameter keys and
// every packet getPacket hands out is written as `--via c` writes the SG_* deliveries.
struct RtpViaCase {
    const char* name;
    const char* inputs;  // --video/--audio arguments, fixtures under tests/data
};

void PrintTo(const RtpViaCase& c, std::ostream* os) { *os << c.name; }

std::string Inputs(const char* list) {
    // "video/x.h264:h264 audio/y.s16le:pcm16 --rate 16000" → the command line's input options.
    std::string args, item;
    std::istringstream in(list);
    while (in >> item) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {  // an option of the input before it
            args += " " + item;
            continue;
        }
        const std::string path = item.substr(0, colon), rest = item.substr(colon + 1);
        const bool video = path.rfind("video/", 0) == 0;
        args += std::string(video ? " --video " : " --audio ") +
                bxtest::Quote(bxtest::DataPath(path)) + (video ? " --vcodec " : " --acodec ") +
                rest;
    }
    return args;
}

std::vector<std::vector<uint8_t>> RtpPackets(const std::string& args, const std::string& out) {
    const bxtest::CommandResult r = bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux" + args +
                                                " --format rtp -o " + bxtest::Quote(out));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<uint8_t>> packets;
    EXPECT_TRUE(bxtest::SplitLengthFramed(bxtest::ReadFile(out), packets));
    return packets;
}

class ComponentCliRtp : public testing::TestWithParam<RtpViaCase> {};

// Each process draws its own synchronisation sources and clock origins (RFC 3550 5.1); all
// else is the same packet for packet: order, sizes, headers, sequence numbers, payloads, and
// every timestamp counted from its flow's first.
TEST_P(ComponentCliRtp, SamePacketsAsTheCInterface) {
    const RtpViaCase& c = GetParam();
    const std::string base = bxtest::TempPath(std::string("via-rtp-") + c.name);
    const auto viaC = RtpPackets(Inputs(c.inputs) + " --via c", base + ".c.rtp");
    const auto viaComponent =
        RtpPackets(Inputs(c.inputs) + " --via component", base + ".component.rtp");
    ASSERT_FALSE(viaC.empty());
    // The random clock origins reach the component: no flow starts at 0.
    EXPECT_EQ(bxtest::DiffUpToOrigins(viaC, viaComponent, true), "");
}

const RtpViaCase kRtpViaCases[] = {
    {"h264_aac", "video/h264-ipb-opengop.h264:h264 audio/aac-48k-stereo.aac:aac"},
    {"h265_mp2", "video/h265-ipb-sar16x11.hevc:h265 audio/mp2-48k-stereo.mp2:mp2"},
    {"jpeg_alaw", "video/mjpeg-rtp.mjpeg:mjpeg audio/sine-8k.alaw:alaw"},
    {"mpeg4_mulaw", "video/mpeg4-ipb-sar64x45.m4v:mpeg4 audio/sine-8k.mulaw:mulaw"},
    // Audio alone: its clock origin has a key of its own.
    {"aac_alone", "audio/aac-44k-mono.aac:aac"},
    // 16-bit PCM goes in under the code the capability table lists, through either interface.
    {"pcm16_alone", "audio/sine-16k-stereo.s16le:pcm16 --rate 16000 --channels 2"},
};

INSTANTIATE_TEST_SUITE_P(Streams, ComponentCliRtp, testing::ValuesIn(kRtpViaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComponentCliNames, ThreeGppOnlyThroughTheComponents) {
    BX_REQUIRE_TOOL("ffprobe");
    const std::string out = bxtest::TempPath("names.3gp");
    EXPECT_NE(Mux("--format 3gp -o " + bxtest::Quote(out)).exitCode, 0);
    EXPECT_NE(Mux("-o " + bxtest::Quote(out)).exitCode, 0) << ".3gp is no C interface format";
    ASSERT_EQ(Mux("--via component --format 3gp -o " + bxtest::Quote(out)).exitCode, 0);
    const std::string brand =
        bxtest::ProbeEntries(out, "format_tags=major_brand")["TAG:major_brand"];
    EXPECT_EQ(brand, "3gp6");
    const bxtest::CommandResult bad = Mux("--via component --format nope -o x.bin");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("unknown format 'nope'"), std::string::npos) << bad.err;
    EXPECT_EQ(Mux("--via nowhere -o x.mp4").exitCode, 2);
    // The file component takes no key: the program refuses rather than write in clear.
    const bxtest::CommandResult key =
        Mux("--via component --encrypt-key 000102030405060708090a0b0c0d0e0f -o " +
            bxtest::Quote(bxtest::TempPath("k.qmv")));
    EXPECT_EQ(key.exitCode, 2);
}

TEST(ComponentCliNames, AFullDiskIsAFailure) {
    // /dev/full opens and refuses every write.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const bxtest::CommandResult r = Mux("--via component --format mp4 -o /dev/full");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("writing /dev/full failed"), std::string::npos) << r.err;
}

}  // namespace
#endif
