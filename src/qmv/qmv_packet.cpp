#include "qmv/qmv_packet.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "core/byte_writer.h"
#include "core/clock.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "crypto/aes.h"
#include "qmv/qmv_checksum.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\qmvpacket\\QmvPacket";

constexpr SGCapacityItem kVideoC[] = {{4, 0, 0, 0, {}},   {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}},
                                      {3, 0, 0, 0, {}},   {9, 0, 0, 0, {}}, {35, 0, 0, 0, {}},
                                      {129, 0, 0, 0, {}}, {11, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {
    {14, 0, 0, 0, {}}, {22, 0, 0, 0, {}}, {26, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {16, 0, 0, 0, {}},
    {11, 0, 0, 0, {}}, {34, 0, 0, 0, {}}, {25, 0, 0, 0, {}}, {30, 0, 0, 0, {}}, {29, 0, 0, 0, {}},
    {28, 0, 0, 0, {}}, {27, 0, 0, 0, {}}, {8, 0, 0, 0, {}},  {32, 0, 0, 0, {}}, {33, 0, 0, 0, {}}};
// The component layer's codes for the same codecs, entry for entry.
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

constexpr uint8_t kAudioCode = 0xF0;
constexpr uint8_t kDataCode = 0xF1;
// A checksum method that gives 0, for frames without record 0x88: the data is only copied.
constexpr uint8_t kNoChecksum = 0xFF;

uint8_t VideoFrameCode(const SGFrameInfo& f) {
    if (f.encode_type == SG_VIDEO_JPEG) return 0xFB;
    switch (f.frame_sub_type) {
        case SG_PICTURE_I:
        case SG_PICTURE_I_VARIANT_1:
        case SG_PICTURE_I_VARIANT_2:
            return 0xFD;
        case SG_PICTURE_P:
        case SG_PICTURE_P_VARIANT:
            return 0xFC;
        case SG_PICTURE_B:
            return 0xFE;
        default:
            return 0;
    }
}

uint8_t VideoSubCode(uint32_t subType) {
    if (subType == SG_PICTURE_I_VARIANT_1 || subType == SG_PICTURE_P_VARIANT) return 1;
    if (subType == SG_PICTURE_I_VARIANT_2) return 2;
    return 0;
}

// The packed date and time as [year - 2000, month, day, hour, minute, second].
void UnpackTime(uint32_t packed, uint8_t out[6]) {
    out[0] = static_cast<uint8_t>(packed >> 26);
    out[1] = static_cast<uint8_t>((packed >> 22) & 0x0F);
    out[2] = static_cast<uint8_t>((packed >> 17) & 0x1F);
    out[3] = static_cast<uint8_t>((packed >> 12) & 0x1F);
    out[4] = static_cast<uint8_t>((packed >> 6) & 0x3F);
    out[5] = static_cast<uint8_t>(packed & 0x3F);
}

// The part of the extended record that video and audio frames share.
SGPacketFrameInfo DescribeMedia(const SGFrameInfo& f) {
    SGPacketFrameInfo info{};
    info.valid = 1;
    info.frame_type = f.frame_type;
    info.frame_sub_type = f.frame_sub_type;
    info.pts = f.timestamp;
    info.dts = f.timestamp;
    info.flag = 1;
    info.encode_type = f.encode_type;
    return info;
}

}  // namespace

CQmvPacket::CQmvPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block), m_clock(now_seconds()) {}

CQmvPacket::~CQmvPacket() { delete m_encryptor; }

uint32_t CQmvPacket::Open() { return SG_OK; }
uint32_t CQmvPacket::Close() { return SG_OK; }
uint32_t CQmvPacket::CreateTailer(void*, void*) { return SG_OK; }

uint32_t CQmvPacket::CreateHeader(const SGHeaderParam* param, void*) {
    if (!param) return SG_NULL_POINTER;
    // Fields beyond the record's own size are absent (an older, shorter record): defaults.
    SGHeaderParam h;
    if (!ReadHeaderParam(param, &h)) return SG_FAILED;
    if (h.use_system_time) m_useSystemTime = true;
    if (h.custom_ext_enable) {
        m_customOn = true;
        m_customLength = h.custom_ext_length;
    }
    if (h.checksum_type) m_checksumMethod = static_cast<uint8_t>(h.checksum_type - 1);
    if (h.no_checksum == 1) m_checksumOff = true;
    return SG_OK;
}

uint32_t CQmvPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    m_mode = 0;
    m_packet = nullptr;
    m_staging.Clear();
    return Package(frame);
}

uint32_t CQmvPacket::InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) {
    if (!frame) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    m_mode = 1;
    m_packet = &packet;
    std::memset(m_header, 0, sizeof m_header);
    const uint32_t status = Package(frame);
    packet.resize(status == SG_OK ? get_le32(m_header + 12) : 0);
    m_packet = nullptr;
    m_mode = 0;
    return status;
}

