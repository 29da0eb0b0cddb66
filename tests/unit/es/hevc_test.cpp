// H.265: parameter-set extraction, the hvcC fields of an SPS and the VUI aspect ratio, on
// synthetic SPSs built field by field and on the x265 fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/delivery_log.h"
#include "es/avc_convert.h"
#include "es/avutil.h"
#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"
#include "unit/es/bit_writer.h"

namespace {

using Orvane::Bundlex::CAvcConvert;
using Orvane::Bundlex::CAvutil;
using Orvane::Bundlex::CH265ESParser;
using Orvane::Bundlex::CHvcConvert;
using Orvane::Bundlex::HvcConfigRecord;
using Orvane::Bundlex::VideoAspectRatio;

// The fields of seq_parameter_set_rbsp() (ITU-T H.265 7.3.2.2) a test may vary.
struct Sps {
    // One less than the number of temporal sub-layers. It is written in 3 bits, so 7 is the
    // largest value that survives, and that is the one the range test uses.
    uint32_t maxSubLayersMinus1 = 0;
    bool subLayerProfiles = false, subLayerLevels = false;
    uint8_t profileByte = 0x01;  // space 0, tier 0, Main
    // Flag j is bit 31 - j, so 0x60000000 sets flags 1 and 2: Main and Main 10.
    uint32_t compatibility = 0x60000000;
    uint64_t constraints = 0x900000000000;  // progressive, frame only
    uint8_t level = 60;
    uint32_t spsId = 0;
    uint32_t chroma = 1;
    bool separatePlanes = false;
    uint32_t lumaMinus8 = 0, chromaMinus8 = 0;
    uint32_t log2PocLsbMinus4 = 4;
    // These are log2 sizes with an offset. The defaults give 8x8 up to 32x32 coding blocks (3, 3 +
    // 2) and 4x4 up to 32x32 transforms (2, 2 + 3). The transform minimum has to stay below the
    // coding minimum.
    uint32_t minCbMinus3 = 0, diffCb = 2, minTbMinus2 = 0, diffTb = 3;
    uint32_t sets = 1;
    // Written into each of the sets. BuildSps caps the entries that follow, not this count.
    uint64_t negativePics = 1;
    bool vui = true;
    int aspectIdc = -1;  // -1: no aspect_ratio_info
    // Written only when aspectIdc is 255 (Extended_SAR).
    uint32_t sarWidth = 0, sarHeight = 0;
};

// Writes the fields in syntax order without checking them, so a test can put one out-of-range
// value into an otherwise well-formed SPS. Returns a whole Annex B unit: four-byte start code,
// two-byte header, then the payload with emulation prevention. A field added here must stand at
// its exact syntax position, because a parser finds all later fields by counting bits.
std::vector<uint8_t> BuildSps(const Sps& s) {
    bxtest::BitWriter w;
    w.Bits(0, 4);  // sps_video_parameter_set_id
    w.Bits(s.maxSubLayersMinus1, 3);
    w.Bit(1);  // sps_temporal_id_nesting_flag
    w.Bits(s.profileByte, 8);
    w.Bits(s.compatibility, 32);
    w.Bits(s.constraints, 48);
    w.Bits(s.level, 8);
    const uint32_t m = s.maxSubLayersMinus1;
    for (uint32_t i = 0; i < m; ++i) {
        w.Bit(s.subLayerProfiles);
        w.Bit(s.subLayerLevels);
    }
    // With sub-layers present, two reserved bits stand in for each unused slot up to eight. The
    // flags and this padding therefore take 16 bits together: for m = 2, 4 flag bits and 12 zeros.
    if (m > 0) w.Bits(0, 2 * (8 - m));
    for (uint32_t i = 0; i < m; ++i) {
        // A sub-layer profile takes 88 bits, written as two halves of 44. The patterns are
        // non-zero, so a parser that skips the wrong number of bits lands on values that upset the
        // fields after them.
        if (s.subLayerProfiles) w.Bits(0x5A5A5A5A5A5ull, 44), w.Bits(0xA5A5A5A5A5Aull, 44);
        if (s.subLayerLevels) w.Bits(0xFF, 8);
    }
    w.UE(s.spsId);
    w.UE(s.chroma);
    // The syntax has this flag for 4:4:4 alone; writing it for another format would shift
    // everything after it by one bit.
    if (s.chroma == 3) w.Bit(s.separatePlanes);
    w.UE(320);
    w.UE(240);
    w.Bit(0);  // conformance_window_flag
    w.UE(s.lumaMinus8);
    w.UE(s.chromaMinus8);
    w.UE(s.log2PocLsbMinus4);
    w.Bit(1);  // sps_sub_layer_ordering_info_present_flag
    // The present flag above is 1, so there is one triple for each sub-layer, m + 1 in all; with
    // the flag at 0 the syntax would hold a single triple.
    for (uint32_t i = 0; i <= m; ++i) w.UE(4), w.UE(2), w.UE(0);
    w.UE(s.minCbMinus3);
    w.UE(s.diffCb);
    w.UE(s.minTbMinus2);
    w.UE(s.diffTb);
    w.UE(1);
    w.UE(1);
    w.Bit(0);      // scaling_list_enabled_flag
    w.Bits(3, 2);  // amp, sample_adaptive_offset
    w.Bit(0);      // pcm_enabled_flag
    w.UE(s.sets);
    for (uint32_t i = 0; i < s.sets; ++i) {
        // The first set has no earlier set to predict from, so the flag is absent there. Later
        // sets write 0 and are coded explicitly.
        if (i > 0) w.Bit(0);  // inter_ref_pic_set_prediction_flag
        w.UE(s.negativePics);
        w.UE(0);
        // Stops at 64 entries, so a declared count of 2^30 yields a small stream that claims far
        // more than it holds. Each entry is a POC delta of 1 (coded as 0) and a used flag.
        for (uint64_t k = 0; k < s.negativePics && k < 64; ++k) w.UE(0), w.Bit(1);
    }
    w.Bit(0);      // long_term_ref_pics_present_flag
    w.Bits(3, 2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    w.Bit(s.vui);
    if (s.vui) {
        w.Bit(s.aspectIdc >= 0);
        if (s.aspectIdc >= 0) {
            w.Bits(static_cast<uint32_t>(s.aspectIdc), 8);
            // The two 16-bit terms follow idc 255 alone; other values index a fixed table or mean
            // no known ratio.
            if (s.aspectIdc == 255) w.Bits(s.sarWidth, 16), w.Bits(s.sarHeight, 16);
        }
        w.Bits(0, 9);  // overscan .. bitstream_restriction_flag: all absent
    }
    w.Bit(0);  // sps_extension_present_flag
    w.Trailing();
    // Header byte 0x42 carries NAL type 33, the SPS: (0x42 >> 1) & 0x3F.
    return bxtest::AnnexBNal({0x42, 0x01}, w.bytes());
}

// The SPS NAL unit from its header byte on, as parseSPSForHvcC takes it.
uint32_t ParseForHvcC(const std::vector<uint8_t>& annexB, HvcConfigRecord& r) {
    // Skips the four-byte start code that AnnexBNal puts in front; the emulation prevention bytes
    // are still in the data. A unit with a three-byte start code would lose its first header byte
    // here.
    return CH265ESParser::parseSPSForHvcC(annexB.data() + 4,
                                          static_cast<int32_t>(annexB.size() - 4), &r);
}

// Starts from 99:99 so that a call which returns 0 without storing a ratio shows up. The cases
// with no usable ratio thus prove that 0:1 is really written.
VideoAspectRatio Probe(std::vector<uint8_t> frame) {
    VideoAspectRatio sar{99, 99};
    EXPECT_EQ(CAvutil::GetAspectRatio(SG_VIDEO_H265, frame.data(),
                                      static_cast<uint32_t>(frame.size()), &sar),
              0);
    return sar;
}

// Returns at most n bytes; a shorter file comes back whole, so a caller that depends on the length
// has to check it.
std::vector<uint8_t> FirstBytes(const std::string& fixture, size_t n) {
    std::vector<uint8_t> b = bxtest::ReadFile(bxtest::DataPath(fixture));
    if (b.size() > n) b.resize(n);
    return b;
}

// Expected bytes include the record's reserved one bits: 0xFC | chroma_format_idc, and 0xF8 |
// depth minus 8. For 4:4:4 at 10 bits that gives 0xFC | 3 = 0xFF and 0xF8 | 2 = 0xFA. The
// sub-layer cases check that the parser skips optional data of different lengths before it reaches
// these fields.
TEST(HevcConfig, GeneralFieldsChromaFormatAndBitDepths) {
    struct Case {
        const char* name;
        Sps sps;
        uint8_t chroma, luma, chromaDepth;
    };
    Sps main;
    Sps rext444;
    rext444.profileByte = 0x04, rext444.chroma = 3, rext444.lumaMinus8 = rext444.chromaMinus8 = 2;
    Sps planes = rext444;
    planes.separatePlanes = true;
    Sps mixedDepths;
    mixedDepths.lumaMinus8 = 2;
    Sps mono;
    mono.chroma = 0, mono.lumaMinus8 = 4, mono.chromaMinus8 = 1;
    Sps subLayers;
    subLayers.maxSubLayersMinus1 = 2, subLayers.subLayerProfiles = subLayers.subLayerLevels = true;
    Sps levelsOnly;
    // Six sub-layer entries with a level byte each and no profile: 48 bits to skip after the 16
    // bits of flags and padding.
    levelsOnly.maxSubLayersMinus1 = 6, levelsOnly.subLayerLevels = true;
    const Case cases[] = {
        {"Main 4:2:0 8-bit", main, 0xFD, 0xF8, 0xF8},
        {"4:4:4 10-bit", rext444, 0xFF, 0xFA, 0xFA},
        {"separate colour planes", planes, 0xFF, 0xFA, 0xFA},
        {"luma 10-bit, chroma 8-bit", mixedDepths, 0xFD, 0xFA, 0xF8},
        {"4:0:0", mono, 0xFC, 0xFC, 0xF9},
        {"three sub-layers with profiles", subLayers, 0xFD, 0xF8, 0xF8},
        {"seven sub-layers, levels only", levelsOnly, 0xFD, 0xF8, 0xF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HvcConfigRecord r;
        ASSERT_EQ(ParseForHvcC(BuildSps(c.sps), r), 0u);
        EXPECT_EQ(r.general_profile_space_tier_idc, c.sps.profileByte);
        EXPECT_EQ(r.general_profile_compatibility_flags, 0x60000000u);
        // The 48 constraint bits are stored as three 16-bit words, highest first: 0x900000000000
        // becomes 0x9000, 0, 0.
        EXPECT_EQ(r.general_constraint_indicator_flags[0], 0x9000);
        EXPECT_EQ(r.general_constraint_indicator_flags[1], 0);
        EXPECT_EQ(r.general_constraint_indicator_flags[2], 0);
        EXPECT_EQ(r.general_level_idc, 60);
        EXPECT_EQ(r.chromaFormat, c.chroma);
        EXPECT_EQ(r.bitDepthLumaMinus8, c.luma);
        EXPECT_EQ(r.bitDepthChromaMinus8, c.chromaDepth);
        // Fields of the record that the SPS does not give keep their values.
        EXPECT_EQ(r.configurationVersion, 1);
        EXPECT_EQ(r.min_spatial_segmentation_idc, 0xF000);
    }
}

TEST(HevcConfig, EmulationPreventionInsideTheConstraintFlags) {
    Sps s;
    s.compatibility = 0x40000000;
    s.constraints = 0x000003000000;  // 00 00 03 00 00 00: prevention bytes go in
    const std::vector<uint8_t> nal = BuildSps(s);
    // Counts the 00 00 03 patterns to prove that the input exercises the removal. After 40 at
    // index 8 the unit reads 00 00 03 00 00 03 00 03 00 00 03 00, which gives three matches, at 9,
    // 12 and 17. The 03 at index 16 is payload: just one zero precedes it, so it must survive.
    int prevention = 0;
    for (size_t i = 6; i + 2 < 20; ++i)
        prevention += nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3;
    ASSERT_GE(prevention, 2);
    HvcConfigRecord r;
    ASSERT_EQ(ParseForHvcC(nal, r), 0u);
    EXPECT_EQ(r.general_profile_compatibility_flags, 0x40000000u);
    EXPECT_EQ(r.general_constraint_indicator_flags[0], 0x0000);
    // The payload's own 03 lands in the high byte of the middle word. Dropping it, or keeping an
    // inserted one, would shift this word and the level after it.
    EXPECT_EQ(r.general_constraint_indicator_flags[1], 0x0300);
    EXPECT_EQ(r.general_constraint_indicator_flags[2], 0x0000);
    EXPECT_EQ(r.general_level_idc, 60);
}

TEST(HevcConfig, RefusalsLeaveTheRecordAsItWas) {
    const HvcConfigRecord before;
    bxtest::LogCapture log;
    // Header byte 0x44 is NAL type 34, a PPS, which the SPS parser has to turn down by type.
    const std::vector<uint8_t> pps = bxtest::AnnexBNal({0x44, 0x01}, {0xC1, 0x72, 0xB4, 0x62});
    HvcConfigRecord r;
    EXPECT_EQ(ParseForHvcC(pps, r), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("Error NAL type, need SPS!"));
    const std::vector<uint8_t> sps = BuildSps(Sps{});
    EXPECT_EQ(CH265ESParser::parseSPSForHvcC(nullptr, 10, &r), 0xFFFFFFFFu);
    EXPECT_EQ(CH265ESParser::parseSPSForHvcC(sps.data() + 4, 0, &r), 0xFFFFFFFFu);
    // Cut before the bit depths: the bits read past the end are not the stream's.
    EXPECT_EQ(CH265ESParser::parseSPSForHvcC(sps.data() + 4, 14, &r), 0xFFFFFFFFu);
    // The same record went through all the refused calls, so this one comparison with a default
    // record shows that none of them left a partial write.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST(HevcAspectRatio, VuiAspectRatioThroughGetAspectRatio) {
    struct Case {
        const char* name;
        int idc;
        uint32_t sarW, sarH;
        VideoAspectRatio expected;
    };
    const Case cases[] = {
        {"Extended_SAR 16:11", 255, 16, 11, {16, 11}},
        {"Extended_SAR 64:45", 255, 64, 45, {64, 45}},
        {"Extended_SAR with a zero term", 255, 16, 0, {0, 1}},
        {"Table E-1 idc 1", 1, 0, 0, {1, 1}},
        {"Table E-1 idc 4 (16:11)", 4, 0, 0, {16, 11}},
        {"Table E-1 idc 16 (2:1)", 16, 0, 0, {2, 1}},
        {"unspecified", 0, 0, 0, {0, 1}},
        {"reserved", 17, 0, 0, {0, 1}},
        {"no aspect_ratio_info", -1, 0, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sps s;
        s.aspectIdc = c.idc, s.sarWidth = c.sarW, s.sarHeight = c.sarH;
        // A frame as a camera sends it: VPS, SPS, PPS, slice.
        std::vector<uint8_t> frame = bxtest::AnnexBNal({0x40, 0x01}, {0x0C, 0x01, 0xFF});
        // The SPS sits between other units, so the lookup has to find it by type and stop at the
        // start code after it.
        const std::vector<uint8_t> sps = BuildSps(s);
        frame.insert(frame.end(), sps.begin(), sps.end());
        // PPS and slice use three-byte start codes, while the VPS and SPS before them use
        // four-byte ones, so both forms occur in one frame.
        for (uint8_t b : {0, 0, 1, 0x44, 0x01, 0xC1, 0x72, 0, 0, 1, 0x26, 0x01, 0xAF})
            frame.push_back(b);
        const VideoAspectRatio sar = Probe(frame);
        EXPECT_EQ(sar.sar_width, c.expected.sar_width);
        EXPECT_EQ(sar.sar_height, c.expected.sar_height);
    }
    Sps noVui;
    noVui.vui = false;
    // ParseSPS succeeds without a VUI but stores nothing, hence the marker value 7:7.
    VideoAspectRatio out{7, 7};
    const std::vector<uint8_t> sps = BuildSps(noVui);
    EXPECT_EQ(CHvcConvert().ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &out), 0);
    EXPECT_EQ(out.sar_width, 7u);  // untouched
}

// Each case breaks one limit and leaves the other fields at their defaults, so the message
// identifies the check that fired. ParseSPS takes the unit with its start code, unlike
// parseSPSForHvcC.
TEST(HevcAspectRatio, OutOfRangeFieldsStopTheWalkWithTheirMessage) {
    struct Case {
        const char* name;
        Sps sps;
        const char* message;  // null: stops silently
    };
    Sps c1;
    c1.maxSubLayersMinus1 = 7;
    Sps c2;
    c2.spsId = 16;
    Sps c3;
    c3.chroma = 4;
    // ParseSPS refuses unequal depths, whereas parseSPSForHvcC accepts the same SPS in the
    // mixed-depth case above.
    Sps c4;
    c4.lumaMinus8 = 2;
    Sps c5;
    c5.log2PocLsbMinus4 = 13;
    Sps c6;
    c6.minCbMinus3 = 28;
    Sps c7;
    c7.diffCb = 31;
    Sps c8;
    c8.minTbMinus2 = 1;  // 8x8 transforms against 8x8 coding blocks
    Sps c9;
    c9.diffTb = 4;  // 4..64-sample transforms
    Sps c10;
    c10.sets = 65;
    Sps c11;
    c11.negativePics = 17;
    const Case cases[] = {
        {"eight sub-layers", c1, "sps max_sub_layer  is out of range."},
        {"sps id 16", c2, "sps id  is out of range."},
        {"chroma_format_idc 4", c3, "chroma_format_idc is invalid."},
        {"4:2:0 with luma 10-bit, chroma 8-bit", c4, "bit_depth_luma not equal bit_depth_chroma."},
        {"log2_max_pic_order_cnt_lsb 17", c5, "pic_order_cnt_lsb out range."},
        {"min coding block 2^31", c6, "log2_min_luma_coding_block_size Invalid."},
        {"coding block range 31", c7, "log2_diff_max_min_luma_coding_block_size Invalid."},
        {"min transform block not below min coding block", c8,
         "log2_min_luma_transform_block_size Invalid."},
        {"max transform block 64", c9, "log2_diff_max_min_luma_transform_block_size Invalid."},
        {"65 short-term sets", c10, nullptr},
        {"17 negative pictures", c11, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sps s = c.sps;
        // A valid 4:3 ratio waits behind the bad field. Had the walk gone on and reached it, the
        // width would be 4 instead of 0.
        s.aspectIdc = 255, s.sarWidth = 4, s.sarHeight = 3;
        const std::vector<uint8_t> sps = BuildSps(s);
        // A new capture for each case, opened before the call, keeps the line count below to this
        // one parse.
        bxtest::LogCapture log;
        VideoAspectRatio out{0, 0};
        EXPECT_EQ(CHvcConvert().ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &out), -1);
        EXPECT_EQ(out.sar_width, 0u);
        if (c.message) {
            // Must be an ASSERT: the checks below index the first line.
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].message.find(c.message), std::string::npos);
            EXPECT_EQ(log.lines()[0].file, "Src\\tool\\HvcConvert");
            EXPECT_EQ(log.lines()[0].function, "Orvane::Bundlex::CHvcConvert::ParseSPS");
            EXPECT_EQ(log.lines()[0].level, 3);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
    // 4:0:0 does not compare the chroma depth.
    Sps mono;
    // Luma at 10 bits against chroma at 8 would be refused for 4:2:0. Here the walk goes through
    // and idc 14 gives 4:3.
    mono.chroma = 0, mono.lumaMinus8 = 2, mono.aspectIdc = 14;
    const std::vector<uint8_t> sps = BuildSps(mono);
    VideoAspectRatio out{0, 0};
    EXPECT_EQ(CHvcConvert().ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &out), 0);
    EXPECT_EQ(out.sar_width, 4u);
    EXPECT_EQ(out.sar_height, 3u);
}

TEST(HevcAspectRatio, HugeReferencePictureCountsEndAtOnce) {
    // num_negative_pics of 2^30 in each of 64 sets: refused before any loop runs over them.
    Sps s;
    // 64 sets is still within the limit (65 is refused above), so the picture count has to cause
    // the refusal.
    s.sets = 64;
    s.negativePics = uint64_t(1) << 30;
    const std::vector<uint8_t> sps = BuildSps(s);
    VideoAspectRatio out{0, 0};
    EXPECT_EQ(CHvcConvert().ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &out), -1);
    // An SPS cut short reads 1 bits past its end, which build ever longer predicted sets.
    const std::vector<uint8_t> head = BuildSps(Sps{});
    // The 30 bytes are the start code, the header and 24 payload bytes, which end right after the
    // transform size range. The number of reference picture sets and all that follows is therefore
    // read past the end.
    std::vector<uint8_t> cut(head.begin(), head.begin() + 30);
    EXPECT_EQ(CHvcConvert().ParseSPS(cut.data(), static_cast<uint32_t>(cut.size()), &out), -1);
}

// FindAndParseSPS returns 0 and leaves the output alone when the frame holds no readable SPS, and
// -1 for a null or empty buffer. ParseSPS returns -1 for the same short inputs.
TEST(HevcAspectRatio, ShortInputsNeverReadPastTheirEnd) {
    // Each buffer is its own allocation, so AddressSanitizer sees any read past it.
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x00},
        {0x00, 0x00},
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x01, 0x42},
        {0x00, 0x00, 0x00, 0x01, 0x42},
        {0x00, 0x00, 0x01, 0x42, 0x01},
        {0x00, 0x00, 0x01, 0x42, 0x01, 0x00, 0x00, 0x03},
    };
    for (const std::vector<uint8_t>& in : inputs) {
        std::vector<uint8_t> heap(in);
        const uint32_t n = static_cast<uint32_t>(heap.size());
        VideoAspectRatio out{5, 5};
        EXPECT_EQ(CHvcConvert().FindAndParseSPS(heap.data(), n, &out), 0);
        EXPECT_EQ(out.sar_width, 5u);
        EXPECT_EQ(CHvcConvert().ParseSPS(heap.data(), n, &out), -1);
        uint8_t dst[16];
        // An extracted unit loses a start code of at least three bytes and gains a two-byte
        // length, so the result cannot exceed the input size.
        EXPECT_LE(CHvcConvert().ExtractSPS(heap.data(), n, dst, sizeof dst),
                  static_cast<int32_t>(n));
        EXPECT_EQ(CHvcConvert().ExtractVPS(heap.data(), n, dst, sizeof dst), 0);
    }
    VideoAspectRatio out{};
    EXPECT_EQ(CHvcConvert().FindAndParseSPS(nullptr, 10, &out), -1);
    uint8_t b[4] = {0, 0, 1, 0x42};
    EXPECT_EQ(CHvcConvert().FindAndParseSPS(b, 0, &out), -1);
}

