#pragma once
// Matroska writer (RFC 9559): one video track (1: H.264 or MPEG-4 Visual) and optionally one AAC
// track (2). Every element whose size is known only later sits at a fixed place: the SeekHead,
// and Info, Tracks and a Void, take 500 bytes each at the start of the Segment, clusters follow
// from position 1059, and sizes are patched by delivering their bytes again at their positions.
// The output must therefore be seekable; the current cluster's size is rewritten after every
// block, so a recording cut short keeps what was written.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"
#include "core/sg_mutex.h"
#include "es/codec_config.h"
#include "es/picture_order.h"
#include "mkv/mkv_atoms.h"

namespace Orvane {
namespace Bundlex {

class CMkvPacket : public CPackage {
public:
    // The fixed layout of the file's start.
    static constexpr uint64_t kEbmlHeaderSize = 47;
    static constexpr uint64_t kSegmentSizeAt = 51;
    static constexpr uint64_t kSegmentDataAt = 59;
    static constexpr uint64_t kInfoAt = kSegmentDataAt + CMetaseekBox::kSize;  // 559
    static constexpr uint64_t kTracksAt = kInfoAt + CSegInfo::kSize;           // 632
    static constexpr uint64_t kFirstClusterAt = kSegmentDataAt + 1000;         // 1059
    /// Room for the TrackEntries between the Tracks head and the Void that closes the block.
    static constexpr uint32_t kTrackEntriesRoom =
        static_cast<uint32_t>(kFirstClusterAt - kTracksAt - 12 - 9);  // 406
    /// The staging block every delivery is built in; a larger frame is built in a larger one.
    static constexpr uint32_t kStagingSize = 0x200000;

    CMkvPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CMkvPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    /// Nothing to hand out: 0, and the record is left as it is.
    uint32_t GetBackup(SGOutputInfo* backup) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    bool mutexValid() const { return m_mutex.IsValid(); }
    /// Where the next block goes.
    uint64_t position() const { return m_position; }
    uint32_t stagingCapacity() const { return m_stagingCapacity; }
    uint64_t cueCount() const { return m_cues.length() / sizeof(CuePoint); }

private:
    struct CuePoint {
        uint64_t time;      // milliseconds
        uint64_t cluster;   // cluster position from the Segment's data
        uint64_t relative;  // from the cluster's data to the block
    };

    uint32_t InputVideo(const SGFrameInfo* frame);
    uint32_t InputAudio(const SGFrameInfo* frame);
    /// Keeps the first SPS and PPS the stream carries and builds the AVC record from them.
    void GatherAvcConfig(const uint8_t* data, uint32_t size);
    /// Describes the video track from its first key frame and delivers the track entries; an
    /// MPEG-4 track takes `mpeg4Config` as its codec private data. 3 when the frame cannot start
    /// the track.
    uint32_t SetUpVideoTrack(const SGFrameInfo* frame, ByteSpan mpeg4Config);
    uint32_t SetUpAudioTrack(const SGFrameInfo* frame, uint32_t adtsRate, uint32_t adtsChannels);
    /// Delivers the Tracks size, the TrackEntries and the Void header behind them.
    uint32_t SendTracks();
    /// Bytes of the TrackEntries of the tracks set up.
    uint32_t TrackEntriesSize() const;
    /// Delivers `length` bytes built in the staging block at `at`; the head of a new cluster,
    /// when there is one, is already part of them. Then the cluster size, unless the head was.
    uint32_t DeliverBlocks(uint32_t at, uint32_t length, bool newCluster, uint64_t blocksLength);
    /// Delivers bytes at a position; a caller that takes fewer makes the file incomplete: the
    /// packager logs it once and fails from then on. 0 or 3.
    uint32_t Send(const uint8_t* data, uint32_t size, uint64_t position);
    /// The staging block holds at least `bytes`; 4 when it cannot.
    uint32_t EnsureStaging(uint64_t bytes);
    /// Room for one more cue point; false when the table cannot grow.
    bool ReserveCue();
    void AddCue(uint64_t time, uint64_t relative);
    uint32_t SendCues();
    void ResetFile();
    uint64_t VideoTime(uint64_t frameIndex) const { return frameIndex * 1000 / m_frameRate; }
    /// Where the picture about to be written is shown, in frames: its decoding index moved by
    /// the presentation offset its bitstream says, with the troubles the order had in `issues`.
    /// Every video frame passes here in decoding order.
    uint64_t PresentationIndex(const SGFrameInfo* frame, uint32_t* issues);
    /// Logs each cause among `issues` not logged before in this file, for a frame written.
    void LogOrderIssues(uint32_t issues);

    CSGMutex m_mutex;
    uint8_t* m_staging = nullptr;
    uint32_t m_stagingCapacity = 0;

    CClusters m_clusters;
    CMetaseekBox m_seekHead;
    CSegInfo m_segInfo;
    CTracks m_videoEntry, m_audioEntry, m_tracksId;

    bool m_opened = false;
    bool m_headerWritten = false;
    bool m_finished = false;
    bool m_failed = false;
    uint64_t m_position = 0;

    // Video track.
    bool m_videoPresent = false;
    uint32_t m_videoEncodeType = 0;
    uint32_t m_frameRate = 25;
    uint64_t m_videoFrames = 0;
    uint64_t m_lastKeyTime = 0;
    // Where the last block shown ends, in milliseconds: the Segment's duration.
    double m_end = 0;
    // The presentation order of the pictures, from their bitstream (B pictures).
    CPictureOrder m_order{PictureCodec::kH264};
    uint32_t m_orderIssuesLogged = 0;

    // The cluster blocks go into.
    bool m_clusterOpen = false;
    uint64_t m_clusterPosition = 0;
    uint64_t m_clusterTimecode = 0;

    // Audio track.
    bool m_audioPresent = false;
    uint32_t m_sampleRate = 0;
    uint64_t m_aacFrames = 0;
    uint64_t m_audioStart = 0;

    CGrowBuffer m_cues;

    // The AVC configuration gathered from the stream, and the codec private data of the tracks.
    uint8_t m_sps[255] = {};
    uint8_t m_pps[255] = {};
    uint16_t m_spsLength = 0, m_ppsLength = 0;
    bool m_avcBuilt = false;
    uint8_t m_videoPrivate[11 + 255 + 255] = {};
    uint32_t m_videoPrivateLength = 0;
    uint8_t m_audioPrivate[2] = {};
};

}  // namespace Bundlex
}  // namespace Orvane
