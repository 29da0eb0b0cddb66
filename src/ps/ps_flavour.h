#pragma once
// What the program stream flavours share: each one is described by a constant table of the
// encode types it carries, the PSM stream_type of each, its capability rows and the names
// its messages are logged under.
#include <cstdint>

#include "core/media_codes.h"
#include "core/mpeg_systems.h"
#include "core/package.h"
#include "ps/ps_packaging.h"

namespace Orvane {
namespace Bundlex {

/// An encode type a flavour carries and the PSM stream_type it lists for it: the standard one
/// of the media-code table (ISO/IEC 13818-1 Table 2-34, kStandardStreamType), or a private
/// type of the flavour's own.
struct PsStreamTypeRow {
    uint32_t encodeType;
    uint8_t streamType;
};
constexpr uint8_t kStandardStreamType = 0;

/// The stream_type a row gives frames of `frameType`; 0 when it has none.
inline uint8_t RowStreamType(const PsStreamTypeRow& row, uint32_t frameType) {
    return row.streamType != kStandardStreamType ? row.streamType
                                                 : mpeg_stream_type(frameType, row.encodeType);
}

/// True when every row of a flavour's table has a stream_type (checked at compile time).
template <uint32_t N>
constexpr bool EveryRowTyped(const PsStreamTypeRow (&rows)[N], uint32_t frameType) {
    for (const PsStreamTypeRow& r : rows)
        if (r.streamType == kStandardStreamType && MpegStreamType(frameType, r.encodeType) == 0)
            return false;
    return true;
}

template <typename T, uint32_t N>
constexpr uint32_t CountOf(const T (&)[N]) {
    return N;
}

struct PsFlavourTable {
    const char* source;  // source label of the flavour's messages
    const PsStreamTypeRow* video;
    uint32_t videoCount;
    const PsStreamTypeRow* audio;
    uint32_t audioCount;
    CapacityTables capacityC;
    CapacityTables capacityCPP;
    // Qualified names of the operations that log.
    const char* videoFrameFunction;
    const char* audioFrameFunction;
    const char* capacityCFunction;
    const char* capacityCPPFunction;
};

class CPsFlavour : public CPSPackaging {
public:
    explicit CPsFlavour(const PsFlavourTable& table) : m_table(table) {}

    /// True exactly for the encode types of the frame's kind in the table.
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;
    /// Set the stream type from the table (an encode type outside it is logged and gives
    /// -1), then package as the core does.
    int32_t Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                               SGPacketFrameInfo* record) override;
    int32_t Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                               SGPacketFrameInfo* record) override;

protected:
    /// The table row of the frame's encode type, or null. The row found last for each kind
    /// is kept: every frame is looked up twice, and a stream keeps its encode type.
    const PsStreamTypeRow* FindRow(const SGFrameInfo* frame);

    const PsFlavourTable& m_table;

private:
    const PsStreamTypeRow* m_videoRow = nullptr;
    const PsStreamTypeRow* m_audioRow = nullptr;
};

// The flavours, one per program stream type code.
CPSPackaging* NewStdsPsPacket();
CPSPackaging* NewQmPsPacket();
CPSPackaging* NewLumoPsPacket();
CPSPackaging* NewXRPsPacket();
CPSPackaging* NewVeskPsPacket();

}  // namespace Bundlex
}  // namespace Orvane
