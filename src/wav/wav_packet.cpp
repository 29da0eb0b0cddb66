#include "wav/wav_packet.h"

#include <iterator>
#include <new>

#include "core/byte_writer.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\wavpacket\\WavPacket";

constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_PCM, 0, 0, 0, {}},
                                      {SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

// A RIFF size field: total - before, which is 32 bits. A file too long for it says
// 0xFFFFFFFF ("to the end"). Before any header was counted the field holds the difference
// modulo 2^32, as a provisional header always has.
uint32_t SizeField(uint64_t total, uint32_t before) {
    if (total < before) return static_cast<uint32_t>(total - before);
    const uint64_t value = total - before;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// PCM samples per channel an AAC buffer decodes to: 1024 for each raw data block of each ADTS
// frame in it (ISO/IEC 13818-7 adts_fixed_header/adts_variable_header); a buffer without an
// ADTS header counts as one raw block.
uint64_t AacSamples(const uint8_t* p, uint32_t size) {
    uint64_t blocks = 0;
    uint32_t off = 0;
    while (size - off >= 7 && p[off] == 0xFF && (p[off + 1] & 0xF6) == 0xF0) {
        const uint32_t length =
            ((p[off + 3] & 0x03u) << 11) | (p[off + 4] << 3) | (p[off + 5] >> 5);
        blocks += (p[off + 6] & 0x03u) + 1;
        if (length < 7 || length > size - off) break;
        off += length;
    }
    return 1024 * (blocks ? blocks : 1);
}

}  // namespace

CWavPacket::CWavPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {}

uint32_t CWavPacket::Open() { return SG_OK; }
uint32_t CWavPacket::Close() { return SG_OK; }

void CWavPacket::ResetStream() {
    m_headerFixed = false;
    m_tailWritten = false;
    m_total = 0;
    m_encodeType = m_sampleRate = m_bitsPerSample = m_formatTag = 0;
    m_channels = 1;
    m_aacBytes = m_aacSamples = 0;
}

uint32_t CWavPacket::DeliverHeader() {
    // Byte rate, block align and sample size by codec: G.711 is one byte per sample; PCM
    // takes its sample size from the frame when it is 8 or 16 bits. AAC has no fixed sample
    // size: its byte rate is the average over the frames written so far (over the whole file
    // in the final header), which readers divide the data size by for the duration, and its
    // block align 1, as ADTS frames start at any byte.
    uint32_t bits = 16;
    uint32_t bytesPerSample = 2;
    uint32_t blockAlign = 0;
    if (IsG711(m_encodeType)) {
        bits = 8;
        bytesPerSample = 1;
        blockAlign = 1;
    } else if (m_encodeType == SG_AUDIO_PCM) {
        if (m_bitsPerSample == 8 || m_bitsPerSample == 16) bits = m_bitsPerSample;
        bytesPerSample = bits / 8;
        blockAlign = m_channels * bytesPerSample;
    } else if (m_encodeType == SG_AUDIO_AAC) {
        bits = m_bitsPerSample;
        blockAlign = 1;
    }
    uint32_t byteRate = m_sampleRate * m_channels * bytesPerSample;
    if (m_encodeType == SG_AUDIO_AAC && m_aacSamples) {
        const uint64_t rate = (m_aacBytes * m_sampleRate + m_aacSamples / 2) / m_aacSamples;
        byteRate = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate ? rate : 1);
    }

    m_staging.Clear();
    CByteWriter w(&m_staging);
    const CByteWriter::Announced header = w.Announce(kHeaderSize);
    w.fourcc("RIFF");
    w.le32(SizeField(m_total, 8));
    w.fourcc("WAVE");
    w.fourcc("fmt ");
    const CByteWriter::Length fmt = w.BeginLength(4, ByteOrder::kLittle);
    w.le16(static_cast<uint16_t>(m_formatTag));
    w.le16(static_cast<uint16_t>(m_channels));
    w.le32(m_sampleRate);
    w.le32(byteRate);
    w.le16(static_cast<uint16_t>(blockAlign));
    w.le16(static_cast<uint16_t>(bits));
    w.EndLength(fmt);
    w.fourcc("data");
    w.le32(SizeField(m_total, kHeaderSize));
    if (!w.Check(header)) return w.status();
    DeliverOutput(m_staging.data(), m_staging.length(), 0);
    return SG_OK;
}

uint32_t CWavPacket::CreateHeader(const SGHeaderParam*, void*) {
    // Each header starts a new file.
    ResetStream();
    const uint32_t status = DeliverHeader();
    if (status != SG_OK) return status;
    m_headerDelivered = true;
    m_total = kHeaderSize;
    return SG_OK;
}

uint32_t CWavPacket::InputData(const SGFrameInfo* frame, void*) {
    // A frame after the tail would follow a header that no longer describes the file.
    if (!frame || !frame->frame_pointer || frame->frame_size == 0 || !m_headerDelivered ||
        m_tailWritten)
        return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    if (frame->frame_type != SG_FRAME_AUDIO) return SG_FAILED;
    m_staging.Clear();
    const uint32_t enc = frame->encode_type;
    if (enc != SG_AUDIO_ALAW && enc != SG_AUDIO_PCM && enc != SG_AUDIO_AAC &&
        enc != SG_AUDIO_MULAW && enc != SG_AUDIO_MULAW_ALT)
        return SG_NOT_SUPPORTED;

    m_encodeType = enc;
    m_sampleRate = frame->sample_rate;
    m_bitsPerSample = frame->bits_per_sample;
    m_channels = frame->channels;
    m_formatTag = wave_format_tag(enc);
    if (enc == SG_AUDIO_AAC) {
        m_aacBytes += frame->frame_size;
        m_aacSamples += AacSamples(frame->frame_pointer, frame->frame_size);
    }

    if (!m_headerFixed) {
        const uint32_t status = DeliverHeader();
        if (status != SG_OK) return status;
        m_headerFixed = true;
    }
    // The frame's bytes go out as they are; no staging copy is needed.
    m_total += DeliverOutput(frame->frame_pointer, frame->frame_size, m_total);
    return SG_OK;
}

uint32_t CWavPacket::CreateTailer(void*, void*) {
    if (!m_headerDelivered || m_tailWritten) return SG_FAILED;
    const uint32_t status = DeliverHeader();
    if (status == SG_OK) m_tailWritten = true;
    return status;
}

bool CWavPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame || frame->frame_type != SG_FRAME_AUDIO) return false;
    switch (frame->encode_type) {
        case SG_AUDIO_ALAW:
        case SG_AUDIO_PCM:
        case SG_AUDIO_AAC:
        case SG_AUDIO_MULAW_ALT:
        case SG_AUDIO_PCM_ALT:
        case SG_AUDIO_MULAW:
            return true;
        default:
            return false;
    }
}

uint32_t CWavPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({nullptr, 0, kAudioC, std::size(kAudioC)}, capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CWavPacket::GetPacketCapacityC", 133});
}

uint32_t CWavPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({nullptr, 0, kAudioCPP.data(), kAudioCPP.size()}, capacityType, table,
                          count,
                          {kSource, "Orvane::Bundlex::CWavPacket::GetPacketCapacityCPP", 161});
}

CPackage* CreateWavPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CWavPacket(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
