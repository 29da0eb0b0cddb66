#pragma once
// What the pieces of an AVI file share: the place their finished bytes go, and growth of the
// index buffers.
#include <cstdint>

#include "core/grow_buffer.h"

namespace Orvane {
namespace Bundlex {

/// Where a finished piece of the file goes: `size` bytes for absolute position `position`.
/// False when the bytes could not be delivered whole; the file can then no longer be
/// completed.
class IAviOutput {
public:
    virtual bool Put(uint8_t* data, uint32_t size, uint64_t position) = 0;

protected:
    ~IAviOutput() = default;
};

/// Room for `n` more bytes in an index buffer that grows with the file: at least doubling,
/// so that appending entry after entry stays linear in their number. 4 when it cannot.
inline uint32_t ReserveIndexRoom(CGrowBuffer& buffer, uint32_t n) {
    if (buffer.data() && n <= buffer.capacity() - buffer.length()) return 0;
    const uint32_t step = buffer.length() > n ? buffer.length() : n;
    return buffer.Reserve(step);
}

}  // namespace Bundlex
}  // namespace Orvane
