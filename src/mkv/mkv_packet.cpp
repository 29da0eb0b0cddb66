#include "mkv/mkv_packet.h"

#include <cstring>
#include <new>

#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/avc_convert.h"
#include "es/codec_config.h"
#include "mkv/ebml.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\mkvpacket\\Mkvpacket";

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}}, {SG_VIDEO_MPEG4, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

// The two video CodecIDs carry a terminating zero byte; A_AAC does not.
constexpr uint8_t kCodecAvc[] = "V_MPEG4/ISO/AVC";
constexpr uint8_t kCodecAsp[] = "V_MPEG4/ISO/ASP";
constexpr uint8_t kCodecAac[] = {'A', '_', 'A', 'A', 'C'};

constexpr uint8_t kVideoTrack = 1;
constexpr uint8_t kAudioTrack = 2;

// Bytes kept free in front of a frame in the staging block for a cluster head (at most 22) and a
// SimpleBlock header (at most 10), which are written there once the frame's length is known.
constexpr uint32_t kHeadRoom = 64;
// Cue points are written out in pieces of at most this size.
constexpr uint32_t kCueChunk = 65536;

bool IsH264(uint32_t enc) { return enc == SG_VIDEO_H264 || enc == SG_VIDEO_H264_ALT; }

// Sub types that make a SimpleBlock (CClusters::SetFrame).
bool WritesBlock(uint32_t kind) { return IsKeyPicture(kind) || IsPredictedPicture(kind); }

bool FitsBlockTime(int64_t relative) { return relative >= INT16_MIN && relative <= INT16_MAX; }

}  // namespace

CMkvPacket::CMkvPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {
    m_tracksId.SetTrack(0, MkvTrackSetup{});
}

CMkvPacket::~CMkvPacket() {
    FreeWork(m_staging);
    m_staging = nullptr;
}

void CMkvPacket::ResetFile() {
    m_headerWritten = m_finished = m_failed = false;
    m_position = 0;
    m_videoPresent = m_audioPresent = m_clusterOpen = false;
    m_videoEncodeType = 0;
    m_frameRate = 25;
    m_videoFrames = m_aacFrames = 0;
    m_lastKeyTime = m_audioStart = 0;
    m_clusterPosition = m_clusterTimecode = 0;
    m_sampleRate = 0;
    m_spsLength = m_ppsLength = 0;
    m_avcBuilt = false;
    m_videoPrivateLength = 0;
    m_videoEntry.SetTrack(0, MkvTrackSetup{});
    m_audioEntry.SetTrack(0, MkvTrackSetup{});
    m_clusters.StartCluster();
    m_cues.Clear();
    m_order.Reset();
    m_segInfo.Restart();
    m_end = 0;
    m_orderIssuesLogged = 0;
}

uint32_t CMkvPacket::Open() {
    CSGAutoMutexLock lock(&m_mutex);
    ResetFile();
    if (!m_staging) {
        m_staging = static_cast<uint8_t*>(AllocWork(kStagingSize));
        m_stagingCapacity = m_staging ? kStagingSize : 0;
    }
    m_opened = true;
    // Without its staging block nothing can be written; a later Open tries again.
    return m_staging ? SG_OK : SG_NO_MEMORY;
}

uint32_t CMkvPacket::Close() {
    CSGAutoMutexLock lock(&m_mutex);
    m_opened = false;
    return SG_OK;
}

uint32_t CMkvPacket::EnsureStaging(uint64_t bytes) {
    if (m_staging && bytes <= m_stagingCapacity) return SG_OK;
    // A larger block, in whole 64 KiB steps; the old one stays until the new one is in hand.
    const uint64_t size = (bytes + 0xFFFF) & ~uint64_t(0xFFFF);
    if (size > UINT32_MAX) return SG_NO_MEMORY;
    uint8_t* block = static_cast<uint8_t*>(AllocWork(static_cast<uint32_t>(size)));
    if (!block) return SG_NO_MEMORY;
    FreeWork(m_staging);
    m_staging = block;
    m_stagingCapacity = static_cast<uint32_t>(size);
    return SG_OK;
}

