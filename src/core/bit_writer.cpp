/*
 * Packs fields into a byte area from the top bit of each byte down, every write passing through
 * one bit loop that checks room first and stops after a failure.
 */
#include "core/bit_writer.h"

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

CBitWriter::CBitWriter(uint8_t* area, uint32_t capacity)
    : m_area(area), m_capacityBits(area ? uint64_t(capacity) * 8 : 0) {
    if (!area) m_status = SG_NULL_POINTER;
}

void CBitWriter::Put(uint32_t n, uint64_t value) {
    if (m_status != SG_OK || n == 0) return;
    // Written as a subtraction because m_bits never exceeds the capacity, so nothing can wrap; a
    // field that does not fit writes no bits.
    if (n > m_capacityBits - m_bits) {
        m_status = SG_NO_MEMORY;
        return;
    }
    for (uint32_t i = n; i-- > 0;) {
        uint8_t& byte = m_area[m_bits / 8];
        const uint32_t used = static_cast<uint32_t>(m_bits % 8);
        if (used == 0) byte = 0;
        if ((value >> i) & 1) byte = static_cast<uint8_t>(byte | (0x80 >> used));
        ++m_bits;
    }
}

void CBitWriter::Bits(uint32_t n, uint64_t value) {
    if (m_status != SG_OK) return;
    // The n < 64 test comes before the shift, since shifting by 64 is undefined.
    if (n > 64 || (n < 64 && value >> n != 0)) {
        m_status = SG_FAILED;
        return;
    }
    Put(n, value);
}

void CBitWriter::Reserved(uint32_t n) {
    for (; n >= 64; n -= 64) Put(64, ~uint64_t(0));
    Put(n, (uint64_t(1) << n) - 1);
}

void CBitWriter::Zeros(uint32_t n) {
    for (; n >= 64; n -= 64) Put(64, 0);
    Put(n, 0);
}

}  // namespace Bundlex
}  // namespace Orvane
