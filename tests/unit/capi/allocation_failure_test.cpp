// Allocation failure at every allocation of a session, for every stream type: the Nth
// allocation fails, first through operator new (the library's own blocks), then through the
// caller's allocation function (the blocks it is asked for). The call that needed the block
// must report 4 (or SG_CreateHandle give no handle) unless the packager did without it and
// lost nothing, every call before it must be as in a clean run, and a file finished with 0
// must be whole: no box, table or packet left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/session.h"
#include "common/stream_check.h"
#include "common/test_guards.h"
#include "core/clock.h"
#include "unit/common/failing_new.h"

namespace {

using bxtest::Session;
using bxtest::SessionRun;
using bxtest::StreamCode;

int64_t FixedNow() { return 1700000000; }

enum class Source { kOperatorNew, kCallerAllocator };

struct Case {
    StreamCode code;
    Source source;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.code.name() << (c.source == Source::kOperatorNew ? "_operator_new" : "_alloc_func");
}

std::vector<Case> Cases() {
    std::vector<Case> all;
    for (const StreamCode& c : bxtest::AvailableStreamCodes())
        for (Source s : {Source::kOperatorNew, Source::kCallerAllocator}) all.push_back({c, s});
    return all;
}

// The caller's allocator: counts its calls, fails the armed one, and tracks what is live.
struct CallerHeap {
    uint64_t nth = 0, calls = 0;
    int64_t live = 0;
    bool fired = false;
};
CallerHeap g_heap;

void* HeapAlloc(uint32_t n) {
    ++g_heap.calls;
    if (g_heap.calls == g_heap.nth) {
        g_heap.fired = true;
        return nullptr;
    }
    ++g_heap.live;
    return std::malloc(n ? n : 1);
}
void HeapFree(void* p) {
    if (p) --g_heap.live;
    std::free(p);
}

// Records deliveries without the recording being counted as the library's allocations.
struct Recorder {
    bxtest::DeliveryLog log;
    static void Callback(SGOutputInfo* info, void* user) {
        const bxtest::AllocationPause pause;
        bxtest::DeliveryLog::Callback(info, &static_cast<Recorder*>(user)->log);
    }
    static void CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo* frame, void* user) {
        const bxtest::AllocationPause pause;
        bxtest::DeliveryLog::CallbackEx(info, frame, &static_cast<Recorder*>(user)->log);
    }
};

struct Outcome {
    SessionRun run;
    std::vector<uint8_t> file;
    uint64_t allocations = 0;  // of the source under test
    bool fired = false;
    long firedAt = -1;  // index of the call during which the failure happened
};

bool Fired(Source s) {
    return s == Source::kOperatorNew ? bxtest::AllocationFailed() : g_heap.fired;
}

// One session with allocation `nth` of `source` failing (0: none fails, they are counted).
Outcome RunFailing(uint32_t code, const Session& session, Source source, uint64_t nth) {
    Outcome o;
    Recorder rec;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &rec;
    p.output_callback = &Recorder::Callback;
    p.output_callback_ex = &Recorder::CallbackEx;
    p.alloc_func = &HeapAlloc;
    p.free_func = &HeapFree;
    g_heap = CallerHeap{source == Source::kCallerAllocator ? nth : 0, 0, 0, false};
    o.run.Prepare(session);
    struct Probe {
        Source source;
        long firedAt;
    } probe{source, -1};
    const auto after = [](SGHandle, const SessionRun& run, void* user) {
        Probe* pr = static_cast<Probe*>(user);
        if (pr->firedAt < 0 && Fired(pr->source)) pr->firedAt = long(run.statuses.size()) - 1;
    };
    if (source == Source::kOperatorNew) bxtest::ArmAllocationFailure(nth);
    bxtest::RunSession(code, session, p, 4, o.run, after, &probe);
    o.fired = Fired(source);
    o.allocations = source == Source::kOperatorNew ? bxtest::AllocationsCounted() : g_heap.calls;
    bxtest::DisarmAllocationFailure();
    // A failure that gave no handle happened in the only call made.
    o.firedAt = probe.firedAt >= 0 || !o.fired ? probe.firedAt : long(o.run.statuses.size()) - 1;
    EXPECT_EQ(g_heap.live, 0) << "blocks of the caller's allocator left unreleased";
    o.file = rec.log.file();
    return o;
}

