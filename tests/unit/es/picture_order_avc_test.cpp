// Picture order of H.264 streams built field by field: the picture order count of each type
// (ITU-T H.264 8.2.1), field pairs, memory_management_control_operation 5, the reorder depth,
// and what happens to pictures whose order cannot be known.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "es/picture_order.h"
#include "unit/es/bit_writer.h"

namespace {

using namespace Orvane::Bundlex;

// The fields of the SPS and PPS a case varies (7.3.2.1.1, 7.3.2.2).
struct AvcParams {
    uint32_t pocType = 0;
    uint32_t log2MaxFrameNumMinus4 = 0;  // MaxFrameNum 16
    uint32_t log2MaxLsbMinus4 = 1;       // MaxPicOrderCntLsb 32
    bool frameMbsOnly = true;
    bool bottomFieldPicOrder = false;  // bottom_field_pic_order_in_frame_present_flag
    bool restriction = true;           // VUI bitstream_restriction_flag
    uint32_t reorder = 2;              // max_num_reorder_frames
    // Type 1.
    int32_t offsetForNonRef = 0;
    int32_t offsetTopToBottom = 0;
    std::vector<int32_t> cycle;
    uint32_t level = 30;  // varied to make an SPS differ
    uint32_t spsId = 0;   // seq_parameter_set_id of the SPS and of the PPS naming it
};

std::vector<uint8_t> Sps(const AvcParams& p) {
    bxtest::BitWriter w;
    w.Bits(77, 8);  // profile_idc: Main, no chroma information
    w.Bits(0, 8);
    w.Bits(p.level, 8);
    w.UE(p.spsId);
    w.UE(p.log2MaxFrameNumMinus4);
    w.UE(p.pocType);
    if (p.pocType == 0) w.UE(p.log2MaxLsbMinus4);
    if (p.pocType == 1) {
        w.Bit(0);  // delta_pic_order_always_zero_flag
        w.SE(p.offsetForNonRef);
        w.SE(p.offsetTopToBottom);
        w.UE(p.cycle.size());
        for (int32_t o : p.cycle) w.SE(o);
    }
    w.UE(4);  // max_num_ref_frames
    w.Bit(0);
    w.UE(19);  // 320 x 240
    w.UE(p.frameMbsOnly ? 14 : 7);
    w.Bit(p.frameMbsOnly);
    if (!p.frameMbsOnly) w.Bit(0);  // mb_adaptive_frame_field_flag
    w.Bit(1);                       // direct_8x8_inference_flag
    w.Bit(0);                       // frame_cropping_flag
    w.Bit(p.restriction);           // vui_parameters_present_flag
    if (p.restriction) {
        w.Bits(0, 8);  // aspect ratio .. pic_struct_present_flag, all absent
        w.Bit(1);      // bitstream_restriction_flag
        w.Bit(1);
        for (uint32_t v : {2u, 1u, 16u, 16u}) w.UE(v);
        w.UE(p.reorder);
        w.UE(4);  // max_dec_frame_buffering
    }
    w.Trailing();
    return bxtest::AnnexBNal({0x67}, w.bytes());
}

std::vector<uint8_t> Pps(const AvcParams& p, uint32_t ppsId = 0) {
    bxtest::BitWriter w;
    w.UE(ppsId);
    w.UE(p.spsId);
    w.Bit(0);  // entropy_coding_mode_flag
    w.Bit(p.bottomFieldPicOrder);
    w.UE(0);  // num_slice_groups_minus1
    w.UE(0);  // num_ref_idx_l0_default_active_minus1
    w.UE(0);
    w.Bit(0);      // weighted_pred_flag
    w.Bits(0, 2);  // weighted_bipred_idc
    w.SE(0);
    w.SE(0);
    w.SE(0);
    w.Bits(4, 3);  // deblocking_filter_control_present_flag, constrained_intra, redundant_pic_cnt
    w.Trailing();
    return bxtest::AnnexBNal({0x68}, w.bytes());
}

// One picture: I (IDR), i (non-IDR I), P, p (non-reference P), B (reference B), b.
struct Pic {
    char kind;
    uint32_t frameNum = 0;
    uint32_t lsb = 0;                // pic_order_cnt_lsb
    int32_t delta0 = 0, delta1 = 0;  // delta_pic_order_cnt_bottom or delta_pic_order_cnt[]
    bool mmco5 = false;
    int field = 0;  // 0 frame, 1 top field, 2 bottom field
    uint32_t ppsId = 0;
};

std::vector<uint8_t> Slice(const AvcParams& p, const Pic& pic) {
    const bool idr = pic.kind == 'I';
    const bool ref = pic.kind == 'I' || pic.kind == 'i' || pic.kind == 'P' || pic.kind == 'B';
    const uint32_t type = (pic.kind == 'I' || pic.kind == 'i')   ? 7
                          : (pic.kind == 'B' || pic.kind == 'b') ? 6
                                                                 : 5;
    bxtest::BitWriter w;
    w.UE(0);  // first_mb_in_slice
    w.UE(type);
    w.UE(pic.ppsId);
    w.Bits(pic.frameNum, p.log2MaxFrameNumMinus4 + 4);
    if (!p.frameMbsOnly) {
        w.Bit(pic.field != 0);
        if (pic.field) w.Bit(pic.field == 2);
    }
    if (idr) w.UE(0);  // idr_pic_id
    if (p.pocType == 0) {
        w.Bits(pic.lsb, p.log2MaxLsbMinus4 + 4);
        if (p.bottomFieldPicOrder && pic.field == 0) w.SE(pic.delta0);
    } else if (p.pocType == 1) {
        w.SE(pic.delta0);
        if (p.bottomFieldPicOrder && pic.field == 0) w.SE(pic.delta1);
    }
    if (type == 6) w.Bit(1);  // direct_spatial_mv_pred_flag
    if (type != 7) w.Bit(0);  // num_ref_idx_active_override_flag
    if (type != 7) w.Bit(0);  // ref_pic_list_modification_flag_l0
    if (type == 6) w.Bit(0);  // ref_pic_list_modification_flag_l1
    if (ref) {
        if (idr) {
            w.Bits(0, 2);
        } else if (pic.mmco5) {
            w.Bit(1);  // adaptive_ref_pic_marking_mode_flag
            w.UE(5);
            w.UE(0);
        } else {
            w.Bit(0);
        }
    }
    w.SE(0);                  // slice_qp_delta
    w.Bits(0xA5A5A5A5u, 32);  // slice data
    w.Trailing();
    return bxtest::AnnexBNal({static_cast<uint8_t>((ref ? 0x60 : 0) | (idr ? 5 : 1))}, w.bytes());
}

std::vector<uint8_t> AccessUnit(const AvcParams& p, const Pic& pic, bool parameterSets) {
    std::vector<uint8_t> au = {0, 0, 0, 1, 0x09, 0xF0};  // access unit delimiter
    if (parameterSets) {
        for (const auto& ps : {Sps(p), Pps(p)}) au.insert(au.end(), ps.begin(), ps.end());
    }
    const std::vector<uint8_t> slice = Slice(p, pic);
    au.insert(au.end(), slice.begin(), slice.end());
    return au;
}

// What a picture is expected to come back with.
struct Want {
    int64_t poc;
    int32_t reorder;  // presentation - decoding position (-delay when unplaced)
    uint32_t delay;
    uint32_t issues = 0;
};

struct Row {
    Pic pic;
    Want want;
};

struct AvcCase {
    const char* name;
    AvcParams params;
    std::vector<Row> rows;
};

void PrintTo(const AvcCase& c, std::ostream* os) { *os << c.name; }

void Check(CPictureOrder& order, const std::vector<uint8_t>& au, const Want& want,
           const std::string& where) {
    const PictureOrder r = order.Feed(au.data(), static_cast<uint32_t>(au.size()));
    EXPECT_EQ(r.order, want.poc) << where;
    EXPECT_EQ(r.reorder, want.reorder) << where;
    EXPECT_EQ(r.delay, want.delay) << where;
    EXPECT_EQ(r.issues, want.issues) << where;
    const int32_t offset = (want.issues & kOrderUnplaced) ? 0 : want.reorder + int32_t(want.delay);
    EXPECT_EQ(r.offset, offset) << where;
}

class AvcPictureOrder : public ::testing::TestWithParam<AvcCase> {};

TEST_P(AvcPictureOrder, OrderCountsAndPositions) {
    const AvcCase& c = GetParam();
    CPictureOrder order(PictureCodec::kH264);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row& row = c.rows[i];
        Check(order, AccessUnit(c.params, row.pic, i == 0 || row.pic.kind == 'I'), row.want,
              "picture " + std::to_string(i));
    }
}

