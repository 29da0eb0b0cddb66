#pragma once
// The HEVC decoder configuration record (ISO/IEC 14496-15 8.3.3.1) and the parser that fills
// its profile, level, chroma format and bit-depth fields from a sequence parameter set.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

class CBitReader;

/// In-memory hvcC record, with the values it holds before an SPS was parsed. The parameter-set
/// arrays hold the units as CHvcConvert::Extract* writes them (2-byte length, then the unit).
struct HvcConfigRecord {
    static constexpr uint32_t kArrayCapacity = 256;
    struct NalArray {
        uint8_t type = 0;  ///< array_completeness 0 and the NAL unit type
        uint16_t numNalus = 0;
        uint32_t size = 0;  ///< stored bytes
        uint8_t bytes[kArrayCapacity] = {};
    };

    uint8_t configurationVersion = 1;
    /// general_profile_space (2 bits), general_tier_flag (1), general_profile_idc (5).
    uint8_t general_profile_space_tier_idc = 0;
    uint32_t general_profile_compatibility_flags = 0;
    /// The 48 bits of general constraint flags, most significant 16 first.
    uint16_t general_constraint_indicator_flags[3] = {0, 0, 0};
    uint8_t general_level_idc = 0;
    uint16_t min_spatial_segmentation_idc = 0xF000;  ///< with its 4 reserved 1 bits
    uint8_t parallelismType = 0xFC;
    uint8_t chromaFormat = 0xFD;          ///< 0xFC | chroma_format_idc
    uint8_t bitDepthLumaMinus8 = 0xF8;    ///< 0xF8 | bit_depth_luma_minus8
    uint8_t bitDepthChromaMinus8 = 0xF8;  ///< 0xF8 | bit_depth_chroma_minus8
    uint16_t avgFrameRate = 0;
    /// constantFrameRate, numTemporalLayers, temporalIdNested, lengthSizeMinusOne.
    uint8_t frameRateLayersLengthSize = 0x0F;
    uint8_t numOfArrays = 0;
    NalArray arrays[3] = {{0x20}, {0x21}, {0x22}};  ///< VPS, SPS, PPS
};

/// The general fields of profile_tier_level() (ITU-T H.265 7.3.3).
struct HevcGeneralProfile {
    uint8_t profile_space_tier_idc = 0;
    uint32_t compatibility_flags = 0;
    uint16_t constraint_flags[3] = {0, 0, 0};
    uint8_t level_idc = 0;
};

/// Reads profile_tier_level(1, maxSubLayersMinus1): the general fields into `general` (when it
/// is not null), the sub-layer fields skipped.
void ReadProfileTierLevel(CBitReader& br, uint32_t maxSubLayersMinus1, HevcGeneralProfile* general);

/// The leading fields of seq_parameter_set_rbsp() (ITU-T H.265 7.3.2.2), from
/// sps_video_parameter_set_id through the sub-layer ordering information. Values are kept as
/// read, without range checks; the arrays are indexed by sub-layer.
struct HevcSpsHead {
    uint32_t sps_max_sub_layers_minus1 = 0;
    HevcGeneralProfile general;
    uint32_t sps_seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 0;
    bool separate_colour_plane_flag = false;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    uint32_t conf_win_offset[4] = {0, 0, 0, 0};  ///< left, right, top, bottom
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    /// Every bit up to the bit depths came from the data and was well formed.
    bool bitDepthsInside = false;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t sps_max_dec_pic_buffering_minus1[8] = {};
    uint32_t sps_max_num_reorder_pics[8] = {};
    uint32_t sps_max_latency_increase_plus1[8] = {};
};

/// Reads the head of an SPS from `br`, standing at sps_video_parameter_set_id (behind the
/// two-byte NAL unit header). Loops are bounded by the field widths, so any input ends quickly;
/// when sub-layer ordering information is given for the highest sub-layer only, the lower
/// sub-layers take its values (7.4.3.2.1).
void ReadHevcSpsHead(CBitReader& br, HevcSpsHead* out);

/// The leading fields of pic_parameter_set_rbsp() (7.3.2.3.1) that a slice segment header
/// depends on before its picture order count.
struct HevcPpsHead {
    uint32_t pps_pic_parameter_set_id = 0;
    uint32_t pps_seq_parameter_set_id = 0;
    bool dependent_slice_segments_enabled_flag = false;
    bool output_flag_present_flag = false;
    uint32_t num_extra_slice_header_bits = 0;
};

/// Reads the head of a PPS from `br`, standing behind the NAL unit header. False when an id is
/// out of range (7.4.3.3.1) or the data end first.
bool ReadHevcPpsHead(CBitReader& br, HevcPpsHead* out);

class CH265ESParser {
public:
    /// Fills the profile, compatibility, constraint, level, chroma format and bit-depth fields of
    /// `record` from an SPS NAL unit given from its header byte on (at most 256 bytes of it are
    /// read). Returns 0 on success; 0xFFFFFFFF for a null pointer, a length below 1, a unit that
    /// is not an SPS (logged at level 3), or an SPS that ends before its bit depths. On failure
    /// the record is left as it was.
    static uint32_t parseSPSForHvcC(const uint8_t* nal, int32_t length, HvcConfigRecord* record);
};

}  // namespace Bundlex
}  // namespace Orvane
