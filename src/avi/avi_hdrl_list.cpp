/*
 * Builds the fixed 4104-byte `hdrl` block of an AVI file from a description of up to two streams,
 * running statistics and super index entries. Setup and completion calls fill the descriptions,
 * later calls count stored chunks and append index entries, and serialising only reads that state,
 * so it can run repeatedly with newer numbers. Init has to succeed first, because it provides the
 * buffer that serialising needs. Whatever the optional parts take up is subtracted from a closing
 * filler chunk, which keeps the total length constant.
 */
#include "avi/avi_hdrl_list.h"

#include <cstring>

#include "core/byte_writer.h"
#include "core/media_codes.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\avipacket\\AviHdrlList";
// The byte counts here include the 8-byte chunk header, so the size field written is 8 less: 64
// gives a payload of 56.
constexpr uint32_t kMainHeaderBytes = 64;
constexpr uint32_t kStreamHeaderBytes = 64;
constexpr uint32_t kBitmapInfoBytes = 48;
// 8 bytes of chunk header plus an 18-byte WAVEFORMATEX, whose last field (cbSize) counts the extra
// bytes that follow.
constexpr uint32_t kWaveformatBytes = 26;  // without extra bytes
// Must stay at or above the 4104 bytes of the list; Write refuses to run with a smaller buffer.
constexpr uint32_t kBufferBytes = 6144;
// Provisional suggested buffer sizes, until a chunk of the stream was stored.
constexpr uint32_t kVideoBufferGuess = 0x100000;
constexpr uint32_t kAudioBufferGuess = 12288;
// What a description leaves out: a stream header with a rate of 0 has no time base.
constexpr uint32_t kDefaultFrameRate = 25;
constexpr uint32_t kDefaultSampleRate = 8000;

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagAlaw = 0x0006;
constexpr uint16_t kTagMulaw = 0x0007;
constexpr uint16_t kTagAac = 0x00FF;

// Saturates instead of wrapping, so a total beyond 32 bits shows up as the largest value and not
// as a small, plausible one.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Only logs a mismatch; writing and delivery go on. The function and message arguments must be
// string literals, as they are joined to their neighbours at compile time, and the two sizes are
// evaluated more than once, so they must have no side effects.
#define BX_AVI_CHECK_SIZE(function, message, announced, written)                              \
    do {                                                                                      \
        if ((announced) != (written))                                                         \
            BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAviHdrlList::" function, \
                      __LINE__, message " Size = %d, Actual Size = %d ", int(announced),      \
                      int(written));                                                          \
    } while (0)

}  // namespace

// A non-null result is exactly four characters long, which the writers rely on when they copy 4
// bytes; for null they write a zero field instead.
const char* AviVideoHandler(uint32_t encodeType) {
    switch (encodeType) {
        case SG_VIDEO_H264_ALT:
        case SG_VIDEO_H264:
            return "H264";
        case SG_VIDEO_MPEG4:
            return "XVID";
        case SG_VIDEO_JPEG:
            return "MJPG";
        case SG_VIDEO_H265:
            return "hev1";
        default:
            return nullptr;
    }
}

const char* AviVideoCompression(uint32_t encodeType) {
    return encodeType == SG_VIDEO_H265 ? "H265" : AviVideoHandler(encodeType);
}

CAviSuperIndex::CAviSuperIndex(uint32_t chunkId) : m_chunkId(chunkId) {}

bool CAviSuperIndex::Add(uint64_t offset, uint32_t size, uint32_t duration) {
    if (full()) return false;
    m_entry[m_entries++] = {offset, size, duration};
    return true;
}

// The length is the same for every number of entries, so turning from filler into index moves
// nothing behind it. Only the first m_entries slots are written; what Clear left in the others
// never reaches the output.
void CAviSuperIndex::Write(CByteWriter& w) const {
    w.fourcc(m_entries ? FourCC("indx") : FourCC("JUNK"));
    w.le32(kChunkBytes - 8);
    // Counted in 32-bit units: a 64-bit offset, a size and a duration make 16 bytes, or 4 units.
    w.le16(4);  // wLongsPerEntry
    w.u8(0);    // bIndexSubType
    w.u8(0);    // bIndexType: AVI_INDEX_OF_INDEXES
    w.le32(m_entries);
    w.fourcc(m_chunkId);
    w.zeros(12);  // dwReserved[3]
    for (uint32_t i = 0; i < m_entries; ++i) {
        w.le64(m_entry[i].offset);
        w.le32(m_entry[i].size);
        w.le32(m_entry[i].duration);
    }
    // Zeros stand in for the unused slots. With all 62 entries, 1032 - 32 - 992 still leaves 8
    // bytes of padding.
    w.zeros(kChunkBytes - 32 - 16 * m_entries);
}

