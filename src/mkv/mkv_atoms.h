#pragma once
// The element writers of the Matroska packager: CBasicatom and its family. Each lays one kind of
// element into a caller's area of a given capacity and returns the bytes it wrote; none owns
// output or file positions. Numbers are big-endian; element IDs are written as their full byte
// sequences (RFC 9559 5.1).
#include <cstdint>

#include "mkv/ebml.h"

namespace Orvane {
namespace Bundlex {

/// Element IDs, as the numbers their bytes spell.
enum MkvElementId : uint32_t {
    kMkvEbml = 0x1A45DFA3,
    kMkvSegment = 0x18538067,
    kMkvSeekHead = 0x114D9B74,
    kMkvSeek = 0x4DBB,
    kMkvSeekId = 0x53AB,
    kMkvSeekPosition = 0x53AC,
    kMkvVoid = 0xEC,
    kMkvInfo = 0x1549A966,
    kMkvTimecodeScale = 0x2AD7B1,
    kMkvDateUtc = 0x4461,
    kMkvMuxingApp = 0x4D80,
    kMkvWritingApp = 0x5741,
    kMkvDuration = 0x4489,
    kMkvTracks = 0x1654AE6B,
    kMkvTrackEntry = 0xAE,
    kMkvTrackNumber = 0xD7,
    kMkvTrackUid = 0x73C5,
    kMkvTrackType = 0x83,
    kMkvFlagLacing = 0x9C,
    kMkvCodecId = 0x86,
    kMkvDefaultDuration = 0x23E383,
    kMkvLanguage = 0x22B59C,
    kMkvCodecPrivate = 0x63A2,
    kMkvVideo = 0xE0,
    kMkvPixelWidth = 0xB0,
    kMkvPixelHeight = 0xBA,
    kMkvAudio = 0xE1,
    kMkvSamplingFrequency = 0xB5,
    kMkvChannels = 0x9F,
    kMkvBitDepth = 0x6264,
    kMkvCluster = 0x1F43B675,
    kMkvTimecode = 0xE7,
    kMkvSimpleBlock = 0xA3,
    kMkvCues = 0x1C53BB6B,
    kMkvCuePoint = 0xBB,
    kMkvCueTime = 0xB3,
    kMkvCueTrackPositions = 0xB7,
    kMkvCueTrack = 0xF7,
    kMkvCueClusterPosition = 0xF1,
    kMkvCueRelativePosition = 0xF0,
};

/// TrackType values (RFC 9559 5.1.4.1.3), also the type argument of SetTrack.
enum MkvTrackType : uint32_t { kMkvTrackVideo = 1, kMkvTrackAudio = 2 };

/// The frame handed to CClusters::SetFrame.
struct MkvFrame {
    const uint8_t* data;
    uint32_t size;
    /// A video frame's frame_sub_type; 2 for audio.
    uint32_t kind;
    /// Milliseconds from the cluster's timecode.
    int16_t timecode;
    bool audio;
};

/// What CTracks::SetTrack describes. The byte runs stay the caller's and must outlive the writes.
struct MkvTrackSetup {
    uint8_t trackNumber;
    const uint8_t* codecId;
    uint32_t codecIdLength;
    const uint8_t* codecPrivate;
    uint32_t codecPrivateLength;
    // video
    uint32_t frameRate;
    uint32_t width, height;
    // audio
    uint8_t channels;
    uint8_t bitDepth;
    double samplingFrequency;
};

/// The base: a running body size and a total size, and eight operations in slot order. Write
/// puts the ID, then the body right behind it, and returns the sum (0 when the ID does not fit);
/// a body that does not fit writes nothing, so callers compare the result with the size they
/// expect.
class CBasicatom {
public:
    virtual ~CBasicatom() = default;
    virtual void SetTrack(uint32_t type, const MkvTrackSetup& setup);
    virtual void SetFrame(uint8_t trackNumber, const MkvFrame& frame);
    /// Adds the length of the body last written to the running size.
    virtual void CommitSize();
    virtual uint32_t Write(uint8_t* buffer, uint32_t capacity);
    virtual uint64_t GetSize() const;
    /// The base writes 4 zero bytes.
    virtual uint32_t WriteId(uint8_t* buffer, uint32_t capacity);
    virtual uint32_t WriteBody(uint8_t* buffer, uint32_t capacity);

    uint64_t runningSize() const { return m_runningSize; }

protected:
    uint64_t m_runningSize = 0;
    uint64_t m_totalSize = 12;
    uint32_t m_lastBody = 0;
};

/// Cluster IDs, cluster headers and SimpleBlocks (RFC 9559 5.1.3, 10.2). The running size is the
/// length of the blocks written into the current cluster.
class CClusters : public CBasicatom {
public:
    /// Takes the frame for the next block. Its flags byte is 0x80 (key frame) for kinds 0, 18 and
    /// 20 and for audio, 0x00 for kinds 1 and 19 and video B frames (kind 2); any other kind
    /// leaves no block to write.
    void SetFrame(uint8_t trackNumber, const MkvFrame& frame) override;
    /// Running size + 4.
    uint64_t GetSize() const override;
    /// 1F 43 B6 75.
    uint32_t WriteId(uint8_t* buffer, uint32_t capacity) override;
    /// One SimpleBlock: A3, its size, the track number, the relative timecode, the flags and the
    /// frame bytes. Returns its length; 0 without a block or when it does not fit.
    uint32_t WriteBody(uint8_t* buffer, uint32_t capacity) override;

