#include "asf/asf_packet.h"

#include <cstring>
#include <iterator>
#include <new>

#include "asf/asf_guids.h"
#include "core/byte_writer.h"
#include "core/clock.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/audio_tool.h"
#include "es/codec_config.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\asfpacket\\AsfPacket";

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_JPEG, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}},
                                      {SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_PCM, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW, 0, 0, 0, {}}};
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

constexpr uint32_t kFileHeaderSize = CAsfPacket::kHeaderSize + CAsfPacket::kDataHeaderSize;
// Header Object header (30) and File Properties (104) come before the Header Extension, which
// takes what the Stream Properties Objects leave of the 768 bytes.
constexpr uint32_t kExtensionRoom = CAsfPacket::kHeaderSize - 30 - 104;
constexpr uint32_t kVideoPropertiesBase = 129;  // without codec private data
constexpr uint32_t kAudioPropertiesSize = 116;
constexpr uint32_t kMaximumBitrate = 1511712;
// Seconds from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr uint64_t kFiletimeEpochOffset = 11644473600ull;

// Payload parsing information of every packet (ASF 5.2.2): error correction data of two bytes;
// padding length as a WORD, no packet length, no sequence, one payload; replicated data
// length as a BYTE, offset into media object as a DWORD, object and stream numbers as BYTEs.
constexpr uint8_t kErrorCorrectionFlags = 0x82;
constexpr uint8_t kLengthTypeFlags = 0x90;
constexpr uint8_t kPropertyFlags = 0x5D;
constexpr uint8_t kKeyFrameBit = 0x80;
constexpr uint8_t kVideoStream = 1;
constexpr uint8_t kAudioStream = 2;

uint32_t FourCCOf(uint32_t encodeType) {
    switch (VideoCodecOf(encodeType)) {
        case Codec::kMpeg4Visual:
            return FourCC("M4S2");
        case Codec::kJpeg:
            return FourCC("MJPG");
        case Codec::kH265:
            return FourCC("H265");
        default:
            return FourCC("H264");
    }
}

uint32_t PacketsFor(uint32_t size) {
    return static_cast<uint32_t>((uint64_t(size) + CAsfPacket::kPayloadSize - 1) /
                                 CAsfPacket::kPayloadSize);
}

}  // namespace

CAsfPacket::CAsfPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {
    m_staging = static_cast<uint8_t*>(AllocWork(kStagingSize));
}

CAsfPacket::~CAsfPacket() { FreeWork(m_staging); }

void CAsfPacket::ResetStream() {
    m_position = 0;
    m_failed = false;
    m_headerBuilt = false;
    m_creationTime = 0;
    m_fileSize = 0;
    m_packets = 0;
    m_videoEncodeType = m_width = m_height = m_frameRate = 0;
    m_codecPrivateSize = 0;
    m_videoFrames = m_anchorFrame = 0;
    m_anchorMs = 0;
    m_clockRate = 0;
    m_videoClockMs = 0;
    m_firstVideoTimestamp = 0;
    m_audio = AudioDescription{};
    m_audioAnnounced = m_audioStarted = false;
    m_audioChannel = 0;
    m_audioClockMs = 0;
    m_lastAudioDurationMs = 0;
    m_audioCarry = 0.0;
    m_videoObject = m_audioObject = 1;
    m_lastSendMs = 0;
    m_index.Clear();
    m_indexEntries = 0;
    m_keyPacketNumber = 0;
    m_keyPacketCount = 0;
}

// Each Open starts a new file or stream: a handle used for a second recording does not carry
// the first one's positions and counts into it.
uint32_t CAsfPacket::Open() {
    ResetStream();
    return SG_OK;
}

uint32_t CAsfPacket::Close() {
    m_index.Clear();
    m_indexEntries = 0;
    return SG_OK;
}

uint32_t CAsfPacket::CreateHeader(const SGHeaderParam*, void*) { return SG_OK; }

uint64_t CAsfPacket::VideoClockAt(int64_t frames) const {
    const uint64_t n = static_cast<uint64_t>(frames - m_anchorFrame);
    // Counted from frames, not summed per frame: 1000 / 30 would lose 10 ms every second.
    return m_anchorMs + (m_clockRate >= 1 ? n * 1000 / m_clockRate : n * 40);
}

