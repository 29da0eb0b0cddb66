#pragma once
// FLV writer for H.264 video with AAC, G.711 or PCM audio. The first H.264 key frame opens the
// stream: file header, onMetaData, the AVC sequence header and the frame go out as one delivery;
// one tag per frame follows. The file form (stream type 4) ends with an end-of-sequence tag and
// re-sends header and metadata, now with the final duration and size, for position 0; the live
// form (stream type 8) announces audio and video from the start and writes nothing at the tail.
// A recording whose header record declares audio and no video is opened by its first audio
// frame instead.
#include <cstdint>

#include "core/package.h"
#include "es/picture_order.h"
#include "flv/flv_tags.h"

namespace Orvane {
namespace Bundlex {

class CFlvPacket : public CPackage {
public:
    /// The staging block every call assembles its tags in; a call that needs more gets a larger
    /// block from the same allocator.
    static constexpr uint32_t kStagingSize = 0x200000;
    /// Frame rate used when the first key frame gives none.
    static constexpr uint32_t kDefaultFrameRate = 25;

    CFlvPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CFlvPacket() override;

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
    bool FileForm() const { return m_streamType == SG_STREAM_FLV_FILE; }
    void ResetStream();
    /// A staging block of at least `bytes`; 4 when the allocator refuses (the old block stays).
    uint32_t Reserve(uint64_t bytes);
    /// TypeFlags of the file header.
    uint8_t HeaderFlags(bool audioPresent, bool videoStarted) const;
    uint32_t InputVideo(const SGFrameInfo& f);
    uint32_t InputAudio(const SGFrameInfo& f);
    /// The presentation time of the next picture minus its decoding time, in milliseconds at
    /// `rate` frames a second. Called once for every picture that goes out, in decoding order.
    int64_t CompositionOffset(const SGFrameInfo& f, uint32_t rate);
    /// Delivers the first `size` staged bytes at the output position, or at position 0 over the
    /// start of the file for a `rewrite`. A callback that takes fewer bytes leaves the output
    /// incomplete: logged, 3, and for the file form every later call fails.
    uint32_t Deliver(uint32_t size, bool rewrite, const char* function, int line);

    uint8_t* m_block = nullptr;
    uint32_t m_blockSize = 0;
    /// Where the next byte of the file goes.
    uint64_t m_position = 0;

    /// The header record declared audio and no video: the first audio frame opens the stream.
    bool m_audioOnly = false;
    bool m_streamOpen = false;
    bool m_videoStarted = false;
    bool m_audioPresent = false;
    bool m_aacConfigSent = false;
    /// The file form's tail was written.
    bool m_finished = false;
    /// A delivery was cut short: the file can no longer be completed.
    bool m_failed = false;

    uint32_t m_frameRate = kDefaultFrameRate;
    uint64_t m_videoFrames = 0;
    /// Timestamp of the last AAC or G.711 tag.
    uint64_t m_audioTimestamp = 0;
    /// Whole milliseconds of the last AAC or G.711 frame, added before the next one, and the
    /// fraction not yet added.
    uint32_t m_lastAudioDuration = 0;
    double m_durationCarry = 0;
    uint64_t m_pcmBytes = 0;
    /// Where each picture is shown, from the bitstream: the composition times of B pictures.
    CPictureOrder m_order{PictureCodec::kH264};
    /// PictureOrderIssue causes already logged for this stream.
    uint32_t m_orderIssuesLogged = 0;
    /// Milliseconds every audio time is moved by: the decode delay of the video, which shows
    /// its first picture that much after its first decoding time.
    uint32_t m_audioDelay = 0;
    /// Audio frames packaged; the first fixes the channel.
    uint64_t m_audioFrames = 0;
    uint8_t m_audioChannel = 0;

    FlvMetaData m_meta;
};

}  // namespace Bundlex
}  // namespace Orvane
