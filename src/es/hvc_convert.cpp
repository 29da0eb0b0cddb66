/*
 * Works on H.265 access units in Annex B form: swaps start codes for lengths, copies out single
 * parameter sets, and digs the sample aspect ratio out of an SPS. For the ratio, FindAndParseSPS
 * locates the unit, ParseSPS strips its framing and emulation bytes into a stack buffer, and
 * WalkSps reads the bits. The ratio sits behind many variable-length fields with no offset to jump
 * to, so those ahead of it must be consumed at their exact width, even where the value is unused.
 */
#include "es/hvc_convert.h"

#include <algorithm>
#include <cstring>

#include "core/byte_writer.h"
#include "es/avc_convert.h"
#include "es/bit_reader.h"
#include "es/h265_es_parser.h"
#include "es/start_code.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tool\\HvcConvert";
constexpr const char kParseSps[] = "Orvane::Bundlex::CHvcConvert::ParseSPS";
constexpr uint32_t kSpsWindow = 256;
// The largest decoded picture buffer (A.4.2): no reference picture set lists more pictures.
constexpr uint32_t kMaxDeltaPocs = 16;

uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }

void Log(int line, const char* message) {
    BX_LOG_AT(Plinto::kLogError, kSource, kParseSps, line, "%s", message);
}

// scaling_list_data() of 7.3.4: only the bit position matters.
void SkipScalingListData(CBitReader& br) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (!br.ReadBit()) {  // scaling_list_pred_mode_flag
                UE(br);           // scaling_list_pred_matrix_id_delta
                continue;
            }
            if (sizeId > 1) br.ReadSE();  // scaling_list_dc_coef_minus8
            // Gives 16 for sizeId 0 and 64 for the rest: 1 << 8 and 1 << 10 are capped, as the
            // larger matrices are sent as 8x8 and scaled up.
            const uint32_t coefs = std::min<uint32_t>(64, 1u << (4 + 2 * sizeId));
            for (uint32_t i = 0; i < coefs && br.IsValid(); ++i) br.ReadSE();
        }
    }
}

// The short-term reference picture sets of an SPS (st_ref_pic_set(), 7.3.7). False when a set
// lists more pictures than a decoder can hold.
bool SkipShortTermRefPicSets(CBitReader& br, uint32_t count) {
    uint32_t previousDeltaPocs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bool predicted = i > 0 && br.ReadBit();  // inter_ref_pic_set_prediction_flag
        uint32_t deltaPocs = 0;
        if (predicted) {
            br.SkipBits(1);  // delta_rps_sign
            UE(br);          // abs_delta_rps_minus1
            // A predicted set has one entry for each picture of the set before it plus one for
            // that set itself, so 3 earlier pictures mean 4 rounds. A miscount here would shift
            // the fields behind it.
            for (uint32_t j = 0; j <= previousDeltaPocs; ++j) {
                const bool used = br.ReadBit();              // used_by_curr_pic_flag
                // The second flag is in the stream only when the first is 0; the short-circuit
                // keeps the reader in step.
                const bool useDelta = used || br.ReadBit();  // use_delta_flag
                if (useDelta) ++deltaPocs;
            }
        } else {
            const uint32_t negative = UE(br);
            const uint32_t positive = UE(br);
            // Each count is tested alone first, because the 32-bit sum can wrap: 0xFFFFFFFF + 1
            // would pass as 0.
            if (negative > kMaxDeltaPocs || positive > kMaxDeltaPocs ||
                negative + positive > kMaxDeltaPocs)
                return false;
            deltaPocs = negative + positive;
            for (uint32_t k = 0; k < deltaPocs; ++k) {
                UE(br);          // delta_poc_s0/s1_minus1
                br.SkipBits(1);  // used_by_curr_pic_s0/s1_flag
            }
        }
        // Holds the next set's loop to 17 rounds, since a predicted set can grow by one over its
        // predecessor.
        if (deltaPocs > kMaxDeltaPocs || !br.IsValid()) return false;
        previousDeltaPocs = deltaPocs;
    }
    return true;
}