uint32_t CAsfPacket::NextSendTime() {
    uint64_t t = m_videoClockMs;
    if (m_audioStarted && (m_videoFrames == 0 || m_audioClockMs < t)) t = m_audioClockMs;
    uint32_t ms = static_cast<uint32_t>(t);
    if (ms < m_lastSendMs) ms = m_lastSendMs;
    m_lastSendMs = ms;
    return ms;
}

uint32_t CAsfPacket::WriteHeader(uint8_t* dst) const {
    const bool stream = IsStreamForm();
    const bool audio = stream || m_audioAnnounced;
    const uint32_t videoSize = kVideoPropertiesBase + m_codecPrivateSize;
    const uint32_t extensionSize = kExtensionRoom - videoSize - (audio ? kAudioPropertiesSize : 0);
    const uint64_t duration = m_videoClockMs * 10000;  // 100-ns units
    CByteWriter w(dst, kFileHeaderSize);
    const CByteWriter::Announced all = w.Announce(kFileHeaderSize);

    w.guid(asf::kHeaderObject);
    w.le64(kHeaderSize);
    w.le32(2 + 1 + (audio ? 1 : 0));  // File Properties, Header Extension, streams
    w.u8(1);
    w.u8(2);

    w.guid(asf::kFileProperties);
    w.le64(104);
    w.guid(asf::kFileId);
    if (stream) {
        // Broadcast: sizes, date, count and durations are not known and read as invalid.
        for (int i = 0; i < 5; ++i) w.le64(1);
    } else {
        w.le64(m_fileSize);
        w.le64(m_creationTime);
        w.le64(m_packets);
        w.le64(duration);  // play duration
        w.le64(duration);  // send duration
    }
    w.le64(0);               // preroll
    w.le32(stream ? 3 : 2);  // broadcast, seekable
    w.le32(kPacketSize);
    w.le32(kPacketSize);
    w.le32(kMaximumBitrate);

    const uint32_t extensionStart = w.position();
    w.guid(asf::kHeaderExtension);
    w.le64(extensionSize);
    w.guid(asf::kReserved1);
    w.le16(6);
    w.le32(extensionSize - 46);
    // Language List Object: one language, "zh-cn" in UTF-16LE with its terminating zero.
    w.guid(asf::kLanguageList);
    w.le64(39);
    w.le16(1);
    w.u8(12);
    for (const char c : {'z', 'h', '-', 'c', 'n', '\0'}) w.le16(static_cast<uint16_t>(c));
    // Extended Stream Properties Object of the video stream.
    w.guid(asf::kExtendedStreamProperties);
    w.le64(88);
    w.le64(0);                              // start time
    w.le64(0);                              // end time
    for (int i = 0; i < 7; ++i) w.le32(0);  // bitrates, buffers, maximum object size
    w.le32(2);                              // flags: seekable
    w.le16(kVideoStream);
    w.le16(0);  // language index
    w.le64(m_frameRate >= 1 ? 10000000 / m_frameRate : 0);
    w.le16(0);  // stream names
    w.le16(0);  // payload extension systems
    // Padding Object to the end of the extension.
    const uint32_t padding = extensionStart + extensionSize - w.position();
    w.guid(asf::kPadding);
    w.le64(padding);
    w.zeros(padding - 24);

    // Video Stream Properties Object with its BITMAPINFOHEADER.
    w.guid(asf::kStreamProperties);
    w.le64(videoSize);
    w.guid(asf::kVideoMedia);
    w.guid(asf::kNoErrorCorrection);
    w.le64(0);  // time offset
    w.le32(51 + m_codecPrivateSize);
    w.le32(0);
    w.le16(kVideoStream);
    w.le32(0);
    w.le32(m_width);
    w.le32(m_height);
    w.u8(2);
    w.le16(static_cast<uint16_t>(40 + m_codecPrivateSize));
    w.le32(40 + m_codecPrivateSize);
    w.le32(m_width);
    w.le32(m_height);
    w.le16(1);   // planes
    w.le16(24);  // bit count
    w.fourcc(FourCCOf(m_videoEncodeType));
    w.zeros(20);
    w.bytes(m_codecPrivate, m_codecPrivateSize);

    if (audio) {
        // Audio Stream Properties Object: WAVEFORMATEX and the audio spread parameters.
        const AudioDescription& a = m_audio;
        uint32_t blockAlign = a.bitsPerSample / 8 * a.channels;
        if (a.formatTag == 6 || a.formatTag == 7) blockAlign = a.channels;
        if (a.formatTag == 0xFF) blockAlign = a.channels * 768;
        w.guid(asf::kStreamProperties);
        w.le64(kAudioPropertiesSize);
        w.guid(asf::kAudioMedia);
        w.guid(asf::kAudioSpread);
        w.le64(0);
        w.le32(30);
        w.le32(8);
        w.le16(kAudioStream);
        w.le32(0);
        w.le16(a.formatTag);
        w.le16(static_cast<uint16_t>(a.channels));
        w.le32(a.sampleRate);
        w.le32(static_cast<uint32_t>(uint64_t(a.channels) * a.bitsPerSample * a.sampleRate / 8));
        w.le16(static_cast<uint16_t>(blockAlign));
        w.le16(static_cast<uint16_t>(a.bitsPerSample));
        w.le16(2);  // cbSize: the AudioSpecificConfig
        w.bytes(a.config, 2);
        w.zeros(10);
        w.u8(1);       // span
        w.le16(2048);  // virtual packet length
        w.le16(2048);  // virtual chunk length
        w.le16(1);     // silence data length
        w.u8(0);
    }

    w.guid(asf::kDataObject);
    w.le64(kDataHeaderSize + m_packets * kPacketSize);
    w.guid(asf::kFileId);
    w.le64(m_packets);
    w.le16(0x0101);
    w.Check(all);
    return w.status();
}

