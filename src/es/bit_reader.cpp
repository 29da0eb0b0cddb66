#include "es/bit_reader.h"

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

void CBitReader::Init(const uint8_t* buffer, uint32_t length) {
    m_start = buffer;
    m_length = buffer ? length : 0;
    m_wordOffset = 0;
    m_bitPos = 0;
    m_valid = true;
    m_current = WordAt(0);
    m_next = WordAt(4);
}

uint32_t CBitReader::WordAt(uint64_t offset) const {
    if (m_start == nullptr || offset >= m_length) return 0xFFFFFFFFu;
    if (offset + 4 <= m_length) return get_be32(m_start + offset);
    uint32_t w = 0;
    for (uint64_t i = offset; i < offset + 4; ++i) w = w << 8 | (i < m_length ? m_start[i] : 0xFFu);
    return w;
}

uint32_t CBitReader::ShowBits(uint32_t n) const {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    // Join the two cached words; m_bitPos <= 31 and n >= 1 keep both shifts in range.
    const uint64_t both = uint64_t(m_current) << 32 | m_next;
    return static_cast<uint32_t>((both << m_bitPos) >> (64 - n));
}

void CBitReader::SkipBits(uint32_t n) {
    const uint64_t pos = uint64_t(m_bitPos) + n;
    if (pos < 32) {
        m_bitPos = static_cast<uint32_t>(pos);
        return;
    }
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

int32_t CBitReader::ReadBits(uint32_t n) {
    const uint32_t v = ShowBits(n);
    SkipBits(n > 32 ? 32 : n);
    return static_cast<int32_t>(v);
}

int32_t CBitReader::ReadUE() {
    const uint32_t window = ShowBits(32);
    if (window == 0) {
        // 32 or more leading zeros: no ue(v) value fits in 32 bits.
        m_valid = false;
        SkipBits(32);
        return -1;
    }
    const uint32_t zeros = 32 - bit_length(window);
    SkipBits(zeros + 1);
    const uint32_t suffix = zeros ? ShowBits(zeros) : 0;
    SkipBits(zeros);
    return static_cast<int32_t>((uint32_t(1) << zeros) - 1 + suffix);
}

int32_t CBitReader::ReadSE() {
    const uint32_t k = static_cast<uint32_t>(ReadUE());
    if (k == 0xFFFFFFFFu) return 0;  // not a valid code
    // k <= 2^32 - 2, so (k + 1) / 2 <= 2^31 - 1 fits either sign.
    const int32_t magnitude = static_cast<int32_t>((uint64_t(k) + 1) / 2);
    return (k & 1) ? magnitude : -magnitude;
}

void CBitReader::AlignToByte() {
    const uint32_t rest = m_bitPos % 8;
    if (rest) SkipBits(8 - rest);
}

void CBitReader::Detach() {
    m_start = nullptr;
    m_wordOffset = 0;
    m_bitPos = 0;
    m_current = m_next = 0xFFFFFFFFu;
}

}  // namespace Bundlex
}  // namespace Orvane