CAviHdrlList::CAviHdrlList() : m_videoIndex(FourCC("00dc")), m_audioIndex(FourCC("01wb")) {}

// Resets everything a previous recording left, except the chunk ids: clearing an index drops its
// entries but keeps the id. A description that is not present, or audio without a format tag,
// leaves its stream out and is not an error here. An already large enough buffer is kept.
uint32_t CAviHdrlList::Init(IAviOutput* out, const AviVideoDesc* video, const AviAudioDesc* audio) {
    m_out = out;
    m_hasVideo = m_hasAudio = m_hasOdml = false;
    m_video = {};
    m_audio = {};
    m_formatTag = m_blockAlign = m_sampleSize = m_extraLength = 0;
    m_videoFrames = m_videoLargest = m_audioFrames = m_audioLargest = m_odmlTotalFrames = 0;
    m_videoBytes = m_audioBytes = 0;
    m_videoIndex.Clear();
    m_audioIndex.Clear();
    if (video) SetVideoStream(*video);
    if (audio) SetAudioStream(*audio, nullptr, 0);
    if (m_buffer.capacity() < kBufferBytes && m_buffer.Init(kBufferBytes) != SG_OK)
        return SG_NO_MEMORY;
    return SG_OK;
}

int32_t CAviHdrlList::SetVideoStream(const AviVideoDesc& desc) {
    if (!desc.present) return -1;
    m_video = desc;
    m_hasVideo = true;
    return kVideoStreamListBytes;
}

// Both early returns come before any member changes, so a rejected description leaves the earlier
// audio setup intact.
int32_t CAviHdrlList::SetAudioStream(const AviAudioDesc& desc, const uint8_t* extra,
                                     uint32_t extraLength) {
    if (!desc.present) return -1;
    const uint16_t tag = wave_format_tag(desc.encodeType);
    if (!tag) return 0;
    m_audio = desc;
    m_formatTag = tag;
    // Has to be cleared before CompleteAudio, which accepts extra bytes only while none are held.
    m_extraLength = 0;
    m_hasAudio = true;
    CompleteAudio(extra, extraLength, 0, 0);
    // Taken after CompleteAudio so that accepted extra bytes count: 2 of them give 1134 + 2 =
    // 1136.
    return static_cast<int32_t>(AudioStreamListBytes());
}

// Width and height are replaced only as a pair, when both are 0; known values are never
// overwritten, so repeated calls are harmless.
void CAviHdrlList::CompleteVideo(uint32_t width, uint32_t height, uint32_t frameRate) {
    if (!m_video.width && !m_video.height) {
        m_video.width = width;
        m_video.height = height;
    }
    if (!m_video.frameRate) m_video.frameRate = frameRate;
}

// Runs during setup and again when a frame supplies missing details. The block and sample sizes
// are therefore recomputed on each call, since a channel count that arrives late changes them.
void CAviHdrlList::CompleteAudio(const uint8_t* extra, uint32_t extraLength, uint32_t sampleRate,
                                 uint32_t channels) {
    if (!m_audio.sampleRate) m_audio.sampleRate = sampleRate;
    if (!m_audio.channels) m_audio.channels = channels;
    // Extra bytes of an odd count or above kMaxExtra are ignored whole, not cut. An even count
    // keeps the format chunk and the filler at even lengths, as RIFF aligns chunks to 2 bytes.
    if (!m_extraLength && extra && extraLength && extraLength <= kMaxExtra &&
        extraLength % 2 == 0) {
        std::memcpy(m_extra, extra, extraLength);
        m_extraLength = extraLength;
    }
    // Sample sizes: PCM by its bits, G.711 one byte, each for every channel; AAC frames vary.
    const uint32_t channelCount = m_audio.channels ? m_audio.channels : 1;
    if (m_formatTag == kTagAac) {
        // Masked because the format header stores the block size in 16 bits. Two channels give
        // 1536.
        m_blockAlign = (channelCount * 768) & 0xFFFF;
        m_sampleSize = 0;
    } else {
        if (m_formatTag == kTagAlaw || m_formatTag == kTagMulaw) {
            m_audio.bitsPerSample = 8;
        } else {
            const uint32_t bits = m_audio.bitsPerSample;
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32) m_audio.bitsPerSample = 16;
        }
        // For example, 16-bit stereo gives 2 * 2 = 4 bytes, and mono G.711 gives 1.
        m_blockAlign = Clamp32(uint64_t(m_audio.bitsPerSample / 8) * channelCount) & 0xFFFF;
        m_sampleSize = m_blockAlign;
    }
}

