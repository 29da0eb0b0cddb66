#include "qmv/qmv_checksum.h"

#include <array>

namespace Orvane {
namespace Bundlex {
namespace {

// Slicing-by-8 tables for the reflected CRC, built at compile time: table[0] is the classic
// byte table, table[k][b] advances table[k-1][b] by one more zero byte.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

uint32_t LoadLe32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 1 to 3 bytes after the last whole word, zero-extended.
uint32_t TailValue(const uint8_t* p, uint64_t n) {
    uint32_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

uint32_t crc32_ieee(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    uint64_t left = static_cast<uint64_t>(n);
    uint32_t c = 0xFFFFFFFFu;
    while (left >= 8) {
        const uint32_t lo = LoadLe32(data) ^ c;
        const uint32_t hi = LoadLe32(data + 4);
        c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^
            kCrc[4][lo >> 24] ^ kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^
            kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
        data += 8;
        left -= 8;
    }
    while (left--) c = (c >> 8) ^ kCrc[0][(c ^ *data++) & 0xFF];
    return ~c;
}

uint32_t sum32_words(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    const uint64_t words = static_cast<uint64_t>(n) / 4;
    uint32_t sum = 0;
    for (uint64_t i = 0; i < words; ++i) sum += LoadLe32(data + 4 * i);
    return sum + TailValue(data + 4 * words, static_cast<uint64_t>(n) % 4);
}

uint32_t xor32_words(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    const uint64_t words = static_cast<uint64_t>(n) / 4;
    uint32_t x = 0;
    for (uint64_t i = 0; i < words; ++i) x ^= LoadLe32(data + 4 * i);
    return x ^ TailValue(data + 4 * words, static_cast<uint64_t>(n) % 4);
}

uint8_t sum8_bytes(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

}  // namespace Bundlex
}  // namespace Orvane
