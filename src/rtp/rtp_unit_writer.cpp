#include "rtp/rtp_unit_writer.h"

#include <cstring>
#include <new>

#include "bundlex/bundlex.h"
#include "core/bit_writer.h"
#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

void CRtpUnitWriter::Start(uint8_t* area, uint32_t capacity, const RtpFlow& flow,
                           const uint8_t* extension, uint32_t extensionLength, uint32_t maxUnit) {
    m_area = area;
    m_capacity = area ? capacity : 0;
    m_written = 0;
    m_flow = flow;
    m_units.clear();
    m_extension = extensionLength ? extension : nullptr;
    m_extensionLength = m_extension ? extensionLength : 0;
    // Extension: 16 profile-defined bits, a 16-bit length in words, the data padded to a word.
    m_headerLength = 12 + (m_extension ? 4 + (m_extensionLength + 3) / 4 * 4 : 0);
    const uint64_t unit = maxUnit ? maxUnit : kDefaultMaxUnit;
    const uint64_t framing = uint64_t(flow.prefixLength) + (flow.lengthField ? 2 : 0);
    uint64_t room = unit > framing ? unit - framing : 0;
    if (room > kMaxPacket) room = kMaxPacket;
    m_packetRoom = static_cast<uint32_t>(room);
}

uint32_t CRtpUnitWriter::Add(uint32_t payloadLength, bool marker, uint8_t** payload,
                             bool ownTimestamp, uint32_t timestamp) {
    const uint64_t packet = uint64_t(m_headerLength) + payloadLength;
    if (m_flow.lengthField && packet > kMaxPacket) return SG_FAILED;
    const uint64_t unit = m_flow.prefixLength + (m_flow.lengthField ? 2 : 0) + packet;
    if (!m_area || unit > m_capacity - m_written) return SG_NO_MEMORY;

    // The unit list grows before anything is written, so that a refusal leaves no trace.
    try {
        m_units.push_back({m_written, static_cast<uint32_t>(unit)});
    } catch (const std::bad_alloc&) {
        return SG_NO_MEMORY;
    }
    uint8_t* p = m_area + m_written;
    if (m_flow.prefixLength) std::memcpy(p, m_flow.prefix, m_flow.prefixLength);
    p += m_flow.prefixLength;
    if (m_flow.lengthField) p += put_be16(p, static_cast<uint16_t>(packet));
    const uint16_t sequence = ++*m_flow.sequence;
    // RFC 3550 5.1. Payload types are 7 bits: a larger value never reaches the marker bit.
    CBitWriter header(p, m_headerLength);
    header.Bits(2, 2);   // version
    header.Flag(false);  // padding
    header.Flag(m_extension != nullptr);
    header.Bits(4, 0);  // CSRC count
    header.Flag(marker);
    header.Bits(7, m_flow.payloadType & 0x7F);
    header.Bits(16, sequence);
    header.Bits(32, ownTimestamp ? timestamp : m_flow.timestamp);
    header.Bits(32, m_flow.ssrc);
    p += 12;
    if (m_extension) {
        // RFC 3550 5.3.1: 16 profile-defined bits (none defined here), the length in words,
        // the data padded with zeros to a word.
        const uint32_t words = (m_extensionLength + 3) / 4;
        header.Bits(16, 0);
        header.Bits(16, words);
        p += 4;
        std::memcpy(p, m_extension, m_extensionLength);
        std::memset(p + m_extensionLength, 0, words * 4 - m_extensionLength);
        p += words * 4;
    }
    *payload = p;
    m_written += static_cast<uint32_t>(unit);
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