// Any stream value other than kVideo goes to the audio index. A refused entry changes neither the
// OpenDML flag nor the frame total.
bool CAviHdrlList::AddSuperIndexEntry(uint32_t stream, uint64_t offset, uint32_t size,
                                      uint32_t duration) {
    CAviSuperIndex& index = stream == kVideo ? m_videoIndex : m_audioIndex;
    if (!index.Add(offset, size, duration)) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAviHdrlList::AddSuperIndexEntry",
                  __LINE__, "Super index of stream %u is full (%u entries); entry left out ",
                  stream, CAviSuperIndex::kRoom);
        return false;
    }
    m_hasOdml = true;
    // For video the duration is a frame count, and the sum over all entries becomes the total in
    // the extended header.
    if (stream == kVideo) m_odmlTotalFrames += duration;
    return true;
}

// These counts replace the provisional values at the next Write; any stream value other than
// kVideo counts as audio.
void CAviHdrlList::UpdateStatistics(uint32_t stream, uint32_t dataSize) {
    if (stream == kVideo) {
        ++m_videoFrames;
        m_videoBytes += dataSize;
        if (dataSize > m_videoLargest) m_videoLargest = dataSize;
    } else {
        ++m_audioFrames;
        m_audioBytes += dataSize;
        if (dataSize > m_audioLargest) m_audioLargest = dataSize;
    }
}

// 4084 is the 4104 bytes of the list less 12 for its own header and 8 for the filler's. With both
// streams, the OpenDML header and 2 extra bytes, 4084 - 64 - 1156 - 1136 - 268 leaves 1460. Even
// with 16 extra bytes 1446 remain, so the unsigned subtraction cannot wrap; a larger part or a new
// one must keep it that way.
uint32_t CAviHdrlList::junkBytes() const {
    return 4084 - kMainHeaderBytes - (m_hasVideo ? kVideoStreamListBytes : 0) -
           (m_hasAudio ? AudioStreamListBytes() : 0) - (m_hasOdml ? kOdmlBytes : 0);
}

uint32_t CAviHdrlList::WriteMainHeader(CByteWriter& w) {
    const uint32_t start = w.position();
    const uint32_t rate = m_video.frameRate ? m_video.frameRate : kDefaultFrameRate;
    w.fourcc("avih");
    w.le32(kMainHeaderBytes - 8);
    // At 25 frames per second this is 40000.
    w.le32(m_hasVideo ? 1000000 / rate : 0);  // dwMicroSecPerFrame
    // dwMaxBytesPerSec: the video's average rate, in 64 bits (the product passes 2^32 early).
    w.le32(m_videoFrames ? Clamp32(m_videoBytes * rate / m_videoFrames) : 0);
    w.le32(0);      // dwPaddingGranularity
    w.le32(0x810);  // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
    w.le32(m_videoFrames);
    w.le32(0);  // dwInitialFrames
    w.le32(uint32_t(m_hasVideo) + uint32_t(m_hasAudio));
    w.le32(m_videoLargest > m_audioLargest ? m_videoLargest : m_audioLargest);
    w.le32(m_video.width);
    w.le32(m_video.height);
    w.zeros(16);  // dwReserved[4]
    BX_AVI_CHECK_SIZE("WriteMainHeader", "WriteMainHeader Error! MainHeader", kMainHeaderBytes,
                      w.position() - start);
    return w.position() - start;
}