void CAsfPacket::WritePackets(uint8_t* dst, const Payload& p, uint32_t sendMs) const {
    // The 28 header bytes of every packet (ASF 5.2.2 and 5.2.3.1) are the same but for the
    // padding length and the offset into the media object: they are laid out once and copied.
    uint8_t head[kPacketSize - kPayloadSize];
    static_assert(sizeof head == 28, "packet and payload headers of a single-payload packet");
    head[0] = kErrorCorrectionFlags;
    head[1] = 0;  // error correction data
    head[2] = 0;
    head[3] = kLengthTypeFlags;
    head[4] = kPropertyFlags;
    put_le16(head + 5, 0);  // padding length, set per packet
    put_le32(head + 7, sendMs);
    put_le16(head + 11, 0);  // duration
    head[13] = p.streamNumber;
    head[14] = p.objectNumber;
    put_le32(head + 15, 0);  // offset into media object, set per packet
    head[19] = 8;            // replicated data: media object size, presentation time
    put_le32(head + 20, p.size);
    put_le32(head + 24, p.presentationMs);
    for (uint32_t offset = 0; offset < p.size; offset += kPayloadSize, dst += kPacketSize) {
        const uint32_t n = p.size - offset < kPayloadSize ? p.size - offset : kPayloadSize;
        std::memcpy(dst, head, sizeof head);
        put_le16(dst + 5, static_cast<uint16_t>(kPayloadSize - n));
        put_le32(dst + 15, offset);
        std::memcpy(dst + sizeof head, p.data + offset, n);
        if (n < kPayloadSize) std::memset(dst + sizeof head + n, 0, kPayloadSize - n);
    }
}

uint32_t CAsfPacket::Deliver(uint8_t* data, uint32_t size, uint64_t position) {
    const uint32_t taken = DeliverOutput(data, size, position);
    if (position == m_position) m_position += taken;
    if (taken == size) return SG_OK;
    BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAsfPacket::Deliver", __LINE__,
              "output took %u of %u bytes.\n", taken, size);
    if (!IsStreamForm()) m_failed = true;
    return SG_FAILED;
}

uint32_t CAsfPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    if (!m_staging) m_staging = static_cast<uint8_t*>(AllocWork(kStagingSize));
    if (!m_staging) return SG_NO_MEMORY;
    if (m_failed) return SG_FAILED;
    if (frame->frame_type == SG_FRAME_VIDEO) return InputVideo(*frame);
    if (frame->frame_type == SG_FRAME_AUDIO) return InputAudio(*frame);
    return SG_FAILED;
}