AvcParams Type0() { return AvcParams{}; }
AvcParams Type0(uint32_t reorder, bool restriction = true) {
    AvcParams p;
    p.reorder = reorder;
    p.restriction = restriction;
    return p;
}
AvcParams Type1() {
    AvcParams p;
    p.pocType = 1;
    p.cycle = {6};  // a P picture every third frame
    p.offsetForNonRef = -4;
    p.reorder = 1;
    return p;
}
AvcParams Type2() {
    AvcParams p;
    p.pocType = 2;
    p.restriction = false;
    return p;
}

std::vector<Row> Type2Rows() {
    // 20 reference P pictures and non-reference ones between: frame_num wraps at 16 and
    // FrameNumOffset carries the count on.
    std::vector<Row> rows = {{{'I', 0}, {0, 0, 0}}};
    for (uint32_t k = 1; k <= 20; ++k) {
        rows.push_back({{'P', k % 16}, {2 * int64_t(k), 0, 0}});
        if (k % 5 == 0) rows.push_back({{'p', (k + 1) % 16}, {2 * int64_t(k + 1) - 1, 0, 0}});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AvcPictureOrder,
    ::testing::Values(
        // x264's B-pyramid: P, reference B, two non-reference B; the counts wrap at 32.
        AvcCase{"type0_b_pyramid",
                Type0(),
                {{{'I', 0, 0}, {0, 0, 2}},
                 {{'P', 1, 8}, {8, 3, 2}},
                 {{'B', 2, 4}, {4, 0, 2}},
                 {{'b', 3, 2}, {2, -2, 2}},
                 {{'b', 3, 6}, {6, -1, 2}},
                 {{'P', 3, 16}, {16, 3, 2}},
                 {{'B', 4, 12}, {12, 0, 2}},
                 {{'b', 5, 10}, {10, -2, 2}},
                 {{'b', 5, 14}, {14, -1, 2}},
                 {{'P', 5, 24}, {24, 3, 2}},
                 {{'B', 6, 20}, {20, 0, 2}},
                 {{'b', 7, 18}, {18, -2, 2}},
                 {{'b', 7, 22}, {22, -1, 2}},
                 {{'P', 7, 0}, {32, 3, 2}},
                 {{'B', 8, 28}, {28, 0, 2}},
                 {{'b', 9, 26}, {26, -2, 2}},
                 {{'b', 9, 30}, {30, -1, 2}},
                 // A new IDR picture: counts start again at 0 and every earlier picture is
                 // shown first.
                 {{'I', 0, 0}, {0, 0, 2}},
                 {{'P', 1, 4}, {4, 1, 2}},
                 {{'b', 2, 2}, {2, -1, 2}}}},
        // Decoding order is output order: no delay, whatever frame_num does.
        AvcCase{"type2_frame_num_wraps", Type2(), Type2Rows()},
        // expectedDeltaPerPicOrderCntCycle 6, offset_for_non_ref_pic -4, the second B one
        // frame on through delta_pic_order_cnt[0].
        AvcCase{"type1_cycle",
                Type1(),
                {{{'I', 0}, {0, 0, 1}},
                 {{'P', 1}, {6, 2, 1}},
                 {{'b', 2}, {2, -1, 1}},
                 {{'b', 2, 0, 2}, {4, -1, 1}},
                 {{'P', 2}, {12, 2, 1}},
                 {{'b', 3}, {8, -1, 1}},
                 {{'b', 3, 0, 2}, {10, -1, 1}},
                 {{'P', 3}, {18, 2, 1}}}},
        // memory_management_control_operation 5: the picture counts from 0 after it, is shown
        // after every earlier picture, and frame_num and the count run on from it.
        AvcCase{"type0_mmco5",
                Type0(1),
                {{{'I', 0, 0}, {0, 0, 1}},
                 {{'P', 1, 6}, {6, 2, 1}},
                 {{'b', 2, 2}, {2, -1, 1}},
                 {{'b', 2, 4}, {4, -1, 1}},
                 {{'P', 2, 12, 0, 0, true}, {0, 0, 1}},
                 {{'P', 1, 6}, {6, 2, 1}},
                 {{'b', 2, 2}, {2, -1, 1}},
                 {{'b', 2, 4}, {4, -1, 1}},
                 {{'P', 2, 12}, {12, 2, 1}},
                 // A picture counted before the reset picture would be shown among the
                 // pictures before it: it cannot be placed.
                 {{'P', 3, 0, 0, 0, true}, {0, 0, 1}},
                 {{'b', 4, 30}, {-2, -1, 1, kOrderJump}},
                 {{'P', 4, 2}, {2, 0, 1}}}},
        AvcCase{"type1_mmco5",
                Type1(),
                {{{'I', 0}, {0, 0, 1}},
                 {{'P', 1}, {6, 2, 1}},
                 {{'b', 2}, {2, -1, 1}},
                 {{'b', 2, 0, 2}, {4, -1, 1}},
                 {{'P', 2, 0, 0, 0, true}, {0, 0, 1}},
                 {{'P', 1}, {6, 2, 1}},
                 {{'b', 2}, {2, -1, 1}},
                 {{'b', 2, 0, 2}, {4, -1, 1}}}},
        // Without bitstream restriction the delay is what the stream shows: a P picture ahead
        // of its B pictures shows one frame of it before the B pictures come.
        AvcCase{"type0_unannounced_b",
                Type0(0, false),
                {{{'I', 0, 0}, {0, 0, 0}},
                 {{'P', 1, 6}, {6, 2, 1}},
                 {{'b', 2, 2}, {2, -1, 1}},
                 {{'b', 2, 4}, {4, -1, 1}},
                 {{'P', 2, 12}, {12, 2, 1}}}},
        // A pyramid shows more only when its deepest B picture comes: the delay grows then.
        AvcCase{"type0_unannounced_pyramid",
                Type0(0, false),
                {{{'I', 0, 0}, {0, 0, 0}},
                 {{'P', 1, 8}, {8, 3, 1}},
                 {{'B', 2, 4}, {4, 0, 1}},
                 {{'b', 3, 2}, {2, -2, 2, kOrderDelayRaised}},
                 {{'b', 3, 6}, {6, -1, 2}},
                 {{'P', 3, 16}, {16, 3, 2}}}},
        // A stream announcing less than it does: the delay grows, with a notice.
        AvcCase{"type0_deeper_than_announced",
                Type0(1),
                {{{'I', 0, 0}, {0, 0, 1}},
                 {{'P', 1, 8}, {8, 3, 1}},
                 {{'B', 2, 4}, {4, 0, 1}},
                 {{'b', 3, 2}, {2, -2, 2, kOrderDelayRaised}},
                 {{'b', 3, 6}, {6, -1, 2}}}},
        // One count a frame: the first odd difference teaches the step, with a notice for the
        // P picture placed before it; the next run is right from its start.
        AvcCase{"type0_step_one",
                Type0(1),
                {{{'I', 0, 0}, {0, 0, 1}},
                 {{'P', 1, 3}, {3, 0, 1}},
                 {{'b', 2, 1}, {1, -1, 1, kOrderStepChanged}},
                 {{'b', 2, 2}, {2, -1, 1}},
                 {{'P', 2, 6}, {6, 2, 1}},
                 {{'I', 0, 0}, {0, 0, 1}},
                 {{'P', 1, 3}, {3, 2, 1}},
                 {{'b', 2, 1}, {1, -1, 1}}}},
        // A count that jumps (a damaged pic_order_cnt_lsb) leaves that picture unplaced and
        // the pictures after it where they belong.
        AvcCase{"type0_jump",
                [] {
                    AvcParams p = Type0(0);
                    p.log2MaxLsbMinus4 = 4;  // MaxPicOrderCntLsb 256
                    return p;
                }(),
                {{{'I', 0, 0}, {0, 0, 0}},
                 {{'P', 1, 2}, {2, 0, 0}},
                 {{'P', 2, 4}, {4, 0, 0}},
                 {{'P', 3, 100}, {100, 0, 0, kOrderJump}},
                 {{'P', 4, 8}, {8, 0, 0}},
                 {{'P', 5, 10}, {10, 0, 0}}}},
        // The stream begins at a non-IDR I picture with B pictures before it (an open GOP):
        // they need an earlier picture and are dropped; the pictures after are shown one
        // frame later each, so that none waits for them.
        AvcCase{"type0_starts_with_leading_b",
                Type0(1),
                {{{'i', 5, 8}, {8, 0, 1}},
                 {{'b', 6, 4}, {4, -1, 1, kOrderUndecodable}},
                 {{'b', 6, 6}, {6, -1, 1, kOrderUndecodable}},
                 {{'P', 6, 14}, {14, 2, 1}},
                 {{'b', 7, 10}, {10, -1, 1}},
                 {{'b', 7, 12}, {12, -1, 1}}}},
        // Field pictures one to a frame: the second field has no position of its own.
        AvcCase{"type0_fields_one_by_one",
                [] {
                    AvcParams p = Type0(1);
                    p.frameMbsOnly = false;
                    return p;
                }(),
                {{{'I', 0, 0, 0, 0, false, 1}, {0, 0, 1}},
                 {{'P', 0, 1, 0, 0, false, 2}, {0, 0, 1}},
                 {{'P', 1, 6, 0, 0, false, 1}, {6, 2, 1}},
                 {{'P', 1, 7, 0, 0, false, 2}, {6, 2, 1}},
                 {{'b', 2, 2, 0, 0, false, 1}, {2, -1, 1}},
                 {{'b', 2, 3, 0, 0, false, 2}, {2, -1, 1}},
                 // The next frame's fields.
                 {{'b', 2, 4, 0, 0, false, 1}, {4, -1, 1}},
                 {{'b', 2, 5, 0, 0, false, 2}, {4, -1, 1}}}},
        // Frame pictures of an interlaced stream: the bottom field may come first in time
        // (delta_pic_order_cnt_bottom -1).
        AvcCase{"type0_frames_bottom_first",
                [] {
                    AvcParams p = Type0(1);
                    p.frameMbsOnly = false;
                    p.bottomFieldPicOrder = true;
                    return p;
                }(),
                {{{'I', 0, 0, -1}, {-1, 0, 1}},
                 {{'P', 1, 6, -1}, {5, 2, 1}},
                 {{'b', 2, 2, -1}, {1, -1, 1}},
                 {{'b', 2, 4, -1}, {3, -1, 1}}}}),
    [](const ::testing::TestParamInfo<AvcCase>& info) { return std::string(info.param.name); });

TEST(AvcPictureOrderFields, BothFieldsInOneFrameMakeOnePicture) {
    AvcParams p = Type0(1);
    p.frameMbsOnly = false;
    CPictureOrder order(PictureCodec::kH264);
    const Want wants[] = {{0, 0, 1}, {6, 2, 1}, {2, -1, 1}, {4, -1, 1}};
    const uint32_t lsbs[] = {0, 6, 2, 4};
    const char kinds[] = {'I', 'P', 'b', 'b'};
    const uint32_t frameNums[] = {0, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        // The bottom field first: the frame's count is the smaller of the two.
        std::vector<uint8_t> au =
            AccessUnit(p, {kinds[i], frameNums[i], lsbs[i] + 1, 0, 0, false, 2}, i == 0);
        const std::vector<uint8_t> top =
            Slice(p, {kinds[i] == 'I' ? 'P' : kinds[i], frameNums[i], lsbs[i], 0, 0, false, 1});
        au.insert(au.end(), top.begin(), top.end());
        Check(order, au, wants[i], "frame " + std::to_string(i));
    }
}

TEST(AvcPictureOrderBadInput, DepthAboveSixteenIsFlaggedUntilAnSpsWithAValidOne) {
    CPictureOrder order(PictureCodec::kH264);
    AvcParams deep = Type0(17);
    Check(order, AccessUnit(deep, {'I', 0, 0}, true), {0, 0, 0, kOrderDepthTooLarge}, "IDR");
    Check(order, AccessUnit(deep, {'P', 1, 8}, false), {8, 0, 0, kOrderDepthTooLarge}, "P");
    AvcParams valid = Type0(2);
    valid.level = 31;  // another SPS
    Check(order, AccessUnit(valid, {'I', 0, 0}, true), {0, 0, 2}, "IDR with a valid SPS");
    Check(order, AccessUnit(valid, {'P', 1, 6}, false), {6, 2, 2}, "P after it");
}

TEST(AvcPictureOrderBadInput, UnreadablePicturesAreFlaggedAndTheNextIdrStartsClean) {
    const AvcParams p = Type0(1);
    CPictureOrder order(PictureCodec::kH264);
    // A slice before any parameter set, one naming a PPS never sent, bytes without a start
    // code, and nothing at all.
    Check(order, AccessUnit(p, {'P', 1, 6}, false), {0, -0, 0, kOrderUnparsed}, "no SPS yet");
    std::vector<uint8_t> au = AccessUnit(p, {'I', 0, 0}, true);
    Check(order, au, {0, 0, 1}, "IDR");
    Check(order, AccessUnit(p, {'P', 1, 6, 0, 0, false, 0, 7}, false), {0, -1, 1, kOrderUnparsed},
          "unknown PPS");
    const std::vector<uint8_t> junk = {0x12, 0x34, 0x56, 0x78, 0x9A};
    Check(order, junk, {0, -1, 1, kOrderUnparsed}, "no start code");
    PictureOrder none = order.Feed(nullptr, 0);
    EXPECT_EQ(none.issues, kOrderUnparsed);
    EXPECT_EQ(none.decodePosition, 4);
    // A truncated slice header: the frame cut inside pic_order_cnt_lsb.
    std::vector<uint8_t> cut = AccessUnit(p, {'P', 1, 6}, false);
    cut.resize(cut.size() - 6);
    Check(order, cut, {0, -1, 1, kOrderUnparsed}, "cut slice");
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 1}, "next IDR");
    Check(order, AccessUnit(p, {'P', 1, 6}, false), {6, 2, 1}, "P after it");
}

