// Picture order of H.265 streams built field by field: PicOrderCntVal (ITU-T H.265 8.3.1) with
// its wraps, IRAP pictures and their leading pictures, end of sequence, and the reorder depth
// of the highest sub-layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "es/picture_order.h"
#include "unit/es/bit_writer.h"

namespace {

using namespace Orvane::Bundlex;

// NAL unit types (Table 7-1).
enum : uint32_t {
    kTrailN = 0,
    kTrailR = 1,
    kRadlN = 6,
    kRaslN = 8,
    kRaslR = 9,
    kIdrWRadl = 19,
    kIdrNLp = 20,
    kCra = 21,
};

struct HevcParams {
    uint32_t log2MaxLsbMinus4 = 0;        // MaxPicOrderCntLsb 16
    std::vector<uint32_t> reorder = {2};  // sps_max_num_reorder_pics per sub-layer
    bool orderingForAll = true;
    uint32_t level = 60;  // varied to make an SPS differ
};

std::vector<uint8_t> Nal(uint32_t type, uint32_t temporalId, const std::vector<uint8_t>& rbsp) {
    return bxtest::AnnexBNal(
        {static_cast<uint8_t>(type << 1), static_cast<uint8_t>(temporalId + 1)}, rbsp);
}

std::vector<uint8_t> Sps(const HevcParams& p) {
    bxtest::BitWriter w;
    const uint32_t m = static_cast<uint32_t>(p.reorder.size() - 1);
    w.Bits(0, 4);  // sps_video_parameter_set_id
    w.Bits(m, 3);
    w.Bit(1);
    w.Bits(0x01, 8);  // Main
    w.Bits(0x60000000, 32);
    w.Bits(0x900000000000ull, 48);
    w.Bits(p.level, 8);
    for (uint32_t i = 0; i < m; ++i) w.Bits(0, 2);  // no sub-layer profile or level
    if (m > 0) w.Bits(0, 2 * (8 - m));
    w.UE(0);  // sps_seq_parameter_set_id
    w.UE(1);  // 4:2:0
    w.UE(320);
    w.UE(240);
    w.Bit(0);  // conformance_window_flag
    w.UE(0);
    w.UE(0);
    w.UE(p.log2MaxLsbMinus4);
    w.Bit(p.orderingForAll);
    for (uint32_t i = p.orderingForAll ? 0 : m; i <= m; ++i) {
        w.UE(4);
        w.UE(p.reorder[i]);
        w.UE(0);
    }
    for (uint32_t v : {0u, 2u, 0u, 3u, 0u, 0u}) w.UE(v);  // block sizes, hierarchy depths
    w.Bits(0, 4);                                         // scaling lists, amp, sao, pcm off
    w.UE(0);                                              // num_short_term_ref_pic_sets
    w.Bits(0, 4);  // long-term, temporal mvp, strong intra smoothing, vui
    w.Trailing();
    return Nal(33, 0, w.bytes());
}

std::vector<uint8_t> Pps() {
    bxtest::BitWriter w;
    w.UE(0);
    w.UE(0);
    w.Bits(0, 5);  // dependent slices, output flag, no extra slice header bits
    w.Bits(0, 2);
    w.UE(0);
    w.UE(0);
    w.SE(0);
    w.Bits(0, 8);
    w.Trailing();
    return Nal(34, 0, w.bytes());
}

struct Pic {
    uint32_t type;
    uint32_t lsb = 0;
    uint32_t temporalId = 0;
};

std::vector<uint8_t> Slice(const HevcParams& p, const Pic& pic) {
    bxtest::BitWriter w;
    w.Bit(1);                                               // first_slice_segment_in_pic_flag
    if (pic.type >= 16 && pic.type <= 23) w.Bit(0);         // no_output_of_prior_pics_flag
    w.UE(0);                                                // slice_pic_parameter_set_id
    w.UE(pic.type >= 16 ? 2 : pic.temporalId > 0 ? 0 : 1);  // slice_type: I, B, P
    if (pic.type != kIdrWRadl && pic.type != kIdrNLp) w.Bits(pic.lsb, p.log2MaxLsbMinus4 + 4);
    w.Bits(0xA5A5A5A5u, 32);  // the rest of the header and slice data
    w.Trailing();
    return Nal(pic.type, pic.temporalId, w.bytes());
}

std::vector<uint8_t> AccessUnit(const HevcParams& p, const Pic& pic, bool parameterSets) {
    std::vector<uint8_t> au = Nal(35, 0, {0x50});  // access unit delimiter
    if (parameterSets) {
        for (const auto& ps : {Sps(p), Pps()}) au.insert(au.end(), ps.begin(), ps.end());
    }
    const std::vector<uint8_t> slice = Slice(p, pic);
    au.insert(au.end(), slice.begin(), slice.end());
    return au;
}

struct Want {
    int64_t poc;
    int32_t reorder;
    uint32_t delay;
    uint32_t issues = 0;
};

struct Row {
    Pic pic;
    Want want;
    bool endOfSequence = false;  // the access unit ends with an end of sequence unit
};

struct HevcCase {
    const char* name;
    HevcParams params;
    std::vector<Row> rows;
};

void PrintTo(const HevcCase& c, std::ostream* os) { *os << c.name; }

class HevcPictureOrder : public ::testing::TestWithParam<HevcCase> {};

TEST_P(HevcPictureOrder, OrderCountsAndPositions) {
    const HevcCase& c = GetParam();
    CPictureOrder order(PictureCodec::kH265);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row& row = c.rows[i];
        std::vector<uint8_t> au = AccessUnit(c.params, row.pic, i == 0 || row.pic.type >= 16);
        if (row.endOfSequence) {
            const std::vector<uint8_t> eos = Nal(36, 0, {});
            au.insert(au.end(), eos.begin(), eos.end());  // header only, no payload
        }
        const PictureOrder r = order.Feed(au.data(), static_cast<uint32_t>(au.size()));
        const std::string where = "picture " + std::to_string(i);
        EXPECT_EQ(r.order, row.want.poc) << where;
        EXPECT_EQ(r.reorder, row.want.reorder) << where;
        EXPECT_EQ(r.delay, row.want.delay) << where;
        EXPECT_EQ(r.issues, row.want.issues) << where;
        EXPECT_EQ(r.randomAccess, row.pic.type >= 16 && row.pic.type <= 23) << where;
    }
}

