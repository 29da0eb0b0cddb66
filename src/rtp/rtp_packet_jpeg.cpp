/*
 * Reads the segments that precede a JPEG frame's scan data and turns what they say into RTP/JPEG
 * headers. parse steps from marker to marker; the segment parsers fill structs owned by the caller
 * and return the length to step over, or -1 to end the walk. arrange_tables belongs after a
 * successful parse and before the table header is written. Tables are kept as pointers into the
 * frame, so the frame must stay in place until packet_JPEG_QTableHeader has copied them. Type, q
 * and the fragment offset stay zero here and are the caller's to set.
 */
#include "rtp/rtp_packet_jpeg.h"

#include <cstring>

#include "core/bit_writer.h"
#include "core/byte_writer.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\rtppacket\\RTPPacketJPEG";
constexpr const char kParse[] = "Orvane::Bundlex::CRTPPacketJPEG::parse";
constexpr const char kSof0[] = "Orvane::Bundlex::CRTPPacketJPEG::parse_SOF0";
constexpr const char kDqt[] = "Orvane::Bundlex::CRTPPacketJPEG::parse_DQT";
constexpr const char kDri[] = "Orvane::Bundlex::CRTPPacketJPEG::parse_DRI";
constexpr const char kSos[] = "Orvane::Bundlex::CRTPPacketJPEG::parse_SOS";

// Length of the segment at p (marker included) when its length field can be read, else 0.
uint32_t SegmentLength(const uint8_t* p, uint32_t available) {
    // The length field counts its own two bytes but not the marker, hence the + 2: a DRI segment
    // states 4 and spans 6 bytes. A readable field gives at least 2, so 0 can only mean that it
    // was out of reach.
    return available >= 4 ? uint32_t(get_be16(p + 2)) + 2 : 0;
}

// Markers without a length field (ITU-T T.81 B.1.1.3, Table E.1): TEM, RSTn, SOI, EOI; a
// 0xFF byte is a fill byte before the next marker, and 0x00 is a stuffed data byte.
bool StandsAlone(uint8_t marker) {
    return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0xFF;
}

}  // namespace

// The three outputs are cleared before any check, so a failed call leaves them zeroed or partly
// filled, never holding values of an earlier frame.
int32_t CRTPPacketJPEG::parse(const uint8_t* frame, uint32_t size, JPEG_MAIN_HEADER* main,
                              JPEG_RESTART_HEADER* restart, JPEG_QTableHeader* qtable) {
    *main = JPEG_MAIN_HEADER{};
    *restart = JPEG_RESTART_HEADER{};
    *qtable = JPEG_QTableHeader{};
    // Offsets are returned as int32_t with -1 for failure, so positions in a larger frame could
    // not be expressed.
    if (!frame || size > INT32_MAX) return -1;
    uint32_t at = 0;
    // A marker takes two bytes, so the walk stops one byte short of the end. Testing size first
    // keeps size - 1 from wrapping for an empty frame.
    while (size >= 2 && at < size - 1) {
        if (frame[at] != 0xFF) {
            ++at;
            continue;
        }
        const uint8_t marker = frame[at + 1];
        const uint8_t* p = frame + at;
        const uint32_t available = size - at;
        int32_t n;
        switch (marker) {
            case 0xC0:
                n = parse_SOF0(p, available, main);
                break;
            case 0xDB:
                // Tables add up over all DQT segments of the frame, whereas a repeated SOF0 or DRI
                // overwrites what the earlier one stored.
                n = parse_DQT(p, available, qtable);
                break;
            case 0xDD:
                n = parse_DRI(p, available, restart);
                break;
            case 0xDA:
                n = parse_SOS(p, available);
                // The offset equals size when nothing follows the SOS segment, so a caller that
                // needs scan data has to test for that.
                return n < 0 ? -1 : static_cast<int32_t>(at + n);
            default:
                if (StandsAlone(marker)) {
                    // Moving one byte rather than two lets the second 0xFF of a fill sequence open
                    // a marker: in FF FF DB the DQT is found at the second byte.
                    ++at;
                    continue;
                }
                // Any other segment (APPn with an EXIF thumbnail, DHT, COM, other SOFn) is
                // stepped over whole: bytes inside it are not markers of this picture.
                n = static_cast<int32_t>(SegmentLength(p, available));
                // n is 0 when the length field cannot be read, and 2 or 3 when it states less than
                // its own two bytes.
                if (n < 4 || static_cast<uint32_t>(n) > available) {
                    BX_LOG_AT(Plinto::kLogError, kSource, kParse, 58,
                              "Segment 0x%02X runs past the end of the frame, actual:%u, "
                              "len_field:%d\n",
                              marker, available, n);
                    return -1;
                }
                break;
        }
        if (n < 0) return -1;
        at += static_cast<uint32_t>(n);
    }
    BX_LOG_AT(Plinto::kLogError, kSource, kParse, 86, "Cannot find Start of Scan(SOS).\n");
    return -1;
}