uint32_t CQmvPacket::Package(const SGFrameInfo* frame) {
    // The header and the tail state the frame's total length in 32 bits; a frame that could
    // not be counted there is refused before any of its bytes is read.
    if (frame->frame_size > UINT32_MAX - kHeaderSize - kTailSize - CQmvExtension::kMaxLength)
        return SG_FAILED;
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            return PackageVideo(*frame);
        case SG_FRAME_AUDIO:
            return PackageAudio(*frame);
        case SG_FRAME_DATA:
            return PackageData(*frame);
        default:
            return SG_FAILED;
    }
}

uint32_t CQmvPacket::PackageVideo(const SGFrameInfo& f) {
    if (!f.frame_pointer || f.frame_size == 0) return SG_FAILED;
    if (StartsStream(f.frame_sub_type)) {
        m_video.valid = true;
        m_video.encodeType = f.encode_type;
        m_video.deinterlace = f.deinterlace;
        m_video.width = f.width;
        m_video.height = f.height;
        m_video.frameRate = f.frame_rate;
    }
    // Nothing can be decoded before the first key frame.
    if (!m_video.valid) return SG_FAILED;

    Span span = PlanEncryption(f);
    BuildExtension(f, span);

    FrameHead head;
    head.code = VideoFrameCode(f);
    head.sub = VideoSubCode(f.frame_sub_type);
    head.sequence = f.sequence ? f.sequence : m_videoCounter;
    // Without a time stamp the frame's time follows from its number and the frame rate
    // (64 bits: the product outgrows 32 bits after some 4.3 million frames).
    const bool derived = f.timestamp == 0 && m_video.frameRate != 0;
    if (derived)
        head.timestamp =
            static_cast<uint16_t>(uint64_t(head.sequence - 1) * 1000 / m_video.frameRate);
    else
        head.timestamp = static_cast<uint16_t>(f.timestamp);
    head.packedTime = VideoTime(f);

    SGPacketFrameInfo info = DescribeMedia(f);
    info.params.video.width = f.width;
    info.params.video.height = f.height;
    info.params.video.frame_rate = f.frame_rate;
    UnpackTime(head.packedTime, info.params.video.datetime);

    const uint32_t status = Emit(f, head, span, info);
    if (status != SG_OK) return status;
    m_videoCounter = head.sequence + 1;
    if (derived) m_lastVideoTimestamp = head.timestamp;
    m_videoSeen = true;
    return SG_OK;
}

uint32_t CQmvPacket::PackageAudio(const SGFrameInfo& f) {
    if (!f.frame_pointer || f.frame_size == 0) return SG_FAILED;
    m_audio.valid = true;
    m_audio.encodeType = f.encode_type;
    m_audio.channels = f.channels;
    m_audio.sampleRate = f.sample_rate;
    m_audio.bitsPerSample = f.bits_per_sample;
    m_audio.bitrate = f.bitrate;

    Span span = PlanEncryption(f);
    BuildExtension(f, span);

    FrameHead head;
    head.code = kAudioCode;
    head.sequence = f.sequence ? f.sequence : m_audioCounter;
    head.timestamp = f.timestamp ? static_cast<uint16_t>(f.timestamp) : m_lastVideoTimestamp;
    head.packedTime = AudioTime(f);

    SGPacketFrameInfo info = DescribeMedia(f);
    info.params.audio.channels = f.channels;
    info.params.audio.bits_per_sample = f.bits_per_sample;
    info.params.audio.sample_rate = f.sample_rate;
    info.params.audio.bitrate = f.bitrate;
    UnpackTime(head.packedTime, info.params.audio.datetime);

    const uint32_t status = Emit(f, head, span, info);
    if (status != SG_OK) return status;
    m_audioCounter = head.sequence + 1;
    return SG_OK;
}

uint32_t CQmvPacket::PackageData(const SGFrameInfo& f) {
    if (!f.frame_pointer || f.frame_size == 0) return SG_FAILED;
    // Data frames always go out as given.
    Span span;
    BuildExtension(f, span);

    FrameHead head;
    head.code = kDataCode;
    head.sub = static_cast<uint8_t>(f.frame_sub_type);
    head.sequence = f.sequence ? f.sequence : m_dataCounter;
    head.timestamp = f.timestamp ? static_cast<uint16_t>(f.timestamp) : m_lastVideoTimestamp;
    head.packedTime = DataTime(f);

    const SGPacketFrameInfo info{};  // a data frame is described by nothing (valid 0)
    const uint32_t status = Emit(f, head, span, info);
    if (status != SG_OK) return status;
    m_dataCounter = head.sequence + 1;
    return SG_OK;
}

