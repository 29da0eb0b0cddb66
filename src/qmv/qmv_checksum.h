#pragma once
// The checksums a QMV frame can carry over its data (record 0x88) and the 8-bit sum that
// guards its header. Every one of them returns 0 for a null buffer or a length <= 0.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// CRC-32 of ISO-HDLC / IEEE 802.3: reflected polynomial 0xEDB88320, initial value
/// 0xFFFFFFFF, result complemented (the value zlib's crc32 gives).
uint32_t crc32_ieee(const uint8_t* data, int64_t n);
/// Sum modulo 2^32 of the little-endian 32-bit words, plus the 1 to 3 trailing bytes read as
/// a zero-extended little-endian value.
uint32_t sum32_words(const uint8_t* data, int64_t n);
/// Exclusive or of the same words and the same trailing value.
uint32_t xor32_words(const uint8_t* data, int64_t n);
/// Sum modulo 256 of the bytes.
uint8_t sum8_bytes(const uint8_t* data, int64_t n);

}  // namespace Bundlex
}  // namespace Orvane
