// The media-code table and the picture kinds, against the published mappings and against every
// packager's own capability tables.
#include "core/media_codes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bundlex/bundlex.h"
#include "core/handle_factory.h"

namespace Orvane {
namespace Bundlex {
namespace {

TEST(MediaCodes, EveryRowIsOneKindAndCodeAndEveryCodeHasACodec) {
    for (const MediaCode& a : kMediaCodes) {
        EXPECT_TRUE(a.frameType == SG_FRAME_VIDEO || a.frameType == SG_FRAME_AUDIO);
        EXPECT_NE(a.codec, Codec::kNone) << a.encodeType;
        // Comparing addresses also catches duplicates: if two rows shared a kind and code, the
        // lookup could return only one of them and the other would fail here.
        EXPECT_EQ(FindMediaCode(a.frameType, a.encodeType), &a) << a.encodeType;
        // Only video carries NAL units; only audio has a WAVE tag.
        EXPECT_FALSE(a.annexB && a.frameType == SG_FRAME_AUDIO) << a.encodeType;
        EXPECT_FALSE(a.waveFormatTag != 0 && a.frameType == SG_FRAME_VIDEO) << a.encodeType;
    }
    EXPECT_EQ(FindMediaCode(SG_FRAME_DATA, 4), nullptr);
    EXPECT_EQ(FindMediaCode(SG_FRAME_VIDEO, 0), nullptr);
    // One number, two codecs: the kind decides.
    EXPECT_EQ(VideoCodecOf(9), Codec::kMpeg2Video);
    EXPECT_EQ(AudioCodecOf(9), Codec::kOther);
    EXPECT_EQ(VideoCodecOf(12), Codec::kH265);
    EXPECT_EQ(AudioCodecOf(12), Codec::kOther);
    // No row may carry kNone, so it is left to mean a code without a row. Audio 9 and 12 do have
    // rows and therefore give kOther instead.
    EXPECT_EQ(VideoCodecOf(26), Codec::kNone);
}

// Compares the index lookup with a plain scan of the table, including kind 0, one kind past
// SG_FRAME_DATA and many codes that have no row.
TEST(MediaCodes, IndexAgreesWithTheTableForEveryKindAndCode) {
    for (uint32_t kind = 0; kind <= SG_FRAME_DATA + 1; ++kind) {
        for (uint32_t code = 0; code < 300; ++code) {
            // kNoMediaCode is both the "not found" result and the bound of the scan below, so it
            // must not exceed the number of rows. The scan stops at the first match.
            size_t expected = kNoMediaCode;
            for (size_t i = 0; i < kNoMediaCode && expected == kNoMediaCode; ++i)
                if (kMediaCodes[i].frameType == kind && kMediaCodes[i].encodeType == code)
                    expected = i;
            EXPECT_EQ(MediaCodeIndex(kind, code), expected) << "kind " << kind << " code " << code;
        }
    }
    // A code far above the swept range must also give "not found" rather than index past a table.
    EXPECT_EQ(MediaCodeIndex(SG_FRAME_AUDIO, 0xFFFFFFFF), kNoMediaCode);
}

TEST(MediaCodes, CodecFacts) {
    for (uint32_t code = 0; code < 256; ++code) {
        // Neither this check nor IsG711 takes a frame kind, so the caller must already know
        // whether the code is video or audio; the same number can occur in both.
        const bool annexB = code == SG_VIDEO_H264_ALT || code == SG_VIDEO_H264 ||
                            code == SG_VIDEO_H264_ALT2 || code == SG_VIDEO_H265;
        EXPECT_EQ(IsAnnexBVideo(code), annexB) << code;
        const bool g711 =
            code == SG_AUDIO_MULAW || code == SG_AUDIO_ALAW || code == SG_AUDIO_MULAW_ALT;
        EXPECT_EQ(IsG711(code), g711) << code;
    }
    // ISO/IEC 13818-1 Table 2-34, and the private types for G.711.
    const struct {
        uint32_t frameType, code;
        // 0 means that no stream type is assigned. The two mu-law codes differ here:
        // SG_AUDIO_MULAW_ALT gives 0x91 but SG_AUDIO_MULAW gives 0, although IsG711 accepts both.
        uint8_t streamType;
    } types[] = {
        {SG_FRAME_VIDEO, SG_VIDEO_MPEG4, 0x10},
        {SG_FRAME_VIDEO, SG_VIDEO_H264_ALT, 0x1B},
        {SG_FRAME_VIDEO, SG_VIDEO_H264, 0x1B},
        {SG_FRAME_VIDEO, SG_VIDEO_H264_ALT2, 0x1B},
        {SG_FRAME_VIDEO, SG_VIDEO_MPEG2, 0x02},
        {SG_FRAME_VIDEO, SG_VIDEO_H265, 0x24},
        {SG_FRAME_VIDEO, SG_VIDEO_JPEG, 0},
        {SG_FRAME_AUDIO, SG_AUDIO_AAC, 0x0F},
        {SG_FRAME_AUDIO, SG_AUDIO_MPA, 0x04},
        {SG_FRAME_AUDIO, SG_AUDIO_ALAW, 0x90},
        {SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT, 0x91},
        {SG_FRAME_AUDIO, SG_AUDIO_MULAW, 0},
        {SG_FRAME_AUDIO, SG_AUDIO_MP3, 0},
        {SG_FRAME_AUDIO, SG_AUDIO_PCM, 0},
        {SG_FRAME_AUDIO, 12, 0},
        {SG_FRAME_DATA, 1, 0},
    };
    for (const auto& t : types)
        EXPECT_EQ(MpegStreamType(t.frameType, t.code), t.streamType) << t.code;
}

// The mapping cannot be inverted, since codes 7 and 16 both give tag 1, and 10 and 22 both give 7.
// A result of 0 covers codes without a tag, whether they have a row, like 9, or lie out of range.
TEST(MediaCodes, WaveFormatTags) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 0},     {7, 1},     {8, 0x44},    {9, 0},  {10, 7}, {11, 0x40},
        {13, 2},    {14, 6},    {15, 0x4201}, {16, 1}, {22, 7}, {23, 0x14},
        {26, 0xFF}, {31, 0x50}, {33, 0x55},   {35, 0}, {36, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(wave_format_tag(c.first), c.second) << c.first;
}

// Each pair holds the component code first and the media code second. The lookup goes by the
// second and expects the first, and its result is used directly, so every code listed here needs a
// row.
TEST(MediaCodes, ComponentCodesInvertTheAttributeMapTranslation) {
    // The component layer's "encodetype" numbers and the codes they translate to.
    const std::pair<uint32_t, uint32_t> video[] = {{1, 1},  {2, 2}, {3, 3},  {4, 11},
                                                   {5, 12}, {6, 9}, {7, 35}, {13, 129}};
    const std::pair<uint32_t, uint32_t> audio[] = {
        {21, 7},  {22, 8},  {23, 9},  {24, 10}, {25, 11}, {26, 12}, {27, 13},
        {28, 14}, {29, 15}, {30, 16}, {31, 22}, {33, 26}, {34, 27}, {35, 28},
        {36, 29}, {37, 30}, {38, 31}, {39, 32}, {40, 33}, {41, 34}};
    for (const auto& v : video)
        EXPECT_EQ(FindMediaCode(SG_FRAME_VIDEO, v.second)->componentCode, v.first) << v.second;
    for (const auto& a : audio)
        EXPECT_EQ(FindMediaCode(SG_FRAME_AUDIO, a.second)->componentCode, a.first) << a.second;
    // Advertised under a component code the map does not translate back to them.
    EXPECT_EQ(FindMediaCode(SG_FRAME_VIDEO, SG_VIDEO_H264)->componentCode, 2);
    // 32 is absent from the audio list above, which goes from 31 to 33, so translating it does not
    // lead back to code 25.
    EXPECT_EQ(FindMediaCode(SG_FRAME_AUDIO, 25)->componentCode, 32);
}

// Every packager's component capability table lists its C table's codecs, in order, under the
// component codes: the packagers that still write both by hand agree with the column the
// others derive theirs from. (The restrictions may differ: VESK PS restricts only its CPP
// G.711 entries to one channel.)
TEST(MediaCodes, EveryPackagersComponentCapabilitiesFollowTheTable) {
    SGCreationBlock block{};
    uint32_t packagers = 0;
    for (uint32_t type = 0; type <= 24; ++type) {
        std::unique_ptr<CPackage> p(CreatePackager(type, &block, PackagerCaller::kComponent));
        // Not every number in the range has a packager; those that yield null are skipped and not
        // counted.
        if (!p) continue;
        ++packagers;
        for (uint32_t kind : {uint32_t(SG_CAPACITY_VIDEO), uint32_t(SG_CAPACITY_AUDIO)}) {
            const SGCapacityItem* c = nullptr;
            const SGCapacityItem* cpp = nullptr;
            uint32_t n = 0, m = 0;
            ASSERT_EQ(p->GetPacketCapacityC(kind, &c, &n), 0u) << type;
            ASSERT_EQ(p->GetPacketCapacityCPP(kind, &cpp, &m), 0u) << type;
            // The counts must match before the loop below reads both tables with one index.
            ASSERT_EQ(n, m) << "stream type " << type << " kind " << kind;
            // Capability kinds and frame types are separate sets of constants, so the kind is
            // translated before the table lookup.
            const uint32_t frameType = kind == SG_CAPACITY_VIDEO ? SG_FRAME_VIDEO : SG_FRAME_AUDIO;
            for (uint32_t i = 0; i < n; ++i) {
                const MediaCode* row = FindMediaCode(frameType, c[i].encode_type);
                // A fatal check, because the row is dereferenced next.
                ASSERT_NE(row, nullptr) << "stream type " << type << " code " << c[i].encode_type;
                EXPECT_EQ(cpp[i].encode_type, row->componentCode)
                    << "stream type " << type << " code " << c[i].encode_type;
            }
        }
    }
    // Keeps the test from passing when the factory yields few or no packagers and the loop has
    // compared almost nothing.
    EXPECT_GE(packagers, 16u);
}

TEST(PictureKinds, EverySubType) {
    struct Kind {
        uint32_t subType;
        // The three flags are separate facts. Every key picture listed also starts a stream, but
        // SG_PICTURE_KEY_VARIANT starts one without being a key picture, and SG_PICTURE_UNKNOWN
        // has no flag set, so "not key" does not imply "predicted".
        bool key, starts, predicted;
    };
    const Kind kinds[] = {
        {SG_PICTURE_I, true, true, false},           {SG_PICTURE_P, false, false, true},
        {SG_PICTURE_B, false, false, true},          {SG_PICTURE_KEY_VARIANT, false, true, false},
        {SG_PICTURE_I_VARIANT_1, true, true, false}, {SG_PICTURE_P_VARIANT, false, false, true},
        {SG_PICTURE_I_VARIANT_2, true, true, false}, {SG_PICTURE_UNKNOWN, false, false, false},
    };
    for (uint32_t sub = 0; sub < 64; ++sub) {
        // Subtypes missing from the list are expected to answer false to all three questions.
        Kind want{sub, false, false, false};
        for (const Kind& k : kinds)
            if (k.subType == sub) want = k;
        EXPECT_EQ(IsKeyPicture(sub), want.key) << sub;
        EXPECT_EQ(StartsStream(sub), want.starts) << sub;
        EXPECT_EQ(IsPredictedPicture(sub), want.predicted) << sub;
    }
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