CQmvPacket::Span CQmvPacket::PlanEncryption(const SGFrameInfo& f) const {
    Span span;
    if (!m_encryptor || !m_encryptor->HasKey() || f.frame_type == SG_FRAME_DATA) return span;
    const uint32_t start = f.encrypt_offset;
    if (start >= f.frame_size) return span;
    const uint32_t recorded = f.encrypt_length < kMaxSpan ? f.encrypt_length : kMaxSpan;
    const uint32_t room = f.frame_size - start;
    const uint32_t length = recorded < room ? recorded : room;
    // Less than one cipher block cannot be encrypted; such a frame goes out in clear.
    if (length < CAes::kBlockSize) return span;
    span.offset = start;
    span.length = length;
    span.recorded = static_cast<uint16_t>(recorded);
    return span;
}

void CQmvPacket::BuildExtension(const SGFrameInfo& f, Span& span) {
    m_ext.Clear();
    const bool video = f.frame_type == SG_FRAME_VIDEO;
    const uint32_t sub = f.frame_sub_type;
    const bool jpeg = video && f.encode_type == SG_VIDEO_JPEG;

    // A predicted picture whose rate differs from the key frame's says so; the captured rate
    // stays, so every such frame repeats it until the next key frame.
    if (video && (sub == SG_PICTURE_P || sub == SG_PICTURE_B) && f.frame_rate != m_video.frameRate)
        m_ext.VideoCodec(m_video.encodeType, f.frame_rate);
    if (jpeg || (video && IsKeyPicture(sub))) {
        m_ext.PictureSize(m_video.deinterlace, m_video.width, m_video.height);
        m_ext.VideoCodec(m_video.encodeType, m_video.frameRate);
        if (f.tag91_mode) m_ext.Tag91(f);
    }
    if (video && sub == SG_PICTURE_P_VARIANT) {
        m_ext.PictureSize(m_video.deinterlace, m_video.width, m_video.height);
        m_ext.VideoCodec(m_video.encodeType, f.frame_rate);
    }
    if (f.frame_type == SG_FRAME_AUDIO)
        m_ext.AudioFormat(m_audio.encodeType, m_audio.channels, m_audio.sampleRate,
                          m_audio.bitrate);

    // The value is written when the data is copied (FillData), in the same pass over it.
    if (!m_checksumOff) m_ext.Checksum(0, m_checksumMethod);
    // A span is encrypted only when the record that tells readers where it lies is written.
    if (span.length &&
        !m_ext.Encryption(m_encryptMethod, static_cast<uint16_t>(span.offset), span.recorded))
        span = Span();
    if (f.block_flag) m_ext.BlockList(f, m_video.width, m_video.height);
    if (f.rotation_angle && sub == SG_PICTURE_I) m_ext.Rotation(f.rotation_angle);
    if (f.company_type) m_ext.Company(f.company_type, f.stream_header_len);
    if (f.ma_total_channels > 1) m_ext.Channels(f.ma_total_channels, f.ma_cur_channel);
    if (f.tag94_data[0]) m_ext.Tag94(f.tag94_data);
    if (m_customOn && (jpeg || (video && (IsKeyPicture(sub) || sub == SG_PICTURE_P_VARIANT))))
        m_ext.Custom(m_customLength);
}

uint32_t CQmvPacket::VideoTime(const SGFrameInfo& f) {
    if (!m_useSystemTime && f.frame_time) {
        const uint32_t packed = m_packedTime.Pack(f.frame_time);
        if (packed) return packed;
    }
    m_clock = now_seconds();
    return m_packedTime.Pack(m_clock);
}

uint32_t CQmvPacket::AudioTime(const SGFrameInfo& f) {
    if (!m_useSystemTime && f.frame_time) {
        const uint32_t packed = m_packedTime.Pack(f.frame_time);
        if (packed) return packed;
    }
    // Audio keeps to the time of the video it accompanies.
    if (!m_videoSeen) m_clock = now_seconds();
    return m_packedTime.Pack(m_clock);
}

uint32_t CQmvPacket::DataTime(const SGFrameInfo& f) {
    if (f.frame_time) {
        const uint32_t packed = m_packedTime.Pack(f.frame_time);
        if (packed) return packed;
    }
    return m_packedTime.Pack(m_clock);
}

