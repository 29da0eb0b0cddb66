#include "flv/flv_packet.h"

#include <cstddef>
#include <new>

#include "core/byte_writer.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/audio_tool.h"
#include "es/avc_convert.h"
#include "es/codec_config.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\flvpacket\\FlvPacket";
constexpr const char kInputData[] = "Orvane::Bundlex::CFlvPacket::InputData";
constexpr const char kCreateTailer[] = "Orvane::Bundlex::CFlvPacket::CreateTailer";

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_PCM_ALT, 11000, 8, 1, {}},
                                      {SG_AUDIO_PCM, 11000, 8, 1, {}},
                                      {SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}}};
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

// CodecID of AVC and the SoundFormat values (E.4.2.1, E.4.3.1).
constexpr uint32_t kCodecAvc = 7;
constexpr uint32_t kSoundPcmLittleEndian = 3;
constexpr uint32_t kSoundAlaw = 7;
constexpr uint32_t kSoundMulaw = 8;
constexpr uint32_t kSoundAac = 10;

// Largest parameter set the AVC sequence header takes; a longer one counts as absent.
constexpr uint32_t kParameterSetRoom = 256;

bool IsPcm(uint32_t enc) { return AudioCodecOf(enc) == Codec::kPcm; }

// SoundRate code of the rates a PCM tag can declare; -1 for any other.
int PcmRateCode(uint32_t rate) {
    switch (rate) {
        case 5500:
            return 0;
        case 11000:
            return 1;
        case 22000:
            return 2;
        case 44000:
            return 3;
        default:
            return -1;
    }
}

uint32_t SoundFormat(uint32_t enc) {
    switch (AudioCodecOf(enc)) {
        case Codec::kAac:
            return kSoundAac;
        case Codec::kAlaw:
            return kSoundAlaw;
        case Codec::kMulaw:
            return kSoundMulaw;
        default:
            return kSoundPcmLittleEndian;
    }
}

// The first byte of an audio tag's data: SoundFormat, SoundRate, SoundSize, SoundType.
uint8_t SoundByte(const SGFrameInfo& f) {
    const uint32_t format = SoundFormat(f.encode_type);
    switch (format) {
        case kSoundAac:
            // AAC is always declared 44 kHz stereo; its AudioSpecificConfig tells the truth.
            return f.bits_per_sample == 8 ? 0xAD : 0xAF;
        case kSoundAlaw:
        case kSoundMulaw:
            return static_cast<uint8_t>(format << 4);
        default:
            return static_cast<uint8_t>(format << 4 | PcmRateCode(f.sample_rate) << 2 |
                                        (f.bits_per_sample == 16 ? 0x02 : 0) |
                                        (f.channels == 2 ? 0x01 : 0));
    }
}

void LogRefused(int line, const char* what) {
    BX_LOG_AT(Plinto::kLogError, kSource, kInputData, line, "%s\n", what);
}

// The status of a writer that failed: 4 when the bytes did not fit the staging block, 3 for a
// tag whose data is longer than its 24-bit DataSize can say.
uint32_t WriterStatus(const CByteWriter& w, int line) {
    if (w.status() == SG_NO_MEMORY) return SG_NO_MEMORY;
    LogRefused(line, "Frame is too large for one FLV tag.");
    return SG_FAILED;
}

}  // namespace

CFlvPacket::CFlvPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {
    m_block = static_cast<uint8_t*>(AllocWork(kStagingSize));
    if (m_block) m_blockSize = kStagingSize;
}

CFlvPacket::~CFlvPacket() { FreeWork(m_block); }

void CFlvPacket::ResetStream() {
    m_position = 0;
    m_audioOnly = m_streamOpen = m_videoStarted = m_audioPresent = m_aacConfigSent = false;
    m_finished = m_failed = false;
    m_frameRate = kDefaultFrameRate;
    m_videoFrames = m_audioTimestamp = m_pcmBytes = m_audioFrames = 0;
    m_lastAudioDuration = 0;
    m_durationCarry = 0;
    m_audioChannel = 0;
    m_order.Reset();
    m_orderIssuesLogged = 0;
    m_audioDelay = 0;
    m_meta = FlvMetaData{};
}