TEST(AvcPictureOrderBadInput, PicturesBeforeTheFirstRandomAccessPointAreUndecodable) {
    const AvcParams p = Type0(1);
    CPictureOrder order(PictureCodec::kH264);
    Check(order, AccessUnit(p, {'P', 3, 6}, true), {6, -1, 1, kOrderUndecodable}, "P first");
    Check(order, AccessUnit(p, {'b', 4, 2}, false), {2, -1, 1, kOrderUndecodable}, "B");
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 1}, "IDR");
}

TEST(AvcPictureOrderBadInput, AChangedSpsStartsAfreshAtTheNextRandomAccessPicture) {
    AvcParams p = Type0(1);
    CPictureOrder order(PictureCodec::kH264);
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 1}, "IDR");
    Check(order, AccessUnit(p, {'P', 1, 6}, false), {6, 2, 1}, "P");
    p.level = 40;
    // The same SPS again changes nothing; a different one waits for a random access picture.
    Check(order, AccessUnit(p, {'P', 2, 12}, true), {12, -1, 1, kOrderUndecodable}, "P, new SPS");
    Check(order, AccessUnit(p, {'i', 3, 20}, false), {20, 0, 1}, "I");
    Check(order, AccessUnit(p, {'P', 4, 26}, false), {26, 2, 1}, "P");
}

