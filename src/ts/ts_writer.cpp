/*
 * Writes the fixed-layout bit fields of a transport packet, its header and clock reference, and
 * hands out a PES packet's head and body as one continuous run of bytes.
 */
#include "ts/ts_writer.h"

#include <cstring>

#include "core/byte_writer.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

void put_ts_header(uint8_t* dst, uint16_t pid, bool payloadUnitStart, uint8_t control, uint8_t cc) {
    dst[0] = kTsSyncByte;
    // The top bit and bit 13 stay 0: no transport error, no priority.
    put_be16(dst + 1, static_cast<uint16_t>((payloadUnitStart ? 0x4000 : 0) | (pid & 0x1FFF)));
    dst[3] = static_cast<uint8_t>(control | (cc & 0x0F));
}

void put_pcr(uint8_t* dst, uint64_t base, uint32_t extension) {
    const uint64_t b = Clock33(base);
    put_be32(dst, static_cast<uint32_t>(b >> 1));
    dst[4] = static_cast<uint8_t>((b & 1) << 7 | 0x7E | (extension >> 8 & 1));
    dst[5] = static_cast<uint8_t>(extension);
}

// A request may straddle both pieces: with 5 head bytes left and n = 184, the first round takes 5
// and the second 179.
void CPesSource::CopyOut(uint8_t* dst, uint32_t n) {
    while (n > 0) {
        if (m_offset < m_headLength) {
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

}  // namespace Bundlex
}  // namespace Orvane
