#pragma once
// Pieces shared by the MPEG-2 systems writers (ISO/IEC 13818-1): the CRC of PSI sections and
// program stream maps, and the 33-bit 90 kHz time stamps of PES headers, pack headers and PCRs.
#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// 90 kHz system clock values are 33 bits and wrap at 2^33.
constexpr uint64_t kClock33Mask = (uint64_t(1) << 33) - 1;
inline uint64_t Clock33(uint64_t ticks) { return ticks & kClock33Mask; }

/// CRC-32/MPEG-2 (ISO/IEC 13818-1 Annex A): polynomial 0x04C11DB7, initial value 0xFFFFFFFF,
/// no reflection, no final XOR. Over a whole section including its CRC field it yields 0.
uint32_t crc32_mpeg2(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFF);

/// Writes a PES PTS or DTS field (ISO/IEC 13818-1 2.4.3.7): 5 bytes, `prefix` in the top four
/// bits ('0010' PTS only, '0011' PTS of a PTS/DTS pair, '0001' DTS), the 33-bit value split
/// 3/15/15 with marker bits. Nothing and 0 for a null destination.
uint32_t put_pes_timestamp(uint8_t* dst, uint8_t prefix, uint64_t ticks);

}  // namespace Bundlex
}  // namespace Orvane
