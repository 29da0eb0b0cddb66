#pragma once
// Transport packet pieces shared by the transport-stream writers (ISO/IEC 13818-1 2.4.3).
#include <cstdint>

namespace Orvane {
namespace Bundlex {

constexpr int32_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

/// adaptation_field_control values, already shifted into byte 3 of the header.
constexpr uint8_t kTsPayloadOnly = 0x10;
constexpr uint8_t kTsAdaptationAndPayload = 0x30;

/// The 4-byte transport packet header. `cc` is the 4-bit continuity_counter.
void put_ts_header(uint8_t* dst, uint16_t pid, bool payloadUnitStart, uint8_t control, uint8_t cc);

/// The 6-byte program_clock_reference of an adaptation field (2.4.3.5): the 33-bit base at
/// 90 kHz, six reserved bits set, and the 9-bit extension at 27 MHz.
void put_pcr(uint8_t* dst, uint64_t base, uint32_t extension);

/// Advances a 4-bit continuity counter and returns the value to write now.
inline uint8_t NextCc(uint8_t& cc) {
    const uint8_t now = cc & 0x0F;
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    return now;
}

/// The bytes of one PES packet as up to three pieces (header, access unit delimiter, frame),
/// so the frame is copied only once: straight into the transport packets.
class CPesSource {
public:
    CPesSource(const uint8_t* head, uint32_t headLength, const uint8_t* body, uint64_t bodyLength)
        : m_head(head), m_headLength(headLength), m_body(body), m_bodyLength(bodyLength) {}

    uint64_t remaining() const { return m_headLength + m_bodyLength - m_offset; }
    /// Copies the next n bytes (n <= remaining()) to dst.
    void CopyOut(uint8_t* dst, uint32_t n);

private:
    const uint8_t* m_head;
    uint32_t m_headLength;
    const uint8_t* m_body;
    uint64_t m_bodyLength;
    uint64_t m_offset = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
