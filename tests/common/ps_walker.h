#pragma once
// A strict walker over an MPEG-2 program stream (ISO/IEC 13818-1 2.5): pack headers, system
// headers, program stream maps and PES packets, with every marker bit, length and CRC
// checked. Independent of the library's writers, so it can judge their output.
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

struct PsPack {
    size_t offset;
    uint64_t scr;  // 27 MHz system clock divided by 300: the 33-bit base
    uint32_t scrExtension;
    uint32_t muxRate;  // units of 50 bytes/s
    uint32_t stuffing;
};

struct PsMapEntry {
    uint8_t streamType;
    uint8_t streamId;
    std::vector<uint8_t> info;  // the descriptor bytes
};

struct PsMap {
    size_t offset;
    uint32_t size;  // whole map, start code to CRC
    uint8_t versionByte;
    std::vector<PsMapEntry> entries;
    bool crcOk;
};

struct PsPes {
    size_t offset;
    uint8_t streamId;
    uint32_t size;  // whole packet
    bool hasPts, hasDts;
    uint64_t pts, dts;
    uint32_t headerDataLength;
    size_t payload;  // offset of the first payload byte
    uint32_t payloadSize;
};

struct PsWalk {
    std::vector<PsPack> packs;
    std::vector<PsMap> maps;
    std::vector<PsPes> pes;
    uint32_t systemHeaders = 0;
    std::string error;  // empty when the whole stream parsed
    /// Payload bytes of one stream, in order.
    std::vector<uint8_t> Payload(const std::vector<uint8_t>& stream, uint8_t streamId) const;
};

/// Walks the whole buffer; stops at the first structural fault and describes it in `error`.
PsWalk WalkProgramStream(const std::vector<uint8_t>& stream);

}  // namespace bxtest