// seq_parameter_set_rbsp() of 7.3.2.2 from sps_video_parameter_set_id up to the VUI aspect
// ratio. Returns false when the walk stops; `out` is written only when a ratio is signalled.
bool WalkSps(CBitReader& br, VideoAspectRatio* out) {
    HevcSpsHead head;
    ReadHevcSpsHead(br, &head);
    if (head.sps_max_sub_layers_minus1 == 7) {
        Log(__LINE__, "sps max_sub_layer  is out of range.");
        return false;
    }
    if (head.sps_seq_parameter_set_id >= 16) {
        Log(__LINE__, "sps id  is out of range.");
        return false;
    }
    if (head.chroma_format_idc > 3) {
        Log(__LINE__, "chroma_format_idc is invalid.");
        return false;
    }
    // Separate colour planes are coded as monochrome pictures (ChromaArrayType 0).
    const bool monochrome = head.chroma_format_idc == 0 || head.separate_colour_plane_flag;
    // Without coded chroma its depth has no effect, so a mismatch is accepted then.
    if (head.bit_depth_luma_minus8 != head.bit_depth_chroma_minus8 && !monochrome) {
        Log(__LINE__, "bit_depth_luma not equal bit_depth_chroma.");
        return false;
    }
    const uint32_t log2MaxPocLsbMinus4 = head.log2_max_pic_order_cnt_lsb_minus4;
    if (uint64_t(log2MaxPocLsbMinus4) + 4 > 16) {
        Log(__LINE__, "pic_order_cnt_lsb out range.");
        return false;
    }
    const uint32_t minCbMinus3 = UE(br);
    if (minCbMinus3 > 27) {
        Log(__LINE__, "log2_min_luma_coding_block_size Invalid.");
        return false;
    }
    if (UE(br) > 30) {
        Log(__LINE__, "log2_diff_max_min_luma_coding_block_size Invalid.");
        return false;
    }
    // Both sides are log2 sizes, and the smallest transform block must be smaller than the
    // smallest coding block. With minCbMinus3 0 the coding block is 8x8 (log2 3), so only a field
    // of 0, a 4x4 transform (log2 2), passes.
    const uint64_t minTb = uint64_t(UE(br)) + 2;
    if (minTb >= minCbMinus3 + 3) {
        Log(__LINE__, "log2_min_luma_transform_block_size Invalid.");
        return false;
    }
    // MaxTbLog2SizeY is at most 5 (32 samples, 7.4.3.2.1).
    if (minTb + UE(br) > 5) {
        Log(__LINE__, "log2_diff_max_min_luma_transform_block_size Invalid.");
        return false;
    }
    UE(br);                // max_transform_hierarchy_depth_inter
    UE(br);                // max_transform_hierarchy_depth_intra
    if (br.ReadBit()) {    // scaling_list_enabled_flag
        if (br.ReadBit())  // sps_scaling_list_data_present_flag
            SkipScalingListData(br);
    }
    br.SkipBits(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (br.ReadBit()) {  // pcm_enabled_flag
        br.SkipBits(4 + 4);
        UE(br);
        UE(br);
        br.SkipBits(1);
    }
    const uint32_t shortTermSets = UE(br);
    if (shortTermSets > 64 || !SkipShortTermRefPicSets(br, shortTermSets)) return false;
    if (br.ReadBit()) {  // long_term_ref_pics_present_flag
        const uint32_t longTerm = UE(br);
        if (longTerm > 32) return false;
        // Each entry is one POC lsb and one flag: with log2MaxPocLsbMinus4 at 4 that is 8 + 1 = 9
        // bits.
        for (uint32_t i = 0; i < longTerm; ++i) br.SkipBits(log2MaxPocLsbMinus4 + 4 + 1);
    }
    br.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    // If the walk already left the data, the two VUI flags below would be noise, and a 0 among
    // them would be taken for a normal end without a ratio.
    if (!br.IsValid() || !br.InsideData()) return false;
    if (!br.ReadBit()) return true;  // vui_parameters_present_flag
    if (!br.ReadBit()) return true;  // aspect_ratio_info_present_flag
    const uint32_t aspectRatioIdc = static_cast<uint32_t>(br.ReadBits(8));
    // Starts at 0:0, so that an idc which yields no ratio fails the nonzero test below and `out`
    // keeps its value.
    VideoAspectRatio sar{0, 0};
    if (aspectRatioIdc == kExtendedSar) {
        sar.sar_width = static_cast<uint32_t>(br.ReadBits(16));
        sar.sar_height = static_cast<uint32_t>(br.ReadBits(16));
    } else {
        AspectRatioFromIdc(aspectRatioIdc, &sar);
    }
    // Bits invented past the end of the data say nothing; a zero field leaves it unspecified.
    if (!br.InsideData()) return false;
    if (sar.sar_width != 0 && sar.sar_height != 0) *out = sar;
    return true;
}

}  // namespace

