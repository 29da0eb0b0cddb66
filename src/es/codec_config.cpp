/*
 * Picks parameter sets and header fields out of one coded frame and lays them out as the
 * configuration bytes a container carries. For AVC and HEVC a find or build step fills a struct
 * and a write step serialises it: the AVC struct keeps spans into the caller's frame, so the frame
 * must outlive it, while the HEVC record holds copies. Record sizes come from running the same
 * writer in counting mode, so size and layout cannot drift apart. The audio functions unpack
 * header bits by shifts and turn the indices into rates through the tables. Nothing is kept
 * between calls.
 */
#include "es/codec_config.h"

#include <cstring>
#include <iterator>

#include "core/byte_writer.h"
#include "es/audio_tool.h"
#include "es/hvc_convert.h"
#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr uint32_t kAvcNalSps = 7;
constexpr uint32_t kAvcNalPps = 8;

// sampling_frequency_index 0..12 (ISO/IEC 14496-3 Table 1.18).
constexpr uint32_t kAacSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};

// Sampling frequencies by version bits and sampling_frequency index 0..2 (ISO/IEC 11172-3
// 2.4.2.3, ISO/IEC 13818-3 2.4.2.3); version bits 1 are reserved.
constexpr uint32_t kMpegAudioRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Bitrates in kbit/s by bitrate_index 1..14: [MPEG-1, MPEG-2/2.5][Layer I, II, III].
constexpr uint16_t kMpegAudioBitrates[2][3][14] = {
    {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// The first NAL unit of `type` as a span from its header byte on; empty when there is none or
// it is longer than `maxSize`.
ByteSpan FindUnit(const uint8_t* frame, uint32_t size, uint32_t (*typeOf)(uint8_t), uint32_t type,
                  uint32_t maxSize) {
    NalUnitSpan nal;
    // A three-byte start code needs at least one byte after it, so a frame of 3 bytes or fewer
    // cannot hold a unit.
    if (frame == nullptr || size <= 3 || !FindNalUnit(frame, size, 0, typeOf, type, &nal))
        return ByteSpan();
    const size_t length = nal.end - nal.begin;
    // The second limit holds even if the caller passes a larger maxSize, because the AVC and HEVC
    // records store the length in 16 bits. An overlong first unit ends the search; no later unit
    // of the same type is tried.
    if (length > maxSize || length > kMaxParameterSetSize) return ByteSpan();
    return ByteSpan{frame + nal.begin, static_cast<uint32_t>(length)};
}

// One parameter set of an AVC record: its count, then (when it is there, or always in the
// one-slot form) its 16-bit length and bytes.
void PutAvcSet(CByteWriter& w, uint8_t countPrefix, const ByteSpan& set, AvcRecordForm form) {
    const bool present = !set.empty();
    // The prefix supplies the reserved bits and the low bit is the count, so a present SPS gives
    // 0xE1 and a missing one 0xE0.
    w.u8(static_cast<uint8_t>(countPrefix | (present ? 1 : 0)));
    if (!present && form == AvcRecordForm::kStandard) return;
    // In the one-slot form a missing set still gets a zero length. With both sets missing the
    // record is 5 + 1 + 1 = 7 bytes in the standard form and 5 + 3 + 3 = 11 here.
    w.be16(static_cast<uint16_t>(present ? set.size : 0));
    if (present) w.bytes(set.data, set.size);
}

// A record written into a caller's area of `capacity` bytes by `write`, whose size `size` is.
template <typename Write>
uint32_t WriteInto(uint8_t* dst, uint32_t capacity, uint32_t size, Write write) {
    // The size is checked before the first byte goes out, so an area that is too small is left
    // untouched instead of holding half a record.
    if (!dst || capacity < size) return 0;
    CByteWriter w(dst, capacity);
    write(w);
    return w.ok() ? w.position() : 0;
}

// Reads three bytes without a bounds check; callers must make sure they exist.
bool StartCodeAt(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

bool IsMpeg4ConfigStartCode(uint8_t code) {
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

// H.264

bool BuildAvcConfig(const uint8_t* frame, uint32_t size, AvcConfig* out, uint32_t maxSetSize) {
    if (!out) return false;
    out->sps = FindUnit(frame, size, AvcNalType, kAvcNalSps, maxSetSize);
    out->pps = FindUnit(frame, size, AvcNalType, kAvcNalPps, maxSetSize);
    const ByteSpan& sps = out->sps;
    if (!sps.empty()) {
        // profile_idc, the constraint flags and level_idc follow the NAL header byte.
        out->configurationVersion = 1;
        // The size tests keep a truncated SPS from being read past its end. An SPS starting 67 42
        // C0 1E gives profile 0x42 (66), compatibility 0xC0 and level 0x1E (30).
        out->profile_idc = sps.size > 1 ? sps.data[1] : 0;
        out->profile_compatibility = sps.size > 2 ? sps.data[2] : 0;
        out->level_idc = sps.size > 3 ? sps.data[3] : 0;
    }
    return !out->sps.empty() && !out->pps.empty();
}

bool WriteAvcConfigRecord(const AvcConfig& config, CByteWriter& w, AvcRecordForm form) {
    w.u8(config.configurationVersion);
    w.u8(config.profile_idc);
    w.u8(config.profile_compatibility);
    w.u8(config.level_idc);
    w.u8(0xFF);                            // reserved '111111', lengthSizeMinusOne 3
    PutAvcSet(w, 0xE0, config.sps, form);  // reserved '111', numOfSequenceParameterSets
    PutAvcSet(w, 0x00, config.pps, form);  // numOfPictureParameterSets
    return w.ok();
}

// Counts by running the real writer, so a layout change there needs no second edit here. A 10-byte
// SPS and a 4-byte PPS give 5 + (3 + 10) + (3 + 4) = 25 bytes in either form.
uint32_t AvcConfigRecordSize(const AvcConfig& config, AvcRecordForm form) {
    CByteWriter counter = CByteWriter::Counter();
    WriteAvcConfigRecord(config, counter, form);
    return counter.position();
}

uint32_t WriteAvcConfigRecord(const AvcConfig& config, uint8_t* dst, uint32_t capacity,
                              AvcRecordForm form) {
    // The same form must go to both the size calculation and the writer, or the capacity check
    // would be made against a different layout.
    return WriteInto(dst, capacity, AvcConfigRecordSize(config, form),
                     [&](CByteWriter& w) { WriteAvcConfigRecord(config, w, form); });
}

// H.265

bool FindHevcParameterSets(const uint8_t* frame, uint32_t size, HevcParameterSets* out,
                           uint32_t maxSetSize) {
    if (!out) return false;
    // Each set is looked up by a search of its own from offset 0, so their order in the frame does
    // not matter.
    out->vps = FindUnit(frame, size, HevcNalType, kHevcNalVps, maxSetSize);
    out->sps = FindUnit(frame, size, HevcNalType, kHevcNalSps, maxSetSize);
    out->pps = FindUnit(frame, size, HevcNalType, kHevcNalPps, maxSetSize);
    return !out->vps.empty() && !out->sps.empty() && !out->pps.empty();
}

HevcConfigResult BuildHevcConfig(const uint8_t* frame, uint32_t size, HvcConfigRecord* record) {
    if (!record) return HevcConfigResult::kIncomplete;
    *record = HvcConfigRecord();
    HevcParameterSets sets;
    // Each array stores the unit behind its 16-bit length.
    const bool all = FindHevcParameterSets(frame, size, &sets, HvcConfigRecord::kArrayCapacity - 2);
    // The position in this list is also the index of the record's array, so this order decides the
    // order in which the units are written.
    const ByteSpan* found[3] = {&sets.vps, &sets.sps, &sets.pps};
    for (uint32_t i = 0; i < std::size(found); ++i) {
        if (found[i]->empty()) continue;
        HvcConfigRecord::NalArray& a = record->arrays[i];
        // The stored size includes the length prefix: a 24-byte VPS gives size 26 and bytes that
        // begin 00 18. The type is not set here; it keeps the value from the record's defaults.
        a.size = 2 + found[i]->size;
        a.numNalus = 1;
        put_be16(a.bytes, static_cast<uint16_t>(found[i]->size));
        std::memcpy(a.bytes + 2, found[i]->data, found[i]->size);
        ++record->numOfArrays;
    }
    // The parser runs after the copies, so an SPS it rejects is still in its array. This result
    // takes precedence over a missing VPS or PPS.
    if (!sets.sps.empty() && CH265ESParser::parseSPSForHvcC(
                                 sets.sps.data, static_cast<int32_t>(sets.sps.size), record) != 0)
        return HevcConfigResult::kUnreadableSps;
    return all ? HevcConfigResult::kComplete : HevcConfigResult::kIncomplete;
}

bool WriteHevcConfigRecord(const HvcConfigRecord& r, CByteWriter& w) {
    w.u8(r.configurationVersion);
    w.u8(r.general_profile_space_tier_idc);
    w.be32(r.general_profile_compatibility_flags);
    // Field order and widths are the record format itself. The fixed part, up to and including the
    // array count, takes 23 bytes.
    for (uint16_t flags : r.general_constraint_indicator_flags) w.be16(flags);
    w.u8(r.general_level_idc);
    w.be16(r.min_spatial_segmentation_idc);
    w.u8(r.parallelismType);
    w.u8(r.chromaFormat);
    w.u8(r.bitDepthLumaMinus8);
    w.u8(r.bitDepthChromaMinus8);
    w.be16(r.avgFrameRate);
    w.u8(r.frameRateLayersLengthSize);
    w.u8(r.numOfArrays);
    for (const HvcConfigRecord::NalArray& a : r.arrays) {
        // Empty arrays are skipped without a trace, so numOfArrays must equal the number of arrays
        // with a nonzero size. BuildHevcConfig keeps the two in step; code that fills a record by
        // hand has to do the same.
        if (!a.size) continue;
        w.u8(a.type);
        w.be16(a.numNalus);
        w.bytes(a.bytes, a.size);  // each unit behind its 16-bit length
    }
    return w.ok();
}

uint32_t HevcConfigRecordSize(const HvcConfigRecord& record) {
    CByteWriter counter = CByteWriter::Counter();
    WriteHevcConfigRecord(record, counter);
    return counter.position();
}

uint32_t WriteHevcConfigRecord(const HvcConfigRecord& record, uint8_t* dst, uint32_t capacity) {
    // The writer's bool can be ignored here because WriteInto asks the writer itself whether it
    // succeeded.
    return WriteInto(dst, capacity, HevcConfigRecordSize(record),
                     [&](CByteWriter& w) { WriteHevcConfigRecord(record, w); });
}

// MPEG-4 Visual

bool find_mpeg4_config(const uint8_t* data, uint32_t size, uint32_t* start, uint32_t* length) {
    if (!data || !start || !length || size < 5) return false;
    uint32_t s = 0;
    while (s + 4 < size && !(StartCodeAt(data + s) && IsMpeg4ConfigStartCode(data[s + 3]))) ++s;
    // The scan stops either on a match or at the end, and this tells the two apart. A match needs
    // at least one byte after the four of the start code.
    if (s + 4 >= size) return false;
    *start = s;
    *length = 0;
    // The code found at s is not a VOP code, so a VOP found later gives a nonzero length and 0 is
    // free to mean "no VOP". For 00 00 01 B0 F5 00 00 01 B6 10 the start is 0 and the length 5.
    for (uint32_t v = s; v + 4 < size; ++v) {
        if (StartCodeAt(data + v) && data[v + 3] == 0xB6) {  // vop_start_code
            *length = v - s;
            break;
        }
    }
    return true;
}

// AAC

uint32_t AacSampleRate(uint32_t index) {
    return index < std::size(kAacSampleRates) ? kAacSampleRates[index] : 0;
}

bool AacSampleRateIndex(uint32_t rate, uint32_t* index) {
    for (uint32_t i = 0; i < std::size(kAacSampleRates); ++i) {
        // Only exact rates match; 44101 is not rounded to 44100. The index pointer may be null
        // when the caller just wants to know whether the rate is listed.
        if (kAacSampleRates[i] != rate) continue;
        if (index) *index = i;
        return true;
    }
    return false;
}

uint32_t make_aac_config(uint32_t sampleRate, uint32_t channels, uint8_t out[2]) {
    uint32_t i = 0;
    if (!out || !AacSampleRateIndex(sampleRate, &i)) return 0;
    // The 4-bit index straddles the two bytes: its upper three bits end the first and its lowest
    // bit starts the second. For 44100 Hz (index 4) and 2 channels the result is 12 10; for 48000
    // Hz (index 3) it is 11 90.
    out[0] = static_cast<uint8_t>(0x10 | (i >> 1));  // audioObjectType 2 (AAC LC)
    out[1] = static_cast<uint8_t>(((i & 1) << 7) | ((channels & 15) << 3));
    return 2;
}

bool ReadAdtsHeader(const uint8_t* p, uint32_t size, AdtsHeader* out) {
    // Seven bytes are required because p[6] is read below for the block count.
    if (!p || !out || size < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    AdtsHeader& h = *out;
    h.id = (p[1] >> 3) & 1;
    h.layer = (p[1] >> 1) & 3;
    h.headerLength = adts_header_length(p);
    h.profile = p[2] >> 6;
    h.samplingIndex = (p[2] >> 2) & 0x0F;
    // The channel configuration spans two bytes, its top bit being the last bit of p[2]. With p[2]
    // = 0x50 and p[3] = 0x80 the profile is 1, the sampling index 4 and the channel configuration
    // 2.
    h.channelConfig = uint32_t(p[2] & 1) << 2 | p[3] >> 6;
    h.frameLength = AdtsFrameLength(p);
    h.rawBlocks = (p[6] & 0x03) + 1u;
    h.sampleRate = AacSampleRate(h.samplingIndex);
    h.samplesPerFrame = 1024 * h.rawBlocks;
    return true;
}

uint32_t AacConfigFromAdts(const uint8_t* adts, uint32_t size, uint8_t out[2]) {
    AdtsHeader h;
    // A zero rate stands for the indices 13 to 15, which have no table entry.
    if (!out || !ReadAdtsHeader(adts, size, &h) || h.sampleRate == 0) return 0;
    const uint32_t objectType = h.profile + 1;
    out[0] = static_cast<uint8_t>(objectType << 3 | h.samplingIndex >> 1);
    out[1] = static_cast<uint8_t>((h.samplingIndex & 1) << 7 | h.channelConfig << 3);
    return 2;
}

// MPEG audio

uint32_t MpegAudioSampleRate(uint32_t versionBits, uint32_t samplingIndex) {
    // The index check keeps the lookup inside the three-entry row; reserved version bits 1 pass it
    // and get 0 from their zero row.
    if (versionBits > 3 || samplingIndex > 2) return 0;
    return kMpegAudioRates[versionBits][samplingIndex];
}

uint32_t MpegAudioBitrateKbps(uint32_t versionBits, uint32_t layerBits, uint32_t bitrateIndex) {
    if (versionBits > 3 || versionBits == 1 || layerBits == 0 || layerBits > 3 ||
        bitrateIndex < 1 || bitrateIndex > 14)
        return 0;
    // Layer bits count down while the table counts up, hence 3 - layerBits; index 0 has no column,
    // hence the - 1. Version bits 3, layer bits 1 and index 9 read entry [0][2][8], which is 128.
    return kMpegAudioBitrates[versionBits == 3 ? 0 : 1][3 - layerBits][bitrateIndex - 1];
}

bool ReadMpegAudioHeader(const uint8_t* p, uint32_t size, MpegAudioHeader* out) {
    if (!p || !out || size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    MpegAudioHeader& h = *out;
    h.versionBits = (p[1] >> 3) & 3;
    h.layerBits = (p[1] >> 1) & 3;
    h.bitrateIndex = p[2] >> 4;
    h.samplingIndex = (p[2] >> 2) & 3;
    h.padding = (p[2] >> 1) & 1;
    h.channelMode = p[3] >> 6;
    h.sampleRate = MpegAudioSampleRate(h.versionBits, h.samplingIndex);
    h.channels = h.channelMode == 3 ? 1 : 2;
    h.bitrateKbps = MpegAudioBitrateKbps(h.versionBits, h.layerBits, h.bitrateIndex);
    h.samplesPerFrame = mpa_samples_per_frame(h.versionBits, h.layerBits);
    h.frameLength = 0;
    // The rate is a divisor below, so a reserved one must not get this far. Free format has no
    // bitrate, so its length stays 0 as well.
    if (h.sampleRate && h.bitrateKbps) {
        const uint32_t bps = h.bitrateKbps * 1000;
        if (h.layerBits == 3) {
            h.frameLength = (12 * bps / h.sampleRate + h.padding) * 4;  // Layer I: 4-byte slots
        } else {
            // Layer III at the half and quarter rates has half as many bytes per slot.
            const uint32_t perSlot = (h.layerBits == 1 && h.versionBits != 3) ? 72 : 144;
            // The division truncates before the padding byte is added. MPEG-1 Layer III at 128
            // kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 with padding.
            h.frameLength = perSlot * bps / h.sampleRate + h.padding;
        }
    }
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
