#pragma once
// The program stream packager: owns the flavour chosen by the stream type code, stages the
// bytes of each frame and delivers them in one piece at the running position. A program
// stream has no file header and no tail; every frame carries the headers it needs.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"
#include "ps/ps_packaging.h"

namespace Orvane {
namespace Bundlex {

class CPsPacket : public CPackage {
public:
    static constexpr uint32_t kStagingCapacity = 4096;

    /// `flavour` is owned from here on.
    CPsPacket(uint32_t streamType, const SGCreationBlock* block, CPSPackaging* flavour);
    ~CPsPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    /// Delivers through the callbacks exactly as InputData does; `packet` is not used.
    uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    /// The staging buffer could be created.
    bool IsValid() const { return m_staging.data() != nullptr; }
    CPSPackaging* flavour() { return m_flavour; }

private:
    CPSPackaging* m_flavour;
    /// Bytes delivered since creation.
    uint64_t m_position = 0;
    CGrowBuffer m_staging;
};

}  // namespace Bundlex
}  // namespace Orvane
