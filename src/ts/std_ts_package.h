#pragma once
// The standard transport-stream flavour: the core as it is, with H.264, H.265, MPEG-4 Visual
// and MPEG-2 video, AAC and MPEG audio.
#include "ts/ts_package_base.h"

namespace Orvane {
namespace Bundlex {

class CStdTSPackage : public CTSPackageBase {
public:
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;
};

}  // namespace Bundlex
}  // namespace Orvane