uint32_t CAsfPacket::InputVideo(const SGFrameInfo& f) {
    const bool key = StartsStream(f.frame_sub_type);
    if (!key && !m_headerBuilt) return SG_NOT_SUPPORTED;  // nothing before the first key frame

    // The MPEG-4 configuration headers of a key frame go into the stream properties and the
    // frame is packaged from its VOP on. Headers that do not fit, or a key frame without them,
    // leave the stored ones alone and the frame whole.
    const uint8_t* data = f.frame_pointer;
    uint32_t size = f.frame_size;
    const uint8_t* config = nullptr;
    uint32_t configSize = 0;
    if (key && f.encode_type == SG_VIDEO_MPEG4) {
        uint32_t start = 0, length = 0;
        if (find_mpeg4_config(data, size, &start, &length) && length > 0 &&
            length <= kMaxCodecPrivate) {
            config = data + start;
            configSize = length;
            data += start + length;
            size -= start + length;
        }
    }

    const uint32_t packets = PacketsFor(size);
    const uint64_t needed = (m_headerBuilt ? 0 : kFileHeaderSize) + uint64_t(packets) * kPacketSize;
    if (needed > kStagingSize) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAsfPacket::InputVideo", __LINE__,
                  "frame of %u bytes does not fit the staging block.\n", f.frame_size);
        return SG_NO_MEMORY;
    }
    // Room for one more index entry (a frame moves the clock by at most one second), and for
    // the index header before the first.
    if (!IsStreamForm() &&
        m_index.Reserve(kIndexHeaderSize + (m_indexEntries + 1) * 6 - m_index.length()) != SG_OK)
        return SG_NO_MEMORY;

    if (key) {
        m_videoEncodeType = f.encode_type;
        m_width = f.width;
        m_height = f.height;
        if (f.frame_rate != m_frameRate && m_videoFrames > 0) {
            m_anchorMs = VideoClockAt(m_videoFrames);
            m_anchorFrame = m_videoFrames;
        }
        m_frameRate = f.frame_rate;
        m_clockRate = f.frame_rate;
        if (config) {
            std::memcpy(m_codecPrivate, config, configSize);
            m_codecPrivateSize = configSize;
        }
    }

    uint8_t* out = m_staging;
    const bool first = !m_headerBuilt;
    if (first) {
        m_creationTime = (now_seconds() + kFiletimeEpochOffset) * 10000000;
        m_headerBuilt = true;
        if (IsStreamForm()) m_audioAnnounced = true;
        const uint32_t status = WriteHeader(out);
        if (status != SG_OK) return status;
        out += kFileHeaderSize;
        m_firstVideoTimestamp = f.timestamp;
    }

    // Payload times run in decoding order, counted from frames: ASF readers (ffmpeg's among
    // them) take them as decoding times and let the decoder put B pictures in their place.
    m_videoClockMs = VideoClockAt(m_videoFrames);
    const uint32_t presentation = static_cast<uint32_t>(m_videoClockMs);
    ++m_videoFrames;

    if (key) {
        m_keyPacketNumber = static_cast<uint32_t>(m_packets);
        m_keyPacketCount = static_cast<uint16_t>(packets);
    }
    const Payload payload{data, size, static_cast<uint8_t>(kVideoStream | (key ? kKeyFrameBit : 0)),
                          m_videoObject++, presentation};
    WritePackets(out, payload, NextSendTime());
    m_packets += packets;

    if (!IsStreamForm()) {
        if (m_indexEntries == 0 && m_index.length() == 0) m_index.Extend(kIndexHeaderSize);
        while (uint64_t(m_indexEntries) * 1000 < m_videoClockMs) {
            uint8_t* e = m_index.Extend(6);
            if (!e) break;  // cannot happen: room was reserved
            put_le32(e, m_keyPacketNumber);
            put_le16(e + 4, m_keyPacketCount);
            ++m_indexEntries;
        }
    }
    const uint32_t total = static_cast<uint32_t>(out - m_staging) + packets * kPacketSize;
    return Deliver(m_staging, total, m_position);
}

void CAsfPacket::TakeAudioDescription(const SGFrameInfo& f) {
    m_audio.encodeType = f.encode_type;
    m_audio.sampleRate = f.sample_rate;
    m_audio.bitsPerSample = f.bits_per_sample;
    m_audio.channels = f.channels;
    m_audio.formatTag = wave_format_tag(f.encode_type);
    m_audio.config[0] = m_audio.config[1] = 0;
    if (f.encode_type == SG_AUDIO_AAC &&
        AacConfigFromAdts(f.frame_pointer, f.frame_size, m_audio.config) == 0)
        make_aac_config(f.sample_rate, f.channels, m_audio.config);
}