// Readers derive time from rate / scale ticks per second, and length counts those ticks, so the
// three values have to be chosen together. Video uses one tick per frame.
uint32_t CAviHdrlList::WriteStreamHeader(CByteWriter& w, bool video) {
    const uint32_t start = w.position();
    uint32_t scale = 1, rate, length, buffer, sampleSize = 0;
    if (video) {
        rate = m_video.frameRate ? m_video.frameRate : kDefaultFrameRate;
        length = m_videoFrames;
        buffer = m_videoFrames ? m_videoLargest : kVideoBufferGuess;
    } else {
        const uint32_t sampleRate = m_audio.sampleRate ? m_audio.sampleRate : kDefaultSampleRate;
        rate = sampleRate;
        sampleSize = m_sampleSize;
        if (m_formatTag == kTagAac) {
            // At 16000 Hz this gives 16000 / 1024 = 15.625 frames per second.
            scale = 1024;  // samples per AAC frame: one frame a tick
        } else if (m_formatTag == kTagPcm && m_blockAlign) {
            // Scale and rate both carry the block size: 16-bit mono at 8000 Hz gives 16000 / 2,
            // still 8000 ticks per second. The test for a nonzero block keeps the scale from
            // becoming 0.
            scale = m_blockAlign;
            rate = Clamp32(uint64_t(m_blockAlign) * sampleRate);
        }
        // Sample-sized streams count blocks, the others chunks.
        length = sampleSize ? Clamp32(m_audioBytes / sampleSize) : m_audioFrames;
        buffer = m_audioFrames ? m_audioLargest : kAudioBufferGuess;
    }
    const char* handler = AviVideoHandler(m_video.encodeType);
    w.fourcc("strh");
    w.le32(kStreamHeaderBytes - 8);
    w.fourcc(video ? FourCC("vids") : FourCC("auds"));
    if (!video)
        w.le32(1);
    else if (handler)
        w.bytes(handler, 4);
    else
        w.le32(0);
    w.le32(0);  // dwFlags
    w.le16(0);  // wPriority
    w.le16(0);  // wLanguage
    w.le32(0);  // dwInitialFrames
    w.le32(scale);
    w.le32(rate);
    w.le32(0);  // dwStart
    w.le32(length);
    w.le32(buffer);
    w.le32(0xFFFFFFFF);  // dwQuality: default
    w.le32(sampleSize);
    // rcFrame: left, top, right, bottom
    w.le16(0);
    w.le16(0);
    w.le16(static_cast<uint16_t>(m_video.width));
    w.le16(static_cast<uint16_t>(m_video.height));
    BX_AVI_CHECK_SIZE("WriteStreamHeader", "WriteStreamHeader Error! StreamHeader",
                      kStreamHeaderBytes, w.position() - start);
    return w.position() - start;
}

uint32_t CAviHdrlList::WriteBitmapInfo(CByteWriter& w) {
    const uint32_t start = w.position();
    const char* compression = AviVideoCompression(m_video.encodeType);
    w.fourcc("strf");
    w.le32(kBitmapInfoBytes - 8);
    w.le32(40);  // biSize
    w.le32(m_video.width);
    w.le32(m_video.height);
    w.le16(1);   // biPlanes
    w.le16(24);  // biBitCount
    if (compression)
        w.bytes(compression, 4);
    else
        w.le32(0);
    // The size of an uncompressed 24-bit picture, whatever the codec: 1920 x 1080 gives 6220800.
    w.le32(Clamp32(uint64_t(m_video.width) * m_video.height * 3));  // biSizeImage
    w.zeros(16);  // pixels per metre, colours used and important
    BX_AVI_CHECK_SIZE("WriteBitmapInfo", "WriteBitmapInfo Error! Bitmap", kBitmapInfoBytes,
                      w.position() - start);
    return w.position() - start;
}

// Falls back to the same default sample rate as the stream header, so the two agree when the
// description has none.
uint32_t CAviHdrlList::WriteWaveformat(CByteWriter& w) {
    const uint32_t start = w.position();
    const uint32_t sampleRate = m_audio.sampleRate ? m_audio.sampleRate : kDefaultSampleRate;
    const uint32_t channels = m_audio.channels ? m_audio.channels : 1;
    // PCM and G.711 move a block per sample; AAC declares its nominal sample rate.
    const uint64_t bytesPerSec = m_formatTag == kTagAac
                                     ? uint64_t(sampleRate) * m_audio.bitsPerSample / 8
                                     : uint64_t(sampleRate) * m_blockAlign;
    w.fourcc("strf");
    w.le32(kWaveformatBytes - 8 + m_extraLength);
    w.le16(static_cast<uint16_t>(m_formatTag));
    w.le16(static_cast<uint16_t>(channels));
    w.le32(sampleRate);
    w.le32(Clamp32(bytesPerSec));
    w.le16(static_cast<uint16_t>(m_blockAlign));
    w.le16(static_cast<uint16_t>(m_audio.bitsPerSample));
    w.le16(static_cast<uint16_t>(m_extraLength));  // cbSize
    w.bytes(m_extra, m_extraLength);
    BX_AVI_CHECK_SIZE("WriteWaveformat", "WriteWaveformat Error! WaveFormat",
                      kWaveformatBytes + m_extraLength, w.position() - start);
    return w.position() - start;
}

