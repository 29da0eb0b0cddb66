#pragma once
// Wall-clock helpers that differ between platforms.
#include <cstdint>
#include <ctime>

namespace Plinto {

/// Breaks `seconds` since 1970 down as local time; false when it cannot.
bool localTime(int64_t seconds, std::tm* out);
/// Current time in seconds since 1970.
int64_t wallClockSeconds();

}  // namespace Plinto
