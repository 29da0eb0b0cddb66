/*
 * Keeps a two-word window over big-endian data; past the end it supplies one bits instead of
 * reading memory.
 */
#include "es/bit_reader.h"

namespace Orvane {
namespace Bundlex {

uint32_t CBitReader::WordAt(uint64_t offset) const {
    if (m_start == nullptr || offset >= m_length) return 0xFFFFFFFFu;
    if (offset + 4 <= m_length) return get_be32(m_start + offset);
    uint32_t w = 0;
    // With only bytes AB CD left, the word becomes ABCDFFFF.
    for (uint64_t i = offset; i < offset + 4; ++i) w = w << 8 | (i < m_length ? m_start[i] : 0xFFu);
    return w;
}

void CBitReader::Advance(uint64_t pos) {
    // `pos` counts from the start of m_current: 70 moves two words on, to bit 6.
    const uint64_t words = pos / 32;
    m_bitPos = static_cast<uint32_t>(pos % 32);
    m_wordOffset += 4 * words;
    if (words == 1) {
        m_current = m_next;
    } else {
        m_current = WordAt(m_wordOffset);
    }
    m_next = WordAt(m_wordOffset + 4);
}

int32_t CBitReader::InvalidUE() {
    // 32 or more leading zeros: no ue(v) value fits in 32 bits.
    m_valid = false;
    SkipBits(32);
    // Cast to unsigned, this exceeds limits such as ppsId > 255.
    return -1;
}

void CBitReader::AlignToByte() {
    const uint32_t rest = m_bitPos % 8;
    if (rest) SkipBits(8 - rest);
}

}  // namespace Bundlex
}  // namespace Orvane
