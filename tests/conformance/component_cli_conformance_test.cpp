// `bundlex mux --via component` end to end: a file and a stream format through the
// components, read back by ffmpeg, and the names only the components know.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/delivery_log.h"
#include "common/reader_checks.h"
#include "common/tools.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

bxtest::CommandResult Mux(const std::string& args) {
    return bxtest::Run(
        bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --video " +
        bxtest::Quote(bxtest::DataPath("video/h264-ipb-opengop.h264")) + " --vcodec h264 --audio " +
        bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) + " --acodec aac " + args);
}

struct ViaCase {
    const char* name;
    const char* args;  // besides -o
    const char* ext;
    const char* route;  // what the program says it went through
};

void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }

class ComponentCli : public testing::TestWithParam<ViaCase> {};

// B pictures included: every picture decodes as the elementary stream's does.
TEST_P(ComponentCli, WritesWhatReadersTake) {
    BX_REQUIRE_TOOL("ffmpeg");
    const ViaCase& c = GetParam();
    const std::string out = bxtest::TempPath(std::string("via-") + c.name + c.ext);
    const bxtest::CommandResult r = Mux(std::string(c.args) + " -o " + bxtest::Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.route), std::string::npos) << r.out;
    EXPECT_EQ(bxtest::CopyWarnings(out), "");
    const std::vector<std::string> expected = bxtest::FrameColumn(
        "-i " + bxtest::Quote(bxtest::DataPath("video/h264-ipb-opengop.h264")), "0:v:0", 5);
    EXPECT_EQ(bxtest::FrameColumn("-i " + bxtest::Quote(out), "0:v:0", 5), expected);
    EXPECT_GT(bxtest::DecodedAudioBytes("-i " + bxtest::Quote(out)), 0u);
}

const ViaCase kViaCases[] = {
    {"3gp_by_extension", "--via component", ".3gp", "(file component)"},
    {"mp4", "--via component --format mp4", ".mp4", "(file component)"},
    {"mkv", "--via component", ".mkv", "(file component)"},
    {"ts", "--via component --format ts", ".ts", "(stream component)"},
    {"flv_live", "--via component --format flv-live", ".flv", "(stream component)"},
};

INSTANTIATE_TEST_SUITE_P(Formats, ComponentCli, testing::ValuesIn(kViaCases),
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