// Start-code framing is the same in H.264 and H.265, so the AVC converter serves both.
int32_t CHvcConvert::ConvertToLengthPrefixed(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                             uint32_t dstCapacity) {
    return CAvcConvert().ConvertToLengthPrefixed(src, srcLength, dst, dstCapacity);
}

int32_t CHvcConvert::ExtractNal(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity, uint32_t nalType) {
    if (dst == nullptr || dstCapacity == 0) return -1;
    NalUnitSpan nal;
    if (src == nullptr || srcLength <= 3 ||
        !FindNalUnit(src, srcLength, 0, HevcNalType, nalType, &nal))
        return 0;
    const size_t size = nal.end - nal.begin;
    // The stored form has a 16-bit length.
    if (size > 0xFFFF || size + 2 > dstCapacity) return 0;
    // The unit is copied with its emulation bytes still in. A 40-byte unit is stored as 00 28 and
    // the 40 bytes, and 42 is returned.
    put_be16(dst, static_cast<uint16_t>(size));
    std::memcpy(dst + 2, src + nal.begin, size);
    return static_cast<int32_t>(size + 2);
}

int32_t CHvcConvert::ExtractVPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity) {
    return ExtractNal(src, srcLength, dst, dstCapacity, kHevcNalVps);
}

int32_t CHvcConvert::ExtractSPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity) {
    return ExtractNal(src, srcLength, dst, dstCapacity, kHevcNalSps);
}

int32_t CHvcConvert::ExtractPPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity) {
    return ExtractNal(src, srcLength, dst, dstCapacity, kHevcNalPps);
}

uint32_t CHvcConvert::RemoveEmulationBytes(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                           uint32_t dstCapacity) {
    if (src == nullptr || dst == nullptr) return 0;
    uint32_t i = 0, out = 0;
    // Goes on while three source bytes can be compared and three output bytes fit; the 64-bit sums
    // cannot wrap for lengths near 2^32.
    while (uint64_t(i) + 2 < srcLength && uint64_t(out) + 2 < dstCapacity) {
        if (src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
            dst[out++] = 0;
            dst[out++] = 0;
            // Jumping over all three bytes starts the zero count afresh: 00 00 03 00 00 03 becomes
            // four zeros.
            i += 3;
        } else {
            dst[out++] = src[i++];
        }
    }
    while (i < srcLength && out < dstCapacity) dst[out++] = src[i++];
    // The loop above adds at most two bytes, so no complete 00 00 03 is left for it to miss.
    return out;
}

int32_t CHvcConvert::FindAndParseSPS(const uint8_t* src, uint32_t srcLength,
                                     VideoAspectRatio* out) {
    if (src == nullptr || srcLength == 0) return -1;
    NalUnitSpan nal;
    // A failed parse still returns 0 from here; a caller sees only whether `out` changed.
    if (srcLength > 3 && FindNalUnit(src, srcLength, 0, HevcNalType, kHevcNalSps, &nal))
        ParseSPS(src + nal.prefix, static_cast<uint32_t>(srcLength - nal.prefix), out);
    return 0;
}

int32_t CHvcConvert::ParseSPS(const uint8_t* data, uint32_t length, VideoAspectRatio* out) {
    if (data == nullptr || out == nullptr) return -1;
    // Start code (three bytes, or four), the two-byte NAL unit header, then the payload.
    const bool longStartCode =
        length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
    // Start code of 4 or 3 bytes plus the 2-byte header; anything other than 00 00 00 01 is taken
    // as the short form.
    const uint32_t skip = longStartCode ? 6 : 5;
    if (length <= skip) return -1;
    uint8_t rbsp[kSpsWindow];
    // Emulation bytes have to go before bits are read, as each would push the later fields back by
    // 8 bits.
    const uint32_t size = RemoveEmulationBytes(data + skip, length - skip, rbsp, kSpsWindow);
    CBitReader br;
    br.Init(rbsp, size);
    const bool reachedEnd = WalkSps(br, out);
    br.Detach();
    return reachedEnd ? 0 : -1;
}

}  // namespace Bundlex
}  // namespace Orvane
