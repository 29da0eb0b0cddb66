#pragma once
// The PES packet header (ISO/IEC 13818-1 2.4.3.6) as the program and transport stream writers
// lay it out: the '10' marker, no scrambling, priority, copyright or original flags, the
// time stamps the caller gives and nothing of the optional extension.
#include <cstdint>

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
uint32_t pes_header_size(const PesHeaderFields& fields);

/// Writes the header of a PES packet whose header is followed by `payloadLength` bytes and
/// returns its size. PES_header_data_length and PES_packet_length are patched from what was
/// written; PES_packet_length is 0 (unbounded, allowed for video in a transport stream) when
/// the packet is longer than the field can say. A stuffing count above kPesMaxStuffing writes
/// nothing and returns 0.
uint32_t put_pes_header(uint8_t* dst, const PesHeaderFields& fields, uint64_t payloadLength);

}  // namespace Bundlex
}  // namespace Orvane