uint32_t CMkvPacket::Send(const uint8_t* data, uint32_t size, uint64_t position) {
    if (m_failed) return SG_FAILED;
    const uint32_t taken = DeliverOutput(const_cast<uint8_t*>(data), size, position);
    if (taken == size) return SG_OK;
    // The caller's file now has a hole or a stale size at `position`: it cannot be completed.
    m_failed = true;
    BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMkvPacket::Send", __LINE__,
              "Output took %u of %u bytes at position %llu; the file cannot be completed.\n", taken,
              size, static_cast<unsigned long long>(position));
    return SG_FAILED;
}

uint32_t CMkvPacket::CreateHeader(const SGHeaderParam*, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!m_opened) return SG_FAILED;
    if (!m_staging) return SG_NO_MEMORY;  // refused at Open
    // Every header starts a new file at position 0.
    ResetFile();

    CEbmlWriter w(m_staging, m_stagingCapacity);
    // EBML header (RFC 8794 11.2): version 1, read version 1, IDs of at most 4 bytes, sizes of
    // at most 8, DocType "matroska" version 4, read version 2 (SimpleBlock).
    w.id(kMkvEbml);
    const CByteWriter::Length ebml = w.BeginSize8();
    w.uint(0x4286, 1, 1);  // EBMLVersion
    w.uint(0x42F7, 1, 1);  // EBMLReadVersion
    w.uint(0x42F2, 4, 1);  // EBMLMaxIDLength
    w.uint(0x42F3, 8, 1);  // EBMLMaxSizeLength
    w.binary(0x4282, "matroska", 8);
    w.uint(0x4287, 4, 1);  // DocTypeVersion
    w.uint(0x4285, 2, 1);  // DocTypeReadVersion
    w.EndLength(ebml);
    // The Segment, of unknown size until the tail patches it (RFC 8794 6.2): a reader of a
    // recording cut short takes it as running to the end of the file.
    w.id(kMkvSegment);
    w.unknownSize8();
    const uint32_t seekAt = w.position();
    // Info and Tracks are where they will stay; the Cues get their entry at the tail.
    m_seekHead.SetPositions(kInfoAt - kSegmentDataAt, kTracksAt - kSegmentDataAt,
                            CMetaseekBox::kNotYet);
    w.zeros(CMetaseekBox::kSize);
    const uint32_t infoAt = w.position();
    w.zeros(CSegInfo::kSize);
    // Tracks, empty until a track is set up, and a Void up to the first cluster.
    w.id(kMkvTracks);
    w.size8(0);
    w.id(kMkvVoid);
    w.size8(kTrackEntriesRoom);
    w.zeros(kTrackEntriesRoom);
    if (!w.ok() || w.position() != kFirstClusterAt) return SG_FAILED;
    if (m_seekHead.Write(m_staging + seekAt, CMetaseekBox::kSize) != CMetaseekBox::kSize ||
        m_segInfo.Write(m_staging + infoAt, CSegInfo::kSize) != CSegInfo::kSize)
        return SG_FAILED;
    const uint32_t status = Send(m_staging, w.position(), 0);
    if (status != SG_OK) return status;
    m_position = kFirstClusterAt;
    m_headerWritten = true;
    return SG_OK;
}

bool CMkvPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    if (frame->frame_type == SG_FRAME_VIDEO)
        return IsH264(frame->encode_type) || frame->encode_type == SG_VIDEO_MPEG4;
    return frame->frame_type == SG_FRAME_AUDIO && frame->encode_type == SG_AUDIO_AAC;
}

uint32_t CMkvPacket::InputData(const SGFrameInfo* frame, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    // Frames belong between a header and a tail, and not after a delivery went wrong.
    if (!m_opened || !m_staging || !m_headerWritten || m_finished || m_failed) return SG_FAILED;
    return frame->frame_type == SG_FRAME_VIDEO ? InputVideo(frame) : InputAudio(frame);
}

