// H.264 (RFC 6184) and H.265 (RFC 7798) payloads: each NAL unit of the frame travels in a
// single NAL unit packet when it fits, otherwise in fragmentation units.
#include <cstring>

#include "rtp/rtp_packet.h"

namespace Orvane {
namespace Bundlex {

void CRtpPacket::FindStartCodes(const uint8_t* data, uint32_t size, bool hevc) {
    m_nalPositions.clear();
    // H.264 steps over the NAL header byte after a start code; H.265 does not.
    const uint32_t skip = hevc ? 0 : 1;
    for (uint32_t i = 0; i + 3 < size;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            m_nalPositions.push_back({i, 4});
            i += 4 + skip;
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            m_nalPositions.push_back({i, 3});
            i += 3 + skip;
        } else {
            ++i;
        }
    }
}

uint32_t CRtpPacket::H264MultiRtpEncodeVideo(const SGFrameInfo& frame) {
    const uint8_t* data = frame.frame_pointer;
    const uint32_t size = frame.frame_size;
    if (size < 4) return SG_FAILED;
    StartFlow(true, true);
    // An FU-A needs its indicator, its header and at least one byte.
    const uint32_t room = m_writer.PayloadRoom();
    if (room < 3) return SG_FAILED;
    FindStartCodes(data, size, false);
    // A frame without start codes is one NAL unit.
    if (m_nalPositions.empty()) m_nalPositions.push_back({0, 0});
    const size_t count = m_nalPositions.size();
    auto span = [&](size_t k, uint32_t& begin, uint32_t& length) {
        begin = m_nalPositions[k].position + m_nalPositions[k].length;
        const uint32_t end = k + 1 < count ? m_nalPositions[k + 1].position : size;
        length = end - begin;
    };
    // The marker goes on the last packet of the last NAL unit actually sent; empty units
    // (adjacent start codes, a start code at the very end) are not sent.
    size_t lastNal = count;
    for (size_t k = 0; k < count; ++k) {
        uint32_t begin, length;
        span(k, begin, length);
        if (length) lastNal = k;
    }
    if (lastNal == count) return SG_FAILED;

    for (size_t k = 0; k <= lastNal; ++k) {
        uint32_t begin, n;
        span(k, begin, n);
        if (n == 0) continue;
        const uint8_t* nal = data + begin;
        const bool lastUnit = k == lastNal;
        uint8_t* p;
        if (n <= room) {
            const uint32_t status = m_writer.Add(n, lastUnit, &p);
            if (status != SG_OK) return status;
            std::memcpy(p, nal, n);
            continue;
        }
        // FU-A (RFC 6184 5.8): the NAL header is spread over the FU indicator (F, NRI, type
        // 28) and the FU header (S, E, type); the rest of the unit is cut into fragments.
        const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
        const uint8_t type = nal[0] & 0x1F;
        const uint32_t chunk = room - 2;
        for (uint32_t at = 1; at < n;) {
            const uint32_t take = n - at < chunk ? n - at : chunk;
            const bool first = at == 1, last = at + take == n;
            const uint32_t status = m_writer.Add(2 + take, lastUnit && last, &p);
            if (status != SG_OK) return status;
            p[0] = indicator;
            p[1] = static_cast<uint8_t>(type | (first ? 0x80 : 0) | (last ? 0x40 : 0));
            std::memcpy(p + 2, nal + at, take);
            at += take;
        }
    }
    return SG_OK;
}

uint32_t CRtpPacket::H265MultiRtpEncodeVideo(const SGFrameInfo& frame) {
    const uint8_t* data = frame.frame_pointer;
    const uint32_t size = frame.frame_size;
    if (size < 4) return SG_FAILED;
    // Without a prefix the unit carries no length field.
    StartFlow(true, m_videoPrefix.length() != 0);
    // An FU needs its 2-byte payload header, its FU header and at least one byte.
    const uint32_t room = m_writer.PayloadRoom();
    if (room < 4) return SG_FAILED;
    FindStartCodes(data, size, true);
    const size_t count = m_nalPositions.size();
    auto span = [&](size_t k, uint32_t& begin, uint32_t& length) {
        begin = m_nalPositions[k].position + m_nalPositions[k].length;
        const uint32_t end = k + 1 < count ? m_nalPositions[k + 1].position : size;
        length = end - begin;
    };
    // Units shorter than their 2-byte header are malformed; a header without payload and an
    // empty unit are not sent.
    size_t lastNal = count;
    for (size_t k = 0; k < count; ++k) {
        uint32_t begin, length;
        span(k, begin, length);
        if (length == 1) return SG_FAILED;
        if (length > 2) lastNal = k;
    }
    if (lastNal == count) return SG_FAILED;

    for (size_t k = 0; k <= lastNal; ++k) {
        uint32_t begin, n;
        span(k, begin, n);
        if (n <= 2) continue;
        const uint8_t* nal = data + begin;
        const bool lastUnit = k == lastNal;
        uint8_t* p;
        if (n <= room) {
            const uint32_t status = m_writer.Add(n, lastUnit, &p);
            if (status != SG_OK) return status;
            std::memcpy(p, nal, n);
            continue;
        }
        // FU (RFC 7798 4.4.3): the payload header is the NAL header with type 49; the FU
        // header carries S, E and the original type.
        const uint8_t h0 = static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1));
        const uint8_t h1 = nal[1];
        const uint8_t type = (nal[0] >> 1) & 0x3F;
        const uint32_t chunk = room - 3;
        for (uint32_t at = 2; at < n;) {
            const uint32_t take = n - at < chunk ? n - at : chunk;
            const bool first = at == 2, last = at + take == n;
            const uint32_t status = m_writer.Add(3 + take, lastUnit && last, &p);
            if (status != SG_OK) return status;
            p[0] = h0;
            p[1] = h1;
            p[2] = static_cast<uint8_t>(type | (first ? 0x80 : 0) | (last ? 0x40 : 0));
            std::memcpy(p + 3, nal + at, take);
            at += take;
        }
    }
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
