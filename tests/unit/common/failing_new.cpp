// Replacement of the global allocation functions for the unit test program (see failing_new.h).
#include "unit/common/failing_new.h"

#include <cstdlib>
#include <new>

namespace {

// `counted` runs from arming, and `paused` is a depth, so pauses can nest. `fired` stays set after
// disarming.
struct Gate {
    bool armed;
    bool fired;
    int paused;
    uint64_t nth;
    uint64_t counted;
};
// Constant-initialised: reading it never allocates.
thread_local Gate g_gate = {false, false, 0, 0, 0};

// Counts before comparing, so nth 1 hits the first allocation and nth 0 none. With nth 2 the
// second allocation fails and the third passes, since the count has gone past.
bool FailThisOne() {
    Gate& g = g_gate;
    if (!g.armed || g.paused) return false;
    ++g.counted;
    if (g.counted != g.nth) return false;
    g.fired = true;
    return true;
}

// malloc(0) may return null, which the callers would report as an exhausted heap.
void* Allocate(std::size_t n) { return std::malloc(n ? n : 1); }

}  // namespace

namespace bxtest {

void ArmAllocationFailure(uint64_t nth) { g_gate = {true, false, 0, nth, 0}; }
// Leaves the count and the fired flag alone, so a test can disarm first and read them afterwards.
void DisarmAllocationFailure() { g_gate.armed = false; }
uint64_t AllocationsCounted() { return g_gate.counted; }
bool AllocationFailed() { return g_gate.fired; }
AllocationPause::AllocationPause() { ++g_gate.paused; }
AllocationPause::~AllocationPause() { --g_gate.paused; }

}  // namespace bxtest

void* operator new(std::size_t n) {
    void* p = FailThisOne() ? nullptr : Allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
// Goes through the scalar form, so an array allocation is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return FailThisOne() ? nullptr : Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return FailThisOne() ? nullptr : Allocate(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
