#pragma once
// H.264 sequence and picture parameter sets (ITU-T H.264 7.3.2.1 and 7.3.2.2) read into plain
// records, for the parsers of this folder that need more of them than one field.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

class CBitReader;

/// The fields of seq_parameter_set_data() and of its VUI (Annex E) that this library uses.
/// Values keep the names of the syntax; fields after the point where a read stopped keep the
/// values a default-constructed record has.
struct AvcSps {
    uint32_t profile_idc = 0;
    uint32_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    /// Whether the profile carries chroma_format_idc, the bit depths and the scaling matrices.
    bool hasChromaInfo = false;
    uint32_t chroma_format_idc = 1;
    bool separate_colour_plane_flag = false;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    bool delta_pic_order_always_zero_flag = false;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    int32_t offset_for_ref_frame[255] = {};
    uint32_t max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    uint32_t pic_width_in_mbs_minus1 = 0;
    uint32_t pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    uint32_t frame_crop[4] = {0, 0, 0, 0};  ///< left, right, top, bottom offsets
    bool vui_parameters_present_flag = false;
    bool aspect_ratio_info_present_flag = false;
    uint32_t aspect_ratio_idc = 0;
    uint32_t sar_width = 0, sar_height = 0;
    /// Every bit up to the aspect ratio information came from the data and was well formed.
    bool aspectRatioInside = false;
    bool bitstream_restriction_flag = false;
    uint32_t max_num_reorder_frames = 0;
    uint32_t max_dec_frame_buffering = 0;
};

/// How far ReadAvcSps got.
enum class AvcSpsEnd {
    kComplete,      ///< read to the end of the VUI (or of the SPS without one)
    kSpsId,         ///< seq_parameter_set_id of 32 or more
    kChromaFormat,  ///< chroma_format_idc above 3
    kPocLsb,        ///< log2_max_pic_order_cnt_lsb_minus4 above 12
    kPocCycle,      ///< num_ref_frames_in_pic_order_cnt_cycle above 255
    kPocType,       ///< pic_order_cnt_type above 2
    kHrd,           ///< an HRD with more than 32 schedules
    kCutShort,      ///< bits past the end of the data, or a broken Exp-Golomb code
};

/// Reads seq_parameter_set_data() from `br`, which stands at profile_idc (the RBSP behind the
/// NAL header), into `out`. Stops at the first value outside its syntax range; every loop is
/// bounded by the ranges of the syntax, so garbage input ends quickly.
AvcSpsEnd ReadAvcSps(CBitReader& br, AvcSps* out);

/// MaxFrameNum and MaxPicOrderCntLsb are powers of two of at most 2^16 in a valid SPS.
inline bool AvcSpsUsable(const AvcSps& sps) {
    return sps.log2_max_frame_num_minus4 <= 12 && sps.log2_max_pic_order_cnt_lsb_minus4 <= 12;
}

/// The fields of pic_parameter_set_rbsp() that a slice header depends on (7.3.2.2).
struct AvcPps {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    bool weighted_pred_flag = false;
    uint32_t weighted_bipred_idc = 0;
    bool redundant_pic_cnt_present_flag = false;
};

/// Reads pic_parameter_set_rbsp() from `br`, standing behind the NAL header, up to
/// redundant_pic_cnt_present_flag. False when a value lies outside its syntax range or the
/// data end first.
bool ReadAvcPps(CBitReader& br, AvcPps* out);

}  // namespace Bundlex
}  // namespace Orvane