// Every Open starts a new file, so one packager can write several in turn.
uint32_t CFlvPacket::Open() {
    ResetStream();
    return SG_OK;
}

uint32_t CFlvPacket::Close() { return SG_OK; }

uint32_t CFlvPacket::CreateHeader(const SGHeaderParam* param, void*) {
    // The header itself goes out with the frame that opens the stream. The record only tells
    // whether that will be a video key frame or, for a recording of audio alone, the first
    // audio frame. Fields past the record's own size are absent.
    if (m_streamOpen || !param ||
        param->struct_size < offsetof(SGHeaderParam, audio) + sizeof(uint32_t))
        return SG_OK;
    m_audioOnly = param->audio.present != 0 && param->video.present == 0;
    return SG_OK;
}

uint32_t CFlvPacket::Reserve(uint64_t bytes) {
    if (bytes <= m_blockSize) return SG_OK;
    if (bytes > UINT32_MAX) return SG_NO_MEMORY;
    const uint32_t size = bytes < kStagingSize ? kStagingSize : static_cast<uint32_t>(bytes);
    uint8_t* block = static_cast<uint8_t*>(AllocWork(size));
    if (!block) return SG_NO_MEMORY;
    FreeWork(m_block);
    m_block = block;
    m_blockSize = size;
    return SG_OK;
}

uint8_t CFlvPacket::HeaderFlags(bool audioPresent, bool videoStarted) const {
    if (m_audioOnly) return kFlvFlagAudio;
    // The live form cannot rewrite its header, so it announces both from the start.
    if (!FileForm()) return kFlvFlagAudio | kFlvFlagVideo;
    return static_cast<uint8_t>((audioPresent ? kFlvFlagAudio : 0) |
                                (videoStarted ? kFlvFlagVideo : 0));
}

uint32_t CFlvPacket::Deliver(uint32_t size, bool rewrite, const char* function, int line) {
    const uint64_t position = rewrite ? 0 : m_position;
    const uint32_t taken = DeliverOutput(m_block, size, position);
    if (!rewrite) m_position += taken;
    m_meta.filesize = static_cast<double>(m_position);
    if (taken == size) return SG_OK;
    BX_LOG_AT(Plinto::kLogError, kSource, function, line,
              "Output took %u of %u bytes at position %llu; the %s is incomplete.\n", taken, size,
              static_cast<unsigned long long>(position), FileForm() ? "FLV file" : "FLV stream");
    if (FileForm()) m_failed = true;
    return SG_FAILED;
}

bool CFlvPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    const uint32_t enc = frame->encode_type;
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            return enc == SG_VIDEO_H264_ALT || enc == SG_VIDEO_H264;
        case SG_FRAME_AUDIO:
            if (enc == SG_AUDIO_AAC || enc == SG_AUDIO_ALAW || enc == SG_AUDIO_MULAW_ALT)
                return true;
            // A PCM tag can only declare these rates, sizes and channel counts.
            return IsPcm(enc) && PcmRateCode(frame->sample_rate) >= 0 &&
                   (frame->bits_per_sample == 8 || frame->bits_per_sample == 16) &&
                   (frame->channels == 1 || frame->channels == 2);
        default:
            return false;
    }
}

uint32_t CFlvPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    // A file that lost bytes, or was finished, takes nothing more.
    if (FileForm() && (m_failed || m_finished)) return SG_FAILED;
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            return InputVideo(*frame);
        case SG_FRAME_AUDIO:
            return InputAudio(*frame);
        default:
            return SG_FAILED;
    }
}

