#pragma once
// The PES packet header (ISO/IEC 13818-1 2.4.3.6) as the program and transport stream writers
// lay it out: the '10' marker, no scrambling, priority, copyright or original flags, the
// time stamps the caller gives and nothing of the optional extension.
#include <cstdint>

#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

/// stream_id of the first video and the first audio stream (Table 2-22: '1110 xxxx' and
/// '110x xxxx' with stream number 0).
constexpr uint8_t kPesVideoStreamId = 0xE0;
constexpr uint8_t kPesAudioStreamId = 0xC0;

/// Largest PES_packet_length (16 bits).
constexpr uint32_t kPesMaxPacketLength = 0xFFFF;
/// Largest number of stuffing bytes in a PES header (2.4.3.7: at most 32).
constexpr uint32_t kPesMaxStuffing = 32;
/// Largest header written here: 9 fixed bytes, PTS and DTS, the most stuffing.
constexpr uint32_t kPesMaxHeaderSize = 9 + 10 + kPesMaxStuffing;

/// What varies between the PES headers of the writers.
struct PesHeaderFields {
    uint8_t streamId = 0;
    /// data_alignment_indicator: the payload starts with an access unit.
    bool dataAligned = false;
    /// PTS (90 kHz, 33 bits) when not null.
    const uint64_t* pts = nullptr;
    /// DTS when not null; written only together with a PTS.
    const uint64_t* dts = nullptr;
    /// stuffing_byte count (0xFF each) after the time stamps, at most kPesMaxStuffing.
    uint32_t stuffing = 0;
};

/// Size of the header `fields` make.
inline uint32_t pes_header_size(const PesHeaderFields& f) {
    return 9 + (f.pts ? 5 : 0) + (f.pts && f.dts ? 5 : 0) + f.stuffing;
}

/// Writes the header of a PES packet whose header is followed by `payloadLength` bytes and
/// returns its size. PES_header_data_length and PES_packet_length are patched from what was
/// written; PES_packet_length is 0 (unbounded) when the packet is longer than the field can say,
/// which ISO/IEC 13818-1 allows for video in a transport stream and which readers take for
/// audio too, where a wrapped length would cut the frame short. A stuffing count above
/// kPesMaxStuffing writes nothing and returns 0.
inline uint32_t put_pes_header(uint8_t* dst, const PesHeaderFields& f, uint64_t payloadLength) {
    if (!dst || f.stuffing > kPesMaxStuffing) return 0;
    const bool both = f.pts && f.dts;
    dst[0] = 0x00;  // packet_start_code_prefix
    dst[1] = 0x00;
    dst[2] = 0x01;
    dst[3] = f.streamId;
    // '10', PES_scrambling_control 0, PES_priority 0, data_alignment_indicator, copyright 0,
    // original_or_copy 0.
    dst[6] = f.dataAligned ? 0x84 : 0x80;
    dst[7] = f.pts ? (both ? 0xC0 : 0x80) : 0x00;  // PTS_DTS_flags, no other optional field
    uint32_t n = 9;
    if (both) {
        n += put_pes_timestamp(dst + n, 0x3, *f.pts);
        n += put_pes_timestamp(dst + n, 0x1, *f.dts);
    } else if (f.pts) {
        n += put_pes_timestamp(dst + n, 0x2, *f.pts);
    }
    for (uint32_t k = 0; k < f.stuffing; ++k) dst[n++] = 0xFF;  // stuffing_byte
    dst[8] = static_cast<uint8_t>(n - 9);  // PES_header_data_length: the bytes after it
    // PES_packet_length counts every byte after itself.
    const uint64_t packetLength = uint64_t(n - 6) + payloadLength;
    const uint16_t field =
        static_cast<uint16_t>(packetLength > kPesMaxPacketLength ? 0 : packetLength);
    dst[4] = static_cast<uint8_t>(field >> 8);
    dst[5] = static_cast<uint8_t>(field);
    return n;
}

}  // namespace Bundlex
}  // namespace Orvane
