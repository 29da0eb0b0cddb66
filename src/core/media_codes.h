#pragma once
// What the library knows about each codec code of SGFrameInfo, in one table, and the picture
// kinds of frame_sub_type. A packager asks here what codec a frame carries, whether its NAL units
// sit behind start codes, which stream_type a program map lists for it, which WAVE format tag
// describes it and what the component layer calls it, instead of keeping its own list. What a
// packager accepts (IsFrameSupported) and advertises (its capability tables) stays its own
// choice; only the facts about codes live here.
//
// encode_type is read together with frame_type: the same number names different codecs for
// video and for audio (9 is MPEG-2 Video or an audio codec, 12 is H.265 or an audio codec), so
// every lookup takes the kind first. For example, a program or transport stream writer lists
// MpegStreamType(frame_type, encode_type) in its map (a flavour with types of its own looks
// those up first), cuts a frame at start codes when IsAnnexBVideo(encode_type), marks random
// access on IsKeyPicture(frame_sub_type) and repeats its system headers on
// StartsStream(frame_sub_type).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

/// The codec behind an encode_type; several codes can name one codec (2, 4 and 8 are H.264).
enum class Codec : uint8_t {
    kNone,  ///< not a code of this kind
    kH264,
    kH265,
    kMpeg4Visual,
    kMpeg2Video,
    kJpeg,
    kPcm,
    kAlaw,       ///< G.711 A-law
    kMulaw,      ///< G.711 mu-law
    kAac,        ///< AAC in ADTS frames
    kMpegAudio,  ///< MPEG-1/2 audio (Layer II as the splitters and durations treat it)
    kMp3,        ///< MPEG audio Layer III
    kOther,      ///< a code carried through (QMV headers, WAVE tags) but never interpreted
};

/// One encode_type of one frame kind.
struct MediaCode {
    uint32_t frameType;   ///< SG_FRAME_VIDEO or SG_FRAME_AUDIO
    uint32_t encodeType;  ///< the SGFrameInfo code
    Codec codec;
    /// Video whose NAL units come behind start codes (ITU-T H.264 / H.265 Annex B): converted
    /// to length prefixes for MP4, FLV and Matroska, cut at start codes for PES and RTP.
    bool annexB;
    /// stream_type of ISO/IEC 13818-1 Table 2-34 that the standard program and transport
    /// streams list for it (0x90 and 0x91 are the private types this library gives G.711);
    /// 0 for none. PS flavours that list other types keep their own rows on top of this.
    uint8_t mpegStreamType;
    /// Audio: WAVE format tag (WAV, AVI and ASF WAVEFORMATEX); 0 for none.
    uint16_t waveFormatTag;
    /// The component layer's number for it: the CPP capability tables and the "encodetype"
    /// attribute (video 1 to 13, audio 21 to 41); 0 for none. Not one to one: H.264 codes 2 and
    /// 4 are both component 2 (which the attribute map reads as 2).
    uint8_t componentCode;
};

