/*
 * Decodes the leading fields of HEVC sequence and picture parameter sets and copies those an hvcC
 * record needs. The SPS entry point strips emulation bytes into a stack buffer, checks the unit
 * type, steps over the NAL header and passes the reader on to the SPS head, which in turn reads
 * the profile and level block. All of them advance one shared bit reader, so the reads must stay
 * in bitstream order. Running off the end yields 1 bits instead of an error, so validity is
 * checked after the reads.
 */
#include "es/h265_es_parser.h"

#include <algorithm>
#include <iterator>

#include "es/bit_reader.h"
#include "es/hvc_convert.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tool\\H265ESParser";
constexpr const char kParseForHvcC[] = "Orvane::Bundlex::CH265ESParser::parseSPSForHvcC";
// Limits both the input bytes taken from the unit and the stack buffer they are unpacked into.
constexpr uint32_t kSpsWindow = 256;

// The cast makes large codes compare as unsigned; an invalid code becomes 0xFFFFFFFF and so fails
// upper-bound checks.
uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }
uint32_t Bits(CBitReader& br, uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }

}  // namespace

void ReadProfileTierLevel(CBitReader& br, uint32_t maxSubLayersMinus1,
                          HevcGeneralProfile* general) {
    HevcGeneralProfile g;
    g.profile_space_tier_idc = static_cast<uint8_t>(Bits(br, 8));
    g.compatibility_flags = Bits(br, 32);
    for (uint16_t& c : g.constraint_flags) c = static_cast<uint16_t>(Bits(br, 16));
    g.level_idc = static_cast<uint8_t>(Bits(br, 8));
    // With a null pointer the fields are still consumed, so the reader ends at the same place.
    if (general) *general = g;
    if (maxSubLayersMinus1 == 0) return;
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1 && i < 8; ++i) {
        profilePresent[i] = br.ReadBit() != 0;
        levelPresent[i] = br.ReadBit() != 0;
    }
    // The flag pairs are padded to eight entries whenever there is a sub-layer. With 2 sub-layers,
    // 4 flag bits are read and 2 * 6 = 12 skipped, 16 in all.
    if (maxSubLayersMinus1 < 8) br.SkipBits(2 * (8 - maxSubLayersMinus1));  // reserved_zero_2bits
    // All flags precede all sub-layer data, which is why they are stored first and a second loop
    // does the skipping.
    for (uint32_t i = 0; i < maxSubLayersMinus1 && i < 8; ++i) {
        // sub_layer profile space .. sub_layer_inbld/reserved flag: 88 bits; level: 8 bits.
        if (profilePresent[i]) br.SkipBits(88);
        if (levelPresent[i]) br.SkipBits(8);
    }
}

void ReadHevcSpsHead(CBitReader& br, HevcSpsHead* out) {
    HevcSpsHead& h = *out;
    br.SkipBits(4);  // sps_video_parameter_set_id
    h.sps_max_sub_layers_minus1 = Bits(br, 3);
    br.SkipBits(1);  // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(br, h.sps_max_sub_layers_minus1, &h.general);
    h.sps_seq_parameter_set_id = UE(br);
    h.chroma_format_idc = UE(br);
    // Coded just for chroma format 3; otherwise the field keeps the value the caller passed in, as
    // do the window offsets when their flag is 0.
    if (h.chroma_format_idc == 3) h.separate_colour_plane_flag = br.ReadBit() != 0;
    h.pic_width_in_luma_samples = UE(br);
    h.pic_height_in_luma_samples = UE(br);
    if (br.ReadBit()) {  // conformance_window_flag
        for (uint32_t& offset : h.conf_win_offset) offset = UE(br);
    }
    h.bit_depth_luma_minus8 = UE(br);
    h.bit_depth_chroma_minus8 = UE(br);
    // Sampled at this point so that a unit cut off after the bit depths still counts as readable
    // for them.
    h.bitDepthsInside = br.IsValid() && br.InsideData();
    h.log2_max_pic_order_cnt_lsb_minus4 = UE(br);
    const bool orderingInfoForAll = br.ReadBit();  // sps_sub_layer_ordering_info_present_flag
    const uint32_t highest = h.sps_max_sub_layers_minus1;
    // The highest index comes from 3 bits, so it is at most 7. Without the flag a single entry is
    // coded, the one for the highest sub-layer.
    for (uint32_t i = orderingInfoForAll ? 0 : highest; i <= highest; ++i) {
        h.sps_max_dec_pic_buffering_minus1[i] = UE(br);
        h.sps_max_num_reorder_pics[i] = UE(br);
        h.sps_max_latency_increase_plus1[i] = UE(br);
    }
    for (uint32_t i = 0; !orderingInfoForAll && i < highest; ++i) {
        // The lower entries inherit the single coded one: with highest 2 and the flag 0, entry 2
        // is read and copied to 0 and 1.
        h.sps_max_dec_pic_buffering_minus1[i] = h.sps_max_dec_pic_buffering_minus1[highest];
        h.sps_max_num_reorder_pics[i] = h.sps_max_num_reorder_pics[highest];
        h.sps_max_latency_increase_plus1[i] = h.sps_max_latency_increase_plus1[highest];
    }
}

