#include "es/avc_convert.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/byte_writer.h"
#include "es/bit_reader.h"
#include "es/start_code.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tool\\AvcConvert";
constexpr const char kParseSps[] = "Orvane::Bundlex::CAvcConvert::ParseSPS";

constexpr uint32_t kNalSps = 7;
constexpr uint32_t kNalPps = 8;
constexpr size_t kSpsWindow = 256;

// Profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrices
// (ITU-T H.264 7.3.2.1.1).
bool HasChromaInfo(uint32_t profileIdc) {
    static constexpr uint8_t kProfiles[] = {100, 110, 122, 144, 244, 44, 83, 86, 118, 128, 138};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profileIdc) != std::end(kProfiles);
}

// Turns a copy of an SPS NAL unit into its RBSP: drops everything up to and including the NAL
// header behind the first 00 00 01 and removes every emulation prevention byte (00 00 03 → 00 00,
// 7.4.1). Returns the new length.
size_t ToRbsp(uint8_t* b, size_t length) {
    bool prefixDropped = false;
    size_t pos = 0;
    while (pos + 3 < length) {
        if (b[pos] == 0 && b[pos + 1] == 0) {
            if (!prefixDropped && b[pos + 2] == 1) {
                const size_t drop = pos + 4;
                std::memmove(b, b + drop, length - drop);
                length -= drop;
                prefixDropped = true;
                pos = 0;
                continue;
            }
            if (b[pos + 2] == 3) {
                std::memmove(b + pos + 2, b + pos + 3, length - pos - 3);
                --length;
                // Zero counting starts afresh at the byte that followed the 03.
                pos += 2;
                continue;
            }
        }
        ++pos;
    }
    return length;
}

uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }

