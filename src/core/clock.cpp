/*
 * Reads the current time through one replaceable atomic function pointer and derives Unix seconds,
 * 1904-based seconds and a packed local-time word from it.
 */
#include "core/clock.h"

#include <atomic>
#include <ctime>

#include "support/local_time.h"

namespace Orvane {
namespace Bundlex {
namespace {

std::atomic<TimeSource> g_source{nullptr};

}  // namespace

void SetTimeSource(TimeSource source) { g_source.store(source); }

uint64_t now_seconds() {
    const TimeSource source = g_source.load();
    const int64_t t = source ? source() : Plinto::wallClockSeconds();
    // A source that reports a time before 1970 gives 0; the cast alone would make it a huge value.
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

uint64_t now_mp4_seconds() { return now_seconds() + kMp4EpochOffset; }

uint32_t make_packed_time(uint64_t seconds) {
    if (seconds == 0) seconds = now_seconds();
    if (seconds > static_cast<uint64_t>(INT64_MAX)) return 0;
    std::tm tm{};
    if (!Plinto::localTime(static_cast<int64_t>(seconds), &tm)) return 0;
    // Six bits wrap after 63 years, so 2064 is stored as 0, just like 2000.
    const uint32_t year = static_cast<uint32_t>(tm.tm_year + 1900 - 2000) & 0x3F;
    return uint32_t(tm.tm_sec & 0x3F) | uint32_t(tm.tm_min & 0x3F) << 6 |
           uint32_t(tm.tm_hour & 0x1F) << 12 | uint32_t(tm.tm_mday & 0x1F) << 17 |
           uint32_t((tm.tm_mon + 1) & 0x0F) << 22 | year << 26;
}

}  // namespace Bundlex
}  // namespace Orvane
