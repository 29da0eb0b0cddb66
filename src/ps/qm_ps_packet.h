#pragma once
// The QM program stream flavour (stream type 17): its program stream map carries a private
// "RUVU" descriptor per stream with the codec, the picture or sound parameters and the
// local date and time, and P frames repeat the system header and the map whenever that
// time reaches a new second.
#include <cstdint>

#include "ps/ps_flavour.h"

namespace Orvane {
namespace Bundlex {

/// Added to every coded size, rate and count of the descriptors (modulo 2^16, or as a 32-bit
/// addition for the sample rate); readers of this flavour subtract it.
constexpr uint16_t kQmCodedOffset = 0x5D1C;

class CQmPsPacket : public CPsFlavour {
public:
    static constexpr uint32_t kDescriptorSize = 20;

    /// Reads the wall clock (through the replaceable time source) once.
    CQmPsPacket();

    int32_t Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                               SGPacketFrameInfo* record) override;
    int32_t Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                               SGPacketFrameInfo* record) override;
    int32_t Packet_P_Frame(const SGFrameInfo* frame, CGrowBuffer* out) override;
    uint32_t Packet_PS_MAP(const SGFrameInfo* frame, CGrowBuffer* out) override;

    uint8_t m_videoDesc[kDescriptorSize] = {};
    uint8_t m_audioDesc[kDescriptorSize] = {};
    uint64_t m_startTime;
    uint64_t m_clock;
    uint32_t m_lastPFrameTime = 0;
    /// Packed time of the last video frame's descriptor.
    uint32_t m_videoPackedTime = 0;

private:
    /// The frame's own wall-clock time when it has one, else the stream clock.
    uint32_t PackedTime(const SGFrameInfo* frame) const;
};

}  // namespace Bundlex
}  // namespace Orvane
