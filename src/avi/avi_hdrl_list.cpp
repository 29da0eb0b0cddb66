#include "avi/avi_hdrl_list.h"

#include <cstring>

#include "core/byte_writer.h"
#include "core/wave_format.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\avipacket\\AviHdrlList";
constexpr uint32_t kMainHeaderBytes = 64;
constexpr uint32_t kStreamHeaderBytes = 64;
constexpr uint32_t kBitmapInfoBytes = 48;
constexpr uint32_t kWaveformatBytes = 26;  // without extra bytes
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

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

#define BX_AVI_CHECK_SIZE(function, message, announced, written)                              \
    do {                                                                                      \
        if ((announced) != (written))                                                         \
            BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAviHdrlList::" function, \
                      __LINE__, message " Size = %d, Actual Size = %d ", int(announced),      \
                      int(written));                                                          \
    } while (0)

}  // namespace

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

CAviSuperIndex::CAviSuperIndex(const char* chunkId) { SetChunkId(chunkId); }

void CAviSuperIndex::SetChunkId(const char* chunkId) { std::memcpy(m_chunkId, chunkId, 4); }

bool CAviSuperIndex::Add(uint64_t offset, uint32_t size, uint32_t duration) {
    if (full()) return false;
    m_entry[m_entries++] = {offset, size, duration};
    return true;
}

uint32_t CAviSuperIndex::Write(uint8_t* dst) const {
    std::memset(dst, 0, kChunkBytes);
    uint8_t* p = dst;
    p += put_fourcc(p, m_entries ? "indx" : "JUNK");
    p += put_le32(p, kChunkBytes - 8);
    p += put_le16(p, 4);  // wLongsPerEntry
    p += put_be8(p, 0);   // bIndexSubType
    p += put_be8(p, 0);   // bIndexType: AVI_INDEX_OF_INDEXES
    p += put_le32(p, m_entries);
    p += put_fourcc(p, m_chunkId);
    p += 12;  // dwReserved[3]
    for (uint32_t i = 0; i < m_entries; ++i) {
        p += put_le64(p, m_entry[i].offset);
        p += put_le32(p, m_entry[i].size);
        p += put_le32(p, m_entry[i].duration);
    }
    return kChunkBytes;
}

CAviHdrlList::CAviHdrlList() : m_videoIndex("00dc"), m_audioIndex("01wb") {}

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

int32_t CAviHdrlList::SetAudioStream(const AviAudioDesc& desc, const uint8_t* extra,
                                     uint32_t extraLength) {
    if (!desc.present) return -1;
    const uint16_t tag = wave_format_tag(desc.encodeType);
    if (!tag) return 0;
    m_audio = desc;
    m_formatTag = tag;
    m_extraLength = 0;
    m_hasAudio = true;
    CompleteAudio(extra, extraLength, 0, 0);
    return static_cast<int32_t>(AudioStreamListBytes());
}

void CAviHdrlList::CompleteVideo(uint32_t width, uint32_t height, uint32_t frameRate) {
    if (!m_video.width && !m_video.height) {
        m_video.width = width;
        m_video.height = height;
    }
    if (!m_video.frameRate) m_video.frameRate = frameRate;
}

void CAviHdrlList::CompleteAudio(const uint8_t* extra, uint32_t extraLength, uint32_t sampleRate,
                                 uint32_t channels) {
    if (!m_audio.sampleRate) m_audio.sampleRate = sampleRate;
    if (!m_audio.channels) m_audio.channels = channels;
    if (!m_extraLength && extra && extraLength && extraLength <= kMaxExtra &&
        extraLength % 2 == 0) {
        std::memcpy(m_extra, extra, extraLength);
        m_extraLength = extraLength;
    }
    // Sample sizes: PCM by its bits, G.711 one byte, each for every channel; AAC frames vary.
    const uint32_t channelCount = m_audio.channels ? m_audio.channels : 1;
    if (m_formatTag == kTagAac) {
        m_blockAlign = (channelCount * 768) & 0xFFFF;
        m_sampleSize = 0;
    } else {
        if (m_formatTag == kTagAlaw || m_formatTag == kTagMulaw) {
            m_audio.bitsPerSample = 8;
        } else {
            const uint32_t bits = m_audio.bitsPerSample;
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32) m_audio.bitsPerSample = 16;
        }
        m_blockAlign = Clamp32(uint64_t(m_audio.bitsPerSample / 8) * channelCount) & 0xFFFF;
        m_sampleSize = m_blockAlign;
    }
}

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
    if (stream == kVideo) m_odmlTotalFrames += duration;
    return true;
}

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