uint32_t CQmvPacket::Emit(const SGFrameInfo& f, const FrameHead& head, const Span& span,
                          const SGPacketFrameInfo& info) {
    const uint32_t extLength = m_ext.length();
    const uint32_t size = kHeaderSize + extLength + f.frame_size + kTailSize;

    CByteWriter h(m_header, kHeaderSize);
    h.fourcc("ZUDA");
    h.u8(head.code);
    h.u8(head.sub);
    h.u8(1);
    h.u8(0);
    h.le32(head.sequence);
    h.le32(size);
    h.le32(head.packedTime);
    h.le16(head.timestamp);
    h.u8(static_cast<uint8_t>(extLength));
    h.u8(sum8_bytes(m_header, h.position()));  // over the 23 bytes before it
    CByteWriter t(m_tail, kTailSize);
    t.fourcc("zuda");
    t.le32(size);

    uint8_t* out;
    if (m_mode == 1) {
        // The caller's packet must hold the whole frame; nothing is written past it.
        if (!m_packet || !m_packet->getBuffer() || m_packet->capacity() < size) return SG_NO_MEMORY;
        out = m_packet->getBuffer();
    } else {
        // One reservation for the whole frame, so either all of it is staged or none.
        out = m_staging.Extend(size);
        if (!out) {
            m_staging.Clear();
            return SG_NO_MEMORY;
        }
    }
    std::memcpy(out, m_header, kHeaderSize);
    std::memcpy(out + kHeaderSize, m_ext.data(), extLength);
    uint32_t checksum = 0;
    if (!FillData(f, span, out + kHeaderSize + extLength, &checksum)) {
        m_staging.Clear();
        return SG_FAILED;
    }
    if (m_ext.checksumOffset() >= 0) put_le32(out + kHeaderSize + m_ext.checksumOffset(), checksum);
    std::memcpy(out + size - kTailSize, m_tail, kTailSize);

    m_total += DeliverOutput(out, size, 0, &info, true);
    return SG_OK;
}

bool CQmvPacket::FillData(const SGFrameInfo& f, const Span& span, uint8_t* to, uint32_t* checksum) {
    // The checksum is over the plain data, taken as the bytes are read for the copy or the
    // cipher, so every byte of the caller's frame is read once.
    CQmvChecksum sum(m_ext.checksumOffset() >= 0 ? m_checksumMethod : kNoChecksum);
    const uint8_t* from = f.frame_pointer;
    if (!span.length) {
        sum.CopyAdd(to, from, f.frame_size);
        *checksum = sum.value();
        return true;
    }
    // ECB over the span's whole blocks, from the caller's bytes straight into place, a slice
    // at a time: each slice is summed and then enciphered while it is still in the first-level
    // cache. The rest of the span and of the frame is copied plain.
    constexpr uint32_t kSlice = 4096;  // whole cipher blocks
    const uint32_t begin = span.offset;
    const uint32_t end = begin + span.length - span.length % CAes::kBlockSize;
    sum.CopyAdd(to, from, begin);
    for (uint32_t at = begin; at < end;) {
        const uint32_t n = end - at < kSlice ? end - at : kSlice;
        sum.Add(from + at, n);
        uint32_t room = n;
        if (!m_encryptor->Encrypt(from + at, n, to + at, &room)) return false;
        at += n;
    }
    sum.CopyAdd(to + end, from + end, f.frame_size - end);
    *checksum = sum.value();
    return true;
}

uint32_t CQmvPacket::SetEncryptType(uint32_t encryptType, const uint8_t* key, uint32_t keyLength) {
    // Only an explicit "no key" (null pointer, length 0) switches encryption off. Every refused
    // call leaves the key in force as it was, so frames the caller asked to protect never go
    // out in clear because of a call that failed.
    if (!key && keyLength == 0) {
        delete m_encryptor;
        m_encryptor = nullptr;
        return SG_OK;
    }
    if (!key || keyLength == 0 || encryptType != 0) return SG_FAILED;
    CAes* aes = new (std::nothrow) CAes;
    if (!aes) return SG_NO_MEMORY;
    if (!aes->SetKey(key, keyLength)) {
        delete aes;
        return SG_FAILED;
    }
    delete m_encryptor;
    m_encryptor = aes;
    m_encryptMethod = 0;
    return SG_OK;
}

bool CQmvPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            switch (frame->encode_type) {
                case 1:
                case 2:
                case 3:
                case 4:
                case 9:
                case 11:
                case 12:
                case 35:
                case 129:
                    return true;
                default:
                    return false;
            }
        case SG_FRAME_AUDIO:
            return frame->encode_type != 0;
        case SG_FRAME_DATA:
            return true;
        default:
            return false;
    }
}

uint32_t CQmvPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)}, capacityType,
                          table, count,
                          {kSource, "Orvane::Bundlex::CQmvPacket::GetPacketCapacityC", 415});
}

uint32_t CQmvPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), kVideoCPP.size(), kAudioCPP.data(), kAudioCPP.size()},
                          capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CQmvPacket::GetPacketCapacityCPP", 469});
}

CPackage* CreateQmvPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CQmvPacket(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
