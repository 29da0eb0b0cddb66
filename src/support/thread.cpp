/*
 * Supplies the calling thread's kernel id and a per-thread status code, so one thread's status
 * never overwrites another's.
 */
#include "support/thread.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Plinto {

int CThread::getCurrentThreadID() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentThreadId());
#else
    // Cached per thread, so later calls need no system call.
    static thread_local int tid = static_cast<int>(syscall(SYS_gettid));
    return tid;
#endif
}

namespace {
thread_local uint32_t t_lastError = 0;
}

void setLastError(uint32_t code) { t_lastError = code; }
uint32_t getLastError() { return t_lastError; }

}  // namespace Plinto
