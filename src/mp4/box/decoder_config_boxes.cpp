#include "mp4/box/decoder_config_boxes.h"

#include <cstring>

#include "bundlex/bundlex.h"
#include "es/avc_convert.h"
#include "es/hvc_convert.h"

namespace Orvane {
namespace Bundlex {
namespace {

// The 4-byte form of an expandable descriptor length (ISO/IEC 14496-1 8.3.3): three
// continuation bytes, then the low seven bits.
void DescriptorLength(BoxWriter& w, uint32_t n) {
    w.be8(static_cast<uint8_t>(0x80 | ((n >> 21) & 0x7F)));
    w.be8(static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)));
    w.be8(static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)));
    w.be8(static_cast<uint8_t>(n & 0x7F));
}

bool StartCodeAt(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

bool IsConfigStartCode(uint8_t code) {
    switch (code) {
        case 0x00:  // video_object_start_code
        case 0x01:
        case 0x20:  // video_object_layer_start_code
        case 0xB0:  // visual_object_sequence_start_code
        case 0xB2:  // user_data_start_code
        case 0xB3:  // group_of_vop_start_code
        case 0xB5:  // visual_object_start_code
            return true;
        default:
            return false;
    }
}

}  // namespace

// avcC

CBox_avcC::CBox_avcC(uint32_t variant) : CBox(kBoxAvcC, variant) { UpdateSize(); }

void CBox_avcC::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        CAvcConvert convert;
        const int32_t n = convert.ExtractSPS(v->data, v->size, m_sps, kSetCapacity);
        if (n > 0) {
            m_spsLength = static_cast<uint32_t>(n);
            m_spsCount = 1;
            // profile_idc, the constraint flags and level_idc follow the NAL header byte.
            m_profile = n > 1 ? m_sps[1] : 0;
            m_compatibility = n > 2 ? m_sps[2] : 0;
            m_level = n > 3 ? m_sps[3] : 0;
        }
        const int32_t m = convert.ExtractPPS(v->data, v->size, m_pps, kSetCapacity);
        if (m > 0) {
            m_ppsLength = static_cast<uint32_t>(m);
            m_ppsCount = 1;
        }
    }
    UpdateSize();
}

void CBox_avcC::UpdateSize() {
    m_contentSize = 11 + m_spsLength + m_ppsLength;
    CBox::UpdateSize();
}

uint32_t CBox_avcC::WriteData(CGrowBuffer* out) {
    BoxWriter w(out);
    w.be8(1);  // configurationVersion
    w.be8(m_profile);
    w.be8(m_compatibility);
    w.be8(m_level);
    w.be8(0xFF);  // reserved, lengthSizeMinusOne 3
    w.be8(static_cast<uint8_t>(0xE0 | m_spsCount));
    w.be16(static_cast<uint16_t>(m_spsLength));
    w.bytes(m_sps, m_spsLength);
    w.be8(m_ppsCount);
    w.be16(static_cast<uint16_t>(m_ppsLength));
    w.bytes(m_pps, m_ppsLength);
    BX_CHECK_BOX_WRITTEN(w.written(), m_contentSize, "Src\\mp4packet\\Box\\Box_avcC",
                         "Orvane::Bundlex::CBox_avcC::WriteData", "CBox_avcC::WriteData error!\n");
    return w.written();
}

// hvcC

CBox_hvcC::CBox_hvcC(uint32_t variant) : CBox(kBoxHvcC, variant) {
    m_record.arrays[0].type = 0x20;  // VPS
    m_record.arrays[1].type = 0x21;  // SPS
    m_record.arrays[2].type = 0x22;  // PPS
    UpdateSize();
}

void CBox_hvcC::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        CHvcConvert convert;
        auto store = [&](HvcConfigRecord::NalArray& a, int32_t n) {
            if (n <= 2) return false;
            a.size = static_cast<uint32_t>(n);
            a.numNalus = 1;
            ++m_record.numOfArrays;
            return true;
        };
        HvcConfigRecord::NalArray* arrays = m_record.arrays;
        const uint32_t room = HvcConfigRecord::kArrayCapacity;
        store(arrays[0], convert.ExtractVPS(v->data, v->size, arrays[0].bytes, room));
        if (store(arrays[1], convert.ExtractSPS(v->data, v->size, arrays[1].bytes, room)) &&
            // the SPS NAL unit behind its 2-byte length
            CH265ESParser::parseSPSForHvcC(arrays[1].bytes + 2, int32_t(arrays[1].size) - 2,
                                           &m_record) != 0)
            BX_LOG_AT(Plinto::kLogError, "Src\\mp4packet\\Box\\Box_hvcC",
                      "Orvane::Bundlex::CBox_hvcC::Init", __LINE__, "Parse SPS for hvcC failed!\n");
        store(arrays[2], convert.ExtractPPS(v->data, v->size, arrays[2].bytes, room));
    }
    UpdateSize();
}

