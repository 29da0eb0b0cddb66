#include "core/byte_writer.h"

#include <cstring>

namespace Orvane {
namespace Bundlex {
namespace {

template <int N>
uint32_t PutBe(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    for (int i = N - 1; i >= 0; --i) {
        dst[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return N;
}

template <int N>
uint32_t PutLe(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    for (int i = 0; i < N; ++i) {
        dst[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return N;
}

}  // namespace

uint32_t put_be8(uint8_t* dst, uint8_t v) { return PutBe<1>(dst, v); }
uint32_t put_be16(uint8_t* dst, uint16_t v) { return PutBe<2>(dst, v); }
uint32_t put_be24(uint8_t* dst, uint32_t v) { return PutBe<3>(dst, v); }
uint32_t put_be32(uint8_t* dst, uint32_t v) { return PutBe<4>(dst, v); }
uint32_t put_be64(uint8_t* dst, uint64_t v) { return PutBe<8>(dst, v); }
uint32_t put_le16(uint8_t* dst, uint16_t v) { return PutLe<2>(dst, v); }
uint32_t put_le32(uint8_t* dst, uint32_t v) { return PutLe<4>(dst, v); }
uint32_t put_le64(uint8_t* dst, uint64_t v) { return PutLe<8>(dst, v); }

uint32_t put_be_double(uint8_t* dst, double v) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof v, "IEEE-754 double expected");
    std::memcpy(&bits, &v, sizeof bits);
    return PutBe<8>(dst, bits);
}

uint32_t put_guid(uint8_t* dst, const uint8_t* guid) {
    if (!dst || !guid) return 0;
    std::memcpy(dst, guid, 16);
    return 16;
}

uint32_t descr_len_size(uint32_t v) {
    if (v <= 0x7F) return 1;
    if (v <= 0x3FFF) return 2;
    if (v <= 0x1FFFFF) return 3;
    return 4;
}

uint32_t put_descr_len(uint8_t* dst, uint32_t v) {
    if (!dst) return 0;
    const uint32_t n = descr_len_size(v);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t shift = 7 * (n - 1 - i);
        const uint8_t more = i + 1 < n ? 0x80 : 0x00;
        dst[i] = static_cast<uint8_t>(((v >> shift) & 0x7F) | more);
    }
    return n;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

uint32_t swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

uint32_t bit_length(uint64_t v) {
    uint32_t n = 1;
    while (v >>= 1) ++n;
    return n;
}

}  // namespace Bundlex
}  // namespace Orvane
