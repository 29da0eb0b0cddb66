#pragma once
// MP4, MOV and 3GP writer, with 32- or 64-bit offsets and a form that writes every sample in
// its own mdat box. Samples go out as they arrive; the index is kept as a box tree and goes
// out at the end, into space reserved after ftyp when it fits, else appended; the mdat
// header is then rewritten with its final size.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"
#include "core/sg_mutex.h"
#include "es/video_timing.h"
#include "mp4/box/container_boxes.h"
#include "mp4/box/header_boxes.h"
#include "mp4/moov_backup.h"

namespace Orvane {
namespace Bundlex {

class CMp4Packet : public CPackage {
public:
    CMp4Packet(uint32_t streamType, const SGCreationBlock* block);
    ~CMp4Packet() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    /// The complete moov of everything delivered so far, in storage of its own that stays
    /// valid until the next GetBackup or Close, with the position at which it would be
    /// appended now. Returns 0 (the record zeroed before Open: no index yet), 3 for a null
    /// record, 4 when the backup cannot be made (the record zeroed).
    uint32_t GetBackup(SGOutputInfo* backup) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    bool mutexValid() const { return m_mutex.IsValid(); }
    uint32_t variant() const { return m_variant; }
    CBox_moov* moov() const { return m_moov; }
    uint64_t position() const { return m_position; }

private:
    uint32_t InputVideo(const SGFrameInfo* frame);
    uint32_t InputAudio(const SGFrameInfo* frame);
    uint32_t InputExt(const SGFrameInfo* frame);
    /// Indexes one sample of `kind` and delivers it at the running position. The sample bytes
    /// are at `data` (in the no-seek form the buffer already holds them from offset 8 when
    /// `staged` is set). 0, 3 past the 32-bit limit, 4 when the index or buffer cannot grow.
    uint32_t PutSample(uint32_t kind, Mp4SampleInfo& sample, bool staged);
    /// Converts or copies a video frame into the buffer as the sample to store: 0, 3 for a
    /// frame without a start code, 4 when the buffer cannot hold it.
    uint32_t StageVideo(const SGFrameInfo* frame, Mp4SampleInfo& sample, bool& staged);
    /// Sets up the video track from its first key frame: 0, or 4 when a box is missing.
    uint32_t StartVideoTrack(const SGFrameInfo* frame);
    /// Sets up the selected audio track from a frame of it: 0, 3 when no sampling rate can be
    /// found, 4 when a box is missing.
    uint32_t StartAudioTrack(const SGFrameInfo* frame);
    /// Audio may be stored: the video track is set up, or the header said there is no video.
    bool AudioOpen() const { return m_videoStarted || !m_expectVideo; }
    /// Appends n zero bytes to the buffer, delivering it at `*at` whenever it fills a chunk.
    uint32_t AppendZeros(uint64_t n, uint64_t* at);
    /// Delivers the buffer at `*at`, advances `*at` by what the caller took, clears it.
    uint32_t Flush(uint64_t* at);
    void DestroyBoxes();
    bool NoSeek() const { return m_variant == kMp4NoSeek; }

    CSGMutex m_mutex;
    CGrowBuffer m_buffer;
    CMoovBackup m_backup;
    uint64_t m_position = 0;
    uint64_t m_freePosition = 0;
    uint64_t m_mdatPosition = 0;
    uint64_t m_moovPosition = 0;
    uint32_t m_videoStarted = 0;
    uint32_t m_videoEncodeType = 0;
    uint32_t m_audioTracksCreated = 0;
    uint32_t m_extTrackCreated = 0;
    CBox_ftyp* m_ftyp = nullptr;
    CBox_free* m_freeBox = nullptr;
    CBox_moov* m_moov = nullptr;
    CBox_mdat* m_mdat = nullptr;
    uint8_t m_creationTimeSet = 0;
    uint32_t m_variant = kMp4;
    /// Picture order of the video track: its composition offsets.
    CVideoTiming m_timing;
    /// Until a header record says there is no video stream, audio waits for the video track.
    bool m_expectVideo = true;
    /// The file's first boxes are out: samples have a media data box to go into.
    bool m_headerWritten = false;
};

/// The file flavour of a stream type code.
uint32_t Mp4VariantOf(uint32_t streamType);

}  // namespace Bundlex
}  // namespace Orvane