int64_t CFlvPacket::CompositionOffset(const SGFrameInfo& f, uint32_t rate) {
    if (!m_videoStarted) m_order.Reset();
    const PictureOrder order = m_order.Feed(f.frame_pointer, f.frame_size);
    // A notice, once per cause and stream: the frame goes out all the same, at worst shown in
    // decoding order.
    for (uint32_t bit = 1; bit < 1u << kOrderIssueCount; bit <<= 1) {
        if (!(order.issues & bit) || (m_orderIssuesLogged & bit)) continue;
        m_orderIssuesLogged |= bit;
        BX_LOG_AT(Plinto::kLogNotice, kSource, kInputData, __LINE__, "Video frame %llu: %s.\n",
                  static_cast<unsigned long long>(m_videoFrames), PictureOrderIssueText(bit));
    }
    // Decoding times step by one frame from 0; a picture is shown `offset` frames after its own,
    // on the same millisecond grid.
    const int64_t n = static_cast<int64_t>(m_videoFrames);
    return (n + order.offset) * 1000 / rate - n * 1000 / rate;
}

uint32_t CFlvPacket::InputVideo(const SGFrameInfo& f) {
    // A recording declared without video has announced so in its header.
    if (m_audioOnly) return SG_NOT_SUPPORTED;
    const bool key = IsKeyPicture(f.frame_sub_type);
    const bool opening = !m_videoStarted;
    // Nothing before the first key frame.
    if (opening && !key) return SG_NOT_SUPPORTED;

    const uint32_t rate = opening ? (f.frame_rate ? f.frame_rate : kDefaultFrameRate) : m_frameRate;
    // The tag carries the decoding time, the composition time the step to the presentation time.
    const uint64_t dts = m_videoFrames * 1000 / rate;
    if (dts > UINT32_MAX) {
        LogRefused(__LINE__, "Video time does not fit the 32-bit FLV timestamp.");
        return SG_FAILED;
    }

    // The sequence header's record, from the key frame that opens the stream. Without an SPS it
    // announces version 0 and no profile.
    AvcConfig config;
    config.configurationVersion = 0;
    // Each three-byte start code becomes a four-byte length, so the converted frame is at most
    // 4/3 of the input: room for that means no NAL unit is ever cut off.
    uint64_t need = kFlvTagOverhead + kFlvAvcPrefixSize + f.frame_size + f.frame_size / 3 + 8;
    if (opening) {
        BuildAvcConfig(f.frame_pointer, f.frame_size, &config, kParameterSetRoom);
        need += kFlvHeaderSize + kFlvMetaDataTagSize + kFlvTagOverhead + kFlvAvcPrefixSize +
                AvcConfigRecordSize(config, AvcRecordForm::kOneSlot);
    }
    if (Reserve(need) != SG_OK) return SG_NO_MEMORY;

    CByteWriter w(m_block, m_blockSize);
    FlvMetaData meta = m_meta;
    if (opening) {
        meta.videocodecid = kCodecAvc;
        meta.framerate = rate;
        meta.width = f.width;
        meta.height = f.height;
        WriteFlvHeader(w, HeaderFlags(m_audioPresent, true));
        WriteFlvMetaDataTag(w, meta);
        const CByteWriter::Length sequence = BeginFlvTag(w, kFlvTagVideo, 0);
        WriteFlvAvcPrefix(w, true, kAvcSequenceHeader, 0);
        WriteAvcConfigRecord(config, w, AvcRecordForm::kOneSlot);
        EndFlvTag(w, sequence);
    }
    const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagVideo, static_cast<uint32_t>(dts));
    WriteFlvAvcPrefix(w, key, kAvcNalu, 0);
    // CompositionTime, filled in once the frame is known to go out.
    const uint32_t compositionAt = w.position() - 3;
    if (!w.ok()) return WriterStatus(w, __LINE__);
    // The frame is converted straight into the tag.
    uint8_t* nal = m_block + w.position();
    const int32_t n = CAvcConvert().ConvertToLengthPrefixed(
        f.frame_pointer, f.frame_size, nal, m_blockSize - w.position() - kFlvTagTrailerSize);
    if (n <= 0) {
        LogRefused(__LINE__, "Video frame holds no NAL unit.");
        return SG_FAILED;
    }
    w.Claim(static_cast<uint32_t>(n));
    EndFlvTag(w, tag);
    if (!w.ok()) return WriterStatus(w, __LINE__);
    // The picture's place in presentation order, once nothing can refuse the frame any more:
    // the order of the pictures after it depends on it.
    const int64_t offset = CompositionOffset(f, rate);
    const int64_t pts = int64_t(dts) + offset;
    if (pts < 0 || pts > int64_t(UINT32_MAX) || offset < kFlvMinCompositionTime ||
        offset > kFlvMaxCompositionTime) {
        LogRefused(__LINE__, "Video time does not fit the 32-bit FLV timestamp.");
        return SG_FAILED;
    }
    w.Patch(compositionAt, 3, ByteOrder::kBig, static_cast<uint64_t>(offset) & 0xFFFFFF);

    if (opening) {
        m_streamOpen = m_videoStarted = true;
        m_frameRate = rate;
        // The first picture is shown `delay` frames after its decoding time; audio, which begins
        // with it, begins as late.
        m_audioDelay = static_cast<uint32_t>(uint64_t(m_order.Delay()) * 1000 / rate);
        m_audioTimestamp = m_audioDelay;
    }
    ++m_videoFrames;
    meta.duration = double(m_videoFrames) / m_frameRate;
    m_meta = meta;
    return Deliver(w.position(), false, kInputData, __LINE__);
}