int32_t CRTPPacketJPEG::parse_SOF0(const uint8_t* p, uint32_t available, JPEG_MAIN_HEADER* main) {
    const uint32_t length = SegmentLength(p, available);
    // Nine bytes reach through the width at p[7] and p[8]. The component fields after it are
    // optional and read as 0 when the segment ends before them.
    if (available < 4 || length < 9 || length > available) {
        BX_LOG_AT(Plinto::kLogError, kSource, kSof0, 101,
                  "SOF0 is not enough to parse, actual:%u, len_field:%u\n", available, length);
        return -1;
    }
    // FF C0, Lf, P, Y (height), X (width), Nf, then Ci, Hi << 4 | Vi, Tqi per component.
    main->picture_height = get_be16(p + 5);
    main->picture_width = get_be16(p + 7);
    main->components = length >= 10 ? p[9] : 0;
    // 13 bytes cover the first component (p[10] to p[12]) and 16 the second (p[13] to p[15]),
    // which is where the length limits come from.
    main->luma_sampling = (length >= 13 && p[9] >= 1) ? p[11] : 0;
    main->luma_table = length >= 13 && p[9] >= 1 ? p[12] & 0x0F : 0;
    main->chroma_table = length >= 16 && p[9] >= 2 ? p[15] & 0x0F : 0;
    // Blocks of 8 pixels, rounded up: the receiver rebuilds SOF0 from them, and a width cut
    // down to a smaller multiple of 8 would lose the last MCU column of every row.
    main->width = static_cast<uint8_t>((main->picture_width + 7) / 8);
    // A height of 1082 gives 1089 / 8 = 136 blocks, which is 1088 pixels.
    main->height = static_cast<uint8_t>((main->picture_height + 7) / 8);
    return static_cast<int32_t>(length);
}

