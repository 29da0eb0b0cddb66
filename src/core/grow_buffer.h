#pragma once
// The staging buffer every packager assembles its output in.
#include <cstdint>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

class CGrowBuffer {
public:
    /// First capacity of a buffer that grows from nothing.
    static constexpr uint32_t kInitialCapacity = 16384;
    /// Capacities up to this value double; larger ones grow by kLinearStep.
    static constexpr uint32_t kDoublingLimit = 256000;
    static constexpr uint32_t kLinearStep = 65536;

    CGrowBuffer() = default;
    ~CGrowBuffer();
    CGrowBuffer(const CGrowBuffer&) = delete;
    CGrowBuffer& operator=(const CGrowBuffer&) = delete;

    /// Replaces the block with a zero-filled one of `capacity` bytes; 4 when it cannot.
    uint32_t Init(uint32_t capacity);
    /// Copies n bytes to the end; 6 for a null source, 4 when they do not fit.
    uint32_t Append(const void* src, uint32_t n);
    /// One growth step (16384 from nothing, doubling up to 256000, then +65536). The content
    /// survives; on failure everything stays as it was and the result is 4.
    uint32_t Grow();
    /// Forgets the content, keeps the block.
    void Clear() { m_length = 0; }
    /// Append, growing along the same sequence of capacities as often as needed (with one
    /// allocation). 6 for a null source, 0 for n = 0, 4 when the room cannot be had.
    uint32_t AppendGrow(const void* src, uint32_t n);
    /// Makes room for `n` more bytes along the growth sequence; 4 when it cannot.
    uint32_t Reserve(uint32_t n) {
        if (m_data && n <= m_capacity - m_length) return SG_OK;
        return ReserveGrow(n);
    }
    /// Lengthens the content by `n` bytes (growing as Reserve does) and returns where they
    /// start, for the caller to fill; null when the room cannot be had or n is 0.
    uint8_t* Extend(uint32_t n) {
        // Within the capacity (a frame's room is reserved ahead) no call is made.
        if (m_data && n != 0 && n <= m_capacity - m_length) {
            uint8_t* p = m_data + m_length;
            m_length += n;
            return p;
        }
        return ExtendGrow(n);
    }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t length() const { return m_length; }

private:
    /// Reserve when the block must grow first.
    uint32_t ReserveGrow(uint32_t n);
    /// Extend when the room must first be had.
    uint8_t* ExtendGrow(uint32_t n);
    uint32_t Reallocate(uint32_t capacity);

    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