uint32_t CFlvPacket::InputAudio(const SGFrameInfo& f) {
    const bool opening = !m_streamOpen;
    // Audio only after the first key frame, unless the recording has no video.
    if (opening && !m_audioOnly) return SG_NOT_SUPPORTED;
    // The first audio frame fixes the channel.
    if (m_audioFrames && f.ma_cur_channel != m_audioChannel) return SG_NOT_SUPPORTED;

    const uint32_t enc = f.encode_type;
    const bool aac = AudioCodecOf(enc) == Codec::kAac;
    const uint8_t* payload = f.frame_pointer;
    uint32_t payloadSize = f.frame_size;
    uint8_t config[2] = {};
    bool sendConfig = false;
    uint64_t timestamp;
    uint32_t rate = f.sample_rate;
    uint32_t lastDuration = m_lastAudioDuration;
    double carry = m_durationCarry;
    if (IsPcm(enc)) {
        const uint64_t bytesPerSecond =
            uint64_t(f.bits_per_sample / 8) * f.sample_rate * f.channels;
        timestamp = m_audioDelay + m_pcmBytes * 1000 / bytesPerSecond;
    } else {
        SGFrameInfo timed = f;
        if (aac) {
            // An ADTS frame: 7 header bytes, or 9 with CRC, then the raw data block.
            AdtsHeader adts;
            if (!ReadAdtsHeader(f.frame_pointer, f.frame_size, &adts)) {
                LogRefused(__LINE__, "AAC frame does not begin with an ADTS header.");
                return SG_FAILED;
            }
            if (f.frame_size <= adts.headerLength) {
                LogRefused(__LINE__, "AAC frame holds no data behind its ADTS header.");
                return SG_FAILED;
            }
            if (!m_aacConfigSent) {
                if (!AacConfigFromAdts(f.frame_pointer, f.frame_size, config)) {
                    LogRefused(__LINE__, "ADTS header has a reserved sampling frequency index.");
                    return SG_FAILED;
                }
                sendConfig = true;
            }
            payload += adts.headerLength;
            payloadSize -= adts.headerLength;
            // A frame that leaves out its rate is timed by what its header says.
            if (!timed.sample_rate) timed.sample_rate = adts.sampleRate;
        }
        rate = timed.sample_rate;
        timestamp = m_audioTimestamp + m_lastAudioDuration;
        const double d = audio_frame_duration_ms(&timed) + carry;
        lastDuration = static_cast<uint32_t>(d);
        carry = d - lastDuration;
    }
    if (timestamp > UINT32_MAX) {
        LogRefused(__LINE__, "Audio time does not fit the 32-bit FLV timestamp.");
        return SG_FAILED;
    }
    uint64_t need = kFlvTagOverhead + 2 + uint64_t(payloadSize);
    if (sendConfig) need += kFlvTagOverhead + 4;
    if (opening) need += kFlvHeaderSize + kFlvMetaDataTagSize;
    if (Reserve(need) != SG_OK) return SG_NO_MEMORY;

    FlvMetaData meta = m_meta;
    meta.audiocodecid = SoundFormat(enc);
    meta.audiosamplerate = rate;
    meta.audiosamplesize = f.bits_per_sample;
    if ((IsPcm(enc) || aac) && (f.channels == 1 || f.channels == 2)) meta.stereo = f.channels == 2;
    const uint8_t sound = SoundByte(f);

    CByteWriter w(m_block, m_blockSize);
    if (opening) {
        WriteFlvHeader(w, HeaderFlags(true, m_videoStarted));
        WriteFlvMetaDataTag(w, meta);
    }
    if (sendConfig) {
        const CByteWriter::Length sequence =
            BeginFlvTag(w, kFlvTagAudio, static_cast<uint32_t>(m_audioTimestamp));
        w.u8(sound);
        w.u8(kAacSequenceHeader);
        w.bytes(config, sizeof config);
        EndFlvTag(w, sequence);
    }
    const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagAudio, static_cast<uint32_t>(timestamp));
    w.u8(sound);
    if (aac) w.u8(kAacRaw);
    w.bytes(payload, payloadSize);
    EndFlvTag(w, tag);
    if (!w.ok()) return WriterStatus(w, __LINE__);

    m_streamOpen = m_audioPresent = true;
    if (aac) m_aacConfigSent = true;
    if (!m_audioFrames) m_audioChannel = f.ma_cur_channel;
    ++m_audioFrames;
    if (IsPcm(enc)) {
        m_pcmBytes += f.frame_size;
    } else {
        m_audioTimestamp = timestamp;
        m_lastAudioDuration = lastDuration;
        m_durationCarry = carry;
    }
    if (m_audioOnly) {
        // Without video the recording lasts as long as its audio.
        const double end = IsPcm(enc)
                               ? double(m_pcmBytes) * 1000 /
                                     (double(f.bits_per_sample / 8) * f.sample_rate * f.channels)
                               : double(m_audioTimestamp) + m_lastAudioDuration + m_durationCarry;
        meta.duration = end / 1000;
    }
    m_meta = meta;
    return Deliver(w.position(), false, kInputData, __LINE__);
}

