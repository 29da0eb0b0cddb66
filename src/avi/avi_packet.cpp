#include "avi/avi_packet.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/codec_config.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\avipacket\\AviPacket";

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_JPEG, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}},
                                      {SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_PCM, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

constexpr uint16_t kTagAac = 0x00FF;

bool IsVideoCodec(uint32_t enc) { return AviVideoHandler(enc) != nullptr; }

bool IsAudioCodec(uint32_t enc) {
    return enc == SG_AUDIO_PCM || enc == SG_AUDIO_ALAW || enc == SG_AUDIO_MULAW ||
           enc == SG_AUDIO_MULAW_ALT || enc == SG_AUDIO_AAC;
}

// What an ADTS frame gives the stream: where its raw data starts, its rate and channels,
// and the AudioSpecificConfig of the stream.
struct AdtsInfo {
    uint32_t headerLength;
    uint32_t sampleRate;
    uint32_t channels;
    uint8_t config[2];
};

// False for anything but an ADTS frame (ISO/IEC 13818-7 6.2), MPEG-2 or MPEG-4, with or
// without CRC, with at least one byte of raw data and a sampling frequency of the table.
bool ReadAdts(const uint8_t* d, uint32_t size, AdtsInfo* info) {
    AdtsHeader h;
    if (!ReadAdtsHeader(d, size, &h) || h.layer != 0 || size <= h.headerLength) return false;
    if (AacConfigFromAdts(d, size, info->config) != 2 || !h.sampleRate) return false;
    info->headerLength = h.headerLength;
    info->sampleRate = h.sampleRate;
    info->channels = h.channelConfig;
    return true;
}

bool HeaderCovers(const SGHeaderParam* param, size_t end) {
    return param && param->struct_size >= end;
}

}  // namespace

CAviPacket::CAviPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {}

uint32_t CAviPacket::Open() { return SG_OK; }
uint32_t CAviPacket::Close() { return SG_OK; }

bool CAviPacket::Put(uint8_t* data, uint32_t size, uint64_t position) {
    if (m_state == State::kBroken) return false;
    const uint32_t taken = DeliverOutput(data, size, position);
    if (taken == size) return true;
    // Whatever comes next would land beside a hole: the file cannot be completed.
    BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAviPacket::Put", __LINE__,
              "Output took %u of %u bytes at position %llu; the file cannot be completed.\n", taken,
              size, static_cast<unsigned long long>(position));
    m_state = State::kBroken;
    return false;
}

uint32_t CAviPacket::CreateHeader(const SGHeaderParam* param, void*) {
    // Every header starts a new file.
    m_state = State::kIdle;
    m_videoStarted = false;
    m_fullLogged = false;
    m_avixOpen = false;
    m_avixParts = 0;
    m_fileSize = 0;

    AviVideoDesc video{};
    AviAudioDesc audio{};
    if (HeaderCovers(param, offsetof(SGHeaderParam, video) + 20)) {
        const SGStreamDesc& d = param->video;
        if (d.present && IsVideoCodec(d.encode_type))
            video = {1, d.encode_type, d.params.video.width, d.params.video.height,
                     d.params.video.frame_rate};
    }
    if (HeaderCovers(param, offsetof(SGHeaderParam, audio) + 20)) {
        const SGStreamDesc& d = param->audio;
        if (d.present && IsAudioCodec(d.encode_type))
            audio = {1, d.encode_type, d.params.audio.channels, d.params.audio.bits_per_sample,
                     d.params.audio.sample_rate};
    }
    // A header that announces audio alone means no video will come to wait for; the audio
    // stream is then the file's stream 0.
    m_audioOnly = param && !video.present && audio.present;
    const uint32_t ix = m_audioOnly ? FourCC("ix00") : FourCC("ix01");
    const uint32_t id = AudioChunkId();
    m_riff.SetAudioIds(ix, id);
    m_avix.SetAudioIds(ix, id);

    if (m_hdrl.Init(this, &video, &audio) != SG_OK || m_avix.PrepareIndexes() != SG_OK)
        return SG_NO_MEMORY;
    m_hdrl.SetAudioChunkId(id);
    const uint32_t status = m_riff.Begin(this, &m_staging, &m_hdrl);
    if (status == SG_NO_MEMORY) return status;
    if (status != SG_OK) {
        m_state = State::kBroken;
        return SG_FAILED;
    }
    m_state = State::kWriting;
    return SG_OK;
}

bool CAviPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    if (frame->frame_type == SG_FRAME_VIDEO) return IsVideoCodec(frame->encode_type);
    if (frame->frame_type == SG_FRAME_AUDIO) return IsAudioCodec(frame->encode_type);
    return false;
}

uint32_t CAviPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    if (m_state == State::kFull) {
        if (!m_fullLogged)
            BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAviPacket::InputData",
                      __LINE__,
                      "The super indexes hold %u RIFF parts, which this file has used up; "
                      "frames are refused.\n",
                      CAviSuperIndex::kRoom);
        m_fullLogged = true;
        return SG_FAILED;
    }
    // Before the header, after the tail, or once the output failed.
    if (m_state != State::kWriting) return SG_FAILED;
    return frame->frame_type == SG_FRAME_VIDEO ? InputVideo(*frame) : InputAudio(*frame);
}

