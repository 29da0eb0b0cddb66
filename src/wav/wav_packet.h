#pragma once
// RIFF WAVE writer: a 44-byte header followed by the audio frames as they arrive. The header
// is delivered at position 0 three times: provisional, corrected by the first frame's
// parameters, and final with the true sizes.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"

namespace Orvane {
namespace Bundlex {

class CWavPacket : public CPackage {
public:
    static constexpr uint32_t kHeaderSize = 44;

    CWavPacket(uint32_t streamType, const SGCreationBlock* block);

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

private:
    void ResetStream();
    /// Serialises the header image for the current members and delivers it at position 0.
    uint32_t DeliverHeader();

    CGrowBuffer m_staging;
    bool m_headerDelivered = false;
    bool m_headerFixed = false;
    /// The final header is out: the file is finished until the next CreateHeader.
    bool m_tailWritten = false;
    /// Bytes written so far, header included. 64 bits: long recordings pass 4 GiB.
    uint64_t m_total = 0;
    uint32_t m_encodeType = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_channels = 1;
    uint32_t m_formatTag = 0;
    /// AAC: bytes and samples (per channel) of the frames so far, for the average byte rate.
    uint64_t m_aacBytes = 0;
    uint64_t m_aacSamples = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