// scaling_list() of 7.3.2.1.1.1: only the bit position matters.
void SkipScalingList(CBitReader& br, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && br.IsValid(); ++j) {
        if (next != 0) next = ((last + br.ReadSE() + 256) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

void Log(int line, const char* message) {
    BX_LOG_AT(Plinto::kLogError, kSource, kParseSps, line, "%s", message);
}

// Walks seq_parameter_set_data() up to the VUI aspect ratio. Returns false when the parse
// stops; `out` is written only on success.
bool ParseSpsRbsp(CBitReader& br, VideoAspectRatio* out) {
    const uint32_t profileIdc = static_cast<uint32_t>(br.ReadBits(8));
    br.SkipBits(4 + 4);  // constraint_set0..3_flag, constraint_set4..5_flag + reserved
    br.SkipBits(8);      // level_idc
    if (UE(br) >= 32) {
        Log(__LINE__, "sps_id out of range");
        return false;
    }
    if (HasChromaInfo(profileIdc)) {
        const uint32_t chromaFormatIdc = UE(br);
        if (chromaFormatIdc > 3) return false;
        if (chromaFormatIdc == 3) br.SkipBits(1);  // separate_colour_plane_flag
        const uint32_t lumaMinus8 = UE(br);
        const uint32_t chromaMinus8 = UE(br);
        if (lumaMinus8 != chromaMinus8) {
            Log(__LINE__, "Different chroma and luma bit depth.");
            return false;
        }
        if (lumaMinus8 > 6 || chromaMinus8 > 6) {
            Log(__LINE__, "Illagel bit depth.");
            return false;
        }
        br.SkipBits(1);      // qpprime_y_zero_transform_bypass_flag
        if (br.ReadBit()) {  // seq_scaling_matrix_present_flag
            const int lists = chromaFormatIdc == 3 ? 12 : 8;
            for (int i = 0; i < lists && br.IsValid(); ++i) {
                if (br.ReadBit()) SkipScalingList(br, i < 6 ? 16 : 64);
            }
        }
    }
    UE(br);  // log2_max_frame_num_minus4
    const uint32_t pocType = UE(br);
    if (pocType == 0) {
        if (UE(br) > 12) {
            Log(__LINE__, "Out of range.");
            return false;
        }
    } else if (pocType == 1) {
        br.SkipBits(1);  // delta_pic_order_always_zero_flag
        br.ReadSE();     // offset_for_non_ref_pic
        br.ReadSE();     // offset_for_top_to_bottom_field
        const uint32_t cycle = UE(br);
        if (cycle >= 16) return false;
        for (uint32_t i = 0; i < cycle; ++i) br.ReadSE();
    } else if (pocType != 2) {
        return false;
    }
    UE(br);                             // max_num_ref_frames
    br.SkipBits(1);                     // gaps_in_frame_num_value_allowed_flag
    UE(br);                             // pic_width_in_mbs_minus1
    UE(br);                             // pic_height_in_map_units_minus1
    if (!br.ReadBit()) br.SkipBits(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
    br.SkipBits(1);                     // direct_8x8_inference_flag
    if (br.ReadBit()) {                 // frame_cropping_flag
        for (int i = 0; i < 4; ++i) UE(br);
    }
    if (!br.ReadBit()) return false;  // vui_parameters_present_flag
    if (!br.ReadBit()) return false;  // aspect_ratio_info_present_flag
    const uint32_t aspectRatioIdc = static_cast<uint32_t>(br.ReadBits(8));
    VideoAspectRatio sar{0, 0};
    if (aspectRatioIdc == kExtendedSar) {
        sar.sar_width = static_cast<uint32_t>(br.ReadBits(16));
        sar.sar_height = static_cast<uint32_t>(br.ReadBits(16));
        // E.2.1: a zero in either field leaves the ratio unspecified.
        if (sar.sar_width == 0 || sar.sar_height == 0) return false;
    } else if (!AspectRatioFromIdc(aspectRatioIdc, &sar)) {
        return false;
    }
    // Bits invented past the end of the data, or a broken Exp-Golomb code on the way, say nothing.
    if (!br.IsValid() || !br.InsideData()) return false;
    *out = sar;
    return true;
}

}  // namespace

int32_t CAvcConvert::ConvertToLengthPrefixed(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                             uint32_t dstCapacity) {
    if (dst == nullptr || dstCapacity == 0) return -1;
    if (src == nullptr || srcLength <= 3) return 0;
    // The result is an i32 count.
    const size_t capacity = std::min<size_t>(dstCapacity, INT32_MAX);
    size_t written = 0;
    StartCode sc;
    if (!FindStartCode(src, srcLength, 0, &sc)) return 0;
    for (;;) {
        const size_t begin = sc.position + sc.size;
        StartCode next;
        const bool more = FindStartCode(src, srcLength, sc.position + 3, &next);
        const size_t end = more ? next.position : srcLength;
        const size_t nalLength = end - begin;
        if (written + 4 + nalLength > capacity) break;
        written += put_be32(dst + written, static_cast<uint32_t>(nalLength));
        // memmove: the caller may convert in place.
        std::memmove(dst + written, src + begin, nalLength);
        written += nalLength;
        if (!more) break;
        sc = next;
    }
    return static_cast<int32_t>(written);
}

int32_t CAvcConvert::ExtractNal(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity, uint32_t nalType) {
    if (dst == nullptr || dstCapacity == 0) return -1;
    NalUnitSpan nal;
    if (src == nullptr || srcLength <= 3 ||
        !FindNalUnit(src, srcLength, 0, AvcNalType, nalType, &nal))
        return 0;
    const size_t size = nal.end - nal.begin;
    if (size > dstCapacity || size > INT32_MAX) return 0;
    std::memcpy(dst, src + nal.begin, size);
    return static_cast<int32_t>(size);
}

int32_t CAvcConvert::ExtractSPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity) {
    return ExtractNal(src, srcLength, dst, dstCapacity, kNalSps);
}

int32_t CAvcConvert::ExtractPPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                uint32_t dstCapacity) {
    return ExtractNal(src, srcLength, dst, dstCapacity, kNalPps);
}

int32_t CAvcConvert::FindAndParseSPS(const uint8_t* src, uint32_t srcLength,
                                     VideoAspectRatio* out) {
    if (src == nullptr || srcLength < 5) return -1;
    NalUnitSpan nal;
    if (FindNalUnit(src, srcLength, 0, AvcNalType, kNalSps, &nal))
        ParseSPS(src + nal.prefix, static_cast<uint32_t>(srcLength - nal.prefix), out);
    return 0;
}

int32_t CAvcConvert::ParseSPS(const uint8_t* data, uint32_t length, VideoAspectRatio* out) {
    if (data == nullptr || length == 0 || out == nullptr) return -1;
    uint8_t rbsp[kSpsWindow] = {};
    size_t size = std::min<size_t>(length, kSpsWindow);
    std::memcpy(rbsp, data, size);
    size = ToRbsp(rbsp, size);
    CBitReader br;
    br.Init(rbsp, static_cast<uint32_t>(size));
    *out = {0, 0};
    ParseSpsRbsp(br, out);
    br.Detach();
    return 0;
}

}  // namespace Bundlex
}  // namespace Orvane
