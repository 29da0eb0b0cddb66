/*
 * Turns the codec setup of a track into avcC, hvcC and esds boxes. Init reads the track parameters
 * into members, UpdateSize derives the content size from those members, and WriteData announces
 * that size, emits the fields and checks the result against it. The size is therefore a promise
 * made before writing: each change to the stored configuration needs an UpdateSize before the next
 * WriteData. The esds box can also change after Init, because Input replaces its decoder
 * configuration from later samples.
 */
#include "mp4/box/decoder_config_boxes.h"

#include <cstring>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {
namespace {

// The 4-byte form of an expandable descriptor length (ISO/IEC 14496-1 8.3.3): three
// continuation bytes, then the low seven bits.
void DescriptorLength(CByteWriter& w, uint32_t n) {
    // For n = 300 the bytes are 0x80 0x80 0x82 0x2C, since 300 = 2 * 128 + 44. The length takes
    // four bytes whatever n is, which lets the size sums count 5 bytes for a tag and its length.
    // Bits above the 28th are dropped.
    w.u8(static_cast<uint8_t>(0x80 | ((n >> 21) & 0x7F)));
    w.u8(static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)));
    w.u8(static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)));
    w.u8(static_cast<uint8_t>(n & 0x7F));
}

// The parameter set `set` copied into `area` (of kSetCapacity bytes), as a span of the copy.
ByteSpan Keep(const ByteSpan& set, uint8_t* area) {
    // The copy has no bound of its own: set.size must already fit the area.
    if (set.empty()) return ByteSpan();
    std::memcpy(area, set.data, set.size);
    return ByteSpan{area, set.size};
}

}  // namespace

// avcC

CBox_avcC::CBox_avcC(uint32_t variant) : CBox(kBoxAvcC, variant) { UpdateSize(); }

void CBox_avcC::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        // Starting from the current m_config keeps the default profile and level wherever the
        // builder sets nothing.
        AvcConfig found = m_config;
        BuildAvcConfig(v->data, v->size, &found, kSetCapacity);
        // The frame is gone when the index is written: the box keeps copies.
        found.sps = Keep(found.sps, m_sps);
        found.pps = Keep(found.pps, m_pps);
        m_config = found;
    }
    UpdateSize();
}

void CBox_avcC::UpdateSize() {
    // The record form must be the one WriteData uses, or the announced size and the written bytes
    // differ.
    m_contentSize = AvcConfigRecordSize(m_config, AvcRecordForm::kOneSlot);
    CBox::UpdateSize();
}

uint32_t CBox_avcC::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    WriteAvcConfigRecord(m_config, w, AvcRecordForm::kOneSlot);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_avcC",
                         "Orvane::Bundlex::CBox_avcC::WriteData", "CBox_avcC::WriteData error!\n");
    return w.position();
}

// hvcC

CBox_hvcC::CBox_hvcC(uint32_t variant) : CBox(kBoxHvcC, variant) { UpdateSize(); }

void CBox_hvcC::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        // An unreadable SPS is only logged; the box is still sized and written from what m_record
        // holds.
        if (BuildHevcConfig(v->data, v->size, &m_record) == HevcConfigResult::kUnreadableSps)
            BX_LOG_AT(Plinto::kLogError, "Src\\mp4packet\\Box\\Box_hvcC",
                      "Orvane::Bundlex::CBox_hvcC::Init", __LINE__, "Parse SPS for hvcC failed!\n");
    }
    UpdateSize();
}

void CBox_hvcC::UpdateSize() {
    m_contentSize = HevcConfigRecordSize(m_record);
    CBox::UpdateSize();
}

uint32_t CBox_hvcC::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    WriteHevcConfigRecord(m_record, w);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_hvcC",
                         "Orvane::Bundlex::CBox_hvcC::WriteData", "CBox_hvcC::WriteData error!\n");
    return w.position();
}

// esds

CBox_esds::CBox_esds(uint32_t variant) : CBox(kBoxEsds, variant) { UpdateSize(); }