void CMkvPacket::GatherAvcConfig(const uint8_t* data, uint32_t size) {
    AvcConfig found;
    BuildAvcConfig(data, size, &found, sizeof m_sps);
    if (!m_spsLength && !found.sps.empty()) {
        std::memcpy(m_sps, found.sps.data, found.sps.size);
        m_spsLength = static_cast<uint16_t>(found.sps.size);
    }
    if (!m_ppsLength && !found.pps.empty()) {
        std::memcpy(m_pps, found.pps.data, found.pps.size);
        m_ppsLength = static_cast<uint16_t>(found.pps.size);
    }
    if (!m_spsLength || !m_ppsLength) return;
    AvcConfig config;
    config.configurationVersion = 1;
    // AVCProfileIndication, profile_compatibility and AVCLevelIndication: SPS bytes 1 to 3.
    config.profile_idc = m_spsLength > 1 ? m_sps[1] : 0;
    config.profile_compatibility = m_spsLength > 2 ? m_sps[2] : 0;
    config.level_idc = m_spsLength > 3 ? m_sps[3] : 0;
    config.sps = {m_sps, m_spsLength};
    config.pps = {m_pps, m_ppsLength};
    m_videoPrivateLength = WriteAvcConfigRecord(config, m_videoPrivate, sizeof m_videoPrivate);
    m_avcBuilt = m_videoPrivateLength != 0;
}

uint32_t CMkvPacket::TrackEntriesSize() const {
    uint32_t size = 0;
    if (m_videoEntry.type()) size += m_videoEntry.EntrySize();
    if (m_audioEntry.type()) size += m_audioEntry.EntrySize();
    return size;
}

uint32_t CMkvPacket::SendTracks() {
    // From the Tracks size field on: the size, the TrackEntries, and the head of the Void that
    // fills the rest of the 500 bytes up to the first cluster.
    uint8_t block[8 + kTrackEntriesRoom + 9];
    const uint32_t entries = TrackEntriesSize();
    if (entries > kTrackEntriesRoom) return SG_FAILED;
    CEbmlWriter w(block, sizeof block);
    const CByteWriter::Length tracks = w.BeginSize8();
    for (CTracks* entry : {&m_videoEntry, &m_audioEntry}) {
        if (!entry->type()) continue;
        uint8_t* at = w.Claim(entry->EntrySize());
        if (at && entry->WriteBody(at, entry->EntrySize()) != entry->EntrySize()) w.Fail(SG_FAILED);
    }
    w.EndLength(tracks);
    w.id(kMkvVoid);
    w.size8(kTrackEntriesRoom - entries);
    if (!w.ok()) return SG_FAILED;
    return Send(block, w.position(), kTracksAt + 4);
}

uint32_t CMkvPacket::SetUpVideoTrack(const SGFrameInfo* frame, ByteSpan mpeg4Config) {
    MkvTrackSetup setup{};
    setup.trackNumber = kVideoTrack;
    if (IsH264(frame->encode_type)) {
        // A key frame without the parameter sets, in it or before it, cannot be decoded.
        if (!m_avcBuilt) return SG_FAILED;
        setup.codecId = kCodecAvc;
        setup.codecIdLength = sizeof kCodecAvc;
    } else {
        if (mpeg4Config.size > sizeof m_videoPrivate) return SG_FAILED;
        std::memcpy(m_videoPrivate, mpeg4Config.data, mpeg4Config.size);
        m_videoPrivateLength = mpeg4Config.size;
        setup.codecId = kCodecAsp;
        setup.codecIdLength = sizeof kCodecAsp;
    }
    setup.codecPrivate = m_videoPrivate;
    setup.codecPrivateLength = m_videoPrivateLength;
    // Without a frame rate clusters would never open and times could not be synthesised.
    setup.frameRate = m_frameRate;
    setup.width = frame->width;
    setup.height = frame->height;
    m_videoEntry.SetTrack(kMkvTrackVideo, setup);
    if (TrackEntriesSize() > kTrackEntriesRoom) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMkvPacket::SetUpVideoTrack",
                  __LINE__,
                  "Video track entry of %u bytes does not fit the %u bytes before the first "
                  "cluster.\n",
                  m_videoEntry.EntrySize(), kTrackEntriesRoom);
        m_videoEntry.SetTrack(0, MkvTrackSetup{});
        // Parameter sets that cannot be carried are forgotten, so a later key frame may bring
        // others.
        m_spsLength = m_ppsLength = 0;
        m_avcBuilt = false;
        return SG_FAILED;
    }
    const uint32_t status = SendTracks();
    if (status != SG_OK) return status;
    m_videoEncodeType = frame->encode_type;
    m_videoPresent = true;
    return SG_OK;
}

