/*
 * Owns one heap block and enlarges it along a fixed sequence of sizes. Append writes only into
 * room that exists, while AppendGrow and ExtendGrow first go through Reserve, which calls
 * ReserveGrow when the block is missing or too small. Growth ends in Init for a first block or in
 * Reallocate, which moves the content, so pointers taken earlier become invalid.
 */
#include "core/grow_buffer.h"

#include <cstring>
#include <new>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {
namespace {

// The capacity after `capacity` in the growth sequence, or 0 past the 32-bit range.
uint64_t NextCapacity(uint64_t capacity) {
    if (capacity == 0) return CGrowBuffer::kInitialCapacity;
    // From 16384 the sizes run 32768, 65536, 131072, 262144, 327680: 131072 is below the limit and
    // still doubles past it.
    const uint64_t next = capacity <= CGrowBuffer::kDoublingLimit
                              ? capacity * 2
                              : capacity + CGrowBuffer::kLinearStep;
    return next > UINT32_MAX ? 0 : next;
}

}  // namespace

CGrowBuffer::~CGrowBuffer() { delete[] m_data; }

uint32_t CGrowBuffer::Init(uint32_t capacity) {
    // The old block goes first, so a failed allocation, or a capacity of 0, leaves an empty buffer
    // without a block.
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    if (capacity) m_data = new (std::nothrow) uint8_t[capacity];
    if (!m_data) return SG_NO_MEMORY;
    m_capacity = capacity;
    std::memset(m_data, 0, capacity);
    return SG_OK;
}

uint32_t CGrowBuffer::Append(const void* src, uint32_t n) {
    if (!src) return SG_NULL_POINTER;
    // Written as a difference so that a huge n cannot wrap the sum.
    if (!m_data || n > m_capacity - m_length) return SG_NO_MEMORY;
    std::memcpy(m_data + m_length, src, n);
    m_length += n;
    return SG_OK;
}

uint32_t CGrowBuffer::Reallocate(uint32_t capacity) {
    // The new block is in hand before the old one goes, so a failure loses nothing.
    uint8_t* block = new (std::nothrow) uint8_t[capacity];
    if (!block) return SG_NO_MEMORY;
    if (m_length) std::memcpy(block, m_data, m_length);
    delete[] m_data;
    m_data = block;
    m_capacity = capacity;
    return SG_OK;
}

uint32_t CGrowBuffer::Grow() {
    if (m_capacity == 0) return Init(kInitialCapacity);
    const uint64_t next = NextCapacity(m_capacity);
    if (next == 0) return SG_NO_MEMORY;
    return Reallocate(static_cast<uint32_t>(next));
}

uint32_t CGrowBuffer::ReserveGrow(uint32_t n) {
    if (m_data && n <= m_capacity - m_length) return SG_OK;
    const uint64_t needed = static_cast<uint64_t>(m_length) + n;
    if (needed > UINT32_MAX) return SG_NO_MEMORY;
    uint64_t capacity = m_data ? m_capacity : 0;
    // With 16384 bytes held and n = 40000, needed is 56384; the loop passes 32768 and stops at
    // 65536, which is then allocated once.
    while (capacity < needed) {
        capacity = NextCapacity(capacity);
        if (capacity == 0) return SG_NO_MEMORY;
    }
    if (!m_data) return Init(static_cast<uint32_t>(capacity));
    return Reallocate(static_cast<uint32_t>(capacity));
}

uint8_t* CGrowBuffer::ExtendGrow(uint32_t n) {
    if (n == 0 || Reserve(n) != SG_OK) return nullptr;
    uint8_t* p = m_data + m_length;
    m_length += n;
    return p;
}

uint32_t CGrowBuffer::AppendGrow(const void* src, uint32_t n) {
    if (!src) return SG_NULL_POINTER;
    // Returns before Reserve, so appending nothing never allocates a first block.
    if (n == 0) return SG_OK;
    const uint32_t status = Reserve(n);
    if (status != SG_OK) return status;
    return Append(src, n);
}

}  // namespace Bundlex
}  // namespace Orvane
