/*
 * Computes a checksum and decodes a time stamp straight from the bytes with shifts and masks,
 * without tables or kept state.
 */
#include "common/mpeg_check.h"

namespace bxtest {

uint32_t Crc32Mpeg2Bitwise(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// `t` is written only on success, so a failed read leaves the caller's value alone.
bool ReadPesTimestamp(const uint8_t* p, uint8_t prefix, uint64_t& t) {
    if ((p[0] >> 4) != prefix || !(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1)) return false;
    t = uint64_t(p[0] >> 1 & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
        uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
    return true;
}

}  // namespace bxtest
