// JPEG payload (RFC 2435): the entropy-coded data of the picture cut into packets, each with
// the main header, the restart marker header when the picture has restart intervals, and in
// the first packet the quantization tables.
#include <cstring>

#include "rtp/rtp_packet.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\rtppacket\\rtppacket";
constexpr const char kFunction[] = "Orvane::Bundlex::CRtpPacket::JPEGMultiRtpEncodeVideo";
/// RFC 2435 states width and height in 8-pixel blocks in one byte each.
constexpr uint32_t kMaxSide = 255 * 8;
/// Luma sampling 2x1: 4:2:2, RFC 2435 type 0; everything else goes as type 1 (4:2:0).
constexpr uint8_t kSampling422 = 0x21;

}  // namespace

// Parses the frame once, then cuts the scan data into packets. main is reused for every packet
// with only its fragment offset changing; the restart and table headers are the same structs
// throughout.
uint32_t CRtpPacket::JPEGMultiRtpEncodeVideo(const SGFrameInfo& frame) {
    JPEG_MAIN_HEADER main;
    JPEG_RESTART_HEADER restart;
    JPEG_QTableHeader qtable;
    const int32_t scan =
        CRTPPacketJPEG::parse(frame.frame_pointer, frame.frame_size, &main, &restart, &qtable);
    // A scan offset equal to the frame size leaves no data, and the loop below would then report
    // success without a packet.
    if (scan < 0 || static_cast<uint32_t>(scan) >= frame.frame_size) {
        BX_LOG_AT(Plinto::kLogError, kSource, kFunction, 655, "parse JPEG frame failed.\n");
        return SG_FAILED;
    }
    CRTPPacketJPEG::arrange_tables(main, &qtable);
    const uint8_t* data = frame.frame_pointer + scan;
    const uint32_t size = frame.frame_size - static_cast<uint32_t>(scan);
    // The fragment offset is a 24-bit field.
    if (size > 0xFFFFFF) return SG_FAILED;

    uint32_t width = main.picture_width, height = main.picture_height;
    if (width == 0 || height == 0) {
        BX_LOG_AT(6, kSource, kFunction, 690,
                  "Didnot get WIDTH and HEIGHT in JPEG frame, get it from SGFrameInfo.\n");
        // Both sides are replaced even if only one was zero, so width and height come from the
        // same source.
        width = frame.width;
        height = frame.height;
    }
    // The limit is 2040 pixels, and (2040 + 7) / 8 = 255 still fits the one-byte field.
    if (width > kMaxSide || height > kMaxSide) {
        BX_LOG_AT(Plinto::kLogError, kSource, kFunction, 697,
                  "JPEG of %ux%u cannot be sent: RTP/JPEG describes at most %ux%u.\n", width,
                  height, kMaxSide, kMaxSide);
        return SG_FAILED;
    }
    main.width = static_cast<uint8_t>((width + 7) / 8);
    main.height = static_cast<uint8_t>((height + 7) / 8);
    const bool hasRestart = restart.restart_count == 0x3FFF;
    // A 4:2:2 picture with restart intervals gets 64, any other sampling with them 65.
    main.type =
        static_cast<uint8_t>((main.luma_sampling == kSampling422 ? 0 : 1) + (hasRestart ? 64 : 0));
    main.q = qtable.length ? 128 : 0;

    StartFlow(true, m_videoPrefix.length() != 0);
    const uint32_t room = m_writer.PayloadRoom();
    const uint32_t perPacket = 8 + (hasRestart ? 4 : 0);
    const uint32_t tables = qtable.length ? 4u + qtable.length : 0;
    // At least one data byte must fit beside the largest header set, that of the first packet.
    // This also keeps room - headers below from wrapping and makes every pass advance.
    if (room <= perPacket + tables) return SG_FAILED;

    for (uint32_t sent = 0; sent < size;) {
        const uint32_t headers = perPacket + (sent == 0 ? tables : 0);
        // With room for 988 bytes, no restart header and 132 bytes of tables, the first packet
        // takes 988 - 140 = 848 bytes and later ones up to 980. A scan of 2000 bytes goes out as
        // 848, 980 and 172, at offsets 0, 848 and 1828.
        const uint32_t take = size - sent < room - headers ? size - sent : room - headers;
        const bool last = sent + take == size;
        uint8_t* p;
        // Add reserves exactly the headers and data counted above, so the writes below must fill
        // that space completely. On failure, units added earlier stay in the writer.
        if (m_writer.Add(headers + take, last, &p) != SG_OK) {
            BX_LOG_AT(Plinto::kLogError, kSource, kFunction, 731,
                      "Buffer size is not enough to hold the JPEG frame.\n");
            return SG_FAILED;
        }
        uint32_t left = headers + take;
        // The offset counts scan data only; headers and tables are not part of it.
        main.fragment_offset = sent;
        int32_t n = CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(p, left, main);
        if (n < 0) return SG_FAILED;
        p += n;
        left -= static_cast<uint32_t>(n);
        if (hasRestart) {
            n = CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(p, left, restart);
            if (n < 0) return SG_FAILED;
            p += n;
            left -= static_cast<uint32_t>(n);
        }
        if (sent == 0 && tables) {
            n = CRTPPacketJPEG::packet_JPEG_QTableHeader(p, left, qtable);
            if (n < 0) return SG_FAILED;
            p += n;
        }
        std::memcpy(p, data + sent, take);
        sent += take;
    }
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