inline constexpr MediaCode kMediaCodes[] = {
    // kind, code, codec, Annex B, stream_type, WAVE tag, component code
    {SG_FRAME_VIDEO, 1, Codec::kMpeg4Visual, false, 0x10, 0, 1},  // ISO/IEC 14496-2
    {SG_FRAME_VIDEO, 2, Codec::kH264, true, 0x1B, 0, 2},          // ISO/IEC 14496-10
    {SG_FRAME_VIDEO, 3, Codec::kJpeg, false, 0, 0, 3},
    {SG_FRAME_VIDEO, 4, Codec::kH264, true, 0x1B, 0, 2},
    {SG_FRAME_VIDEO, 8, Codec::kH264, true, 0x1B, 0, 0},
    {SG_FRAME_VIDEO, 9, Codec::kMpeg2Video, false, 0x02, 0, 6},  // ISO/IEC 13818-2
    {SG_FRAME_VIDEO, 11, Codec::kOther, false, 0, 0, 4},
    {SG_FRAME_VIDEO, 12, Codec::kH265, true, 0x24, 0, 5},  // ISO/IEC 23008-2
    {SG_FRAME_VIDEO, 35, Codec::kOther, false, 0, 0, 7},
    {SG_FRAME_VIDEO, 129, Codec::kOther, false, 0, 0, 13},
    {SG_FRAME_AUDIO, 7, Codec::kPcm, false, 0, 0x0001, 21},
    {SG_FRAME_AUDIO, 8, Codec::kOther, false, 0, 0x0044, 22},
    {SG_FRAME_AUDIO, 9, Codec::kOther, false, 0, 0, 23},
    {SG_FRAME_AUDIO, 10, Codec::kMulaw, false, 0, 0x0007, 24},
    {SG_FRAME_AUDIO, 11, Codec::kOther, false, 0, 0x0040, 25},  // G.721 ADPCM tag
    {SG_FRAME_AUDIO, 12, Codec::kOther, false, 0, 0, 26},
    {SG_FRAME_AUDIO, 13, Codec::kOther, false, 0, 0x0002, 27},  // ADPCM tag
    {SG_FRAME_AUDIO, 14, Codec::kAlaw, false, 0x90, 0x0006, 28},
    {SG_FRAME_AUDIO, 15, Codec::kOther, false, 0, 0x4201, 29},
    {SG_FRAME_AUDIO, 16, Codec::kPcm, false, 0, 0x0001, 30},
    {SG_FRAME_AUDIO, 22, Codec::kMulaw, false, 0x91, 0x0007, 31},
    {SG_FRAME_AUDIO, 23, Codec::kOther, false, 0, 0x0014, 0},  // G.723 ADPCM tag
    {SG_FRAME_AUDIO, 25, Codec::kOther, false, 0, 0, 32},
    {SG_FRAME_AUDIO, 26, Codec::kAac, false, 0x0F, 0x00FF, 33},  // ISO/IEC 13818-7 ADTS
    {SG_FRAME_AUDIO, 27, Codec::kOther, false, 0, 0, 34},
    {SG_FRAME_AUDIO, 28, Codec::kOther, false, 0, 0, 35},
    {SG_FRAME_AUDIO, 29, Codec::kOther, false, 0, 0, 36},
    {SG_FRAME_AUDIO, 30, Codec::kOther, false, 0, 0, 37},
    {SG_FRAME_AUDIO, 31, Codec::kMpegAudio, false, 0x04, 0x0050, 38},  // ISO/IEC 13818-3
    {SG_FRAME_AUDIO, 32, Codec::kOther, false, 0, 0, 39},
    {SG_FRAME_AUDIO, 33, Codec::kMp3, false, 0, 0x0055, 40},
    {SG_FRAME_AUDIO, 34, Codec::kOther, false, 0, 0, 41},
};

/// Index of the row of `encodeType` for frames of `frameType` in kMediaCodes; kNoMediaCode
/// when there is none.
constexpr size_t kNoMediaCode = std::size(kMediaCodes);

namespace media_codes_detail {
/// One past the largest encode_type with a row.
constexpr uint32_t CodeLimit() {
    uint32_t limit = 0;
    for (const MediaCode& m : kMediaCodes)
        if (m.encodeType >= limit) limit = m.encodeType + 1;
    return limit;
}
constexpr uint32_t kCodeLimit = CodeLimit();
static_assert(kNoMediaCode < 0xFF, "a row index must fit the lookup's bytes");

/// Row of every code of each kind (video first, then audio), built once at compile time:
/// a frame asks for its codec in one load instead of a walk through the table.
struct Rows {
    uint8_t row[2][kCodeLimit];
};
constexpr Rows BuildRows() {
    Rows r{};
    for (auto& kind : r.row)
        for (uint8_t& v : kind) v = uint8_t(kNoMediaCode);
    for (size_t i = kNoMediaCode; i-- > 0;) {  // the first row of a code wins
        const MediaCode& m = kMediaCodes[i];
        if (m.frameType == SG_FRAME_VIDEO) r.row[0][m.encodeType] = uint8_t(i);
        if (m.frameType == SG_FRAME_AUDIO) r.row[1][m.encodeType] = uint8_t(i);
    }
    return r;
}
inline constexpr Rows kRows = BuildRows();
}  // namespace media_codes_detail

constexpr size_t MediaCodeIndex(uint32_t frameType, uint32_t encodeType) {
    using media_codes_detail::kCodeLimit;
    using media_codes_detail::kRows;
    if (encodeType >= kCodeLimit) return kNoMediaCode;
    if (frameType == SG_FRAME_VIDEO) return kRows.row[0][encodeType];
    if (frameType == SG_FRAME_AUDIO) return kRows.row[1][encodeType];
    return kNoMediaCode;
}

