#pragma once
// A caller-owned byte packet: storage of a fixed capacity and the byte count that counts as
// content. Packagers write into getBuffer() and resize() to what they wrote.
#include <cstddef>
#include <cstdint>

#include "api.h"  // beside this header, here and where it is installed

namespace Plinto {
namespace Memory {

class CPacket {
public:
    CPacket() = default;
    /// Owns `capacity` bytes; the content size starts at the capacity.
    PLINTO_API explicit CPacket(size_t capacity);
    /// Views caller memory without owning it.
    PLINTO_API CPacket(uint8_t* buffer, size_t capacity);
    PLINTO_API ~CPacket();
    CPacket(const CPacket&) = delete;
    CPacket& operator=(const CPacket&) = delete;

    bool valid() const { return m_buffer != nullptr; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    uint8_t* getBuffer() { return m_buffer; }
    const uint8_t* getBuffer() const { return m_buffer; }
    /// Sets the content size; false (and no change) beyond the capacity.
    PLINTO_API bool resize(size_t n);

private:
    uint8_t* m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
    bool m_owned = false;
};

}  // namespace Memory
}  // namespace Plinto
