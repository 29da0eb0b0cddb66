#pragma once
// Byte writers: each takes a destination and a value, writes nothing and returns 0 for a null
// destination, and otherwise returns the number of bytes written.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

uint32_t put_be8(uint8_t* dst, uint8_t v);
uint32_t put_be16(uint8_t* dst, uint16_t v);
uint32_t put_be24(uint8_t* dst, uint32_t v);
uint32_t put_be32(uint8_t* dst, uint32_t v);
uint32_t put_be64(uint8_t* dst, uint64_t v);
uint32_t put_be_double(uint8_t* dst, double v);
uint32_t put_le16(uint8_t* dst, uint16_t v);
uint32_t put_le32(uint8_t* dst, uint32_t v);
uint32_t put_le64(uint8_t* dst, uint64_t v);
/// Copies a 16-byte GUID as it is (nothing when either pointer is null).
uint32_t put_guid(uint8_t* dst, const uint8_t* guid);
/// Size of an MPEG-4 expandable length (ISO/IEC 14496-1 8.3.3): 1 to 4 bytes.
uint32_t descr_len_size(uint32_t v);
/// MPEG-4 expandable length: 7-bit groups, most significant first, continuation bit on every
/// byte but the last.
uint32_t put_descr_len(uint8_t* dst, uint32_t v);

uint16_t swap16(uint16_t v);
uint32_t swap32(uint32_t v);
/// Number of significant bits; 1 for 0.
uint32_t bit_length(uint64_t v);

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace Bundlex
}  // namespace Orvane
