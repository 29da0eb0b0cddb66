/*
 * Passes the library's log lines to test captures and fails parametrised cases with unusable
 * names. Live captures form a stack behind one mutex, because lines may arrive on any thread, and
 * the sink delivers to the top one. The name check hangs on a GoogleTest listener that runs as a
 * test starts.
 */
#include "common/test_guards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"

namespace bxtest {
namespace {

// A local static is built on first use, so the mutex and the stack below exist even for a line
// logged during static initialisation. Hold this mutex for any use of Captures().
std::mutex& CaptureMutex() {
    static std::mutex m;
    return m;
}
std::vector<LogCapture*>& Captures() {
    static std::vector<LogCapture*> captures;
    return captures;
}

void Sink(int level, const char* module, const char* file, const char* function, int line,
          const char* message, void*) {
    if (level == 3 && std::strstr(message, "WriteData error")) {
        // Gtest records a failure from any thread against the running test.
        ADD_FAILURE() << "level-3 log line from " << function << " (" << file << ":" << line
                      << "): " << message;
    }
    // The lock is held through Receive, so DetachCapture cannot return while a line is still being
    // delivered to that capture. Receive must not log through the library or attach or detach a
    // capture, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(CaptureMutex());
    if (!Captures().empty())
        Captures().back()->Receive({level, module, file, function, message, line});
}

class CaseNameListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        const std::string problem = CaseNameProblem(info.name(), info.value_param());
        if (!problem.empty()) ADD_FAILURE() << problem;
    }
};

}  // namespace

std::string CaseName::TestNameOf(std::string printed) {
    // Values printed as "a-b" and "a b" both become "a_b", so printed forms must differ in more
    // than punctuation.
    for (char& c : printed)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return printed;
}

std::string CaseNameProblem(const std::string& name, const char* valueParam) {
    if (!valueParam) return "";
    if (std::strstr(valueParam, "-byte object <"))
        return "the parameter prints as a byte dump (" + std::string(valueParam) +
               "): give its type a PrintTo";
    // A pointer prints as its address, which differs from run to run.
    for (const char* p = std::strstr(valueParam, "0x"); p; p = std::strstr(p + 2, "0x")) {
        size_t digits = 0;
        while (std::isxdigit(static_cast<unsigned char>(p[2 + digits]))) ++digits;
        // A short number such as 0x1F passes; 0x7ffd12345678, with 12 digits, is taken for an
        // address.
        if (digits >= 8)
            return "the parameter prints as an address (" + std::string(valueParam) +
                   "): give it a PrintTo";
    }
    // "Reads/12" is refused and "Reads/type12" is accepted, because the part after the last slash
    // must be digits throughout to count as an index.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(slash + 1), name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return "the case is named by its index (" + name +
               "): give INSTANTIATE_TEST_SUITE_P a name generator such as bxtest::CaseName";
    return "";
}

void InstallLogSink() { SG_SetLogSink(&Sink, nullptr); }

void InstallTestGuards() {
    // GoogleTest takes ownership of the listener.
    InstallLogSink();
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseNameListener);
}

namespace detail {

void AttachCapture(LogCapture* capture) {
    InstallLogSink();
    std::lock_guard<std::mutex> lock(CaptureMutex());
    Captures().push_back(capture);
}

void DetachCapture(LogCapture* capture) {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    auto& all = Captures();
    // Removal goes by value, not from the top, so captures may end in any order.
    all.erase(std::remove(all.begin(), all.end(), capture), all.end());
}

}  // namespace detail
}  // namespace bxtest
