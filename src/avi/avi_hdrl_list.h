#pragma once
// The `hdrl` LIST of an AVI file: main header, one stream list per stream (stream header,
// format, OpenDML super index), the OpenDML extended header and a JUNK filler. It is always
// 4104 bytes, so that it can be written first with provisional values and again at the tail,
// at the same place, with the final counts and index entries.
#include <cstdint>

#include "avi/avi_output.h"
#include "bundlex/bundlex.h"
#include "core/byte_writer.h"
#include "core/grow_buffer.h"

namespace Orvane {
namespace Bundlex {

/// The video stream as a header record or a key frame describes it.
struct AviVideoDesc {
    uint32_t present;
    uint32_t encodeType;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
};

/// The audio stream as a header record or its first frame describes it.
struct AviAudioDesc {
    uint32_t present;
    uint32_t encodeType;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint32_t sampleRate;
};

/// The OpenDML super index of one stream (AVISUPERINDEX, an index of its standard indexes):
/// a "JUNK" chunk of the same size until its first entry.
class CAviSuperIndex {
public:
    static constexpr uint32_t kChunkBytes = 1032;
    static constexpr uint32_t kRoom = (kChunkBytes - 32) / 16;  // 62 entries

    /// `chunkId` as a FourCC value ("00dc", "01wb").
    explicit CAviSuperIndex(uint32_t chunkId);
    void SetChunkId(uint32_t chunkId) { m_chunkId = chunkId; }
    void Clear() { m_entries = 0; }
    /// Appends an entry; false, with nothing changed, when the room is used up.
    bool Add(uint64_t offset, uint32_t size, uint32_t duration);
    uint32_t entries() const { return m_entries; }
    bool full() const { return m_entries == kRoom; }
    /// The whole chunk, kChunkBytes bytes.
    void Write(CByteWriter& w) const;

private:
    struct Entry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };
    uint32_t m_chunkId;
    Entry m_entry[kRoom] = {};
    uint32_t m_entries = 0;
};

/// The stream handler of a video encode type ("H264", "XVID", "MJPG", "hev1"), or null for a
/// type AVI does not carry.
const char* AviVideoHandler(uint32_t encodeType);
/// The BITMAPINFOHEADER compression: the handler, but "H265" for H.265, the code AVI readers
/// (ffmpeg, GStreamer) look up for it; "hev1" is the ISO/IEC 14496-15 sample entry of MP4,
/// which GStreamer does not take from an AVI and ffmpeg only with a warning.
const char* AviVideoCompression(uint32_t encodeType);

class CAviHdrlList {
public:
    static constexpr uint32_t kListBytes = 4104;
    static constexpr uint32_t kPosition = 12;
    static constexpr uint32_t kVideoStreamListBytes = 1156;
    static constexpr uint32_t kAudioStreamListBytes = 1134;  // without extra format bytes
    static constexpr uint32_t kOdmlBytes = 268;
    static constexpr uint32_t kMaxExtra = 16;
    enum Stream : uint32_t { kVideo = 1, kAudio = 2 };

    CAviHdrlList();

    /// Starts a new list delivered through `out` at kPosition: the streams the header record
    /// describes (either may be null), no statistics, no index entries. 4 when the
    /// serialising buffer cannot be had.
    uint32_t Init(IAviOutput* out, const AviVideoDesc* video, const AviAudioDesc* audio);
    /// -1 when not present, else sets up the video stream list and returns its length.
    int32_t SetVideoStream(const AviVideoDesc& desc);
    /// -1 when not present, 0 when the encode type has no WAVE format tag, else sets up the
    /// audio stream list and returns its length. `extra` (at most kMaxExtra bytes, an even
    /// count) follows the WAVEFORMATEX.
    int32_t SetAudioStream(const AviAudioDesc& desc, const uint8_t* extra, uint32_t extraLength);
    /// Fills in what the video description left at 0 (size, frame rate) from a frame.
    void CompleteVideo(uint32_t width, uint32_t height, uint32_t frameRate);
    /// Gives an audio stream without extra format bytes the ones of its first frame (the
    /// JUNK gives up the room), and fills in a sample rate or channel count left at 0.
    void CompleteAudio(const uint8_t* extra, uint32_t extraLength, uint32_t sampleRate,
                       uint32_t channels);
    /// The chunk id of the audio stream: "01wb" behind a video stream, "00wb" alone.
    void SetAudioChunkId(uint32_t chunkId) { m_audioIndex.SetChunkId(chunkId); }
    /// Appends to the super index of `stream` (kVideo or kAudio); the first entry of either
    /// brings in the OpenDML header. False, logged, when that super index is full.
    bool AddSuperIndexEntry(uint32_t stream, uint64_t offset, uint32_t size, uint32_t duration);
    /// Counts one stored chunk of `dataSize` bytes.
    void UpdateStatistics(uint32_t stream, uint32_t dataSize);
    /// Serialises the list and delivers it at kPosition; returns its length (0 when the
    /// buffer is missing).
    uint32_t Write();

    bool hasVideo() const { return m_hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    bool hasOdml() const { return m_hasOdml; }
    uint32_t videoEncodeType() const { return m_video.encodeType; }
    uint32_t audioFormatTag() const { return m_formatTag; }
    uint32_t audioExtraLength() const { return m_extraLength; }
    /// Bytes per audio block for PCM and G.711, 0 for AAC: a chunk lasts size / block ticks.
    uint32_t audioSampleSize() const { return m_sampleSize; }
    uint32_t junkBytes() const;
    const CAviSuperIndex& superIndex(uint32_t stream) const {
        return stream == kVideo ? m_videoIndex : m_audioIndex;
    }

private:
    // Each writes its part and returns the bytes it wrote.
    uint32_t WriteMainHeader(CByteWriter& w);
    uint32_t WriteVideoStreamList(CByteWriter& w);
    uint32_t WriteAudioStreamList(CByteWriter& w);
    uint32_t WriteStreamHeader(CByteWriter& w, bool video);
    uint32_t WriteBitmapInfo(CByteWriter& w);
    uint32_t WriteWaveformat(CByteWriter& w);
    uint32_t WriteOdmlHeader(CByteWriter& w);
    uint32_t WriteJunk(CByteWriter& w);
    uint32_t AudioStreamListBytes() const { return kAudioStreamListBytes + m_extraLength; }

    IAviOutput* m_out = nullptr;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    bool m_hasOdml = false;
    AviVideoDesc m_video = {};
    AviAudioDesc m_audio = {};
    uint32_t m_formatTag = 0;
    uint32_t m_blockAlign = 0;
    uint32_t m_sampleSize = 0;
    uint8_t m_extra[kMaxExtra] = {};
    uint32_t m_extraLength = 0;
    // Statistics; byte totals in 64 bits, as long recordings pass 4 GiB.
    uint32_t m_videoFrames = 0;
    uint64_t m_videoBytes = 0;
    uint32_t m_videoLargest = 0;
    uint32_t m_audioFrames = 0;
    uint64_t m_audioBytes = 0;
    uint32_t m_audioLargest = 0;
    uint32_t m_odmlTotalFrames = 0;
    CAviSuperIndex m_videoIndex;
    CAviSuperIndex m_audioIndex;
    CGrowBuffer m_buffer;
};

}  // namespace Bundlex
}  // namespace Orvane