TEST(HevcExtract, ParameterSetsBehindTwoByteLengths) {
    // The first frame of an x265 stream: VPS, SPS, PPS, SEI, IDR slice, four-byte start codes.
    const std::vector<uint8_t> frame = FirstBytes("video/h265-ip.hevc", 2000);
    // The scans below assume a full 2000-byte prefix, and FirstBytes may return less.
    ASSERT_EQ(frame.size(), 2000u);
    for (uint32_t type : {32u, 33u, 34u}) {
        SCOPED_TRACE(type);
        // Locate the unit independently: its header byte behind a start code.
        size_t begin = 0;
        for (size_t i = 0; i + 3 < frame.size(); ++i)
            if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 &&
                ((frame[i + 3] >> 1) & 0x3F) == type) {
                begin = i + 3;
                break;
            }
        // A unit that was found begins at index 3 or later, so 0 can stand for not found.
        ASSERT_NE(begin, 0u);
        // The unit ends before the next 00 00 00 or 00 00 01, which leaves the extra zero of a
        // four-byte start code out of its size. The scan needs another start code to follow; after
        // the PPS, the SEI supplies it.
        size_t end = begin;
        while (!(frame[end] == 0 && frame[end + 1] == 0 && frame[end + 2] <= 1)) ++end;
        const size_t size = end - begin;
        // Exactly the room needed, the two length bytes plus the unit, so the calls below test the
        // capacity limit on both sides.
        std::vector<uint8_t> dst(size + 2);
        CHvcConvert c;
        const auto extract = [&](uint8_t* d, uint32_t cap) {
            const uint32_t n = static_cast<uint32_t>(frame.size());
            return type == 32   ? c.ExtractVPS(frame.data(), n, d, cap)
                   : type == 33 ? c.ExtractSPS(frame.data(), n, d, cap)
                                : c.ExtractPPS(frame.data(), n, d, cap);
        };
        ASSERT_EQ(extract(dst.data(), static_cast<uint32_t>(dst.size())),
                  static_cast<int32_t>(size + 2));
        // The length is big-endian and does not count itself: a 24-byte VPS starts with 00 18.
        EXPECT_EQ(dst[0] << 8 | dst[1], static_cast<int>(size));
        // Compared with the raw frame, so emulation prevention bytes stay in the extracted unit.
        EXPECT_EQ(std::memcmp(dst.data() + 2, frame.data() + begin, size), 0);
        // One byte too few gives 0 rather than a truncated unit; a null or zero-sized destination
        // gives -1.
        EXPECT_EQ(extract(dst.data(), static_cast<uint32_t>(size + 1)), 0);
        EXPECT_EQ(extract(nullptr, 100), -1);
        EXPECT_EQ(extract(dst.data(), 0), -1);
    }
    // The conversion is the H.264 one.
    std::vector<uint8_t> a(frame.size() + 64), b(frame.size() + 64);
    const uint32_t n = static_cast<uint32_t>(frame.size());
    const int32_t la = CHvcConvert().ConvertToLengthPrefixed(frame.data(), n, a.data(), n + 64);
    ASSERT_GT(la, 0);
    EXPECT_EQ(la, CAvcConvert().ConvertToLengthPrefixed(frame.data(), n, b.data(), n + 64));
    // Both buffers start zeroed and are compared in full, so a difference in bytes written beyond
    // the returned length would show too.
    EXPECT_EQ(a, b);
}

