#pragma once
// The transport-stream packager: owns one flavour chosen by the stream type code, lets it
// write each frame's transport packets into an output area and delivers them with one
// callback per frame.
#include <cstdint>

#include "core/package.h"
#include "ts/ts_package_base.h"

namespace Orvane {
namespace Bundlex {

class CTsPacket : public CPackage {
public:
    /// First size of the output area; a frame that needs more grows it.
    static constexpr uint32_t kOutBufferSize = 3145728;

    CTsPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CTsPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    /// As InputData, but the packets are written into the caller's packet (bounded by its
    /// size, which stays as it is) and delivered from there.
    uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    CTSPackageBase* m_pTSPackage = nullptr;
    uint8_t* m_pOutBuffer = nullptr;
    /// Bytes in m_pOutBuffer.
    uint32_t m_outBufferSize = 0;
    /// Bytes delivered since creation.
    uint64_t m_position = 0;

private:
    /// The checks every frame passes before it is packaged; SG_OK or the status to return.
    uint32_t CheckFrame(const SGFrameInfo* frame, const char* function);
    /// Grows the output area so that any frame of `frameSize` bytes fits; false when the
    /// allocator cannot give that much.
    bool FitOutputArea(uint32_t frameSize);
    /// Packages the frame into dest and delivers what was written; `noRoom` is the status of
    /// a frame whose packets do not fit into dest.
    uint32_t PackageAndDeliver(const SGFrameInfo* frame, uint8_t* dest, int32_t len,
                               uint32_t noRoom);
};

}  // namespace Bundlex
}  // namespace Orvane
