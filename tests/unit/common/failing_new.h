#pragma once
// The unit test program replaces the global operator new (tests/unit/common/failing_new.cpp) so
// that a test can count the allocations of a piece of work and make the Nth of them fail, as
// an exhausted heap would: the throwing forms throw std::bad_alloc, the nothrow forms return
// null. Only the thread that armed it is affected; unarmed, it is plain malloc and free.
#include <cstdint>

namespace bxtest {

/// From now on, on this thread, counts allocations and fails the `nth` (1-based; 0 fails none).
void ArmAllocationFailure(uint64_t nth);
/// Stops counting on this thread.
void DisarmAllocationFailure();
/// Allocations counted since ArmAllocationFailure.
uint64_t AllocationsCounted();
/// Whether the armed failure has happened.
bool AllocationFailed();

/// Keeps the test's own bookkeeping (recording a delivery, a log line) out of the count.
class AllocationPause {
public:
    AllocationPause();
    ~AllocationPause();
    AllocationPause(const AllocationPause&) = delete;
    AllocationPause& operator=(const AllocationPause&) = delete;
};

}  // namespace bxtest