// Packagers whose large working blocks come from the caller's allocation function.
const std::set<std::string> kCallerBlocks = {"CTsPacket", "CRtpPacket", "CAsfPacket", "CFlvPacket",
                                             "CMkvPacket"};

class AllocationFailure : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { Orvane::Bundlex::SetTimeSource(&FixedNow); }
    void TearDown() override { Orvane::Bundlex::SetTimeSource(nullptr); }
};

// What is wrong with a session whose allocation `n` failed, against the clean run; empty when
// the failure was handled as it must be.
std::string Problem(uint32_t code, const Outcome& clean, const Outcome& o, uint64_t n) {
    if (!o.fired) return "allocation " + std::to_string(n) + " was never made";
    const size_t at = size_t(o.firedAt);
    const std::string where =
        "allocation " + std::to_string(n) + " failed in '" + o.run.calls[at] + "'; ";
    for (size_t i = 0; i < at; ++i)
        if (o.run.statuses[i] != clean.run.statuses[i]) return where + "an earlier call differs";
    for (uint32_t s : o.run.statuses)
        if (s != 0 && s != 1 && s != 3 && s != 4 && s != 5)
            return where + "undocumented status " + std::to_string(s);
    if (o.run.statuses[at] == SG_OK) {
        // The packager did without the block (a smaller one, a later try): then nothing may be
        // lost, every call as in the clean run and the same streams with the same frames.
        if (o.run.statuses != clean.run.statuses) return where + "it said 0: " + o.run.Describe();
        const std::string contents = bxtest::StreamContents(code, clean.file);
        if (bxtest::StreamContents(code, o.file) != contents)
            return where + "it said 0 and the output holds " + bxtest::StreamContents(code, o.file);
        if (contents.empty() && o.file != clean.file) return where + "it said 0, other bytes";
    } else {
        // The call that needed the block says so: 4, or no handle at all.
        const uint32_t expected = at == 0 ? uint32_t(SG_NO_PACKAGER) : uint32_t(SG_NO_MEMORY);
        if (o.run.statuses[at] != expected) return where + o.run.Describe();
    }
    // Whatever was finished with success is whole.
    if (o.run.StatusOf("tail") == SG_OK) {
        const std::string unreadable = bxtest::CheckFinishedStream(code, o.file);
        if (!unreadable.empty()) return where + unreadable + ": " + o.run.Describe();
    }
    return "";
}

// Faults this test finds in packagers whose owners mend them. Such a case expects its fault
// (the text of the first problem), so it fails once the fault is gone and the row must go.
struct KnownFault {
    uint32_t code;
    Source source;
    const char* problem;
};
// None at present.
const std::vector<KnownFault> kKnownFaults;

TEST_P(AllocationFailure, EveryFailureIsReportedByTheCallThatNeededTheBlock) {
    const uint32_t code = GetParam().code.code();
    const Source source = GetParam().source;
    const Session session(code, 8, 8);
    ASSERT_GT(session.size(), 0u);
    const Outcome clean = RunFailing(code, session, source, 0);
    ASSERT_EQ(clean.run.StatusOf("tail"), bxtest::FinishedTailStatus(code)) << clean.run.Describe();
    ASSERT_EQ(bxtest::CheckFinishedStream(code, clean.file), "");
    if (source == Source::kCallerAllocator) {
        const bool expected = kCallerBlocks.count(GetParam().code.row->packagerClass) != 0;
        EXPECT_EQ(clean.allocations != 0, expected)
            << GetParam().code.row->packagerClass << " took " << clean.allocations
            << " blocks from the caller's allocator";
    }
    std::string first;
    // Under a tool that replaces the allocation functions (Valgrind), operator new is not
    // this program's: nothing is counted, and nothing can be failed.
    if (source == Source::kOperatorNew && clean.allocations == 0)
        GTEST_SKIP() << "operator new is replaced by the tool running this program";
    for (uint64_t n = 1; n <= clean.allocations && first.empty(); ++n)
        first = Problem(code, clean, RunFailing(code, session, source, n), n);
    const char* known = nullptr;
    for (const KnownFault& k : kKnownFaults)
        if (k.code == code && k.source == source) known = k.problem;
    if (known) {
        EXPECT_NE(first.find(known), std::string::npos)
            << "the known fault '" << known << "' is gone (" << first
            << "): remove its row from kKnownFaults";
    } else {
        EXPECT_EQ(first, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Available, AllocationFailure, ::testing::ValuesIn(Cases()),
                         bxtest::CaseName());

}  // namespace
