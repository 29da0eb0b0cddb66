#pragma once
// Annex B byte streams (ITU-T H.264 / H.265 Annex B): finding start codes and the NAL units
// between them.
#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// A start code found in a byte stream.
struct StartCode {
    size_t position;  ///< offset of its first byte
    uint32_t size;    ///< 3 (00 00 01) or 4 (00 00 00 01)
};

/// Finds the first start code that begins at a position p with from <= p and p + 3 < length,
/// so the last three bytes never begin one (and buffers of 3 bytes or fewer hold none). At each
/// position the four-byte form is tested before the three-byte one. Returns false when there
/// is none.
bool FindStartCode(const uint8_t* data, size_t length, size_t from, StartCode* found);

/// The implementations of FindStartCode. All give the same result on every input; they differ
/// only in how many positions they test at once.
enum class StartCodeScan {
    kScalar,  ///< one position at a time; every CPU
    kSse2,    ///< 16 positions at a time (x86 with SSE2)
    kAvx2,    ///< 32 positions at a time (x86 with AVX2)
    kAvx512,  ///< 64 positions at a time (x86 with AVX-512 F and BW)
};

/// Whether this build and this CPU can run `scan` (kScalar always).
bool StartCodeScanAvailable(StartCodeScan scan);

/// The implementation FindStartCode uses: the widest one available, chosen once per process.
StartCodeScan ChosenStartCodeScan();

/// FindStartCode through the given implementation (the scalar one when `scan` is not
/// available), so that tests and benchmarks can compare them.
bool FindStartCodeWith(StartCodeScan scan, const uint8_t* data, size_t length, size_t from,
                       StartCode* found);

/// End of the NAL unit whose first byte (the NAL header) is at `begin`: the position of the next
/// start code of either form, or `length` when there is none.
size_t NalUnitEnd(const uint8_t* data, size_t length, size_t begin);

/// A NAL unit located in a byte stream.
struct NalUnitSpan {
    size_t prefix;  ///< offset of the three-byte prefix 00 00 01 in front of it
    size_t begin;   ///< offset of its header byte
    size_t end;     ///< offset just past it
};

/// Finds the first NAL unit at or after `from` whose header byte satisfies `typeOf(header) ==
/// type`. Its three-byte prefix 00 00 01 lies at a position p with p + 3 < length (a four-byte
/// start code is found at its second zero), so the header byte is always inside the buffer.
/// `typeOf` maps the first header byte to a unit type: (b & 0x1F) for H.264, (b >> 1) & 0x3F
/// for H.265.
bool FindNalUnit(const uint8_t* data, size_t length, size_t from, uint32_t (*typeOf)(uint8_t),
                 uint32_t type, NalUnitSpan* found);

/// nal_unit_type of an H.264 NAL header byte.
inline uint32_t AvcNalType(uint8_t header) { return header & 0x1Fu; }
/// nal_unit_type of the first byte of an H.265 NAL unit header.
inline uint32_t HevcNalType(uint8_t header) { return (header >> 1) & 0x3Fu; }

}  // namespace Bundlex
}  // namespace Orvane