uint32_t CFlvPacket::CreateTailer(void*, void*) {
    if (!FileForm()) return SG_OK;
    if (m_failed) return SG_FAILED;
    // Nothing was opened, so there is nothing to complete; and a file is completed once.
    if (!m_streamOpen || m_finished) return SG_OK;
    if (Reserve(kFlvHeaderSize + kFlvMetaDataTagSize) != SG_OK) return SG_NO_MEMORY;
    if (m_videoStarted) {
        uint64_t ts = m_videoFrames * 1000 / m_frameRate;
        if (ts > UINT32_MAX) ts = UINT32_MAX;
        CByteWriter w(m_block, m_blockSize);
        const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagVideo, static_cast<uint32_t>(ts));
        WriteFlvAvcPrefix(w, true, kAvcEndOfSequence, 0);
        EndFlvTag(w, tag);
        const uint32_t status =
            w.ok() ? Deliver(w.position(), false, kCreateTailer, __LINE__) : w.status();
        if (status != SG_OK) return status;
    }
    // Header and metadata again, with what is known now, over the first ones.
    CByteWriter w(m_block, m_blockSize);
    WriteFlvHeader(w, HeaderFlags(m_audioPresent, m_videoStarted));
    WriteFlvMetaDataTag(w, m_meta);
    if (!w.ok()) return w.status();
    m_finished = true;
    return Deliver(w.position(), true, kCreateTailer, __LINE__);
}

uint32_t CFlvPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)}, capacityType,
                          table, count,
                          {kSource, "Orvane::Bundlex::CFlvPacket::GetPacketCapacityC", __LINE__});
}

uint32_t CFlvPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), kVideoCPP.size(), kAudioCPP.data(), kAudioCPP.size()},
                          capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CFlvPacket::GetPacketCapacityCPP", __LINE__});
}

CPackage* CreateFlvPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CFlvPacket(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