uint32_t CAviHdrlList::junkBytes() const {
    return 4084 - kMainHeaderBytes - (m_hasVideo ? kVideoStreamListBytes : 0) -
           (m_hasAudio ? AudioStreamListBytes() : 0) - (m_hasOdml ? kOdmlBytes : 0);
}

uint32_t CAviHdrlList::WriteMainHeader(uint8_t* p) {
    uint8_t* const start = p;
    const uint32_t rate = m_video.frameRate ? m_video.frameRate : kDefaultFrameRate;
    p += put_fourcc(p, "avih");
    p += put_le32(p, kMainHeaderBytes - 8);
    p += put_le32(p, m_hasVideo ? 1000000 / rate : 0);  // dwMicroSecPerFrame
    // dwMaxBytesPerSec: the video's average rate, in 64 bits (the product passes 2^32 early).
    p += put_le32(p, m_videoFrames ? Clamp32(m_videoBytes * rate / m_videoFrames) : 0);
    p += put_le32(p, 0);      // dwPaddingGranularity
    p += put_le32(p, 0x810);  // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
    p += put_le32(p, m_videoFrames);
    p += put_le32(p, 0);  // dwInitialFrames
    p += put_le32(p, uint32_t(m_hasVideo) + uint32_t(m_hasAudio));
    p += put_le32(p, m_videoLargest > m_audioLargest ? m_videoLargest : m_audioLargest);
    p += put_le32(p, m_video.width);
    p += put_le32(p, m_video.height);
    std::memset(p, 0, 16);  // dwReserved[4]
    p += 16;
    BX_AVI_CHECK_SIZE("WriteMainHeader", "WriteMainHeader Error! MainHeader", kMainHeaderBytes,
                      p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteStreamHeader(uint8_t* p, bool video) {
    uint8_t* const start = p;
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
            scale = 1024;  // samples per AAC frame: one frame a tick
        } else if (m_formatTag == kTagPcm && m_blockAlign) {
            scale = m_blockAlign;
            rate = Clamp32(uint64_t(m_blockAlign) * sampleRate);
        }
        // Sample-sized streams count blocks, the others chunks.
        length = sampleSize ? Clamp32(m_audioBytes / sampleSize) : m_audioFrames;
        buffer = m_audioFrames ? m_audioLargest : kAudioBufferGuess;
    }
    p += put_fourcc(p, "strh");
    p += put_le32(p, kStreamHeaderBytes - 8);
    p += put_fourcc(p, video ? "vids" : "auds");
    if (video) {
        const char* handler = AviVideoHandler(m_video.encodeType);
        p += handler ? put_fourcc(p, handler) : put_le32(p, 0);
    } else {
        p += put_le32(p, 1);
    }
    p += put_le32(p, 0);  // dwFlags
    p += put_le16(p, 0);  // wPriority
    p += put_le16(p, 0);  // wLanguage
    p += put_le32(p, 0);  // dwInitialFrames
    p += put_le32(p, scale);
    p += put_le32(p, rate);
    p += put_le32(p, 0);  // dwStart
    p += put_le32(p, length);
    p += put_le32(p, buffer);
    p += put_le32(p, 0xFFFFFFFF);  // dwQuality: default
    p += put_le32(p, sampleSize);
    // rcFrame: left, top, right, bottom
    p += put_le16(p, 0);
    p += put_le16(p, 0);
    p += put_le16(p, static_cast<uint16_t>(m_video.width));
    p += put_le16(p, static_cast<uint16_t>(m_video.height));
    BX_AVI_CHECK_SIZE("WriteStreamHeader", "WriteStreamHeader Error! StreamHeader",
                      kStreamHeaderBytes, p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteBitmapInfo(uint8_t* p) {
    uint8_t* const start = p;
    const char* handler = AviVideoCompression(m_video.encodeType);
    p += put_fourcc(p, "strf");
    p += put_le32(p, kBitmapInfoBytes - 8);
    p += put_le32(p, 40);  // biSize
    p += put_le32(p, m_video.width);
    p += put_le32(p, m_video.height);
    p += put_le16(p, 1);   // biPlanes
    p += put_le16(p, 24);  // biBitCount
    p += handler ? put_fourcc(p, handler) : put_le32(p, 0);
    p += put_le32(p, Clamp32(uint64_t(m_video.width) * m_video.height * 3));  // biSizeImage
    std::memset(p, 0, 16);  // pixels per metre, colours used and important
    p += 16;
    BX_AVI_CHECK_SIZE("WriteBitmapInfo", "WriteBitmapInfo Error! Bitmap", kBitmapInfoBytes,
                      p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteWaveformat(uint8_t* p) {
    uint8_t* const start = p;
    const uint32_t sampleRate = m_audio.sampleRate ? m_audio.sampleRate : kDefaultSampleRate;
    const uint32_t channels = m_audio.channels ? m_audio.channels : 1;
    // PCM and G.711 move a block per sample; AAC declares its nominal sample rate.
    const uint64_t bytesPerSec = m_formatTag == kTagAac
                                     ? uint64_t(sampleRate) * m_audio.bitsPerSample / 8
                                     : uint64_t(sampleRate) * m_blockAlign;
    p += put_fourcc(p, "strf");
    p += put_le32(p, kWaveformatBytes - 8 + m_extraLength);
    p += put_le16(p, static_cast<uint16_t>(m_formatTag));
    p += put_le16(p, static_cast<uint16_t>(channels));
    p += put_le32(p, sampleRate);
    p += put_le32(p, Clamp32(bytesPerSec));
    p += put_le16(p, static_cast<uint16_t>(m_blockAlign));
    p += put_le16(p, static_cast<uint16_t>(m_audio.bitsPerSample));
    p += put_le16(p, static_cast<uint16_t>(m_extraLength));  // cbSize
    std::memcpy(p, m_extra, m_extraLength);
    p += m_extraLength;
    BX_AVI_CHECK_SIZE("WriteWaveformat", "WriteWaveformat Error! WaveFormat",
                      kWaveformatBytes + m_extraLength, p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteVideoStreamList(uint8_t* p) {
    uint8_t* const start = p;
    p += put_fourcc(p, "LIST");
    p += put_le32(p, kVideoStreamListBytes - 8);
    p += put_fourcc(p, "strl");
    p += WriteStreamHeader(p, true);
    p += WriteBitmapInfo(p);
    p += m_videoIndex.Write(p);
    BX_AVI_CHECK_SIZE("WriteVideoStreamList", "WriteVideoStreamList Error! VideoStream",
                      kVideoStreamListBytes, p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteAudioStreamList(uint8_t* p) {
    uint8_t* const start = p;
    p += put_fourcc(p, "LIST");
    p += put_le32(p, AudioStreamListBytes() - 8);
    p += put_fourcc(p, "strl");
    p += WriteStreamHeader(p, false);
    p += WriteWaveformat(p);
    p += m_audioIndex.Write(p);
    BX_AVI_CHECK_SIZE("WriteAudioStreamList", "WriteAudioStreamList Error! AudioStream",
                      AudioStreamListBytes(), p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteOdmlHeader(uint8_t* p) {
    uint8_t* const start = p;
    p += put_fourcc(p, "LIST");
    p += put_le32(p, kOdmlBytes - 8);
    p += put_fourcc(p, "odml");
    p += put_fourcc(p, "dmlh");
    p += put_le32(p, 248);
    p += put_le32(p, m_odmlTotalFrames);
    std::memset(p, 0, 244);
    p += 244;
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::WriteJunk(uint8_t* p) {
    uint8_t* const start = p;
    const uint32_t junk = junkBytes();
    p += put_fourcc(p, "JUNK");
    p += put_le32(p, junk);
    std::memset(p, 0, junk);
    p += junk;
    BX_AVI_CHECK_SIZE("WriteJunk", "WriteJunk Error! Junk", 8 + junk, p - start);
    return static_cast<uint32_t>(p - start);
}

uint32_t CAviHdrlList::Write() {
    if (m_buffer.capacity() < kBufferBytes) return 0;
    uint8_t* const start = m_buffer.data();
    uint8_t* p = start;
    p += put_fourcc(p, "LIST");
    p += put_le32(p, kListBytes - 8);
    p += put_fourcc(p, "hdrl");
    p += WriteMainHeader(p);
    if (m_hasVideo) p += WriteVideoStreamList(p);
    if (m_hasAudio) p += WriteAudioStreamList(p);
    if (m_hasOdml) p += WriteOdmlHeader(p);
    p += WriteJunk(p);
    const uint32_t length = static_cast<uint32_t>(p - start);
    BX_AVI_CHECK_SIZE("Write", "WriteHeaderList Error! HeaderList", kListBytes, length);
    if (m_out) m_out->Put(start, length, kPosition);
    return length;
}

}  // namespace Bundlex
}  // namespace Orvane
