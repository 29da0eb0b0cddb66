#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {
namespace {

struct Crc32Mpeg2Table {
    uint32_t v[256];
    constexpr Crc32Mpeg2Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            v[i] = c;
        }
    }
};

constexpr Crc32Mpeg2Table kCrcTable;

}  // namespace

uint32_t crc32_mpeg2(const uint8_t* data, size_t length, uint32_t crc) {
    if (!data) return crc;
    for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable.v[(crc >> 24) ^ data[i]];
    return crc;
}

uint32_t put_pes_timestamp(uint8_t* dst, uint8_t prefix, uint64_t ticks) {
    if (!dst) return 0;
    const uint64_t t = Clock33(ticks);
    dst[0] = static_cast<uint8_t>((prefix & 0x0F) << 4 | (t >> 29 & 0x0E) | 1);
    dst[1] = static_cast<uint8_t>(t >> 22);
    dst[2] = static_cast<uint8_t>((t >> 14 & 0xFE) | 1);
    dst[3] = static_cast<uint8_t>(t >> 7);
    dst[4] = static_cast<uint8_t>((t << 1 & 0xFE) | 1);
    return 5;
}

}  // namespace Bundlex
}  // namespace Orvane
