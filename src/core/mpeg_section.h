#pragma once
// Sections with a CRC_32: the PSI sections of a transport stream (ISO/IEC 13818-1 2.4.4: PAT,
// PMT) and the program stream map (2.5.4), laid out in place field by field through the byte
// writer. Every length field is opened where it stands and patched from the bytes written
// after it, with the fixed bits above it kept; the CRC_32 covers everything from the section's
// first byte.
#include <cstdint>
#include <cstring>

#include "core/byte_writer.h"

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
    CSectionWriter(uint8_t* dst, uint32_t capacity) : m_dst(dst), m_w(dst, capacity) {}

    void Byte(uint8_t v) { m_w.u8(v); }
    void Be16(uint16_t v) { m_w.be16(v); }
    void Be32(uint32_t v) { m_w.be32(v); }
    void Bytes(const uint8_t* data, uint32_t n) { m_w.bytes(data, n); }

    /// Opens a 16-bit length field here: `fixedBits` are the bits above the length
    /// (section_syntax_indicator, reserved bits) and `maxLength` the largest value it may
    /// take. Lengths nest: each one closes before the one opened before it.
    void OpenLength(uint16_t fixedBits, uint16_t maxLength);
    /// Patches the innermost open length field to the number of bytes written after it.
    void CloseLength() { Close(m_w.position()); }

    /// Closes the lengths still open so that they count the CRC_32 as well (section_length,
    /// program_stream_map_length), then appends the CRC_32. Returns the section's size, or 0
    /// when it did not fit the capacity or a length exceeded its field.
    uint32_t Finish();

    /// Bytes written so far.
    uint32_t size() const { return m_w.position(); }

private:
    static constexpr uint32_t kMaxOpen = 4;
    struct Length {
        uint32_t at;
        uint16_t fixedBits;
        uint16_t maxLength;
    };

    /// Closes the innermost open length at `end`.
    void Close(uint32_t end);

    uint8_t* m_dst;
    CByteWriter m_w;
    Length m_lengths[kMaxOpen] = {};
    uint32_t m_open = 0;
};

/// The last bytes written for one table (a PSI packet, a program stream map) with the values
/// they were made from: while the values stay the same the bytes are used again instead of
/// being laid out and checksummed once more.
class CSectionCache {
public:
    static constexpr uint32_t kCapacity = 188;
    /// What a table is made from: PIDs and PID fields, then version and stream types.
    struct Inputs {
        uint16_t pids[4];
        uint8_t values[4];
        bool operator==(const Inputs& o) const {
            return std::memcmp(pids, o.pids, sizeof pids) == 0 &&
                   std::memcmp(values, o.values, sizeof values) == 0;
        }
    };

    /// The bytes kept for `inputs` and their number in *size; null when there are none.
    const uint8_t* Find(const Inputs& inputs, uint32_t* size) const {
        if (m_size == 0 || !(inputs == m_inputs)) return nullptr;
        *size = m_size;
        return m_bytes;
    }
    /// Keeps `size` bytes as the ones made from `inputs` (nothing beyond kCapacity).
    void Keep(const uint8_t* bytes, uint32_t size, const Inputs& inputs) {
        if (!bytes || size == 0 || size > kCapacity) {
            m_size = 0;
            return;
        }
        std::memcpy(m_bytes, bytes, size);
        m_size = size;
        m_inputs = inputs;
    }

private:
    uint8_t m_bytes[kCapacity];
    uint32_t m_size = 0;
    Inputs m_inputs{};
};

}  // namespace Bundlex
}  // namespace Orvane