void CBox_hvcC::UpdateSize() {
    m_contentSize = 23;
    for (const HvcConfigRecord::NalArray& a : m_record.arrays)
        if (a.size) m_contentSize += 3 + a.size;
    CBox::UpdateSize();
}

uint32_t CBox_hvcC::WriteData(CGrowBuffer* out) {
    BoxWriter w(out);
    const HvcConfigRecord& r = m_record;
    w.be8(r.configurationVersion);
    w.be8(r.general_profile_space_tier_idc);
    w.be32(r.general_profile_compatibility_flags);
    for (uint16_t flags : r.general_constraint_indicator_flags) w.be16(flags);
    w.be8(r.general_level_idc);
    w.be16(r.min_spatial_segmentation_idc);
    w.be8(r.parallelismType);
    w.be8(r.chromaFormat);
    w.be8(r.bitDepthLumaMinus8);
    w.be8(r.bitDepthChromaMinus8);
    w.be16(r.avgFrameRate);
    w.be8(r.frameRateLayersLengthSize);
    w.be8(r.numOfArrays);
    for (const HvcConfigRecord::NalArray& a : r.arrays) {
        if (!a.size) continue;
        w.be8(a.type);
        w.be16(a.numNalus);
        w.bytes(a.bytes, a.size);
    }
    BX_CHECK_BOX_WRITTEN(w.written(), m_contentSize, "Src\\mp4packet\\Box\\Box_hvcC",
                         "Orvane::Bundlex::CBox_hvcC::WriteData", "CBox_hvcC::WriteData error!\n");
    return w.written();
}

// esds

uint32_t make_aac_config(uint32_t sampleRate, uint32_t channels, uint8_t out[2]) {
    // sampling_frequency_index values 0..12 (ISO/IEC 14496-3 Table 1.18); 13 and 14 are
    // reserved and 15 means an explicit rate, so a rate outside the table gets no config.
    static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    for (uint32_t i = 0; i < 13; ++i) {
        if (kRates[i] != sampleRate) continue;
        out[0] = static_cast<uint8_t>(0x10 | (i >> 1));  // audioObjectType 2 (AAC LC)
        out[1] = static_cast<uint8_t>(((i & 1) << 7) | ((channels & 15) << 3));
        return 2;
    }
    return 0;
}

bool find_mpeg4_config(const uint8_t* data, uint32_t size, uint32_t* start, uint32_t* length) {
    if (!data || size < 5) return false;
    uint32_t s = 0;
    while (s + 4 < size && !(StartCodeAt(data + s) && IsConfigStartCode(data[s + 3]))) ++s;
    if (s + 4 >= size) return false;
    *start = s;
    *length = 0;
    for (uint32_t v = s; v + 4 < size; ++v) {
        if (StartCodeAt(data + v) && data[v + 3] == 0xB6) {  // vop_start_code
            *length = v - s;
            break;
        }
    }
    return true;
}

CBox_esds::CBox_esds(uint32_t variant) : CBox(kBoxEsds, variant) { UpdateSize(); }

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
    const uint32_t decoderConfig = 13 + (m_dsiLength ? 5 + m_dsiLength : 0);
    const uint32_t esDescriptor = decoderConfig + 14;
    m_contentSize = esDescriptor + 9;
    CBox::UpdateSize();
}

uint32_t CBox_esds::WriteData(CGrowBuffer* out) {
    const uint32_t decoderConfig = 13 + (m_dsiLength ? 5 + m_dsiLength : 0);
    BoxWriter w(out);
    w.be32(0);    // version, flags
    w.be8(0x03);  // ES_DescrTag
    DescriptorLength(w, decoderConfig + 14);
    w.be16(m_esId);
    w.be8(0x10);  // streamPriority 16
    w.be8(0x04);  // DecoderConfigDescrTag
    DescriptorLength(w, decoderConfig);
    w.be8(m_objectType);
    w.be8(m_streamType);
    w.zeros(11);  // bufferSizeDB, maxBitrate, avgBitrate
    if (m_dsiLength) {
        w.be8(0x05);  // DecSpecificInfoTag
        DescriptorLength(w, m_dsiLength);
        w.bytes(m_dsi, m_dsiLength);
    }
    w.be8(0x06);  // SLConfigDescrTag
    DescriptorLength(w, 1);
    w.be8(0x02);  // predefined: reserved for use in MP4 files
    BX_CHECK_BOX_WRITTEN(w.written(), m_contentSize, "Src\\mp4packet\\Box\\Box_esds",
                         "Orvane::Bundlex::CBox_esds::WriteData", "CBox_esds::WriteData error!\n");
    return w.written();
}

}  // namespace Bundlex
}  // namespace Orvane
