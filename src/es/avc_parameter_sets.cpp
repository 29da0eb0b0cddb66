/*
 * Walks the bits of H.264 sequence and picture parameter sets, keeping some fields and stepping
 * over the rest. Fields carry no lengths, so each must be consumed in stream order with its exact
 * width, even when its value is dropped; one wrong width shifts everything behind it. Both readers
 * share the caller's bit reader and its error state, which is judged after the last read rather
 * than at every field. The sequence reader fills its result as it goes and names the place where
 * it stopped, while the picture reader delivers all or nothing.
 */
#include "es/avc_parameter_sets.h"

#include <algorithm>
#include <iterator>

#include "core/byte_writer.h"
#include "es/bit_reader.h"

namespace Orvane {
namespace Bundlex {
namespace {

uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }
uint32_t Bits(CBitReader& br, uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }
bool Flag(CBitReader& br) { return br.ReadBit() != 0; }
// Two separate failures count here: a code the reader could not decode, and a position beyond the
// supplied bytes.
bool Inside(const CBitReader& br) { return br.IsValid() && br.InsideData(); }

// Profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrices
// (7.3.2.1.1), with 144, the High 4:4:4 profile of the first editions.
bool HasChromaInfo(uint32_t profileIdc) {
    static constexpr uint8_t kProfiles[] = {100, 110, 122, 244, 44,  83,  86,
                                            118, 128, 138, 139, 134, 135, 144};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profileIdc) != std::end(kProfiles);
}

// scaling_list() of 7.3.2.1.1.1: only the bit position matters.
void SkipScalingList(CBitReader& br, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && br.IsValid(); ++j) {
        // The second modulo brings a negative remainder back into 0..255: last 8 with delta -300
        // gives -36, then 220. A result of 0 (last 8, delta -8) ends the coded deltas, so the
        // remaining rounds read nothing.
        if (next != 0) next = ((last + br.ReadSE() + 256) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

// hrd_parameters() of E.1.2. False for more than 32 schedules (cpb_cnt_minus1 above 31).
bool SkipHrd(CBitReader& br) {
    const uint32_t cpbCntMinus1 = UE(br);
    // Bounds the loop below to 32 rounds; the count comes straight from the stream.
    if (cpbCntMinus1 > 31) return false;
    br.SkipBits(4 + 4);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i <= cpbCntMinus1 && br.IsValid(); ++i) {
        UE(br);          // bit_rate_value_minus1
        UE(br);          // cpb_size_value_minus1
        br.SkipBits(1);  // cbr_flag
    }
    // initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
    // dpb_output_delay_length_minus1, time_offset_length
    br.SkipBits(5 + 5 + 5 + 5);
    return true;
}

// vui_parameters() of E.1.1 after the aspect ratio information.
AvcSpsEnd ReadVuiRest(CBitReader& br, AvcSps& s) {
    if (Flag(br)) br.SkipBits(1);  // overscan_info_present_flag, overscan_appropriate_flag
    if (Flag(br)) {                // video_signal_type_present_flag
        br.SkipBits(3 + 1);        // video_format, video_full_range_flag
        if (Flag(br)) br.SkipBits(8 + 8 + 8);  // colour_description_present_flag
    }
    if (Flag(br)) {  // chroma_loc_info_present_flag
        UE(br);
        UE(br);
    }
    if (Flag(br)) br.SkipBits(32 + 32 + 1);  // timing_info_present_flag
    const bool nalHrd = Flag(br);
    // After a refused HRD the position of the following fields is unknown, so the parse ends here
    // and the restriction fields stay unread.
    if (nalHrd && !SkipHrd(br)) return AvcSpsEnd::kHrd;
    const bool vclHrd = Flag(br);
    if (vclHrd && !SkipHrd(br)) return AvcSpsEnd::kHrd;
    // This flag is in the stream once, whether one or both HRD structures were present.
    if (nalHrd || vclHrd) br.SkipBits(1);  // low_delay_hrd_flag
    br.SkipBits(1);                        // pic_struct_present_flag
    s.bitstream_restriction_flag = Flag(br);
    if (s.bitstream_restriction_flag) {
        br.SkipBits(1);  // motion_vectors_over_pic_boundaries_flag
        for (int i = 0; i < 4; ++i)
            UE(br);  // max_bytes_per_pic_denom .. log2_max_mv_length_vertical
        s.max_num_reorder_frames = UE(br);
        s.max_dec_frame_buffering = UE(br);
    }
    return Inside(br) ? AvcSpsEnd::kComplete : AvcSpsEnd::kCutShort;
}

}  // namespace

// The reader must stand on profile_idc, behind the NAL header, with emulation prevention bytes
// already removed. Fields read before an early return remain in `out`; CAvcConvert relies on this
// when it checks the bit depths before it looks at a later stop reason.
AvcSpsEnd ReadAvcSps(CBitReader& br, AvcSps* out) {
    AvcSps& s = *out;
    s.profile_idc = Bits(br, 8);
    br.SkipBits(8);  // constraint_set0..5_flag, reserved_zero_2bits
    s.level_idc = Bits(br, 8);
    s.seq_parameter_set_id = UE(br);
    if (s.seq_parameter_set_id >= 32) return AvcSpsEnd::kSpsId;
    s.hasChromaInfo = HasChromaInfo(s.profile_idc);
    if (s.hasChromaInfo) {
        s.chroma_format_idc = UE(br);
        if (s.chroma_format_idc > 3) return AvcSpsEnd::kChromaFormat;
        if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = Flag(br);
        s.bit_depth_luma_minus8 = UE(br);
        s.bit_depth_chroma_minus8 = UE(br);
        br.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
        if (Flag(br)) {  // seq_scaling_matrix_present_flag
            // 4:4:4 video has six 8x8 lists instead of two, after the same six 4x4 lists, hence 12
            // against 8.
            const int lists = s.chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists && br.IsValid(); ++i) {
                if (Flag(br)) SkipScalingList(br, i < 6 ? 16 : 64);
            }
        }
    }
    s.log2_max_frame_num_minus4 = UE(br);
    s.pic_order_cnt_type = UE(br);
    if (s.pic_order_cnt_type == 0) {
        s.log2_max_pic_order_cnt_lsb_minus4 = UE(br);
        if (s.log2_max_pic_order_cnt_lsb_minus4 > 12) return AvcSpsEnd::kPocLsb;
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero_flag = Flag(br);
        s.offset_for_non_ref_pic = br.ReadSE();
        s.offset_for_top_to_bottom_field = br.ReadSE();
        s.num_ref_frames_in_pic_order_cnt_cycle = UE(br);
        // Must come before the loop, which uses this count to index offset_for_ref_frame; the
        // highest index written is 254.
        if (s.num_ref_frames_in_pic_order_cnt_cycle > 255) return AvcSpsEnd::kPocCycle;
        for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            s.offset_for_ref_frame[i] = br.ReadSE();
    } else if (s.pic_order_cnt_type != 2) {
        // Type 2 has no fields of its own and passes through; a higher value leaves the layout of
        // what follows undefined.
        return AvcSpsEnd::kPocType;
    }
    s.max_num_ref_frames = UE(br);
    s.gaps_in_frame_num_value_allowed_flag = Flag(br);
    s.pic_width_in_mbs_minus1 = UE(br);
    s.pic_height_in_map_units_minus1 = UE(br);
    s.frame_mbs_only_flag = Flag(br);
    if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = Flag(br);
    br.SkipBits(1);  // direct_8x8_inference_flag
    if (Flag(br)) {  // frame_cropping_flag
        for (uint32_t& c : s.frame_crop) c = UE(br);
    }
    s.vui_parameters_present_flag = Flag(br);
    if (!s.vui_parameters_present_flag)
        return Inside(br) ? AvcSpsEnd::kComplete : AvcSpsEnd::kCutShort;
    s.aspect_ratio_info_present_flag = Flag(br);
    if (s.aspect_ratio_info_present_flag) {
        s.aspect_ratio_idc = Bits(br, 8);
        if (s.aspect_ratio_idc == 255) {  // Extended_SAR
            s.sar_width = Bits(br, 16);
            s.sar_height = Bits(br, 16);
        }
    }
    // Recorded before the rest of the VUI is read, so a caller can still use the aspect ratio when
    // a later field is cut short or an HRD is refused.
    s.aspectRatioInside = Inside(br);
    return ReadVuiRest(br, s);
}