HevcParams Lsb(uint32_t log2MaxLsbMinus4) {
    HevcParams p;
    p.log2MaxLsbMinus4 = log2MaxLsbMinus4;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HevcPictureOrder,
    ::testing::Values(
        // x265's pyramid of three B pictures on temporal sub-layers 0 to 2; the counts wrap
        // at 16, read against the last picture of sub-layer 0.
        HevcCase{"idr_pyramid_wraps",
                 Lsb(0),
                 {{{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 4}, {4, 3, 2}},
                  {{kTrailR, 2, 1}, {2, 0, 2}},
                  {{kTrailN, 1, 2}, {1, -2, 2}},
                  {{kTrailN, 3, 2}, {3, -1, 2}},
                  {{kTrailR, 8}, {8, 3, 2}},
                  {{kTrailR, 6, 1}, {6, 0, 2}},
                  {{kTrailN, 5, 2}, {5, -2, 2}},
                  {{kTrailN, 7, 2}, {7, -1, 2}},
                  {{kTrailR, 12}, {12, 3, 2}},
                  {{kTrailR, 10, 1}, {10, 0, 2}},
                  {{kTrailN, 9, 2}, {9, -2, 2}},
                  {{kTrailN, 11, 2}, {11, -1, 2}},
                  {{kTrailR, 0}, {16, 3, 2}},
                  {{kTrailR, 14, 1}, {14, 0, 2}},
                  {{kTrailN, 13, 2}, {13, -2, 2}},
                  {{kTrailN, 15, 2}, {15, -1, 2}},
                  {{kTrailR, 4}, {20, 3, 2}}}},
        // A CRA picture in the stream: its RASL pictures are decodable and shown before it.
        HevcCase{"cra_within_stream",
                 Lsb(4),
                 {{{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 4}, {4, 3, 2}},
                  {{kTrailR, 2, 1}, {2, 0, 2}},
                  {{kTrailN, 1, 2}, {1, -2, 2}},
                  {{kTrailN, 3, 2}, {3, -1, 2}},
                  {{kCra, 8}, {8, 3, 2}},
                  {{kRaslR, 6, 1}, {6, 0, 2}},
                  {{kRaslN, 5, 2}, {5, -2, 2}},
                  {{kRaslN, 7, 2}, {7, -1, 2}},
                  {{kTrailR, 12}, {12, 3, 2}}}},
        // The stream begins at a CRA picture: its RASL pictures refer to pictures the stream
        // does not have and are dropped; a RADL picture is shown before the CRA picture,
        // among no pictures at all, and cannot be placed. The rest follow them.
        HevcCase{"cra_first_with_leading_pictures",
                 Lsb(4),
                 {{{kCra, 8}, {8, 0, 2}},
                  {{kRaslN, 6, 1}, {6, -2, 2, kOrderUndecodable}},
                  {{kRaslN, 5, 2}, {5, -2, 2, kOrderUndecodable}},
                  {{kRadlN, 7, 2}, {7, -2, 2, kOrderJump}},
                  {{kTrailR, 12}, {12, 3, 2}},
                  {{kTrailR, 10, 1}, {10, 0, 2}},
                  {{kTrailN, 9, 2}, {9, -2, 2}},
                  {{kTrailN, 11, 2}, {11, -1, 2}}}},
        // An end of sequence unit: the CRA picture after it counts from 0 again, all earlier
        // pictures are shown before it, and its RASL pictures are dropped.
        HevcCase{"end_of_sequence_then_cra",
                 Lsb(4),
                 {{{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 2}, {2, 1, 2}},
                  {{kTrailN, 1, 1}, {1, -1, 2}},
                  {{kTrailR, 4}, {4, 1, 2}},
                  {{kTrailN, 3, 1}, {3, -1, 2}, true},
                  {{kCra, 30}, {30, 0, 2}},
                  {{kRaslN, 29, 1}, {29, -2, 2, kOrderUndecodable}},
                  {{kTrailR, 32}, {32, 1, 2}},
                  {{kTrailN, 31, 1}, {31, -1, 2}}}},
        // The same CRA picture without the end of sequence: its count runs on from the
        // pictures before, which its RASL picture refers to.
        HevcCase{"cra_after_a_run",
                 Lsb(4),
                 {{{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 2}, {2, 1, 2}},
                  {{kTrailN, 1, 1}, {1, -1, 2}},
                  {{kTrailR, 4}, {4, 1, 2}},
                  {{kTrailN, 3, 1}, {3, -1, 2}},
                  {{kCra, 6}, {6, 1, 2}},
                  {{kRaslN, 5, 1}, {5, -1, 2}}}},
        // IDR_W_RADL with a RADL picture counted below it: it cannot be placed.
        HevcCase{"idr_with_radl",
                 Lsb(0),
                 {{{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 2}, {2, 1, 2}},
                  {{kTrailN, 1, 1}, {1, -1, 2}},
                  {{kIdrWRadl}, {0, 0, 2}},
                  {{kRadlN, 15, 1}, {-1, -2, 2, kOrderJump}},
                  {{kTrailR, 2}, {2, 1, 2}}}},
        // A stream that begins without an IRAP picture: nothing is decodable before one.
        HevcCase{"starts_with_trailing_pictures",
                 Lsb(4),
                 {{{kTrailR, 12}, {12, -2, 2, kOrderUndecodable}},
                  {{kTrailN, 10, 1}, {10, -2, 2, kOrderUndecodable}},
                  {{kIdrNLp}, {0, 0, 2}},
                  {{kTrailR, 2}, {2, 1, 2}}}},
        // The depth is that of the highest sub-layer, also when only it is given.
        HevcCase{"depth_of_highest_sub_layer",
                 [] {
                     HevcParams p;
                     p.reorder = {0, 1, 3};
                     return p;
                 }(),
                 {{{kIdrNLp}, {0, 0, 3}}}},
        HevcCase{"depth_given_for_highest_sub_layer_only",
                 [] {
                     HevcParams p;
                     p.reorder = {9, 9, 1};
                     p.orderingForAll = false;
                     return p;
                 }(),
                 {{{kIdrNLp}, {0, 0, 1}}}},
        HevcCase{"depth_above_sixteen",
                 [] {
                     HevcParams p;
                     p.reorder = {17};
                     return p;
                 }(),
                 {{{kIdrNLp}, {0, 0, 0, kOrderDepthTooLarge}},
                  {{kTrailR, 4}, {4, 0, 0, kOrderDepthTooLarge}}}}),
    [](const ::testing::TestParamInfo<HevcCase>& info) { return std::string(info.param.name); });

TEST(HevcPictureOrderBadInput, SlicesWithoutParameterSetsAreUnparsedUntilTheyCome) {
    const HevcParams p = Lsb(4);
    CPictureOrder order(PictureCodec::kH265);
    std::vector<uint8_t> au = AccessUnit(p, {kTrailR, 4}, false);
    PictureOrder r = order.Feed(au.data(), static_cast<uint32_t>(au.size()));
    EXPECT_EQ(r.issues, kOrderUnparsed);
    EXPECT_EQ(r.offset, 0);
    // A unit holding only a header, no slice.
    const std::vector<uint8_t> sps = Sps(p);
    r = order.Feed(sps.data(), static_cast<uint32_t>(sps.size()));
    EXPECT_EQ(r.issues, kOrderUnparsed);
    au = AccessUnit(p, {kIdrNLp}, true);
    r = order.Feed(au.data(), static_cast<uint32_t>(au.size()));
    EXPECT_EQ(r.issues, 0u);
    EXPECT_EQ(r.decodePosition, 2);
    EXPECT_EQ(r.offset, 2);
}

}  // namespace
