// Decoding times from presentation times, and the rule that tells decoding-order stamps from
// presentation stamps, on picture orders written out by hand.
#include "es/picture_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Orvane::Bundlex;

struct DtsCase {
    const char* name;
    uint32_t delay;
    std::vector<int64_t> pts;
    std::vector<int64_t> dts;
};

void PrintTo(const DtsCase& c, std::ostream* os) { *os << c.name; }

class DtsFromPts : public ::testing::TestWithParam<DtsCase> {};

TEST_P(DtsFromPts, EachDtsIsThePtsShownDelayPicturesEarlier) {
    const DtsCase& c = GetParam();
    CDtsFromPts d;
    for (size_t i = 0; i < c.pts.size(); ++i) {
        bool ordered = false;
        EXPECT_EQ(d.Next(c.pts[i], c.delay, 40, &ordered), c.dts[i]) << "picture " << i;
        EXPECT_TRUE(ordered) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DtsFromPts,
    ::testing::Values(
        DtsCase{"in_order_no_delay", 0, {0, 40, 80, 120}, {0, 40, 80, 120}},
        // I P B B: the first DTS lies a frame before the first PTS.
        DtsCase{"one_b_run", 1, {0, 120, 40, 80, 240, 160, 200}, {-40, 0, 40, 80, 120, 160, 200}},
        // x264's pyramid (P, reference B, two B).
        DtsCase{"pyramid",
                2,
                {0, 160, 80, 40, 120, 320, 240, 200, 280},
                {-80, -40, 0, 40, 80, 120, 160, 200, 240}},
        // Stamps in milliseconds at 29.97 frames a second still come out in order.
        DtsCase{
            "uneven_stamps", 1, {0, 100, 33, 67, 200, 133, 167}, {-40, 0, 33, 67, 100, 133, 167}}),
    [](const ::testing::TestParamInfo<DtsCase>& info) { return std::string(info.param.name); });

TEST(DtsFromPtsEdges, ADelayThatGrowsKeepsTheDtsRisingAndBelowThePts) {
    CDtsFromPts d;
    // No delay at the I picture; the P picture ahead of two B pictures shows one frame of it.
    const int64_t pts[] = {0, 120, 40, 80, 240, 160, 200};
    const uint32_t delay[] = {0, 1, 1, 1, 1, 1, 1};
    const int64_t want[] = {0, 1, 40, 80, 120, 160, 200};
    for (int i = 0; i < 7; ++i) {
        bool ordered = false;
        EXPECT_EQ(d.Next(pts[i], delay[i], 40, &ordered), want[i]) << i;
        EXPECT_TRUE(ordered) << i;
    }
}

TEST(DtsFromPtsEdges, StampsThatCannotBeOrderedAreReported) {
    CDtsFromPts d;
    bool ordered = true;
    EXPECT_EQ(d.Next(1000, 0, 40, &ordered), 1000);
    EXPECT_TRUE(ordered);
    // A stamp at or below the last DTS: DTS cannot both rise and stay at or below it.
    EXPECT_EQ(d.Next(1000, 0, 40, &ordered), 1000);
    EXPECT_FALSE(ordered);
    EXPECT_EQ(d.Next(500, 0, 40, &ordered), 500);
    EXPECT_FALSE(ordered);
    // Good stamps again.
    EXPECT_EQ(d.Next(1040, 0, 40, &ordered), 1040);
    EXPECT_TRUE(ordered);
    // A delay above the largest is held to it, and a lowered one forgets the earliest PTS.
    for (int i = 0; i < 40; ++i) d.Next(2000 + 40 * i, 40, 40);
    EXPECT_GT(d.Next(4000, 2, 40, &ordered), 2000);
}

// The order of I P B B P B B with one frame of delay, as CPictureOrder gives it.
std::vector<PictureOrder> Ipbb() {
    const int32_t reorder[] = {0, 2, -1, -1, 2, -1, -1};
    std::vector<PictureOrder> orders;
    for (int i = 0; i < 7; ++i) {
        PictureOrder o;
        o.decodePosition = i;
        o.reorder = reorder[i];
        o.delay = 1;
        o.offset = reorder[i] + 1;
        orders.push_back(o);
    }
    return orders;
}

struct StyleCase {
    const char* name;
    std::vector<int64_t> stamps;
    int64_t duration;  // given to SetFrameDuration
    StampStyle style;  // decided at the end
    std::vector<int64_t> pts;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class StampStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StampStyles, TheStampsTellTheirStyle) {
    const StyleCase& c = GetParam();
    CPictureTimes times;
    times.SetFrameDuration(c.duration);
    const std::vector<PictureOrder> orders = Ipbb();
    int64_t last = INT64_MIN;
    for (size_t i = 0; i < orders.size(); ++i) {
        const CPictureTimes::Times t = times.Next(c.stamps[i], orders[i]);
        EXPECT_EQ(t.pts, c.pts[i]) << "picture " << i;
        EXPECT_TRUE(t.ordered) << "picture " << i;
        EXPECT_GT(t.dts, last) << "picture " << i;
        EXPECT_LE(t.dts, t.pts) << "picture " << i;
        last = t.dts;
    }
    EXPECT_EQ(times.style(), c.style);
}

const std::vector<int64_t> kDecodeStamps = {0, 40, 80, 120, 160, 200, 240};
const std::vector<int64_t> kPresentationStamps = {0, 120, 40, 80, 240, 160, 200};

INSTANTIATE_TEST_SUITE_P(
    Tables, StampStyles,
    ::testing::Values(
        // A P picture three frames ahead of its predecessor, stamped one frame on: decoding
        // order. The presentation times follow from the positions.
        StyleCase{"decode_order", kDecodeStamps, 40, StampStyle::kDecodeOrder, kPresentationStamps},
        // Stamped three frames on: presentation times, kept as they are.
        StyleCase{"presentation", kPresentationStamps, 40, StampStyle::kPresentation,
                  kPresentationStamps},
        // Without a frame duration the P picture tells nothing; the first B picture, stamped
        // below the P picture before it, does.
        StyleCase{"presentation_without_duration", kPresentationStamps, 0,
                  StampStyle::kPresentation, kPresentationStamps}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

TEST(StampStyleRule, StampsThatTellNothingLeaveTheStyleOpen) {
    CPictureTimes times;
    times.SetFrameDuration(40);
    const std::vector<PictureOrder> orders = Ipbb();
    for (const PictureOrder& o : orders) times.Next(0, o);
    EXPECT_EQ(times.style(), StampStyle::kUndecided);
}

TEST(StampStyleRule, WithoutADurationDecodingOrderIsTaughtByThePicturesShownInOrder) {
    CPictureTimes times;
    const std::vector<PictureOrder> orders = Ipbb();
    for (size_t i = 0; i < orders.size(); ++i) times.Next(kDecodeStamps[i], orders[i]);
    EXPECT_EQ(times.style(), StampStyle::kDecodeOrder);
    EXPECT_EQ(times.frameDuration(), 40);
}

TEST(StampStyleRule, SecondFieldsRepeatAndUnplacedPicturesAreShownAtTheirStamps) {
    CPictureTimes times;
    times.SetFrameDuration(40);
    PictureOrder first;
    first.delay = 1;
    first.offset = 1;
    const CPictureTimes::Times a = times.Next(0, first);
    PictureOrder second = first;
    second.secondField = true;
    const CPictureTimes::Times b = times.Next(20, second);
    EXPECT_EQ(b.pts, a.pts);
    EXPECT_EQ(b.dts, a.dts);
    PictureOrder unplaced;
    unplaced.decodePosition = 1;
    unplaced.delay = 1;
    unplaced.reorder = -1;
    unplaced.issues = kOrderUnparsed;
    const CPictureTimes::Times c = times.Next(40, unplaced);
    EXPECT_EQ(c.pts, 40);
    EXPECT_GT(c.dts, a.dts);
    EXPECT_EQ(times.style(), StampStyle::kUndecided);
    times.Reset();
    EXPECT_EQ(times.frameDuration(), 40);  // the given duration stays
}

}  // namespace
