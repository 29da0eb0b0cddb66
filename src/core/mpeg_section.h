#pragma once
// Sections with a CRC_32: the PSI sections of a transport stream (ISO/IEC 13818-1 2.4.4: PAT,
// PMT) and the program stream map (2.5.4), laid out in place field by field. Every length
// field is opened where it stands and patched from the bytes written after it; the CRC_32
// covers everything from the section's first byte.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// The bits above section_length in a PSI section with the long syntax: section_syntax_indicator
/// 1, '0', two reserved bits.
constexpr uint16_t kPsiSectionSyntax = 0xB000;
/// Largest section_length of a PAT or PMT (2.4.4.3, 2.4.4.8).
constexpr uint16_t kPsiMaxSectionLength = 1021;
/// Largest program_info_length or ES_info_length: 12 bits whose first two are '00'.
constexpr uint16_t kPsiMaxInfoLength = 0x3FF;

class CSectionWriter {
public:
    /// Writes at `dst`, at most `capacity` bytes including the CRC_32.
    CSectionWriter(uint8_t* dst, uint32_t capacity) : m_dst(dst), m_capacity(capacity) {}

    void Byte(uint8_t v);
    void Be16(uint16_t v);
    void Be32(uint32_t v);
    void Bytes(const uint8_t* data, uint32_t n);

    /// Opens a 16-bit length field here: `fixedBits` are the bits above the length
    /// (section_syntax_indicator, reserved bits) and `maxLength` the largest value it may
    /// take. Lengths nest: each one closes before the one opened before it.
    void OpenLength(uint16_t fixedBits, uint16_t maxLength);
    /// Patches the innermost open length field to the number of bytes written after it.
    void CloseLength();

    /// Closes the lengths still open so that they count the CRC_32 as well (section_length,
    /// program_stream_map_length), then appends the CRC_32. Returns the section's size, or 0
    /// when it did not fit the capacity or a length exceeded its field.
    uint32_t Finish();

    /// Bytes written so far.
    uint32_t size() const { return m_size; }

private:
    static constexpr uint32_t kMaxOpen = 4;
    struct Length {
        uint32_t at;
        uint16_t fixedBits;
        uint16_t maxLength;
    };

    /// Room for n more bytes; otherwise the section is marked failed.
    bool Room(uint32_t n);
    /// Closes the innermost open length at `end`.
    void Close(uint32_t end);

    uint8_t* m_dst;
    uint32_t m_capacity;
    uint32_t m_size = 0;
    bool m_failed = false;
    Length m_lengths[kMaxOpen] = {};
    uint32_t m_open = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
