// The per-stream times a packager writes (es/video_timing.h) on real encoder output: both
// stamping styles give the presentation times the bitstream puts the pictures at, with
// decoding times that rise and never pass them; bad pictures go out with PTS = DTS and one log
// line per cause.
#include "es/video_timing.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "es_reader.h"

namespace {

using namespace Orvane::Bundlex;

struct Picture {
    SGFrameInfo frame;
    esreader::FrameTimes times;
};

// Every picture of a fixture; the frames point into the reader, which lives as long as the
// test program.
std::vector<Picture> Pictures(const char* codec, const char* fixture) {
    static std::vector<std::unique_ptr<esreader::FrameReader>> readers;
    std::string error;
    readers.push_back(esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), {}, error));
    esreader::FrameReader* reader = readers.back().get();
    EXPECT_TRUE(reader) << error;
    std::vector<Picture> out;
    Picture p{};
    while (reader && reader->Next(p.frame, p.times)) out.push_back(p);
    return out;
}

struct StyleCase {
    const char* name;
    const char* codec;
    const char* fixture;
    bool presentationStamps;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class VideoTimingStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(VideoTimingStyles, PresentationTimesFromEitherStamp) {
    const StyleCase& c = GetParam();
    const std::vector<Picture> pictures = Pictures(c.codec, c.fixture);
    ASSERT_FALSE(pictures.empty());
    bxtest::LogCapture logs;
    CVideoTiming timing;
    timing.Start(pictures[0].frame.encode_type, 40);
    int64_t lastDts = INT64_MIN;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        timing.Read(p.frame.frame_pointer, p.frame.frame_size, "test", "test");
        const int64_t stamp = c.presentationStamps ? p.times.pts : p.frame.timestamp;
        const CVideoTiming::Times t = timing.Stamp(stamp);
        EXPECT_EQ(t.pts, p.times.pts) << "picture " << i;
        EXPECT_GT(t.dts, lastDts) << "picture " << i;
        EXPECT_LE(t.dts, t.pts) << "picture " << i;
        // Nothing is written before the first stamp.
        EXPECT_GE(t.dts, 0) << "picture " << i;
        lastDts = t.dts;
    }
    EXPECT_TRUE(timing.Reordered());
    EXPECT_TRUE(logs.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VideoTimingStyles,
    ::testing::Values(
        StyleCase{"h264_pyramid_decode_order", "h264", "video/h264-ipb-sar16x11.h264", false},
        StyleCase{"h264_pyramid_presentation", "h264", "video/h264-ipb-sar16x11.h264", true},
        StyleCase{"h265_presentation", "h265", "video/h265-ipb-sar16x11.hevc", true},
        StyleCase{"mpeg2_decode_order", "mpeg2", "video/mpeg2-ipb.m2v", false},
        StyleCase{"mpeg2_presentation", "mpeg2", "video/mpeg2-ipb.m2v", true},
        StyleCase{"mpeg4_presentation", "mpeg4", "video/mpeg4-ipb-sar64x45.m4v", true}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

// A stream without B pictures keeps PTS = DTS = stamp, even where it announces a delay
// (MPEG-2 without low_delay).
TEST(VideoTiming, InOrderStreamsKeepTheirStamps) {
    for (const char* fixture : {"video/mpeg2-ip.m2v", "video/h264-ip.h264"}) {
        const std::string codec =
            std::string(fixture).find("m2v") != std::string::npos ? "mpeg2" : "h264";
        const std::vector<Picture> pictures = Pictures(codec.c_str(), fixture);
        CVideoTiming timing;
        timing.Start(pictures.at(0).frame.encode_type, 40);
        for (const Picture& p : pictures) {
            timing.Read(p.frame.frame_pointer, p.frame.frame_size, "test", "test");
            const CVideoTiming::Times t = timing.Stamp(p.frame.timestamp);
            EXPECT_EQ(t.pts, int64_t(p.frame.timestamp)) << fixture;
            EXPECT_EQ(t.dts, int64_t(p.frame.timestamp)) << fixture;
            EXPECT_EQ(timing.Lead(), 0);
        }
        EXPECT_FALSE(timing.Reordered()) << fixture;
    }
}

// Unreadable pictures in the middle of a stream, and a stream that begins after its IDR: each
// picture is still timed (PTS = DTS for the bad ones), each cause is logged once at level 3,
// and the pictures after the next IDR are placed again.
TEST(VideoTiming, BadPicturesAreTimedAndLoggedOncePerCause) {
    const std::vector<Picture> pictures = Pictures("h264", "video/h264-ipb-sar16x11.h264");
    ASSERT_GT(pictures.size(), 30u);
    bxtest::LogCapture logs;
    CVideoTiming timing;
    timing.Start(SG_VIDEO_H264, 40);
    // Begins after its IDR and parameter sets: nothing can be read until the next IDR.
    size_t i = 2;
    int64_t stamp = 0, lastDts = INT64_MIN;
    uint8_t junk[64];
    for (uint8_t& b : junk) b = 0x5A;
    for (; i < pictures.size(); ++i, stamp += 40) {
        const Picture& p = pictures[i];
        const bool bad = i >= 12 && i < 15;  // three frames of junk
        const PictureOrder& o =
            bad ? timing.Read(junk, sizeof junk, "test", "test")
                : timing.Read(p.frame.frame_pointer, p.frame.frame_size, "test", "test");
        const CVideoTiming::Times t = timing.Stamp(stamp);
        if (o.issues & kOrderUnplaced) {
            EXPECT_EQ(t.pts, t.dts) << "picture " << i;
        }
        EXPECT_GT(t.dts, lastDts) << "picture " << i;
        EXPECT_LE(t.dts, t.pts) << "picture " << i;
        lastDts = t.dts;
        if (i > 30) {
            EXPECT_EQ(o.issues & kOrderUnplaced, 0u) << "picture " << i;
        }
    }
    // One line for the pictures before the IDR and the junk together: the same cause.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, 3);
    EXPECT_NE(logs.lines()[0].message.find(PictureOrderIssueText(kOrderUnparsed)),
              std::string::npos);
}

}  // namespace
