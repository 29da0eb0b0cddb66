#pragma once
// What the transport stream flavours share: each one is described by a constant table of the
// encode types it accepts, its capability rows and the names its messages are logged under.
#include <cstdint>
#include <iterator>

#include "core/package.h"
#include "ts/ts_package_base.h"

namespace Orvane {
namespace Bundlex {

struct TsFlavourTable {
    const char* source;  // source label of the flavour's messages
    const uint32_t* video;
    uint32_t videoCount;
    const uint32_t* audio;
    uint32_t audioCount;
    CapacityTables capacityC;
    CapacityTables capacityCPP;
    // Qualified names of the operations that log.
    const char* capacityCFunction;
    const char* capacityCPPFunction;
};

/// The table of flavour class `cls` from the arrays kVideo, kAudio, kVideoC, kAudioC, kVideoCPP
/// and kAudioCPP in scope.
#define TS_FLAVOUR_TABLE(source, cls)                                           \
    TsFlavourTable {                                                            \
        source, kVideo, std::size(kVideo), kAudio, std::size(kAudio),           \
            {kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)},         \
            {kVideoCPP, std::size(kVideoCPP), kAudioCPP, std::size(kAudioCPP)}, \
            "Orvane::Bundlex::" cls "::GetPacketCapacityC",                     \
            "Orvane::Bundlex::" cls "::GetPacketCapacityCPP"                    \
    }

class CTsFlavour : public CTSPackageBase {
public:
    explicit CTsFlavour(const TsFlavourTable& table) : m_table(table) {}

    /// True exactly for the encode types of the frame's kind in the table.
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

protected:
    const TsFlavourTable& m_table;
};

}  // namespace Bundlex
}  // namespace Orvane
