/*
 * Converts a 64-bit count of seconds to local calendar time through the platform's reentrant call,
 * and reads the current time.
 */
#include "support/local_time.h"

namespace Plinto {

bool localTime(int64_t seconds, std::tm* out) {
    if (!out) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
#if defined(_WIN32)
    return localtime_s(out, &t) == 0;
#else
    return localtime_r(&t, out) != nullptr;
#endif
}

int64_t wallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace Plinto