// Video gets no decoder configuration here; it arrives through Input. AAC has its configuration
// made from sample rate and channel count, MPA goes without one, and other audio codecs leave the
// members as they were.
void CBox_esds::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        m_esId = 1;
        m_streamType = 0x11;  // visual stream
        m_objectType = 0x20;  // ISO/IEC 14496-2 Visual
        m_codec = static_cast<uint8_t>(static_cast<const Mp4VideoTrackParam*>(param)->encode_type);
    } else if (kind == kTrackAudio && param) {
        const auto* a = static_cast<const Mp4AudioTrackParam*>(param);
        if (a->encode_type == SG_AUDIO_AAC) {
            m_objectType = 0x40;  // ISO/IEC 14496-3 Audio
            m_dsiLength = make_aac_config(a->sample_rate, a->channels, m_dsi);
        } else if (a->encode_type == SG_AUDIO_MPA) {
            m_objectType = 0x69;  // ISO/IEC 13818-3 Audio
        } else {
            UpdateSize();
            return;
        }
        m_codec = static_cast<uint8_t>(a->encode_type);
        m_esId = 2;
        m_streamType = 0x15;  // audio stream
    }
    UpdateSize();
}

// m_codec holds a video or an audio codec number, so the stream type is tested as well. The size
// is not recomputed here, so UpdateSize has to follow before the box is written.
void CBox_esds::Input(uint32_t, void* sample) {
    if (!sample || m_codec != SG_VIDEO_MPEG4 || m_streamType != 0x11) return;
    const auto* s = static_cast<const Mp4SampleInfo*>(sample);
    if (s->frame_sub_type != 0) return;
    uint32_t start = 0, length = 0;
    if (!find_mpeg4_config(s->data, s->size, &start, &length)) return;
    // A configuration larger than the area keeps the one already stored.
    if (length > kDsiCapacity) return;
    std::memcpy(m_dsi, s->data + start, length);
    m_dsiLength = length;
}

void CBox_esds::UpdateSize() {
    // 13 is the two type bytes plus 11 zeros; 14 is the decoder config's tag and length (5), ES_ID
    // and flags (3) and the SL descriptor (6); 9 is version and flags plus the outer tag and
    // length. A 2-byte configuration gives 20, 34 and 43.
    const uint32_t decoderConfig = 13 + (m_dsiLength ? 5 + m_dsiLength : 0);
    const uint32_t esDescriptor = decoderConfig + 14;
    m_contentSize = esDescriptor + 9;
    CBox::UpdateSize();
}

uint32_t CBox_esds::WriteData(CGrowBuffer* out) {
    // Must stay the same formula as in UpdateSize.
    const uint32_t decoderConfig = 13 + (m_dsiLength ? 5 + m_dsiLength : 0);
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);   // version, flags
    w.u8(0x03);  // ES_DescrTag
    DescriptorLength(w, decoderConfig + 14);
    w.be16(m_esId);
    // The upper three bits are the flags for optional fields; being zero, none follow.
    w.u8(0x10);  // streamPriority 16
    w.u8(0x04);  // DecoderConfigDescrTag
    DescriptorLength(w, decoderConfig);
    w.u8(m_objectType);
    w.u8(m_streamType);
    w.zeros(11);  // bufferSizeDB, maxBitrate, avgBitrate
    if (m_dsiLength) {
        w.u8(0x05);  // DecSpecificInfoTag
        DescriptorLength(w, m_dsiLength);
        w.bytes(m_dsi, m_dsiLength);
    }
    w.u8(0x06);  // SLConfigDescrTag
    DescriptorLength(w, 1);
    w.u8(0x02);  // predefined: reserved for use in MP4 files
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_esds",
                         "Orvane::Bundlex::CBox_esds::WriteData", "CBox_esds::WriteData error!\n");
    return w.position();
}

}  // namespace Bundlex
}  // namespace Orvane
