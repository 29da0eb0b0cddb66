// Many handles on many threads at once, every stream type among them: each handle is driven by
// one thread, as the interface asks, and each writes exactly what the same recording writes
// alone. Run under ThreadSanitizer by the test command (label "concurrency").
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/session.h"
#include "core/clock.h"
#include "rtp/rtp_ssrc.h"

namespace {

int64_t FixedNow() { return 1700000000; }
// RTP draws its synchronisation sources at random for every handle; here every handle gets the
// same one, so that a recording on a thread can equal the recording alone.
uint32_t FixedSsrc() { return 0x5EED0001; }

// One recording of `session`, its statuses and the file the deliveries build.
struct Recording {
    std::vector<uint32_t> statuses;
    std::vector<uint8_t> file;
};

Recording Record(uint32_t code, const bxtest::Session& session) {
    Recording r;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam(true);
    SGHandle h = SG_CreateHandle(code, &p);
    if (!h) return r;
    const SGHeaderParam hp = session.header();
    r.statuses.push_back(SG_CreateHeader(h, &hp));
    for (size_t i = 0; i < session.size(); ++i) {
        const SGFrameInfo f = session.Frame(i);
        r.statuses.push_back(SG_InputFrame(h, &f));
        SGOutputInfo backup;
        if (i % 5 == 4) r.statuses.push_back(SG_GetBackup(h, &backup));
    }
    r.statuses.push_back(SG_CreateTailer(h));
    SG_DestroyHandle(h);
    r.file = log.file();
    return r;
}

TEST(Concurrency, ManyHandlesOnManyThreadsWriteWhatEachWritesAlone) {
    Orvane::Bundlex::SetTimeSource(&FixedNow);
    Orvane::Bundlex::SetSsrcSource(&FixedSsrc);
    const std::vector<bxtest::StreamCode> codes = bxtest::AvailableStreamCodes();
    std::vector<bxtest::Session> sessions;
    std::vector<Recording> alone;
    for (const bxtest::StreamCode& c : codes) {
        sessions.emplace_back(c.code(), 20, 20);
        alone.push_back(Record(c.code(), sessions.back()));
    }
    // Eight threads, each running every stream type in its own order, twice.
    constexpr size_t kThreads = 8;
    std::vector<std::vector<Recording>> seen(kThreads, std::vector<Recording>(2 * codes.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < 2 * codes.size(); ++k) {
                const size_t i = (k + t * 3) % codes.size();
                seen[t][k] = Record(codes[i].code(), sessions[i]);
            }
        });
    for (std::thread& th : threads) th.join();
    Orvane::Bundlex::SetTimeSource(nullptr);
    Orvane::Bundlex::SetSsrcSource(nullptr);
    for (size_t t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < 2 * codes.size(); ++k) {
            const size_t i = (k + t * 3) % codes.size();
            EXPECT_EQ(seen[t][k].statuses, alone[i].statuses) << codes[i].name() << " thread " << t;
            EXPECT_TRUE(seen[t][k].file == alone[i].file) << codes[i].name() << " thread " << t;
        }
}

}  // namespace
