#pragma once
// Independent readings of MPEG-2 systems fields (ISO/IEC 13818-1) for the stream walkers, so
// that the library's writers are not judged by their own code.
#include <cstddef>
#include <cstdint>

namespace bxtest {

/// CRC-32/MPEG-2 computed bit by bit; over a whole section including its CRC it is 0.
uint32_t Crc32Mpeg2Bitwise(const uint8_t* p, size_t n);

/// A PES time stamp: 4-bit prefix, 33 bits split 3/15/15, three marker bits. False when the
/// prefix or a marker bit is wrong.
bool ReadPesTimestamp(const uint8_t* p, uint8_t prefix, uint64_t& t);

}  // namespace bxtest
