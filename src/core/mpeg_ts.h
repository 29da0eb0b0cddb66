#pragma once
// Transport packets (ISO/IEC 13818-1 2.4.3): the packet header, the PCR, continuity counters,
// one PSI section per packet, and the loop that cuts a PES packet into 188-byte packets.
#include <cstdint>
#include <cstring>

#include "core/mpeg_section.h"

namespace Orvane {
namespace Bundlex {

constexpr int32_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

/// adaptation_field_control values, already shifted into byte 3 of the header.
constexpr uint8_t kTsPayloadOnly = 0x10;
constexpr uint8_t kTsAdaptationAndPayload = 0x30;

/// Payload bytes of a packet after an adaptation field that carries a PCR (8 bytes) and after
/// one that carries only its flags byte (2 bytes).
constexpr uint32_t kTsPayloadAfterPcr = kTsPacketSize - 4 - 8;
constexpr uint32_t kTsPayloadAfterFlags = kTsPacketSize - 4 - 2;

/// The 4-byte transport packet header. `cc` is the 4-bit continuity_counter.
inline void put_ts_header(uint8_t* dst, uint16_t pid, bool payloadUnitStart, uint8_t control,
                          uint8_t cc) {
    dst[0] = kTsSyncByte;
    dst[1] = static_cast<uint8_t>((payloadUnitStart ? 0x40 : 0) | (pid >> 8 & 0x1F));
    dst[2] = static_cast<uint8_t>(pid);
    dst[3] = static_cast<uint8_t>(control | (cc & 0x0F));
}

/// The 6-byte program_clock_reference of an adaptation field (2.4.3.5): the 33-bit base at
/// 90 kHz, six reserved bits set, and the 9-bit extension at 27 MHz.
void put_pcr(uint8_t* dst, uint64_t base, uint32_t extension);

/// Advances a 4-bit continuity counter and returns the value to write now.
inline uint8_t NextCc(uint8_t& cc) {
    const uint8_t now = cc & 0x0F;
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    return now;
}

/// The bytes of one PES packet as up to three pieces (header, access unit delimiter, frame),
/// so the frame is copied only once: straight into the transport packets.
class CPesSource {
public:
    CPesSource(const uint8_t* head, uint32_t headLength, const uint8_t* body, uint64_t bodyLength)
        : m_head(head), m_headLength(headLength), m_body(body), m_bodyLength(bodyLength) {}

    uint64_t remaining() const { return m_headLength + m_bodyLength - m_offset; }
    /// Copies the next n bytes (n <= remaining()) to dst. Inline, so that the packet loop
    /// copies a full payload, whose size is known when compiling, without a call.
    void CopyOut(uint8_t* dst, uint32_t n) {
        if (m_offset >= m_headLength) {
            std::memcpy(dst, m_body + (m_offset - m_headLength), n);
            m_offset += n;
        } else {
            CopyOutAcrossHead(dst, n);
        }
    }

private:
    /// CopyOut while some of the head is left.
    void CopyOutAcrossHead(uint8_t* dst, uint32_t n);