uint32_t CAsfPacket::InputAudio(const SGFrameInfo& f) {
    if (wave_format_tag(f.encode_type) == 0) return SG_NOT_SUPPORTED;
    // Audio before the header is not stored, but what it says describes the stream.
    if (!m_headerBuilt) {
        TakeAudioDescription(f);
        return SG_NOT_SUPPORTED;
    }
    // The first audio frame fixes the channel.
    if (m_audioStarted && f.ma_cur_channel != m_audioChannel) return SG_NOT_SUPPORTED;

    const uint32_t packets = PacketsFor(f.frame_size);
    if (uint64_t(packets) * kPacketSize > kStagingSize) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CAsfPacket::InputAudio", __LINE__,
                  "frame of %u bytes does not fit the staging block.\n", f.frame_size);
        return SG_NO_MEMORY;
    }

    if (!m_audioAnnounced) {
        // File form: the audio stream reaches the header with the rewrite at the tail.
        TakeAudioDescription(f);
        m_audioAnnounced = true;
    }
    if (!m_audioStarted) {
        m_audioStarted = true;
        m_audioChannel = f.ma_cur_channel;
        m_audioClockMs =
            f.timestamp > m_firstVideoTimestamp ? f.timestamp - m_firstVideoTimestamp : 0;
    } else {
        m_audioClockMs += m_lastAudioDurationMs;
    }
    const double d = audio_frame_duration_ms(&f) + m_audioCarry;
    m_lastAudioDurationMs = static_cast<uint32_t>(d);
    m_audioCarry = d - m_lastAudioDurationMs;

    const Payload payload{f.frame_pointer, f.frame_size, kAudioStream, m_audioObject++,
                          static_cast<uint32_t>(m_audioClockMs)};
    WritePackets(m_staging, payload, NextSendTime());
    m_packets += packets;
    return Deliver(m_staging, packets * kPacketSize, m_position);
}

uint32_t CAsfPacket::CreateTailer(void*, void*) {
    if (IsStreamForm() || !m_headerBuilt) return SG_OK;
    if (m_failed) return SG_FAILED;
    if (!m_staging) return SG_NO_MEMORY;
    if (m_index.length() < kIndexHeaderSize && !m_index.Extend(kIndexHeaderSize - m_index.length()))
        return SG_NO_MEMORY;
    const uint32_t indexSize = m_index.length();
    CByteWriter w(m_index.data(), kIndexHeaderSize);
    w.guid(asf::kSimpleIndex);
    w.le64(indexSize);
    w.guid(asf::kFileId);
    w.le64(10000000);  // one entry a second
    w.le32(41960);     // maximum packet count
    w.le32(m_indexEntries);
    if (!w.ok()) return w.status();
    uint32_t status = Deliver(m_index.data(), indexSize, m_position);
    if (status != SG_OK) return status;

    m_fileSize = m_position;
    status = WriteHeader(m_staging);
    if (status != SG_OK) return status;
    return Deliver(m_staging, kFileHeaderSize, 0);
}

bool CAsfPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    const SGCapacityItem* rows = nullptr;
    size_t n = 0;
    if (frame->frame_type == SG_FRAME_VIDEO) {
        if (frame->encode_type == SG_VIDEO_H264_ALT) return true;
        rows = kVideoC;
        n = std::size(kVideoC);
    } else if (frame->frame_type == SG_FRAME_AUDIO) {
        rows = kAudioC;
        n = std::size(kAudioC);
    }
    for (size_t i = 0; i < n; ++i)
        if (rows[i].encode_type == frame->encode_type) return true;
    return false;
}

uint32_t CAsfPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)}, capacityType,
                          table, count,
                          {kSource, "Orvane::Bundlex::CAsfPacket::GetPacketCapacityC", __LINE__});
}

uint32_t CAsfPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), kVideoCPP.size(), kAudioCPP.data(), kAudioCPP.size()},
                          capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CAsfPacket::GetPacketCapacityCPP", __LINE__});
}

CPackage* CreateAsfPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CAsfPacket(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