bool ReadHevcPpsHead(CBitReader& br, HevcPpsHead* out) {
    HevcPpsHead p;
    p.pps_pic_parameter_set_id = UE(br);
    p.pps_seq_parameter_set_id = UE(br);
    p.dependent_slice_segments_enabled_flag = br.ReadBit() != 0;
    p.output_flag_present_flag = br.ReadBit() != 0;
    p.num_extra_slice_header_bits = Bits(br, 3);
    // Parsing goes into a local, so every failure return leaves the caller's struct unchanged.
    if (p.pps_pic_parameter_set_id > 63 || p.pps_seq_parameter_set_id > 15) return false;
    if (!br.IsValid() || !br.InsideData()) return false;
    *out = p;
    return true;
}

uint32_t CH265ESParser::parseSPSForHvcC(const uint8_t* nal, int32_t length,
                                        HvcConfigRecord* record) {
    if (nal == nullptr || record == nullptr || length < 1) return 0xFFFFFFFFu;
    uint8_t rbsp[kSpsWindow];
    const uint32_t size = CHvcConvert().RemoveEmulationBytes(
        nal, std::min<uint32_t>(static_cast<uint32_t>(length), kSpsWindow), rbsp, kSpsWindow);

    CBitReader br;
    br.Init(rbsp, size);
    br.SkipBits(1);  // forbidden_zero_bit
    if (Bits(br, 6) != kHevcNalSps) {
        BX_LOG_AT(Plinto::kLogError, kSource, kParseForHvcC, __LINE__, "%s",
                  "Error NAL type, need SPS!");
        br.Detach();
        return 0xFFFFFFFFu;
    }
    // Together with the 7 bits already read this completes the two-byte NAL header, so the SPS
    // payload starts next.
    br.SkipBits(6 + 3);  // nuh_layer_id, nuh_temporal_id_plus1

    // Nothing is stored before the bit depths were read: a unit too short changes nothing.
    HevcSpsHead head;
    ReadHevcSpsHead(br, &head);
    br.Detach();
    if (!head.bitDepthsInside) return 0xFFFFFFFFu;
    // The reserved bits of each byte are 1; the value fills the field's own width.
    const HevcGeneralProfile& general = head.general;
    record->general_profile_space_tier_idc = general.profile_space_tier_idc;
    record->general_profile_compatibility_flags = general.compatibility_flags;
    std::copy(std::begin(general.constraint_flags), std::end(general.constraint_flags),
              record->general_constraint_indicator_flags);
    record->general_level_idc = general.level_idc;
    // Chroma format 1 is stored as 0xFD. A 10-bit luma depth is coded as 2 and stored below as
    // 0xFA.
    record->chromaFormat = static_cast<uint8_t>(0xFC | (head.chroma_format_idc & 0x03));
    record->bitDepthLumaMinus8 = static_cast<uint8_t>(0xF8 | (head.bit_depth_luma_minus8 & 0x07));
    record->bitDepthChromaMinus8 =
        static_cast<uint8_t>(0xF8 | (head.bit_depth_chroma_minus8 & 0x07));
    return 0;
}

}  // namespace Bundlex
}  // namespace Orvane
