#pragma once
// RTP payload format for JPEG (RFC 2435): finds what the payload headers need in a baseline
// JPEG picture (size, sampling, quantization tables, restart interval, start of the scan) and
// writes the main, restart marker and quantization table headers.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// RFC 2435 3.1, plus what the parser read from SOF0 to choose the wire fields.
struct JPEG_MAIN_HEADER {
    uint8_t type_specific;
    uint32_t fragment_offset;  ///< 24 bits on the wire
    uint8_t type;              ///< 0/1 (4:2:2 / 4:2:0), +64 when a restart marker header follows
    uint8_t q;                 ///< 128: the tables travel in a quantization table header
    uint8_t width;             ///< in 8-pixel blocks
    uint8_t height;
    // Not sent: the picture as SOF0 describes it.
    uint16_t picture_width;
    uint16_t picture_height;
    uint8_t luma_sampling;  ///< first component's H << 4 | V; 0 when SOF0 does not say
    uint8_t components;     ///< Nf
    uint8_t luma_table;     ///< Tq of the first component
    uint8_t chroma_table;   ///< Tq of the second component
};

/// RFC 2435 3.1.7.
struct JPEG_RESTART_HEADER {
    uint16_t restart_interval;
    uint8_t f;
    uint8_t l;
    uint16_t restart_count;  ///< 0x3FFF once a DRI segment was found
};

/// RFC 2435 3.1.8, with the tables referenced inside the frame.
struct JPEG_QTableHeader {
    static constexpr uint32_t kMaxTables = 4;
    uint8_t mbz;
    uint8_t precision;  ///< bit i set: table i has 16-bit entries
    uint16_t length;    ///< bytes of all tables
    uint32_t count;
    uint32_t size[kMaxTables];
    const uint8_t* data[kMaxTables];
    uint8_t id[kMaxTables];  ///< Tq of each table, as its DQT segment names it
};

/// Stateless operations; every one reads only the bytes it is given.
class CRTPPacketJPEG {
public:
    /// Walks the markers of a frame up to SOS. Returns the offset of the first byte after the
    /// SOS segment (the entropy-coded data), or -1. Segments other than SOF0, DQT, DRI and SOS
    /// are stepped over by their length.
    static int32_t parse(const uint8_t* frame, uint32_t size, JPEG_MAIN_HEADER* main,
                         JPEG_RESTART_HEADER* restart, JPEG_QTableHeader* qtable);
    /// Segment parsers: `p` points at the marker's 0xFF, `available` bytes follow to the end
    /// of the frame. Each returns the segment length including the marker, or -1.
    static int32_t parse_SOF0(const uint8_t* p, uint32_t available, JPEG_MAIN_HEADER* main);
    static int32_t parse_DQT(const uint8_t* p, uint32_t available, JPEG_QTableHeader* qtable);
    static int32_t parse_DRI(const uint8_t* p, uint32_t available, JPEG_RESTART_HEADER* restart);
    static int32_t parse_SOS(const uint8_t* p, uint32_t available);
    /// Puts the tables in the order RFC 2435 receivers use them (4.1): the first component's,
    /// then the second's, the same table twice when the components share it. Tables that SOF0
    /// does not name stay as they were found.
    static void arrange_tables(const JPEG_MAIN_HEADER& main, JPEG_QTableHeader* qtable);

    /// Header writers: bytes written, or -1 when `room` cannot hold them.
    static int32_t packet_JPEG_MAIN_HEADER(uint8_t* dst, uint32_t room,
                                           const JPEG_MAIN_HEADER& main);
    static int32_t packet_JPEG_RESTART_HEADER(uint8_t* dst, uint32_t room,
                                              const JPEG_RESTART_HEADER& restart);
    static int32_t packet_JPEG_QTableHeader(uint8_t* dst, uint32_t room,
                                            const JPEG_QTableHeader& qtable);
};

}  // namespace Bundlex
}  // namespace Orvane
