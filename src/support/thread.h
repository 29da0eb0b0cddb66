#pragma once
#include <cstdint>

#include "support/api.h"

namespace Plinto {

class CThread {
public:
    /// An integer identifying the calling thread (the kernel's thread id).
    static int getCurrentThreadID();
};

/// The status the component interface leaves after a false result, per thread.
PLINTO_API void setLastError(uint32_t code);
PLINTO_API uint32_t getLastError();

}  // namespace Plinto