TEST(HevcExtract, RemoveEmulationBytes) {
    // Holds three removable 03 bytes: one before 01, one before 00 and one as the very last byte.
    // Eleven bytes shrink to eight.
    const uint8_t src[] = {0x11, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03};
    uint8_t dst[16];
    CHvcConvert c;
    const uint32_t n = c.RemoveEmulationBytes(src, sizeof src, dst, sizeof dst);
    const std::vector<uint8_t> expected = {0x11, 0, 0, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + n), expected);
    // A small destination ends the copy at its capacity, and the return value is the number of
    // bytes stored.
    EXPECT_EQ(c.RemoveEmulationBytes(src, sizeof src, dst, 3), 3u);
    EXPECT_EQ(c.RemoveEmulationBytes(src, 2, dst, sizeof dst), 2u);
}

// Runs the whole lookup on real encoder output, with the ratio coded once as a table index and
// twice as explicit terms.
TEST(HevcAspectRatio, X265Fixtures) {
    struct Case {
        const char* fixture;
        VideoAspectRatio expected;
    };
    const Case cases[] = {
        {"video/h265-ipb-sar16x11.hevc", {16, 11}},  // Table E-1 idc 4
        {"video/h265-main10-sar5x4.hevc", {5, 4}},   // Extended_SAR
        {"video/h265-rext444-sar5x4.hevc", {5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The first 4000 bytes have to include the SPS; the rest of the stream is not needed for
        // the ratio.
        const VideoAspectRatio sar = Probe(FirstBytes(c.fixture, 4000));
        EXPECT_EQ(sar.sar_width, c.expected.sar_width);
        EXPECT_EQ(sar.sar_height, c.expected.sar_height);
    }
}

}  // namespace