uint32_t CMkvPacket::DeliverBlocks(uint32_t at, uint32_t length, bool newCluster,
                                   uint64_t blocksLength) {
    uint32_t status = Send(m_staging + at, length, m_position);
    if (status != SG_OK) return status;
    const uint64_t content = CClusters::TimecodeSize(m_clusterTimecode) + blocksLength;
    if (!newCluster) {
        uint8_t size[8];
        ebml_size8(size, content);
        status = Send(size, sizeof size, m_clusterPosition + 4);
        if (status != SG_OK) return status;
    }
    m_position += length;
    return SG_OK;
}

uint64_t CMkvPacket::PresentationIndex(const SGFrameInfo* frame, uint32_t* issues) {
    *issues = 0;
    PictureCodec codec;
    if (!PictureCodecOf(frame->encode_type, &codec)) return m_videoFrames;
    if (codec != m_order.codec()) m_order = CPictureOrder(codec);
    m_order.SetFrameRate(m_videoPresent ? m_frameRate : frame->frame_rate);
    const PictureOrder order = m_order.Feed(frame->frame_pointer, frame->frame_size);
    *issues = order.issues;
    // PTS = DTS + offset frames, the decoding index standing for the DTS: the offset counts the
    // decode delay in, so it is never negative and a picture whose order cannot be read (offset
    // 0) is shown where it is decoded. With B pictures the track begins `delay` frames in, and
    // the audio, which starts at the first key frame's time, with it.
    return m_videoFrames + static_cast<uint64_t>(order.offset);
}

void CMkvPacket::LogOrderIssues(uint32_t issues) {
    // A notice, once per cause and file: the frame went out all the same, at worst shown where
    // it is decoded.
    const uint32_t fresh = NewPictureOrderIssues(issues, &m_orderIssuesLogged);
    for (uint32_t bit = 1; bit < 1u << kOrderIssueCount; bit <<= 1)
        if (fresh & bit)
            BX_LOG_AT(Plinto::kLogNotice, kSource, "Orvane::Bundlex::CMkvPacket::InputData",
                      __LINE__, "Video frame %llu: %s.\n",
                      static_cast<unsigned long long>(m_videoFrames), PictureOrderIssueText(bit));
}

bool CMkvPacket::ReserveCue() {
    // The table doubles when full, so a long recording pays amortised constant time per cue.
    const uint32_t n = sizeof(CuePoint);
    return m_cues.capacity() - m_cues.length() >= n ||
           m_cues.Reserve(m_cues.length() > n ? m_cues.length() : n) == SG_OK;
}

void CMkvPacket::AddCue(uint64_t time, uint64_t relative) {
    const CuePoint cue{time, m_clusterPosition - kSegmentDataAt, relative};
    // Room was reserved before the key frame was accepted.
    m_cues.Append(&cue, sizeof cue);
}

