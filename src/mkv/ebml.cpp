#include "mkv/ebml.h"

#include <cstring>

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

EbmlSize ebml_encode_size(uint64_t v) {
    EbmlSize s{};
    // Length n has 7n value bits behind a marker bit at position 8 - n of the first byte.
    uint32_t n;
    if (v < 127)
        n = 1;
    else if (v < 16383)
        n = 2;
    else if (v < 0x1FFFFF)
        n = 3;
    else if (v < 0xFFFFFFF)
        n = 4;
    else if (v < (uint64_t(1) << 35) - 1)
        n = 5;
    else
        return s;
    const uint64_t coded = v | uint64_t(1) << (7 * n);
    for (uint32_t i = 0; i < n; ++i) s.bytes[i] = static_cast<uint8_t>(coded >> (8 * (n - 1 - i)));
    s.length = n;
    return s;
}

uint32_t ebml_size8(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    put_be64(dst, (v & 0x00FFFFFFFFFFFFFFull) | 0x0100000000000000ull);
    return 8;
}

uint8_t* CEbmlWriter::Take(uint32_t n) {
    const uint32_t at = m_position;
    m_position += n;
    if (!m_ok || !m_area) return nullptr;
    if (n > m_capacity - at) {
        m_ok = false;
        return nullptr;
    }
    return m_area + at;
}

void CEbmlWriter::u8(uint8_t v) {
    if (uint8_t* p = Take(1)) *p = v;
}

void CEbmlWriter::be16(uint16_t v) {
    if (uint8_t* p = Take(2)) put_be16(p, v);
}

void CEbmlWriter::be24(uint32_t v) {
    if (uint8_t* p = Take(3)) put_be24(p, v);
}

void CEbmlWriter::be32(uint32_t v) {
    if (uint8_t* p = Take(4)) put_be32(p, v);
}

void CEbmlWriter::be64(uint64_t v) {
    if (uint8_t* p = Take(8)) put_be64(p, v);
}

void CEbmlWriter::be_double(double v) {
    if (uint8_t* p = Take(8)) put_be_double(p, v);
}

void CEbmlWriter::beN(uint64_t v, uint32_t width) {
    if (uint8_t* p = Take(width))
        for (uint32_t i = 0; i < width; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

void CEbmlWriter::bytes(const void* src, uint32_t n) {
    uint8_t* p = Take(n);
    if (p && n) std::memcpy(p, src, n);
}

void CEbmlWriter::zeros(uint32_t n) {
    uint8_t* p = Take(n);
    if (p && n) std::memset(p, 0, n);
}

void CEbmlWriter::size(uint64_t v) {
    const EbmlSize s = ebml_encode_size(v);
    if (s.length == 0) {
        m_ok = false;
        return;
    }
    bytes(s.bytes, s.length);
}

void CEbmlWriter::size8(uint64_t v) {
    if (v > kEbmlMaxSize8) m_ok = false;
    if (uint8_t* p = Take(8)) ebml_size8(p, v);
}

void CEbmlWriter::uint(uint32_t elementId, uint64_t v, uint32_t width) {
    id(elementId);
    u8(static_cast<uint8_t>(0x80 | width));
    beN(v, width);
}

void CEbmlWriter::binary(uint32_t elementId, const void* p, uint32_t n) {
    id(elementId);
    size(n);
    bytes(p, n);
}

}  // namespace Bundlex
}  // namespace Orvane