// A parameter set the reader refuses is remembered so that its repeats are not parsed again:
// the repeat must stay refused, and neither a good unit under the same id after it nor one
// before it may be lost.
TEST(AvcPictureOrderBadInput, ARefusedSpsStaysRefusedAndTheGoodOnesAroundItCount) {
    const AvcParams p = Type0(1);
    std::vector<uint8_t> cutSps = Sps(p);
    cutSps.resize(cutSps.size() - 3);  // ends inside the VUI: refused
    const auto withSps = [&p](const std::vector<uint8_t>& sps, const Pic& pic) {
        std::vector<uint8_t> au = sps;
        for (const auto& nal : {Pps(p), Slice(p, pic)}) au.insert(au.end(), nal.begin(), nal.end());
        return au;
    };
    CPictureOrder order(PictureCodec::kH264);
    Check(order, withSps(cutSps, {'I', 0, 0}), {0, 0, 0, kOrderUnparsed}, "cut SPS");
    Check(order, withSps(cutSps, {'I', 0, 0}), {0, 0, 0, kOrderUnparsed}, "cut SPS again");
    Check(order, withSps(Sps(p), {'I', 0, 0}), {0, 0, 1}, "whole SPS");
    Check(order, AccessUnit(p, {'P', 1, 6}, false), {6, 2, 1}, "P");
    // Refused again, it leaves the SPS read before it in place.
    Check(order, withSps(cutSps, {'I', 0, 0}), {0, 0, 1}, "cut SPS after the whole one");
    Check(order, AccessUnit(p, {'P', 1, 6}, false), {6, 2, 1}, "P after it");
}