int32_t CRTPPacketJPEG::parse_DQT(const uint8_t* p, uint32_t available, JPEG_QTableHeader* qtable) {
    const uint32_t length = SegmentLength(p, available);
    if (available < 4 || length > available) {
        BX_LOG_AT(Plinto::kLogError, kSource, kDqt, 121,
                  "DQT is not enough to parse, actual:%u, len_field:%u\n", available, length);
        return -1;
    }
    // With no room for even one Pq/Tq byte the segment holds no table and is stepped over.
    if (length < 5) return static_cast<int32_t>(length);
    uint32_t at = 4;
    while (at < length) {
        // Pq 0 means 64 one-byte entries, Pq 1 means 64 two-byte entries, so a table takes 64 or
        // 128 bytes.
        const uint32_t pq = (p[at] >> 4) & 1;
        const uint32_t tableSize = 64 * (pq + 1);
        // The count carries over from earlier DQT segments, so the limit holds for the whole frame
        // and a fifth table fails the parse.
        if (qtable->count == JPEG_QTableHeader::kMaxTables) {
            BX_LOG_AT(Plinto::kLogError, kSource, kDqt, 133,
                      "Too much Quantization data in DQT(should not above 4 tables)!\n");
            return -1;
        }
        // A table must lie inside its own segment; one that runs past it is cut off.
        if (tableSize > length - at - 1) {
            BX_LOG_AT(Plinto::kLogError, kSource, kDqt, 139,
                      "No enough data for %u Quantization Table in input buffer.\n", qtable->count);
            return -1;
        }
        qtable->precision = static_cast<uint8_t>(qtable->precision | (pq << qtable->count));
        qtable->length = static_cast<uint16_t>(qtable->length + tableSize);
        qtable->size[qtable->count] = tableSize;
        qtable->data[qtable->count] = p + at + 1;
        qtable->id[qtable->count] = p[at] & 0x0F;
        ++qtable->count;
        // The extra byte is Pq/Tq. Two 8-bit tables in one segment of 134 bytes are read at 4 and
        // 69, and the loop ends at 134.
        at += 1 + tableSize;
    }
    return static_cast<int32_t>(length);
}

void CRTPPacketJPEG::arrange_tables(const JPEG_MAIN_HEADER& main, JPEG_QTableHeader* qtable) {
    if (main.components < 2 || qtable->count == 0) return;
    // A later table of the same id replaces an earlier one (ITU-T T.81 B.2.4.1).
    auto find = [&](uint8_t id) {
        int slot = -1;
        // The search runs on after a match, so the last table with the id wins.
        for (uint32_t i = 0; i < qtable->count; ++i)
            if (qtable->id[i] == id) slot = static_cast<int>(i);
        return slot;
    };
    const int luma = find(main.luma_table), chroma = find(main.chroma_table);
    if (luma < 0 || chroma < 0) return;
    // The result is built in a copy because slots may swap: with chroma in slot 0 and luma in slot
    // 1, writing in place would overwrite chroma before it is read. A shared table is listed twice
    // and counts twice in length, 128 bytes for an 8-bit one.
    JPEG_QTableHeader arranged = *qtable;
    arranged.count = 2;
    arranged.precision = 0;
    arranged.length = 0;
    const int slots[2] = {luma, chroma};
    for (int i = 0; i < 2; ++i) {
        const uint32_t from = static_cast<uint32_t>(slots[i]);
        arranged.size[i] = qtable->size[from];
        arranged.data[i] = qtable->data[from];
        arranged.id[i] = qtable->id[from];
        // Each precision bit moves with its table: with precision 2, luma in slot 1 and chroma in
        // slot 0, the result is 1.
        arranged.precision =
            static_cast<uint8_t>(arranged.precision | ((qtable->precision >> from & 1) << i));
        arranged.length = static_cast<uint16_t>(arranged.length + arranged.size[i]);
    }
    *qtable = arranged;
}

int32_t CRTPPacketJPEG::parse_DRI(const uint8_t* p, uint32_t available,
                                  JPEG_RESTART_HEADER* restart) {
    const uint32_t length = SegmentLength(p, available);
    // A DRI segment has one fixed layout: marker, length field and a 16-bit interval, 6 bytes
    // together.
    if (available < 4 || length != 6 || length > available) {
        BX_LOG_AT(Plinto::kLogError, kSource, kDri, 161,
                  "DRI is not enough to parse(or wrong length field), actual:%u, len_field:%u\n",
                  available, length);
        return -1;
    }
    restart->restart_interval = get_be16(p + 4);
    restart->f = 1;
    restart->l = 1;
    // Restart intervals are not aligned with packets: the receiver reassembles the whole
    // frame (RFC 2435 3.1.7).
    restart->restart_count = 0x3FFF;
    return 6;
}

