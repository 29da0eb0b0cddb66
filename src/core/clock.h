#pragma once
// Wall clocks. All reads of the current time go through one replaceable source so that tests
// get byte-stable output.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

using TimeSource = int64_t (*)();

/// Replaces the current-time source (null restores the system clock).
void SetTimeSource(TimeSource source);

/// Current time, seconds since 1970.
uint64_t now_seconds();
/// Current time, seconds since 1904 (ISO/IEC 14496-12 creation times).
uint64_t now_mp4_seconds();
/// Seconds between 1904-01-01 and 1970-01-01.
constexpr uint64_t kMp4EpochOffset = 2082844800;

/// Packs `seconds` (0 = now) broken down as local time: bits 0-5 second, 6-11 minute,
/// 12-16 hour, 17-21 day, 22-25 month (1-12), 26-31 year - 2000 (mod 64). 0 on failure.
uint32_t make_packed_time(uint64_t seconds);

}  // namespace Bundlex
}  // namespace Orvane