// Two SPS and two PPS repeated before every picture: each repeat is recognised whichever came
// last, and a change of the one that did not come last still starts afresh.
TEST(AvcPictureOrderBadInput, RepeatsOfSeveralParameterSetsChangeNothingAndAChangeCounts) {
    AvcParams a = Type0(1), b = Type0(1);
    b.spsId = 1;
    b.level = 31;
    const auto withSets = [&a, &b](const AvcParams& slice, const Pic& pic) {
        std::vector<uint8_t> au;
        for (const auto& nal : {Sps(a), Sps(b), Pps(a, 0), Pps(b, 1), Slice(slice, pic)})
            au.insert(au.end(), nal.begin(), nal.end());
        return au;
    };
    CPictureOrder order(PictureCodec::kH264);
    Check(order, withSets(a, {'I', 0, 0}), {0, 0, 1}, "IDR");
    Check(order, withSets(b, {'P', 1, 2, 0, 0, false, 0, 1}), {2, 0, 1}, "P of the second SPS");
    Check(order, withSets(a, {'P', 2, 4}), {4, 0, 1}, "P of the first SPS");
    a.level = 40;  // the first SPS changes; the second is still the last one sent
    Check(order, withSets(a, {'P', 3, 6}), {6, -1, 1, kOrderUndecodable}, "P, changed SPS");
    Check(order, withSets(a, {'i', 4, 8}), {8, 0, 1}, "I");
}