int32_t CRTPPacketJPEG::parse_SOS(const uint8_t* p, uint32_t available) {
    const uint32_t length = SegmentLength(p, available);
    if (available < 4 || length < 4 || length > available) {
        BX_LOG_AT(Plinto::kLogError, kSource, kSos, 181,
                  "SOS is not enough to parse, actual:%u, len_field:%u\n", available, length);
        return -1;
    }
    // Nothing from the scan header is stored; its length is needed only to find where the
    // entropy-coded data begins.
    return static_cast<int32_t>(length);
}

int32_t CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(uint8_t* dst, uint32_t room,
                                                const JPEG_MAIN_HEADER& main) {
    if (room < 8) {
        BX_LOG_AT(Plinto::kLogError, kSource,
                  "Orvane::Bundlex::CRTPPacketJPEG::packet_JPEG_MAIN_HEADER", 196,
                  "buf is not enough to hold JPEG_MAIN_HEADER. actual:%u, need:8.\n", room);
        return -1;
    }
    CBitWriter w(dst, 8);
    w.Bits(8, main.type_specific);
    // The caller keeps the offset within 24 bits by limiting the size of the scan data.
    w.Bits(24, main.fragment_offset);
    w.Bits(8, main.type);
    w.Bits(8, main.q);
    w.Bits(8, main.width);
    w.Bits(8, main.height);
    return w.ok() ? 8 : -1;
}

int32_t CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(uint8_t* dst, uint32_t room,
                                                   const JPEG_RESTART_HEADER& restart) {
    if (room < 4) {
        BX_LOG_AT(Plinto::kLogError, kSource,
                  "Orvane::Bundlex::CRTPPacketJPEG::packet_JPEG_RESTART_HEADER", 214,
                  "buf is not enough to hold JPEG_RESTART_HEADER. actual:%u, need:4.\n", room);
        return -1;
    }
    CBitWriter w(dst, 4);
    w.Bits(16, restart.restart_interval);
    w.Bits(1, restart.f);
    w.Bits(1, restart.l);
    // With f and l set and the count at 0x3FFF, the last two bytes are FF FF.
    w.Bits(14, restart.restart_count);
    return w.ok() ? 4 : -1;
}

int32_t CRTPPacketJPEG::packet_JPEG_QTableHeader(uint8_t* dst, uint32_t room,
                                                 const JPEG_QTableHeader& qtable) {
    constexpr const char kFunction[] = "Orvane::Bundlex::CRTPPacketJPEG::packet_JPEG_QTableHeader";
    const uint32_t need = 4u + qtable.length;
    if (room < need) {
        BX_LOG_AT(Plinto::kLogError, kSource, kFunction, 231,
                  "buf is not enough to hold JPEG_RESTART_HEADER. actual:%u, need:%u.\n", room,
                  need);
        return -1;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < qtable.count && i < JPEG_QTableHeader::kMaxTables; ++i)
        sum += qtable.size[i];
    // The room check relies on length while the copies below use size, so the two must agree or
    // the copies could run past the checked room.
    if (sum != qtable.length) {
        BX_LOG_AT(Plinto::kLogError, kSource, kFunction, 240,
                  "Length of All QTable is not equal to value in length "
                  "field(JPEG_QTableHeader.length).\n");
        return -1;
    }
    CBitWriter w(dst, 4);
    w.Bits(8, qtable.mbz);
    w.Bits(8, qtable.precision);
    w.Bits(16, qtable.length);
    if (!w.ok()) return -1;
    uint8_t* p = dst + 4;
    for (uint32_t i = 0; i < qtable.count && i < JPEG_QTableHeader::kMaxTables; ++i) {
        // Entries go out as the DQT segment stores them, 16-bit ones included, with no reordering.
        std::memcpy(p, qtable.data[i], qtable.size[i]);
        p += qtable.size[i];
    }
    return static_cast<int32_t>(need);
}

}  // namespace Bundlex
}  // namespace Orvane