uint32_t CMkvPacket::InputVideo(const SGFrameInfo* frame) {
    const uint32_t kind = frame->frame_sub_type;
    const uint32_t enc = frame->encode_type;
    // A sub type that makes no block is refused, and counts for nothing.
    if (!WritesBlock(kind)) return SG_NOT_SUPPORTED;
    // The track keeps the codec it was set up with (2 and 4 are both H.264).
    if (m_videoPresent && IsH264(enc) != IsH264(m_videoEncodeType)) return SG_NOT_SUPPORTED;
    if (IsH264(enc) && !m_avcBuilt) GatherAvcConfig(frame->frame_pointer, frame->frame_size);
    // Frames before the first key frame are not written; the picture order still reads them
    // (their parameter sets, the order they begin).
    uint32_t issues = 0;
    if (!m_videoPresent && !IsKeyPicture(kind)) {
        PresentationIndex(frame, &issues);
        return SG_NOT_SUPPORTED;
    }

    // The frame goes into the staging block behind room for its headers: H.264 with a 4-byte
    // length in place of each start code, which makes it at most a third longer.
    const uint64_t room =
        uint64_t(kHeadRoom) + frame->frame_size + (IsH264(enc) ? frame->frame_size / 3 + 8 : 0);
    uint32_t status = EnsureStaging(room);
    if (status != SG_OK) return status;
    // A key frame's cue must find room before anything of the frame is written.
    if (IsKeyPicture(kind) && !ReserveCue()) return SG_NO_MEMORY;

    // The first frame of an MPEG-4 track gives its configuration headers, in front of the first
    // VOP, to the codec private data, and is written from that VOP on.
    uint32_t skip = 0;
    ByteSpan mpeg4Config;
    if (!m_videoPresent && !IsH264(enc)) {
        uint32_t start = 0, length = 0;
        if (!find_mpeg4_config(frame->frame_pointer, frame->frame_size, &start, &length) ||
            length == 0)
            return SG_FAILED;
        mpeg4Config = {frame->frame_pointer + start, length};
        skip = start + length;
    }
    uint8_t* data = m_staging + kHeadRoom;
    uint32_t size;
    if (IsH264(enc)) {
        const int32_t n = CAvcConvert().ConvertToLengthPrefixed(
            frame->frame_pointer, frame->frame_size, data, m_stagingCapacity - kHeadRoom);
        if (n <= 0) return SG_FAILED;  // no NAL unit in the frame
        size = static_cast<uint32_t>(n);
    } else {
        if (skip >= frame->frame_size) return SG_FAILED;
        size = frame->frame_size - skip;
        std::memcpy(data, frame->frame_pointer + skip, size);
    }

    // A cluster opens every frame-rate frames in decoding order; its timecode is its number
    // times 1000 ms. Blocks carry the time their picture is shown at. The first frame sets the
    // rate (25 when it gives none).
    if (!m_videoPresent) m_frameRate = frame->frame_rate ? frame->frame_rate : 25;
    const uint64_t index = m_videoFrames;
    const bool newCluster = index % m_frameRate == 0 || !m_clusterOpen;
    const uint64_t clusterTimecode = newCluster ? index / m_frameRate * 1000 : m_clusterTimecode;
    const uint64_t time = VideoTime(PresentationIndex(frame, &issues));
    const int64_t relative = static_cast<int64_t>(time) - static_cast<int64_t>(clusterTimecode);
    if (!FitsBlockTime(relative)) return SG_FAILED;
    if (!m_videoPresent) {
        status = SetUpVideoTrack(frame, mpeg4Config);
        if (status != SG_OK) return status;
    }

    m_clusters.SetFrame(kVideoTrack,
                        MkvFrame{data, size, kind, static_cast<int16_t>(relative), false});
    const uint32_t header = m_clusters.BlockHeaderSize();
    uint32_t at = kHeadRoom - header;
    m_clusters.WriteBlockHeader(m_staging + at, header);
    if (newCluster) {
        // The head goes out with the first block and already counts it.
        m_clusterOpen = true;
        m_clusterPosition = m_position;
        m_clusterTimecode = clusterTimecode;
        m_clusters.StartCluster();
        const uint32_t head = CClusters::HeadSize(clusterTimecode);
        at -= head;
        CClusters::WriteHead(m_staging + at, head,
                             CClusters::TimecodeSize(clusterTimecode) + m_clusters.BlockSize(),
                             clusterTimecode);
    }
    // The cue's relative position: the cluster's content before this block.
    const uint64_t before = CClusters::TimecodeSize(m_clusterTimecode) + m_clusters.runningSize();
    m_clusters.CommitSize();
    status = DeliverBlocks(at, kHeadRoom - at + size, newCluster, m_clusters.runningSize());
    if (status != SG_OK) return status;
    if (IsKeyPicture(kind)) {
        m_lastKeyTime = time;
        AddCue(time, before);
    }
    LogOrderIssues(issues);
    ++m_videoFrames;
    const double end = time + 1000.0 / m_frameRate;
    if (end > m_end) m_end = end;
    return SG_OK;
}

