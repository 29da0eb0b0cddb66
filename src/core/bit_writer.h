#pragma once
// Bit fields written most significant bit first, for headers laid out in bits: MPEG-2 pack,
// system and PES headers (ISO/IEC 13818-1 2.5.3, 2.4.3.6), RTP fixed headers (RFC 3550 5.1),
// the RTP JPEG main header (RFC 2435 3.1).
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// Writes into a fixed area of `capacity` bytes. Each byte is set in full as the writer enters
/// it (no need to clear the area first). The first failure is kept and ends all writing:
/// SG_NO_MEMORY when a field does not fit the area, SG_FAILED for a value wider than its
/// field (a field never silently loses its top bits) or a width above 64.
class CBitWriter {
public:
    CBitWriter(uint8_t* area, uint32_t capacity);

    /// The value `value` in `n` bits (0 to 64).
    void Bits(uint32_t n, uint64_t value);
    void Flag(bool on) { Bits(1, on ? 1 : 0); }
    /// A marker_bit: one 1 bit.
    void Marker() { Bits(1, 1); }
    /// `n` reserved bits, each 1 as ISO/IEC 13818-1 reserves them.
    void Reserved(uint32_t n);
    /// `n` zero bits.
    void Zeros(uint32_t n);
    /// Zero bits up to the next byte boundary.
    void AlignZeros() { Zeros((8 - m_bits % 8) % 8); }

    /// Bits written so far.
    uint64_t bitPosition() const { return m_bits; }
    /// Bytes entered so far, a partly written last byte included.
    uint32_t bytes() const { return static_cast<uint32_t>((m_bits + 7) / 8); }
    bool aligned() const { return m_bits % 8 == 0; }
    bool ok() const { return m_status == 0; }
    /// 0, or the first failure.
    uint32_t status() const { return m_status; }

private:
    // Up to 64 bits of the same value, without the width check.
    void Put(uint32_t n, uint64_t value);

    uint8_t* m_area;
    uint64_t m_capacityBits;
    uint64_t m_bits = 0;
    uint32_t m_status = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
