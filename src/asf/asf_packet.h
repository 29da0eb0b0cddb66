#pragma once
// ASF writer: one video stream (number 1) and one audio stream (number 2) in a header of fixed
// size, a data object of fixed-size data packets with one payload each, and in the file form a
// simple index. The file form sends the header again for position 0 at the tail with the final
// sizes, counts and durations; the stream form announces a broadcast and writes no tail.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"

namespace Orvane {
namespace Bundlex {

class CAsfPacket : public CPackage {
public:
    /// Header Object with everything in it; the Header Extension's padding keeps it this size.
    static constexpr uint32_t kHeaderSize = 768;
    /// Data Object header: GUID, size, File ID, total data packets, reserved.
    static constexpr uint32_t kDataHeaderSize = 50;
    static constexpr uint32_t kPacketSize = 2076;
    /// Payload bytes of a data packet: kPacketSize minus the packet and payload headers.
    static constexpr uint32_t kPayloadSize = 2048;
    /// Staging block for the header and one frame's packets.
    static constexpr uint32_t kStagingSize = 0x200000;
    /// Largest MPEG-4 Visual configuration kept as codec private data.
    static constexpr uint32_t kMaxCodecPrivate = 64;
    /// Simple Index Object header: GUID, size, File ID, interval, maximum packet count, count.
    static constexpr uint32_t kIndexHeaderSize = 56;

    CAsfPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CAsfPacket() override;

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
    struct AudioDescription {
        uint32_t encodeType = SG_AUDIO_PCM;
        uint32_t sampleRate = 16000;
        uint32_t bitsPerSample = 16;
        uint32_t channels = 1;
        uint16_t formatTag = 1;
        uint8_t config[2] = {0, 0};  // AudioSpecificConfig of AAC
    };
    /// What one frame's payload carries into its packets.
    struct Payload {
        const uint8_t* data;
        uint32_t size;
        uint8_t streamNumber;  // with the key-frame bit 0x80 for video
        uint8_t objectNumber;
        uint32_t presentationMs;
    };

    bool IsStreamForm() const { return m_streamType == SG_STREAM_ASF_STREAM; }
    void ResetStream();
    /// Writes the 768-byte header and the Data Object header for the current state (818 bytes).
    uint32_t WriteHeader(uint8_t* dst) const;
    /// Writes the payload's data packets at `dst`, which has room for them.
    void WritePackets(uint8_t* dst, const Payload& payload, uint32_t sendMs) const;
    /// Hands `size` staged bytes to the caller for `position`; 3 with one level-3 line when the
    /// caller took fewer (the file form keeps failing from then on).
    uint32_t Deliver(uint8_t* data, uint32_t size, uint64_t position);
    uint32_t InputVideo(const SGFrameInfo& frame);
    uint32_t InputAudio(const SGFrameInfo& frame);
    void TakeAudioDescription(const SGFrameInfo& frame);
    /// Milliseconds of the video clock after `frames` frames in decoding order.
    uint64_t VideoClockAt(int64_t frames) const;
    /// Send time of a packet: the earliest clock among the streams that have started, never
    /// below the send time before it.
    uint32_t NextSendTime();

    uint8_t* m_staging = nullptr;  // kStagingSize bytes from the creator's allocator
    uint64_t m_position = 0;
    bool m_failed = false;  // file form: a delivery fell short

    bool m_headerBuilt = false;
    uint64_t m_creationTime = 0;  // FILETIME
    uint64_t m_fileSize = 0;
    uint64_t m_packets = 0;

    // Video description, refreshed by key frames.
    uint32_t m_videoEncodeType = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameRate = 0;
    uint8_t m_codecPrivate[kMaxCodecPrivate] = {};
    uint32_t m_codecPrivateSize = 0;

    // Video clock: frames counted in decoding order from an anchor set where the rate changed.
    int64_t m_videoFrames = 0;  // packaged video frames
    int64_t m_anchorFrame = 0;
    uint64_t m_anchorMs = 0;
    uint32_t m_clockRate = 0;     // frame rate the clock runs at; below 1: 40 ms per frame
    uint64_t m_videoClockMs = 0;  // decoding time of the latest packaged video frame
    uint32_t m_firstVideoTimestamp = 0;

    // Audio.
    AudioDescription m_audio;
    bool m_audioAnnounced = false;  // its Stream Properties Object is in the header
    bool m_audioStarted = false;
    uint8_t m_audioChannel = 0;
    uint64_t m_audioClockMs = 0;
    uint32_t m_lastAudioDurationMs = 0;
    double m_audioCarry = 0.0;

    uint8_t m_videoObject = 1;
    uint8_t m_audioObject = 1;
    uint32_t m_lastSendMs = 0;

    // Simple index: the object as it will be written, entries appended as they fall due.
    CGrowBuffer m_index;
    uint32_t m_indexEntries = 0;
    uint32_t m_keyPacketNumber = 0;
    uint16_t m_keyPacketCount = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
