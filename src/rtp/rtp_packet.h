#pragma once
// RTP packager (RFC 3550): one video and one audio flow, each with its own SSRC, sequence
// counter, clock and payload type. Video: H.264 (RFC 6184, single NAL unit packets and FU-A),
// H.265 (RFC 7798, single NAL unit packets and FU), JPEG (RFC 2435) and MPEG-4 Visual in plain
// fragments; audio: AAC with an RFC 3640 AU header, MPEG audio with the RFC 2250 header, any
// other encoding in plain fragments. Every packet is delivered as a unit: the caller's prefix,
// a 2-byte length (RTP over TCP, RTSP interleaving) where the format has one, the packet.
#include <cstdint>
#include <vector>

#include "core/package.h"
#include "es/start_code.h"
#include "es/video_timing.h"
#include "rtp/rtp_packet_jpeg.h"
#include "rtp/rtp_unit_writer.h"

namespace Orvane {
namespace Bundlex {

/// A private copy of a caller's byte block.
class CRtpByteBlock {
public:
    CRtpByteBlock() = default;
    ~CRtpByteBlock() { delete[] m_data; }
    CRtpByteBlock(const CRtpByteBlock&) = delete;
    CRtpByteBlock& operator=(const CRtpByteBlock&) = delete;

    /// Copies `length` bytes of `data`; null or 0 clears the block. 4 when no memory.
    uint32_t Assign(const uint8_t* data, uint32_t length);
    void Swap(CRtpByteBlock& other);
    const uint8_t* data() const { return m_data; }
    uint32_t length() const { return m_length; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
};

class CRtpPacket : public CPackage {
public:
    /// The internal output area, obtained at the first frame.
    static constexpr uint32_t kAreaSize = 3145728;
    /// Largest prefixes before a video and an audio unit.
    static constexpr uint32_t kMaxVideoPrefix = 127;
    static constexpr uint32_t kMaxAudioPrefix = 4;
    /// Largest header extension whose length in 32-bit words fits its 16-bit field.
    static constexpr uint32_t kMaxExtension = 65535 * 4;

    CRtpPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CRtpPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    /// Header extension content; null clears it. 3 when its length in words would not fit.
    uint32_t SetParam(const uint8_t* data, uint32_t size) override;
    uint32_t GetParam(const uint8_t** data, uint32_t* size) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    /// Audio clock rate in Hz; logs when it is not a multiple of 1000.
    void SetAudioSample(uint32_t rate);
    /// The SGRtpParam record: checked whole, then applied field by field; a record with a
    /// prefix or extension beyond its limit changes nothing and gives 3.
    uint32_t SetRtpParam(const SGRtpParam& param);
    void GetRtpParam(SGRtpParam& param) const;

    // Flow state; the C interface reaches every field through SGRtpParam.
    uint16_t m_videoSeq = 0;
    uint16_t m_audioSeq = 0;
    uint32_t m_videoRtpTs = 0;
    uint32_t m_audioRtpTs = 0;
    uint32_t m_videoSsrc;
    uint32_t m_audioSsrc;
    uint32_t m_audioSample = 0;
    uint32_t m_audioGranularity = 0;
    uint32_t m_videoTsBase = 0;
    uint32_t m_audioTsBase = 0;
    uint32_t m_videoPayloadType = 0;
    uint32_t m_outputAll = 0;
    uint32_t m_audioPayloadType = 0;
    uint32_t m_maxPacketLength = 0;
    CRtpByteBlock m_extensionData;
    CRtpByteBlock m_videoPrefix;
    CRtpByteBlock m_audioPrefix;

private:
    /// Both input operations: assembles the frame into `area`, delivers it, returns the status.
    uint32_t Packetize(const SGFrameInfo* frame, uint8_t* area, uint32_t capacity,
                       uint32_t* written);
    uint32_t PacketizeVideo(const SGFrameInfo& frame);
    uint32_t PacketizeAudio(const SGFrameInfo& frame);
    void UpdateVideoClock(const SGFrameInfo& frame);
    /// The frame's presentation time minus its stamp on the 90 kHz clock, from the picture
    /// order of the bitstream.
    int64_t PresentationOffset(const SGFrameInfo& frame);
    void UpdateAudioClock(const SGFrameInfo& frame, double durationMs);
    void StartFlow(bool video, bool lengthField);
    void Deliver();

    // Payload formats.
    /// The start codes of a frame into m_nalPositions; false when the list cannot grow.
    bool FindStartCodes(const uint8_t* data, uint32_t size, bool hevc);
    uint32_t H264MultiRtpEncodeVideo(const SGFrameInfo& frame);
    uint32_t H265MultiRtpEncodeVideo(const SGFrameInfo& frame);
    uint32_t SendNalUnits(const SGFrameInfo& frame, bool hevc);
    uint32_t JPEGMultiRtpEncodeVideo(const SGFrameInfo& frame);
    uint32_t PlainMultiRtpEncode(const uint8_t* data, uint32_t size, uint32_t sampleBytes,
                                 uint32_t sampleRate);
    uint32_t AacRtpEncodeAudio(const SGFrameInfo& frame);
    uint32_t MpaRtpEncodeAudio(const SGFrameInfo& frame);

    uint8_t* m_internalArea = nullptr;
    /// Where the current frame's units go: the internal area or the caller's packet.
    uint8_t* m_outputArea = nullptr;
    uint32_t m_outputCapacity = 0;
    CRtpUnitWriter m_writer;

    uint32_t m_videoFrameRate = 25;
    uint32_t m_videoCount = 0;
    uint32_t m_audioCount = 0;
    double m_lastAudioDuration = 0;
    double m_audioFraction = 0;
    double m_videoFraction = 0;
    uint32_t m_lastVideoTs = 0;
    /// The video stamps on a 90 kHz clock that never wraps, from 0 at the first frame, and
    /// the RTP timestamp of the current frame's packets: its presentation time (RFC 3550 5.1).
    int64_t m_videoTicks = 0;
    uint32_t m_videoPacketTs = 0;
    /// Picture order of H.264, H.265 and MPEG-4 Visual streams with reordered pictures.
    CVideoTiming m_videoTiming;
    uint32_t m_lastAudioTs = 0;
    /// Audio: how far the frames' timestamps are behind the time their samples add up to (ms),
    /// and the fraction of a clock tick carried between frames.
    double m_audioLead = 0;
    double m_audioTickFraction = 0;

    /// Start codes of the current H.264/H.265 frame.
    std::vector<StartCode> m_nalPositions;
};

}  // namespace Bundlex
}  // namespace Orvane