TEST(AvcPictureOrderSteps, ARunThatSkipsEveryOtherCountTeachesTheStepForTheNextRun) {
    CPictureOrder order(PictureCodec::kH264);
    AvcParams p = Type0(1);
    p.log2MaxLsbMinus4 = 4;
    // Four counts a frame. The first run is read with two and comes out stretched.
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 1}, "IDR");
    Check(order, AccessUnit(p, {'P', 1, 12}, false), {12, 5, 1}, "P");
    Check(order, AccessUnit(p, {'b', 2, 4}, false), {4, 0, 1}, "B");
    Check(order, AccessUnit(p, {'b', 2, 8}, false), {8, 1, 1}, "B");
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 1}, "next IDR");
    Check(order, AccessUnit(p, {'P', 1, 12}, false), {12, 2, 1}, "P");
    Check(order, AccessUnit(p, {'b', 2, 4}, false), {4, -1, 1}, "B");
    Check(order, AccessUnit(p, {'b', 2, 8}, false), {8, -1, 1}, "B");
}

TEST(AvcPictureOrderReset, ResetForgetsTheStream) {
    const AvcParams p = Type0(2);
    CPictureOrder order(PictureCodec::kH264);
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 2}, "IDR");
    order.Reset();
    EXPECT_EQ(order.Delay(), 0u);
    EXPECT_FALSE(order.DelayAnnounced());
    // The parameter sets are forgotten too.
    Check(order, AccessUnit(p, {'P', 1, 8}, false), {0, 0, 0, kOrderUnparsed}, "P");
    Check(order, AccessUnit(p, {'I', 0, 0}, true), {0, 0, 2}, "IDR");
}

