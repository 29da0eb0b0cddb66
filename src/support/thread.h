#pragma once
#include <cstdint>

#include "api.h"  // beside this header, here and where it is installed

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
