#pragma once
#include <cstdint>

namespace Plinto {

class CThread {
public:
    /// An integer identifying the calling thread (the kernel's thread id).
    static int getCurrentThreadID();
};

/// The status the component interface leaves after a false result, per thread.
void setLastError(uint32_t code);
uint32_t getLastError();

}  // namespace Plinto
