/*
 * Builds the transport packet parts that need more than a few inline lines: the PCR field, a PES
 * copy that crosses from head to body, and a PSI section padded to a full packet.
 */
#include "core/mpeg_ts.h"

#include "core/byte_writer.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

void put_pcr(uint8_t* dst, uint64_t base, uint32_t extension) {
    // The 33 bits split 32/1: base 3 with extension 0 gives 00 00 00 01, then 0xFE (low bit 0x80
    // plus reserved 0x7E), then 00.
    const uint64_t b = Clock33(base);
    put_be32(dst, static_cast<uint32_t>(b >> 1));
    dst[4] = static_cast<uint8_t>((b & 1) << 7 | 0x7E | (extension >> 8 & 1));
    dst[5] = static_cast<uint8_t>(extension);
}

void CPesSource::CopyOutAcrossHead(uint8_t* dst, uint32_t n) {
    while (n > 0) {
        if (m_offset < m_headLength) {
            // With a head of 20, offset 10 and n 182, this pass takes 10 bytes and the next takes
            // 172 from the body.
            const uint32_t take =
                static_cast<uint32_t>(n < m_headLength - m_offset ? n : m_headLength - m_offset);
            std::memcpy(dst, m_head + m_offset, take);
            dst += take;
            n -= take;
            m_offset += take;
        } else {
            std::memcpy(dst, m_body + (m_offset - m_headLength), n);
            m_offset += n;
            n = 0;
        }
    }
}

// The section starts after the 4-byte header and the pointer_field.
CTsSectionPacket::CTsSectionPacket(uint8_t* packet, uint16_t pid, uint8_t cc)
    : CSectionWriter(packet + 5, kTsPacketSize - 5), m_packet(packet) {
    put_ts_header(packet, pid, true, kTsPayloadOnly, cc);
    packet[4] = 0;  // pointer_field: the section follows at once
}

int32_t CTsSectionPacket::FinishPacket() {
    const uint32_t n = Finish();
    if (n == 0) return -1;
    std::memset(m_packet + 5 + n, 0xFF, kTsPacketSize - 5 - n);  // stuffing after the section
    return kTsPacketSize;
}

}  // namespace Bundlex
}  // namespace Orvane