TEST(PictureCodec, EncodeTypes) {
    PictureCodec c;
    for (uint32_t t : {SG_VIDEO_H264, SG_VIDEO_H264_ALT, SG_VIDEO_H264_ALT2}) {
        ASSERT_TRUE(PictureCodecOf(t, &c));
        EXPECT_EQ(c, PictureCodec::kH264);
    }
    ASSERT_TRUE(PictureCodecOf(SG_VIDEO_H265, &c));
    EXPECT_EQ(c, PictureCodec::kH265);
    ASSERT_TRUE(PictureCodecOf(SG_VIDEO_MPEG2, &c));
    EXPECT_EQ(c, PictureCodec::kMpeg2);
    ASSERT_TRUE(PictureCodecOf(SG_VIDEO_MPEG4, &c));
    EXPECT_EQ(c, PictureCodec::kMpeg4);
    EXPECT_FALSE(PictureCodecOf(SG_VIDEO_JPEG, &c));
    EXPECT_FALSE(PictureCodecOf(SG_AUDIO_AAC, &c));
    for (uint32_t bit = 1; bit < (1u << kOrderIssueCount); bit <<= 1)
        EXPECT_STRNE(PictureOrderIssueText(bit), "");
    EXPECT_STREQ(PictureOrderIssueText(3), "");
    uint32_t logged = 0;
    EXPECT_EQ(NewPictureOrderIssues(kOrderJump | kOrderUnparsed, &logged),
              kOrderJump | kOrderUnparsed);
    EXPECT_EQ(NewPictureOrderIssues(kOrderJump | kOrderDelayRaised, &logged), kOrderDelayRaised);
    EXPECT_EQ(NewPictureOrderIssues(kOrderJump, &logged), 0u);
}

}  // namespace
