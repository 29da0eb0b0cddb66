#include "rtp/rtp_unit_writer.h"

#include <cstring>

#include "bundlex/bundlex.h"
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

    uint8_t* p = m_area + m_written;
    if (m_flow.prefixLength) std::memcpy(p, m_flow.prefix, m_flow.prefixLength);
    p += m_flow.prefixLength;
    if (m_flow.lengthField) p += put_be16(p, static_cast<uint16_t>(packet));
    const uint16_t sequence = ++*m_flow.sequence;
    // V=2, P=0, X, CC=0; M and the 7-bit payload type.
    p += put_be8(p, static_cast<uint8_t>(0x80 | (m_extension ? 0x10 : 0)));
    p += put_be8(p, static_cast<uint8_t>((marker ? 0x80 : 0) | (m_flow.payloadType & 0x7F)));
    p += put_be16(p, sequence);
    p += put_be32(p, ownTimestamp ? timestamp : m_flow.timestamp);
    p += put_be32(p, m_flow.ssrc);
    if (m_extension) {
        const uint32_t words = (m_extensionLength + 3) / 4;
        p += put_be16(p, 0);  // profile-defined bits: none defined here
        p += put_be16(p, static_cast<uint16_t>(words));
        std::memcpy(p, m_extension, m_extensionLength);
        std::memset(p + m_extensionLength, 0, words * 4 - m_extensionLength);
        p += words * 4;
    }
    *payload = p;
    m_units.push_back({m_written, static_cast<uint32_t>(unit)});
    m_written += static_cast<uint32_t>(unit);
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