uint32_t CAviPacket::InputVideo(const SGFrameInfo& f) {
    const uint32_t enc = f.encode_type;
    if (m_audioOnly) return SG_FAILED;  // the header said there is no video
    if (f.frame_size > kMaxFrameBytes) return SG_NO_MEMORY;
    // Every JPEG picture stands alone; other streams start at a key picture.
    const bool startsStream = IsKeyPicture(f.frame_sub_type) || enc == SG_VIDEO_JPEG;
    if (!m_hdrl.hasVideo()) {
        if (!startsStream) return SG_FAILED;
        m_hdrl.SetVideoStream({1, enc, f.width, f.height, f.frame_rate});
    } else if (std::strcmp(AviVideoHandler(m_hdrl.videoEncodeType()), AviVideoHandler(enc)) != 0) {
        return SG_FAILED;  // another codec than the stream's
    }
    if (!m_videoStarted) {
        if (!startsStream) return SG_FAILED;
        m_hdrl.CompleteVideo(f.width, f.height, f.frame_rate);
    }
    const uint32_t status = Store({CAviHdrlList::kVideo, FourCC("00dc"), f.frame_pointer,
                                   f.frame_size, IsKeyPicture(f.frame_sub_type), 1});
    if (status == SG_OK) m_videoStarted = true;
    return status;
}

uint32_t CAviPacket::InputAudio(const SGFrameInfo& f) {
    if (!m_audioOnly && !m_videoStarted) return SG_FAILED;
    const uint16_t tag = wave_format_tag(f.encode_type);
    const uint8_t* data = f.frame_pointer;
    uint32_t size = f.frame_size;
    AdtsInfo adts{};
    const bool aac = tag == kTagAac;
    if (aac) {
        // The stream carries raw AAC frames: the ADTS header goes, and tells the config.
        if (!ReadAdts(data, size, &adts)) return SG_FAILED;
        data += adts.headerLength;
        size -= adts.headerLength;
    }
    if (size > kMaxFrameBytes) return SG_NO_MEMORY;
    if (!m_hdrl.hasAudio()) {
        if (m_hdrl.SetAudioStream({1, f.encode_type, f.channels, f.bits_per_sample, f.sample_rate},
                                  nullptr, 0) <= 0)
            return SG_FAILED;
    } else if (m_hdrl.audioFormatTag() != tag) {
        return SG_FAILED;  // another codec than the stream's
    }
    if (aac)
        m_hdrl.CompleteAudio(adts.config, sizeof adts.config, adts.sampleRate, adts.channels);
    else
        m_hdrl.CompleteAudio(nullptr, 0, f.sample_rate, f.channels);
    // PCM and G.711 chunks last as many ticks as they hold blocks, AAC chunks one frame.
    const uint32_t block = m_hdrl.audioSampleSize();
    return Store(
        {CAviHdrlList::kAudio, AudioChunkId(), data, size, true, block ? size / block : 1});
}

uint32_t CAviPacket::Store(const AviChunk& chunk) {
    CAviMoviPart& part = m_avixOpen ? static_cast<CAviMoviPart&>(m_avix) : m_riff;
    const uint32_t status = part.WriteChunk(chunk);
    if (status != SG_OK) return status;
    m_hdrl.UpdateStatistics(chunk.stream, chunk.size);
    if (part.length() > m_partLimit && !FinishPart(false)) return SG_FAILED;
    if (m_state == State::kBroken) return SG_FAILED;
    return SG_OK;
}

bool CAviPacket::FinishPart(bool atTail) {
    CAviMoviPart* part;
    bool whole;
    // The first part needs standard indexes only when the file goes on past it.
    bool indexed = true;
    if (m_avixOpen) {
        part = &m_avix;
        whole = m_avix.Finish();
        m_avixOpen = false;
    } else {
        part = &m_riff;
        indexed = !atTail;
        whole = m_riff.Finish(indexed);
    }
    m_fileSize += part->length();
    if (indexed) {
        for (uint32_t stream : {uint32_t(CAviHdrlList::kVideo), uint32_t(CAviHdrlList::kAudio)}) {
            const CAviStdIndex& index = part->index(stream);
            if (index.entries())
                m_hdrl.AddSuperIndexEntry(stream, part->indexPosition(stream), index.chunkLength(),
                                          index.duration());
        }
    }
    if (atTail || !whole) return whole;
    if (m_hdrl.superIndex(CAviHdrlList::kVideo).full() ||
        m_hdrl.superIndex(CAviHdrlList::kAudio).full()) {
        // A further part could not be indexed: the file ends with this one.
        m_state = State::kFull;
        return true;
    }
    ++m_avixParts;
    m_avixOpen = true;
    return m_avix.Begin(this, &m_staging, m_fileSize) == SG_OK;
}

uint32_t CAviPacket::CreateTailer(void*, void*) {
    if (m_state != State::kWriting && m_state != State::kFull) return SG_FAILED;
    if (m_avixOpen || !m_riff.finished()) FinishPart(true);
    m_hdrl.Write();
    if (m_state == State::kBroken) return SG_FAILED;
    m_state = State::kDone;
    return SG_OK;
}

uint32_t CAviPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)}, capacityType,
                          table, count,
                          {kSource, "Orvane::Bundlex::CAviPacket::GetPacketCapacityC", __LINE__});
}

uint32_t CAviPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), kVideoCPP.size(), kAudioCPP.data(), kAudioCPP.size()},
                          capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CAviPacket::GetPacketCapacityCPP", __LINE__});
}

CPackage* CreateAviPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CAviPacket(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