uint32_t CMkvPacket::SetUpAudioTrack(const SGFrameInfo* frame, uint32_t adtsRate,
                                     uint32_t adtsChannels) {
    const uint32_t rate = frame->sample_rate ? frame->sample_rate : adtsRate;
    if (rate == 0) return SG_FAILED;
    if (AacConfigFromAdts(frame->frame_pointer, frame->frame_size, m_audioPrivate) != 2)
        return SG_FAILED;
    MkvTrackSetup setup{};
    setup.trackNumber = kAudioTrack;
    setup.codecId = kCodecAac;
    setup.codecIdLength = sizeof kCodecAac;
    setup.codecPrivate = m_audioPrivate;
    setup.codecPrivateLength = sizeof m_audioPrivate;
    const uint32_t channels = frame->channels ? frame->channels : adtsChannels;
    setup.channels = static_cast<uint8_t>(channels && channels < 256 ? channels : 1);
    // BitDepth may not be 0; AAC has none of its own, and 16 is what the decoder gives.
    const uint32_t bits = frame->bits_per_sample;
    setup.bitDepth = static_cast<uint8_t>(bits && bits < 16 ? bits : 16);
    setup.samplingFrequency = rate;
    m_audioEntry.SetTrack(kMkvTrackAudio, setup);
    if (TrackEntriesSize() > kTrackEntriesRoom) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMkvPacket::SetUpAudioTrack",
                  __LINE__,
                  "Track entries of %u bytes do not fit the %u bytes before the first cluster.\n",
                  TrackEntriesSize(), kTrackEntriesRoom);
        m_audioEntry.SetTrack(0, MkvTrackSetup{});
        return SG_FAILED;
    }
    const uint32_t status = SendTracks();
    if (status != SG_OK) return status;
    m_sampleRate = rate;
    // The audio timeline starts at the latest video key frame.
    m_audioStart = m_lastKeyTime;
    m_audioPresent = true;
    return SG_OK;
}

uint32_t CMkvPacket::InputAudio(const SGFrameInfo* frame) {
    // Audio waits for the video track: nothing before it is stored.
    if (!m_videoPresent || !m_clusterOpen) return SG_NOT_SUPPORTED;

    // The buffer must be whole ADTS frames (ISO/IEC 13818-7 6.2), each with one raw data block
    // and a length that stays inside the buffer; anything else is refused before anything is
    // written.
    const uint8_t* p = frame->frame_pointer;
    const uint32_t n = frame->frame_size;
    uint32_t count = 0;
    uint64_t blocks = 0;
    AdtsHeader first{};
    for (uint32_t at = 0; at < n;) {
        AdtsHeader h;
        if (!ReadAdtsHeader(p + at, n - at, &h) || h.layer != 0 || h.rawBlocks != 1 ||
            h.frameLength <= h.headerLength || h.frameLength > n - at)
            return SG_FAILED;
        if (count == 0) first = h;
        const uint64_t raw = h.frameLength - h.headerLength;
        blocks += 1 + ebml_encode_size(raw + 4).length + 4 + raw;
        at += h.frameLength;
        ++count;
    }
    if (!m_audioPresent) {
        const uint32_t status = SetUpAudioTrack(frame, first.sampleRate, first.channelConfig);
        if (status != SG_OK) return status;
    }

    // Each raw frame's time: 1024 samples a frame from where the audio timeline started.
    const uint64_t firstTime = m_audioStart + m_aacFrames * 1024000 / m_sampleRate;
    const uint64_t lastTime = m_audioStart + (m_aacFrames + count - 1) * 1024000 / m_sampleRate;
    if (!FitsBlockTime(static_cast<int64_t>(firstTime) - static_cast<int64_t>(m_clusterTimecode)) ||
        !FitsBlockTime(static_cast<int64_t>(lastTime) - static_cast<int64_t>(m_clusterTimecode)))
        return SG_FAILED;
    const uint32_t status = EnsureStaging(blocks);
    if (status != SG_OK) return status;

    uint32_t length = 0;
    for (uint32_t at = 0, k = 0; at < n; ++k) {
        AdtsHeader h;
        ReadAdtsHeader(p + at, n - at, &h);
        const uint64_t time = m_audioStart + (m_aacFrames + k) * 1024000 / m_sampleRate;
        const int64_t relative =
            static_cast<int64_t>(time) - static_cast<int64_t>(m_clusterTimecode);
        m_clusters.SetFrame(kAudioTrack,
                            MkvFrame{p + at + h.headerLength, h.frameLength - h.headerLength, 2,
                                     static_cast<int16_t>(relative), true});
        length += m_clusters.WriteBody(m_staging + length, m_stagingCapacity - length);
        m_clusters.CommitSize();
        at += h.frameLength;
    }
    if (length != blocks) return SG_FAILED;
    const uint32_t sent = DeliverBlocks(0, length, false, m_clusters.runningSize());
    if (sent != SG_OK) return sent;
    m_aacFrames += count;
    const double end = lastTime + 1024000.0 / m_sampleRate;
    if (end > m_end) m_end = end;
    return SG_OK;
}