    const uint8_t* m_head;
    uint32_t m_headLength;
    const uint8_t* m_body;
    uint64_t m_bodyLength;
    uint64_t m_offset = 0;
};

/// A program_clock_reference: base at 90 kHz, extension at 27 MHz.
struct TsPcr {
    uint64_t base;
    uint32_t extension;
};

/// One 188-byte packet (control '11') whose adaptation field holds only its flags byte, then as
/// many of `pes`'s bytes as fit, the adaptation field stuffed with 0xFF so that they end it.
inline void put_ts_pes_packet(uint8_t* dst, uint16_t pid, bool payloadUnitStart, uint8_t cc,
                              CPesSource& pes) {
    put_ts_header(dst, pid, payloadUnitStart, kTsAdaptationAndPayload, cc);
    const uint64_t left = pes.remaining();
    if (left >= kTsPayloadAfterFlags) {  // the usual packet: full, no stuffing
        dst[4] = 1;                      // adaptation_field_length: the flags byte
        dst[5] = 0x00;                   // no flag set
        pes.CopyOut(dst + 6, kTsPayloadAfterFlags);
        return;
    }
    const uint32_t take = static_cast<uint32_t>(left);
    const uint32_t stuffing = kTsPayloadAfterFlags - take;
    dst[4] = static_cast<uint8_t>(1 + stuffing);  // adaptation_field_length: flags, stuffing
    dst[5] = 0x00;                                // no flag set
    std::memset(dst + 6, 0xFF, stuffing);         // stuffing_byte
    pes.CopyOut(dst + 6 + stuffing, take);
}

/// The same with the PCR in the adaptation field; without a source the packet is all
/// adaptation field.
inline void put_ts_pcr_packet(uint8_t* dst, uint16_t pid, bool payloadUnitStart, uint8_t cc,
                              const TsPcr& pcr, CPesSource* pes) {
    put_ts_header(dst, pid, payloadUnitStart, kTsAdaptationAndPayload, cc);
    const uint64_t left = pes ? pes->remaining() : 0;
    const uint32_t take =
        left < kTsPayloadAfterPcr ? static_cast<uint32_t>(left) : kTsPayloadAfterPcr;
    const uint32_t stuffing = kTsPayloadAfterPcr - take;
    dst[4] = static_cast<uint8_t>(7 + stuffing);  // adaptation_field_length: flags, PCR, stuffing
    dst[5] = 0x10;                                // PCR_flag
    put_pcr(dst + 6, pcr.base, pcr.extension);
    std::memset(dst + 12, 0xFF, stuffing);  // stuffing_byte
    if (pes) pes->CopyOut(dst + 12 + stuffing, take);
}

/// Number of packets that cut_pes_into_ts writes for `pesBytes` bytes.
inline uint64_t ts_packets_for_pes(uint64_t pesBytes, bool pcrOnFirst) {
    const uint64_t first = pcrOnFirst ? kTsPayloadAfterPcr : kTsPayloadAfterFlags;
    if (pesBytes <= first) return 1;
    return 1 + (pesBytes - first + kTsPayloadAfterFlags - 1) / kTsPayloadAfterFlags;
}

/// Cuts the rest of `pes` into packets at `dst` on `pid`, the first one with
/// payload_unit_start_indicator and `firstPcr` when given, every one with the next value of
/// `cc`. After each packet `after(next)` may write packets of its own at `next` and returns
/// their size. The caller has made sure that everything fits. Returns the end of what was
/// written.
template <typename AfterPacket>
uint8_t* cut_pes_into_ts(uint8_t* dst, CPesSource& pes, uint16_t pid, uint8_t& cc,
                         const TsPcr* firstPcr, AfterPacket&& after) {
    if (pes.remaining() == 0) return dst;
    if (firstPcr)
        put_ts_pcr_packet(dst, pid, true, NextCc(cc), *firstPcr, &pes);
    else
        put_ts_pes_packet(dst, pid, true, NextCc(cc), pes);
    dst += kTsPacketSize;
    dst += after(dst);
    while (pes.remaining() > 0) {
        put_ts_pes_packet(dst, pid, false, NextCc(cc), pes);
        dst += kTsPacketSize;
        dst += after(dst);
    }
    return dst;
}

/// The packet kept in `cache` for `inputs`, copied to `dest` with continuity_counter `cc`;
/// false when the cache holds none for them.
inline bool reuse_ts_packet(const CSectionCache& cache, const CSectionCache::Inputs& inputs,
                            uint8_t* dest, uint8_t cc) {
    uint32_t size = 0;
    const uint8_t* kept = cache.Find(inputs, &size);
    if (!kept || size != kTsPacketSize) return false;
    std::memcpy(dest, kept, kTsPacketSize);
    dest[3] = static_cast<uint8_t>((dest[3] & 0xF0) | (cc & 0x0F));
    return true;
}

/// One PSI section in one packet (control '01', payload_unit_start_indicator set, pointer_field
/// 0): the section is laid out through the CSectionWriter base, and FinishPacket fills the rest
/// of the packet with 0xFF.
class CTsSectionPacket : public CSectionWriter {
public:
    CTsSectionPacket(uint8_t* packet, uint16_t pid, uint8_t cc);
    /// Finishes the section; kTsPacketSize, or -1 when the section did not fit.
    int32_t FinishPacket();

private:
    uint8_t* m_packet;
};

}  // namespace Bundlex
}  // namespace Orvane
