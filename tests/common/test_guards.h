#pragma once
// What every test program runs under (tests/common/test_main.cpp installs it):
// - one library log sink for the whole process: it hands each line to the innermost live
//   LogCapture, and a level-3 "WriteData error" line (a writer that wrote another length than
//   it announced) fails the running test, captured or not;
// - a listener that fails a parametrised case whose parameter prints as a byte dump or an
//   address, or whose name is its index: none of them names the case the same way from one
//   build or run to the next.
#include <gtest/gtest.h>

#include <string>

namespace bxtest {

/// Name generator for INSTANTIATE_TEST_SUITE_P: a case is named after what PrintTo prints for
/// its parameter, each character a test name cannot hold turned into '_', so the name a failure
/// report shows is the name `ctest -R` and `--gtest_filter` take.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return TestNameOf(::testing::PrintToString(info.param));
    }
    static std::string TestNameOf(std::string printed);
};

class LogCapture;

/// Installs the process-wide log sink; calling it again changes nothing.
void InstallLogSink();
/// Installs the log sink and the case-name listener; call once, after InitGoogleTest.
void InstallTestGuards();

/// What the case-name listener objects to in a parametrised case, or empty.
std::string CaseNameProblem(const std::string& name, const char* valueParam);

namespace detail {
void AttachCapture(LogCapture* capture);
void DetachCapture(LogCapture* capture);
}  // namespace detail

}  // namespace bxtest