// 12 bytes of list header, 64 of stream header, 48 of format and 1032 of index add up to the 1156
// announced up front; a change to any part needs the constant changed too.
uint32_t CAviHdrlList::WriteVideoStreamList(CByteWriter& w) {
    const uint32_t start = w.position();
    w.fourcc("LIST");
    w.le32(kVideoStreamListBytes - 8);
    w.fourcc("strl");
    WriteStreamHeader(w, true);
    WriteBitmapInfo(w);
    m_videoIndex.Write(w);
    BX_AVI_CHECK_SIZE("WriteVideoStreamList", "WriteVideoStreamList Error! VideoStream",
                      kVideoStreamListBytes, w.position() - start);
    return w.position() - start;
}

// Its length varies only with the extra format bytes, and the filler shrinks by the same amount.
uint32_t CAviHdrlList::WriteAudioStreamList(CByteWriter& w) {
    const uint32_t start = w.position();
    w.fourcc("LIST");
    w.le32(AudioStreamListBytes() - 8);
    w.fourcc("strl");
    WriteStreamHeader(w, false);
    WriteWaveformat(w);
    m_audioIndex.Write(w);
    BX_AVI_CHECK_SIZE("WriteAudioStreamList", "WriteAudioStreamList Error! AudioStream",
                      AudioStreamListBytes(), w.position() - start);
    return w.position() - start;
}

uint32_t CAviHdrlList::WriteOdmlHeader(CByteWriter& w) {
    const uint32_t start = w.position();
    w.fourcc("LIST");
    w.le32(kOdmlBytes - 8);
    w.fourcc("odml");
    w.fourcc("dmlh");  // ODMLExtendedAVIHeader
    w.le32(248);
    w.le32(m_odmlTotalFrames);
    // 4 bytes of frame total and 244 reserved bytes make up the 248 announced.
    w.zeros(244);
    return w.position() - start;
}

// The size field leaves out the 8-byte chunk header, so the chunk takes up junk + 8 bytes in the
// list.
uint32_t CAviHdrlList::WriteJunk(CByteWriter& w) {
    const uint32_t start = w.position();
    const uint32_t junk = junkBytes();
    w.fourcc("JUNK");
    w.le32(junk);
    w.zeros(junk);
    BX_AVI_CHECK_SIZE("WriteJunk", "WriteJunk Error! Junk", 8 + junk, w.position() - start);
    return w.position() - start;
}

// Starts from an empty buffer each time, so a later call yields a complete replacement for the
// same position. Stream order matters: video comes first and audio second, matching the numbers in
// their chunk ids.
uint32_t CAviHdrlList::Write() {
    if (m_buffer.capacity() < kBufferBytes) return 0;
    m_buffer.Clear();
    CByteWriter w(&m_buffer);
    w.fourcc("LIST");
    w.le32(kListBytes - 8);
    w.fourcc("hdrl");
    WriteMainHeader(w);
    if (m_hasVideo) WriteVideoStreamList(w);
    if (m_hasAudio) WriteAudioStreamList(w);
    if (m_hasOdml) WriteOdmlHeader(w);
    WriteJunk(w);
    const uint32_t length = w.position();
    BX_AVI_CHECK_SIZE("Write", "WriteHeaderList Error! HeaderList", kListBytes, length);
    // A writer failure ends the call before delivery, so no partial list is put out. Without an
    // output the length is still returned.
    if (!w.ok()) return 0;
    if (m_out) m_out->Put(m_buffer.data(), length, kPosition);
    return length;
}

}  // namespace Bundlex
}  // namespace Orvane