    bool HasBlock() const { return m_hasBlock; }
    /// Bytes WriteBody writes for the frame set; 0 without a block.
    uint64_t BlockSize() const;
    /// Bytes of the block before the frame data.
    uint32_t BlockHeaderSize() const;
    /// The block without its frame data, which the caller puts right behind it. Returns
    /// BlockHeaderSize(), or 0 without a block or when it does not fit; either way the block
    /// counts as written for CommitSize.
    uint32_t WriteBlockHeader(uint8_t* buffer, uint32_t capacity);
    /// A new cluster begins: the running size starts again from 0.
    void StartCluster() { m_runningSize = 0; }

    /// Bytes of a cluster's head: ID, 8-byte size, and its Timecode element (E7 82 and 2 bytes
    /// while the timecode fits, E7 84 and 4, E7 88 and 8 beyond).
    static uint32_t HeadSize(uint64_t timecode);
    /// Bytes of the Timecode element alone.
    static uint32_t TimecodeSize(uint64_t timecode) { return HeadSize(timecode) - 12; }
    /// Writes a cluster's head with `contentSize` in its size field. Returns HeadSize(timecode),
    /// 0 when it does not fit.
    static uint32_t WriteHead(uint8_t* buffer, uint32_t capacity, uint64_t contentSize,
                              uint64_t timecode);

private:
    MkvFrame m_frame{};
    uint8_t m_track = 0;
    uint8_t m_flags = 0;
    bool m_hasBlock = false;
};

/// The SeekHead (RFC 9559 5.1.1), always 500 bytes: 11 4D 9B 74, its size, Seek entries for
/// Info, Tracks and Cues, and a Void over the rest. Positions are relative to the Segment's data;
/// a position above 32 bits takes an 8-byte SeekPosition and the Void shrinks to match. A target
/// whose position is kNotYet gets no entry (the Cues before the tail): an entry may not point at
/// an element that is not there.
class CMetaseekBox : public CBasicatom {
public:
    static constexpr uint32_t kSize = 500;
    static constexpr uint64_t kNotYet = ~uint64_t(0);
    CMetaseekBox() { m_totalSize = kSize; }
    void SetPositions(uint64_t info, uint64_t tracks, uint64_t cues);
    /// 500, or 0 when the area is smaller.
    uint32_t Write(uint8_t* buffer, uint32_t capacity) override;
    uint64_t GetSize() const override { return kSize; }
    uint32_t WriteId(uint8_t* buffer, uint32_t capacity) override;

private:
    uint64_t m_positions[3] = {0, 0, 0};
};

/// Info (RFC 9559 5.1.2), 73 bytes: TimecodeScale 1000000 (milliseconds), DateUTC, MuxingApp,
/// WritingApp, and the Segment's Duration once it is known (an 11-byte Void holds its place
/// until then). DateUTC is the time of the first Write after construction or Restart, so the
/// Info written again at the end of a file keeps it.
class CSegInfo : public CBasicatom {
public:
    static constexpr uint32_t kSize = 73;
    /// A new file: the next Write takes the current time, and the duration is unknown.
    void Restart();
    /// The duration in milliseconds; 0 or less leaves the Void.
    void SetDuration(double milliseconds) { m_duration = milliseconds; }
    /// 15 49 A9 66.
    uint32_t WriteId(uint8_t* buffer, uint32_t capacity) override;
    /// The size field and the elements: 69 bytes.
    uint32_t WriteBody(uint8_t* buffer, uint32_t capacity) override;
    /// Running size + 12: 73 after a Write.
    uint64_t GetSize() const override;

private:
    bool m_dated = false;
    int64_t m_date = 0;  // nanoseconds since 2001-01-01T00:00:00 UTC
    double m_duration = 0;
};

/// Tracks and TrackEntry (RFC 9559 5.1.4). The Tracks ID comes from WriteId; WriteBody writes
/// one TrackEntry of the type SetTrack gave (another type writes only AE and its size).
class CTracks : public CBasicatom {
public:
    void SetTrack(uint32_t type, const MkvTrackSetup& setup) override;
    uint64_t GetSize() const override;
    /// 16 54 AE 6B.
    uint32_t WriteId(uint8_t* buffer, uint32_t capacity) override;
    uint32_t WriteBody(uint8_t* buffer, uint32_t capacity) override;
    /// Bytes WriteBody writes.
    uint32_t EntrySize() const;
    uint32_t type() const { return m_type; }

private:
    void WriteEntry(CEbmlWriter& w) const;

    uint32_t m_type = 0;
    MkvTrackSetup m_setup{};
};

}  // namespace Bundlex
}  // namespace Orvane
