/*
 * Sets up a byte buffer that is either allocated here or borrowed from the caller, and frees only
 * the allocated kind.
 */
#include "support/packet.h"

#include <new>

namespace Plinto {
namespace Memory {

CPacket::CPacket(size_t capacity)
    : m_buffer(capacity ? new (std::nothrow) uint8_t[capacity] : nullptr), m_owned(true) {
    // A failed allocation leaves both sizes at 0, so resize then accepts only 0.
    if (m_buffer) m_capacity = m_size = capacity;
}

CPacket::CPacket(uint8_t* buffer, size_t capacity)
    : m_buffer(buffer), m_capacity(buffer ? capacity : 0), m_size(m_capacity) {}

CPacket::~CPacket() {
    if (m_owned) delete[] m_buffer;
}

bool CPacket::resize(size_t n) {
    if (n > m_capacity) return false;
    m_size = n;
    return true;
}

}  // namespace Memory
}  // namespace Plinto
