/*
 * Formats diagnostics and passes them to one process-wide sink. setLogSink stores the sink under a
 * mutex and then sets an atomic flag; logFilter tests that flag first, so without a sink no
 * message is formatted.
 */
#include "support/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Plinto {
namespace {

struct SinkSlot {
    std::mutex lock;
    LogSink sink = nullptr;
    void* user = nullptr;
};

SinkSlot& slot() {
    static SinkSlot s;
    return s;
}

// Cheap test on the hot path: most hosts never install a sink.
std::atomic<bool> g_haveSink{false};

}  // namespace

void setLogSink(LogSink sink, void* user) {
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = sink;
    s.user = user;
    g_haveSink.store(sink != nullptr, std::memory_order_release);
}

void logFilter(int level, const char* module, const char* file, const char* function, int line,
               const char* /*tag*/, const char* format, ...) {
    if (!g_haveSink.load(std::memory_order_acquire)) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> guard(s.lock);
    // Tested again because the sink may have been removed since the flag was read. The lock is
    // held during the call, so a sink must not log or call setLogSink itself.
    if (s.sink) s.sink(level, module, file, function, line, message, s.user);
}

}  // namespace Plinto
