// The guards every test program runs under: a writer's length mismatch fails the running test,
// and parametrised cases must carry readable names.
#include "common/test_guards.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/delivery_log.h"
#include "support/log.h"

namespace {

TEST(TestGuards, WriteDataErrorFailsTheRunningTest) {
    EXPECT_NONFATAL_FAILURE(
        BX_LOG_AT(Plinto::kLogError, "Src\\mp4packet\\Box\\Box_stts",
                  "Orvane::Bundlex::CBox_stts::WriteData", 82, "CBox_stts:WriteData error!\n"),
        "CBox_stts:WriteData error!");
    // From another thread too (MP4 backups run on the caller's threads).
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            std::thread t([] {
                BX_LOG_AT(Plinto::kLogError, "Src\\x", "f", 1,
                          "CBox_moov:WriteData error! %d != %d \n", 8, 9);
            });
            t.join();
        },
        "WriteData error! 8 != 9");
}

TEST(TestGuards, CapturesStillSeeEveryLineAndOtherLinesPass) {
    bxtest::LogCapture outer;
    {
        bxtest::LogCapture inner;
        BX_LOG_AT(Plinto::kLogError, "Src\\x", "f", 1, "Unknow capacity type.\n");
        BX_LOG_AT(Plinto::kLogNotice, "Src\\x", "f", 2, "WriteData error, as a notice\n");
        EXPECT_EQ(inner.lines().size(), 2u);
    }
    EXPECT_NONFATAL_FAILURE(
        BX_LOG_AT(Plinto::kLogError, "Src\\x", "f", 3, "CBox_dinf::WriteData error!\n"),
        "WriteData error");
    ASSERT_EQ(outer.lines().size(), 1u);  // the innermost capture alone takes a line
    EXPECT_EQ(outer.lines()[0].line, 3);
}

TEST(TestGuards, CaseNameProblems) {
    struct Case {
        const char* name;
        const char* valueParam;
        const char* problem;  // a word of the complaint, or "" for none
    };
    const Case cases[] = {
        {"Reads", nullptr, ""},  // not parametrised
        {"Reads/h264_aac", "h264_aac", ""},
        {"Reads/h264_aac", "24-byte object <E9-11 B6-74 32-56 00-00>", "PrintTo"},
        {"Reads/0", "h264_aac", "name generator"},
        {"Reads/12", "(h264_aac, mp4)", "name generator"},
        {"Reads/type12", "type12", ""},
        {"Reads/row", "0x55d4c3a2b1c0", "address"},
        {"Reads/pid", "pid 0x1B", ""},
    };
    for (const Case& c : cases) {
        const std::string problem = bxtest::CaseNameProblem(c.name, c.valueParam);
        if (*c.problem)
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        else
            EXPECT_EQ(problem, "") << c.name;
    }
    EXPECT_EQ(bxtest::CaseName::TestNameOf("video/h264-ip.h264"), "video_h264_ip_h264");
}

}  // namespace
