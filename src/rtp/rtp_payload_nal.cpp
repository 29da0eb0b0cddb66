// H.264 (RFC 6184) and H.265 (RFC 7798) payloads: each NAL unit of the frame travels in a
// single NAL unit packet when it fits, otherwise in fragmentation units.
#include <cstring>
#include <new>

#include "core/bit_writer.h"
#include "es/start_code.h"
#include "rtp/rtp_packet.h"

namespace Orvane {
namespace Bundlex {

bool CRtpPacket::FindStartCodes(const uint8_t* data, uint32_t size, bool hevc) {
    m_nalPositions.clear();
    // H.264 steps over the NAL header byte after a start code; H.265 does not.
    const size_t skip = hevc ? 0 : 1;
    StartCode found;
    try {
        for (size_t from = 0; FindStartCode(data, size, from, &found);) {
            m_nalPositions.push_back(found);
            from = found.position + found.size + skip;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint32_t CRtpPacket::H264MultiRtpEncodeVideo(const SGFrameInfo& frame) {
    if (frame.frame_size < 4) return SG_FAILED;
    StartFlow(true, true);
    return SendNalUnits(frame, false);
}

uint32_t CRtpPacket::H265MultiRtpEncodeVideo(const SGFrameInfo& frame) {
    if (frame.frame_size < 4) return SG_FAILED;
    // Without a prefix the unit carries no length field.
    StartFlow(true, m_videoPrefix.length() != 0);
    return SendNalUnits(frame, true);
}

uint32_t CRtpPacket::SendNalUnits(const SGFrameInfo& frame, bool hevc) {
    const uint8_t* data = frame.frame_pointer;
    const uint32_t size = frame.frame_size;
    // NAL header: 1 byte (H.264) or 2 (H.265). A fragment opens with the FU indicator and
    // FU header (RFC 6184 5.8) or the 2-byte payload header and FU header (RFC 7798 4.4.3),
    // and must carry at least one byte.
    const uint32_t nalHeader = hevc ? 2 : 1;
    const uint32_t fuHeader = nalHeader + 1;
    const uint32_t room = m_writer.PayloadRoom();
    if (room < fuHeader + 1) return SG_FAILED;
    if (!FindStartCodes(data, size, hevc)) return SG_NO_MEMORY;
    if (m_nalPositions.empty()) {
        // An H.264 frame without start codes is one NAL unit; H.265 has nothing to send.
        if (hevc) return SG_FAILED;
        m_nalPositions.push_back(StartCode{0, 0});
    }
    const size_t count = m_nalPositions.size();
    auto span = [&](size_t k, uint32_t& begin, uint32_t& length) {
        begin = static_cast<uint32_t>(m_nalPositions[k].position + m_nalPositions[k].size);
        const uint32_t end =
            k + 1 < count ? static_cast<uint32_t>(m_nalPositions[k + 1].position) : size;
        length = end - begin;
    };
    // Empty units (a start code ending the frame) and, for H.265, a header without payload
    // are not sent; an H.265 unit shorter than its header is malformed. The marker goes on
    // the last packet of the last unit actually sent.
    const uint32_t smallest = hevc ? 3 : 1;
    size_t lastNal = count;
    for (size_t k = 0; k < count; ++k) {
        uint32_t begin, length;
        span(k, begin, length);
        if (hevc && length == 1) return SG_FAILED;
        if (length >= smallest) lastNal = k;
    }
    if (lastNal == count) return SG_FAILED;

    for (size_t k = 0; k <= lastNal; ++k) {
        uint32_t begin, n;
        span(k, begin, n);
        if (n < smallest) continue;
        const uint8_t* nal = data + begin;
        const bool lastUnit = k == lastNal;
        uint8_t* p;
        if (n <= room) {
            const uint32_t status = m_writer.Add(n, lastUnit, &p);
            if (status != SG_OK) return status;
            std::memcpy(p, nal, n);
            continue;
        }
        const uint8_t type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        const uint32_t chunk = room - fuHeader;
        for (uint32_t at = nalHeader; at < n;) {
            const uint32_t take = n - at < chunk ? n - at : chunk;
            const bool first = at == nalHeader, last = at + take == n;
            const uint32_t status = m_writer.Add(fuHeader + take, lastUnit && last, &p);
            if (status != SG_OK) return status;
            CBitWriter fu(p, fuHeader);
            fu.Flag(nal[0] & 0x80);  // forbidden_zero_bit (F)
            if (hevc) {
                // PayloadHdr: F, Type 49, LayerId and TID of the unit; FU header: S, E, FuType.
                fu.Bits(6, 49);
                fu.Bits(9, uint32_t(nal[0] & 1) << 8 | nal[1]);
                fu.Flag(first);
                fu.Flag(last);
                fu.Bits(6, type);
            } else {
                // FU indicator: F, NRI, type 28; FU header: S, E, R, the unit's type.
                fu.Bits(2, (nal[0] >> 5) & 3);
                fu.Bits(5, 28);
                fu.Flag(first);
                fu.Flag(last);
                fu.Flag(false);
                fu.Bits(5, type);
            }
            std::memcpy(p + fuHeader, nal + at, take);
            at += take;
        }
    }
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