// Works on a local copy, so `out` keeps its old content on every false return. Reading stops at
// redundant_pic_cnt_present_flag; optional fields behind it are not examined.
bool ReadAvcPps(CBitReader& br, AvcPps* out) {
    AvcPps p;
    p.pic_parameter_set_id = UE(br);
    p.seq_parameter_set_id = UE(br);
    if (p.pic_parameter_set_id > 255 || p.seq_parameter_set_id > 31) return false;
    br.SkipBits(1);  // entropy_coding_mode_flag
    p.bottom_field_pic_order_in_frame_present_flag = Flag(br);
    const uint32_t sliceGroupsMinus1 = UE(br);
    if (sliceGroupsMinus1 > 7) return false;
    if (sliceGroupsMinus1 > 0) {
        const uint32_t mapType = UE(br);
        if (mapType == 0) {
            // Inclusive bound: each slice group has a run length, so sliceGroupsMinus1 of 2 reads
            // three.
            for (uint32_t i = 0; i <= sliceGroupsMinus1; ++i) UE(br);  // run_length_minus1
        } else if (mapType == 2) {
            // Exclusive bound, unlike the run lengths: the last group is whatever the rectangles
            // leave over and has no corners in the stream.
            for (uint32_t i = 0; i < sliceGroupsMinus1; ++i) {
                UE(br);  // top_left
                UE(br);  // bottom_right
            }
        } else if (mapType >= 3 && mapType <= 5) {
            br.SkipBits(1);  // slice_group_change_direction_flag
            UE(br);          // slice_group_change_rate_minus1
        } else if (mapType == 6) {
            // slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)) bits per map unit.
            const uint64_t units = uint64_t(UE(br)) + 1;
            // The 64-bit sum keeps a count of 0xFFFFFFFF from wrapping to 0. With at most 2^20
            // units of 3 bits each, the product is at most 3145728 and fits the 32-bit argument;
            // five groups, for example, need bit_length(4) = 3 bits per unit.
            if (units > (1u << 20)) return false;
            br.SkipBits(static_cast<uint32_t>(units * bit_length(sliceGroupsMinus1)));
        } else if (mapType != 1) {
            return false;
        }
    }
    p.num_ref_idx_l0_default_active_minus1 = UE(br);
    p.num_ref_idx_l1_default_active_minus1 = UE(br);
    if (p.num_ref_idx_l0_default_active_minus1 > 31 || p.num_ref_idx_l1_default_active_minus1 > 31)
        return false;
    p.weighted_pred_flag = Flag(br);
    p.weighted_bipred_idc = Bits(br, 2);
    br.ReadSE();         // pic_init_qp_minus26
    br.ReadSE();         // pic_init_qs_minus26
    br.ReadSE();         // chroma_qp_index_offset
    br.SkipBits(1 + 1);  // deblocking_filter_control_present_flag, constrained_intra_pred_flag
    p.redundant_pic_cnt_present_flag = Flag(br);
    // Single check for all the reads above, made before anything is handed out; the two-bit
    // weighted_bipred_idc can also hold 3, which is refused.
    if (!Inside(br) || p.weighted_bipred_idc > 2) return false;
    *out = p;
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
