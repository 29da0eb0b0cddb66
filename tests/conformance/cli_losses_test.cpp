// What the command-line program says about frames the format did not store: one line per
// input that lost frames, with how many and why, and a failing exit when the file ends up
// without any stream a player could play.
#include <gtest/gtest.h>

#include <string>

#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

bxtest::CommandResult Mux(const std::string& args, const std::string& out) {
    return bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux " + args + " -o " +
                       bxtest::Quote(out));
}

TEST(CliLosses, AFileWithoutAPlayableStreamFailsAndSaysWhy) {
    // FLV takes PCM but not at 16 kHz: every frame is refused with 5, and nothing is left to
    // play.
    const std::string out = bxtest::TempPath("pcm16k-only.flv");
    const bxtest::CommandResult r =
        Mux("--audio " + bxtest::Quote(bxtest::DataPath("audio/sine-16k-stereo.s16le")) +
                " --acodec pcm16 --rate 16000 --channels 2",
            out);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("flv lost 25 of 25 audio frames: 25 not taken by the format (status 5)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("holds no playable stream"), std::string::npos) << r.err;
}

TEST(CliLosses, FramesLostBesideAPlayableStreamAreCountedByCause) {
    // FLV takes H.264 and PCM, but no PCM at 16 kHz (its tags state 5.5, 11, 22 or 44 kHz):
    // the video plays, the audio's loss is reported. (A codec the format takes in no form is
    // refused before anything is written.)
    const std::string out = bxtest::TempPath("pcm16k-in.flv");
    const bxtest::CommandResult r =
        Mux("--video " + bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) +
                " --vcodec h264 --audio " +
                bxtest::Quote(bxtest::DataPath("audio/sine-16k-stereo.s16le")) +
                " --acodec pcm16 --rate 16000 --channels 2",
            out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("flv lost "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" audio frames: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not taken by the format (status 5)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("video frames"), std::string::npos) << r.err;
}

TEST(CliLosses, AnAudioRecordingIntoMp4KeepsEveryFrame) {
    BX_REQUIRE_TOOL("ffprobe");
    const std::string out = bxtest::TempPath("audio-only.mp4");
    const bxtest::CommandResult r = Mux(
        "--audio " + bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) + " --acodec aac",
        out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const size_t at = r.out.find("0 video + ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string frames = r.out.substr(at + 10, r.out.find(' ', at + 10) - at - 10);
    EXPECT_EQ(bxtest::ProbeEntries(out, "stream=codec_name,nb_frames", "a:0"),
              (std::map<std::string, std::string>{{"codec_name", "aac"}, {"nb_frames", frames}}));
}

}  // namespace
#endif
