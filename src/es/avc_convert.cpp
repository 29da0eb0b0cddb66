#include "es/avc_convert.h"

#include <algorithm>
#include <cstring>

#include "core/byte_writer.h"
#include "es/avc_parameter_sets.h"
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

void Log(int line, const char* message) {
    BX_LOG_AT(Plinto::kLogError, kSource, kParseSps, line, "%s", message);
}

// Checks what ReadAvcSps read, field by field in stream order, up to the VUI aspect ratio.
// Returns false at the first field that ends the parse; `out` is written only on success.
bool ParseSpsRbsp(CBitReader& br, VideoAspectRatio* out) {
    AvcSps sps;
    const AvcSpsEnd end = ReadAvcSps(br, &sps);
    if (end == AvcSpsEnd::kSpsId) {
        Log(__LINE__, "sps_id out of range");
        return false;
    }
    if (end == AvcSpsEnd::kChromaFormat) return false;
    if (sps.hasChromaInfo) {
        if (sps.bit_depth_luma_minus8 != sps.bit_depth_chroma_minus8) {
            Log(__LINE__, "Different chroma and luma bit depth.");
            return false;
        }
        if (sps.bit_depth_luma_minus8 > 6 || sps.bit_depth_chroma_minus8 > 6) {
            Log(__LINE__, "Illagel bit depth.");
            return false;
        }
    }
    if (end == AvcSpsEnd::kPocLsb) {
        Log(__LINE__, "Out of range.");
        return false;
    }
    if (end == AvcSpsEnd::kPocCycle || end == AvcSpsEnd::kPocType) return false;
    if (sps.pic_order_cnt_type == 1 && sps.num_ref_frames_in_pic_order_cnt_cycle >= 16)
        return false;
    if (!sps.vui_parameters_present_flag || !sps.aspect_ratio_info_present_flag) return false;
    VideoAspectRatio sar{0, 0};
    if (sps.aspect_ratio_idc == kExtendedSar) {
        sar = {sps.sar_width, sps.sar_height};
        // E.2.1: a zero in either field leaves the ratio unspecified.
        if (sar.sar_width == 0 || sar.sar_height == 0) return false;
    } else if (!AspectRatioFromIdc(sps.aspect_ratio_idc, &sar)) {
        return false;
    }
    // Bits invented past the end of the data, or a broken Exp-Golomb code on the way, say nothing.
    if (!sps.aspectRatioInside) return false;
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
