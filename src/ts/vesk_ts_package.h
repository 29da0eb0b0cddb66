#pragma once
// The VESK transport-stream flavour: the core as it is; it also carries G.711 audio
// (private stream types 0x90 A-law, 0x91 mu-law).
#include "ts/ts_package_base.h"

namespace Orvane {
namespace Bundlex {

class CVeskTSPackage : public CTSPackageBase {
public:
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;
};

}  // namespace Bundlex
}  // namespace Orvane
