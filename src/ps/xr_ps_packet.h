#pragma once
// The XR program stream flavour (stream type 20): clocks that step by one frame's duration
// per frame whatever the timestamps say (video 1 / frame rate in decoding order, B pictures
// placed by their bitstream's order; G.711 audio its samples / rate),
// pack headers with two stuffing bytes, no system header, a fixed 36-byte program stream map with
// an AVC timing descriptor, and PES packets padded to a multiple of 4 bytes.
#include <cstdint>

#include "ps/ps_flavour.h"

namespace Orvane {
namespace Bundlex {

class CXRPsPacket : public CPsFlavour {
public:
    /// Audio PTS step per frame when the frame's duration is unknown (36 ms, which a 288-byte
    /// G.711 frame at 8 kHz also lasts).
    static constexpr uint32_t kAudioStep = 3240;
    static constexpr uint32_t kPsmSize = 36;

    CXRPsPacket();

    uint32_t Packet_PS_Header(const SGFrameInfo* frame, CGrowBuffer* out) override;
    uint32_t Packet_PS_MAP(const SGFrameInfo* frame, CGrowBuffer* out) override;
    uint32_t Packet_PS_System_Header(const SGFrameInfo* frame, CGrowBuffer* out) override;
    uint32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                              bool withTimestamps) override;
    uint32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                              bool withTimestamp) override;
    int32_t Generate_PES_From_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out) override;
    void Calc_Video_Time(const SGFrameInfo* frame) override;
    void Calc_Audio_Time(const SGFrameInfo* frame) override;

private:
    /// A PES packet with the PTS (and DTS) when given, stuffed to a total multiple of 4 bytes.
    uint32_t WriteAlignedPes(uint8_t streamId, const uint8_t* data, uint32_t length,
                             CGrowBuffer* out, const uint64_t* pts, const uint64_t* dts = nullptr);
    /// The 90 kHz duration of an audio frame.
    uint64_t AudioStep(const SGFrameInfo* frame);

    uint64_t m_frameClock = 0;      ///< the video clock, one frame a picture in decoding order
    int64_t m_frameStamp = 0;       ///< m_frameClock counted on past its wraps
    uint32_t m_audioRate = 0;       ///< sample rate of the last audio frame
    uint32_t m_audioRemainder = 0;  ///< ticks x rate not yet in m_audioPts
};

}  // namespace Bundlex
}  // namespace Orvane
