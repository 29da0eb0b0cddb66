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

/// make_packed_time with the last answer kept: frames of the same second (25 or more of them
/// a second) are packed once instead of breaking the time down for each.
class CPackedTimeMemo {
public:
    uint32_t Pack(uint64_t seconds) {
        if (seconds == 0) seconds = now_seconds();
        if (!m_valid || seconds != m_seconds) {
            m_packed = make_packed_time(seconds);
            m_seconds = seconds;
            m_valid = true;
        }
        return m_packed;
    }

private:
    uint64_t m_seconds = 0;
    uint32_t m_packed = 0;
    bool m_valid = false;
};

}  // namespace Bundlex
}  // namespace Orvane