/// The row of `encodeType` for frames of `frameType`; null when there is none.
constexpr const MediaCode* FindMediaCode(uint32_t frameType, uint32_t encodeType) {
    const size_t i = MediaCodeIndex(frameType, encodeType);
    return i < kNoMediaCode ? &kMediaCodes[i] : nullptr;
}

/// The codec of an encode_type of a frame kind; Codec::kNone for a code without a row.
constexpr Codec CodecOf(uint32_t frameType, uint32_t encodeType) {
    const size_t i = MediaCodeIndex(frameType, encodeType);
    return i < kNoMediaCode ? kMediaCodes[i].codec : Codec::kNone;
}
constexpr Codec VideoCodecOf(uint32_t encodeType) { return CodecOf(SG_FRAME_VIDEO, encodeType); }
constexpr Codec AudioCodecOf(uint32_t encodeType) { return CodecOf(SG_FRAME_AUDIO, encodeType); }

/// Video in Annex B form (H.264 and H.265 codes).
constexpr bool IsAnnexBVideo(uint32_t encodeType) {
    const size_t i = MediaCodeIndex(SG_FRAME_VIDEO, encodeType);
    return i < kNoMediaCode && kMediaCodes[i].annexB;
}

/// G.711 audio, A-law or mu-law (codes 10, 14, 22).
constexpr bool IsG711(uint32_t encodeType) {
    const Codec c = AudioCodecOf(encodeType);
    return c == Codec::kAlaw || c == Codec::kMulaw;
}

/// The standard stream_type of a frame kind and code; 0 for none.
constexpr uint8_t MpegStreamType(uint32_t frameType, uint32_t encodeType) {
    const size_t i = MediaCodeIndex(frameType, encodeType);
    return i < kNoMediaCode ? kMediaCodes[i].mpegStreamType : 0;
}

/// WAVE format tag of an audio encode_type; 0 for codes without one.
constexpr uint16_t wave_format_tag(uint32_t encodeType) {
    const size_t i = MediaCodeIndex(SG_FRAME_AUDIO, encodeType);
    return i < kNoMediaCode ? kMediaCodes[i].waveFormatTag : 0;
}

/// The component layer's capability table (GetPacketCapacityCPP) for a C one of `frameType`
/// (SG_FRAME_VIDEO or SG_FRAME_AUDIO), entry for entry: the same restrictions under the
/// component codes. A packager whose two tables restrict differently writes its own.
template <size_t N>
constexpr std::array<SGCapacityItem, N> ComponentCapacities(uint32_t frameType,
                                                            const SGCapacityItem (&c)[N]) {
    std::array<SGCapacityItem, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const size_t row = MediaCodeIndex(frameType, c[i].encode_type);
        out[i] = c[i];
        out[i].encode_type = row < kNoMediaCode ? kMediaCodes[row].componentCode : 0;
    }
    return out;
}

// Picture kinds (frame_sub_type of video frames).

/// A picture a decoder can start from: the I picture and its two variants (sub types 0, 18 and
/// 20). MP4 lists these as sync samples, transport streams mark them as random access points,
/// Matroska and FLV flag them as key frames.
constexpr bool IsKeyPicture(uint32_t subType) {
    return subType == SG_PICTURE_I || subType == SG_PICTURE_I_VARIANT_1 ||
           subType == SG_PICTURE_I_VARIANT_2;
}

/// A picture a stream may start on: a key picture or the key-frame variant (8). MP4 starts its
/// video track on one (listing a variant-8 picture as no sync sample), QMV takes its stream
/// parameters from one, program streams put their system header and map in front of one.
constexpr bool StartsStream(uint32_t subType) {
    return IsKeyPicture(subType) || subType == SG_PICTURE_KEY_VARIANT;
}

/// A predicted picture: P, B and the P variant (sub types 1, 2 and 19).
constexpr bool IsPredictedPicture(uint32_t subType) {
    return subType == SG_PICTURE_P || subType == SG_PICTURE_B || subType == SG_PICTURE_P_VARIANT;
}

}  // namespace Bundlex
}  // namespace Orvane