uint32_t CMkvPacket::SendCues() {
    const CuePoint* cues = reinterpret_cast<const CuePoint*>(m_cues.data());
    const uint64_t count = cueCount();
    // CuePoint: CueTime, then CueTrackPositions with CueTrack, CueClusterPosition and
    // CueRelativePosition (RFC 9559 5.1.5).
    const auto write = [](CEbmlWriter& w, const CuePoint& c) {
        const uint32_t tw = EbmlUintWidth(c.time, 4);
        const uint32_t cw = EbmlUintWidth(c.cluster, 4);
        const uint32_t rw = EbmlUintWidth(c.relative, 2);
        const uint32_t positions = 3 + 2 + cw + 2 + rw;
        w.id(kMkvCuePoint);
        w.size(2 + tw + 2 + positions);
        w.uint(kMkvCueTime, c.time, tw);
        w.id(kMkvCueTrackPositions);
        w.size(positions);
        w.uint(kMkvCueTrack, kVideoTrack, 1);
        w.uint(kMkvCueClusterPosition, c.cluster, cw);
        w.uint(kMkvCueRelativePosition, c.relative, rw);
    };
    uint64_t content = 0;
    for (uint64_t i = 0; i < count; ++i) {
        CEbmlWriter counter = CEbmlWriter::Counter();
        write(counter, cues[i]);
        content += counter.position();
    }
    uint64_t at = m_position;
    CEbmlWriter head(m_staging, m_stagingCapacity);
    head.id(kMkvCues);
    head.size8(content);
    uint32_t length = head.position();
    for (uint64_t i = 0; i < count; ++i) {
        CEbmlWriter w(m_staging + length, m_stagingCapacity - length);
        write(w, cues[i]);
        length += w.position();
        if (length >= kCueChunk || i + 1 == count) {
            const uint32_t status = Send(m_staging, length, at);
            if (status != SG_OK) return status;
            at += length;
            length = 0;
        }
    }
    if (length) {
        const uint32_t status = Send(m_staging, length, at);
        if (status != SG_OK) return status;
        at += length;
    }
    m_position = at;
    return SG_OK;
}

uint32_t CMkvPacket::CreateTailer(void*, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!m_opened || !m_staging || !m_headerWritten || m_finished || m_failed) return SG_FAILED;
    const uint64_t cuesAt = m_position;
    uint32_t status = SendCues();
    if (status != SG_OK) return status;
    // The SeekHead with the real positions, then the Segment's size: everything behind its
    // size field.
    m_seekHead.SetPositions(kInfoAt - kSegmentDataAt, kTracksAt - kSegmentDataAt,
                            cuesAt - kSegmentDataAt);
    uint8_t seek[CMetaseekBox::kSize];
    if (m_seekHead.Write(seek, sizeof seek) != sizeof seek) return SG_FAILED;
    status = Send(seek, sizeof seek, kSegmentDataAt);
    if (status != SG_OK) return status;
    // Info again, now with the duration: where the last block shown ends.
    if (m_end > 0) {
        uint8_t info[CSegInfo::kSize];
        m_segInfo.SetDuration(m_end);
        if (m_segInfo.Write(info, sizeof info) != sizeof info) return SG_FAILED;
        status = Send(info, sizeof info, kInfoAt);
        if (status != SG_OK) return status;
    }
    uint8_t size[8];
    ebml_size8(size, m_position - kSegmentDataAt);
    status = Send(size, sizeof size, kSegmentSizeAt);
    if (status != SG_OK) return status;
    m_finished = true;
    return SG_OK;
}

// Matroska keeps no backup: the record says so in every field.
uint32_t CMkvPacket::GetBackup(SGOutputInfo* backup) { return CPackage::GetBackup(backup); }

uint32_t CMkvPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, 2, kAudioC, 1}, capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CMkvPacket::GetPacketCapacityC", __LINE__});
}

uint32_t CMkvPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), 2, kAudioCPP.data(), 1}, capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CMkvPacket::GetPacketCapacityCPP", __LINE__});
}

CPackage* CreateMkvPacket(uint32_t streamType, const SGCreationBlock* block) {
    CMkvPacket* p = new (std::nothrow) CMkvPacket(streamType, block);
    // Two threads may feed one packager; without its lock they would race.
    if (p && !p->mutexValid()) {
        delete p;
        return nullptr;
    }
    return p;
}

}  // namespace Bundlex
}  // namespace Orvane
