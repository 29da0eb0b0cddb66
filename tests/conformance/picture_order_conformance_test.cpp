// The picture order against ffprobe: on every video fixture (and on streams cut to begin at a
// later random access point) the pictures, sorted by the presentation position the bitstream
// gives them, come in the order ffmpeg's decoders output them; the pictures flagged as
// undecodable are those the decoders drop; the delay is ffmpeg's reorder delay; and the times
// worked out for decoding-order stamps and for presentation stamps agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/tools.h"
#include "es/picture_order.h"
#include "es/picture_times.h"
#include "es_reader.h"

namespace {

using Orvane::Bundlex::CPictureOrder;
using Orvane::Bundlex::CPictureTimes;
using Orvane::Bundlex::kOrderUnplaced;
using Orvane::Bundlex::PictureCodec;
using Orvane::Bundlex::PictureOrder;
using Orvane::Bundlex::StampStyle;

struct OrderCase {
    const char* fixture;
    const char* codec;
    PictureCodec pictureCodec;
    /// 0: the whole fixture; k: the fixture from its k-th random access picture on.
    int startAtKey;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.fixture << " from key " << c.startAtKey;
}

class PictureOrderConformance : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PictureOrderConformance, PresentationOrderAgreesWithFfprobe) {
    BX_REQUIRE_TOOL("ffprobe");
    const OrderCase& c = GetParam();
    std::string path = bxtest::DataPath(c.fixture);
    std::vector<uint8_t> bytes = bxtest::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    std::string error;
    if (c.startAtKey > 0) {
        // The stream as a recorder that starts late sees it: from a random access picture on,
        // with the parameter sets the encoder repeats in front of it.
        auto whole = esreader::OpenReader(c.codec, bytes, esreader::ReaderOptions{}, error);
        ASSERT_TRUE(whole) << error;
        int keys = 0;
        size_t from = 0;
        for (const esreader::Unit& u : whole->units()) {
            if (u.subType == SG_PICTURE_I && keys++ == c.startAtKey) {
                from = u.offset;
                break;
            }
        }
        ASSERT_GT(from, 0u);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
        path = bxtest::TempPath(std::string("cut-") + c.codec);
        ASSERT_TRUE(bxtest::WriteFile(path, bytes));
    }
    auto reader = esreader::OpenReader(c.codec, bytes, esreader::ReaderOptions{}, error);
    ASSERT_TRUE(reader) << error;
    const std::vector<esreader::Unit>& units = reader->units();

    CPictureOrder order(c.pictureCodec);
    std::vector<PictureOrder> orders;
    for (const esreader::Unit& u : units)
        orders.push_back(order.Feed(bytes.data() + u.offset, u.size));

    // Sorted by position, the placed pictures come out as ffmpeg shows them; the others are
    // the ones it drops.
    std::vector<size_t> placed, dropped;
    for (size_t i = 0; i < orders.size(); ++i) {
        const PictureOrder& o = orders[i];
        EXPECT_EQ(o.decodePosition, static_cast<int64_t>(i));
        EXPECT_FALSE(o.secondField);
        if (o.issues & kOrderUnplaced) {
            dropped.push_back(i);
        } else {
            placed.push_back(i);
        }
    }
    std::stable_sort(placed.begin(), placed.end(), [&](size_t a, size_t b) {
        return orders[a].decodePosition + orders[a].reorder <
               orders[b].decodePosition + orders[b].reorder;
    });
    const std::vector<size_t> shown = bxtest::ShownOrder(path);
    EXPECT_EQ(placed, shown);
    for (size_t i : dropped) {
        EXPECT_EQ(std::count(shown.begin(), shown.end(), i), 0) << "picture " << i << " is shown";
        EXPECT_EQ(orders[i].offset, 0);
    }
    // Every placed picture has a presentation position of its own.
    for (size_t k = 1; k < placed.size(); ++k) {
        EXPECT_LT(orders[placed[k - 1]].decodePosition + orders[placed[k - 1]].reorder,
                  orders[placed[k]].decodePosition + orders[placed[k]].reorder);
    }
    EXPECT_EQ(order.Delay(), bxtest::ReorderDelay(path));
    EXPECT_TRUE(order.DelayAnnounced());

    // Stamps in decoding order (40 ms apart) and the same pictures stamped with the
    // presentation times that gives: the same times, DTS rising and never past PTS, and
    // presentation times in ffmpeg's output order.
    CPictureTimes decodeStamped, presentationStamped;
    decodeStamped.SetFrameDuration(40);
    presentationStamped.SetFrameDuration(40);
    std::vector<int64_t> pts(orders.size());
    int64_t lastDts = INT64_MIN;
    for (size_t i = 0; i < orders.size(); ++i) {
        const CPictureTimes::Times t = decodeStamped.Next(int64_t(i) * 40, orders[i]);
        const CPictureTimes::Times u = presentationStamped.Next(t.pts, orders[i]);
        EXPECT_TRUE(t.ordered) << "picture " << i;
        EXPECT_GT(t.dts, lastDts) << "picture " << i;
        EXPECT_LE(t.dts, t.pts) << "picture " << i;
        EXPECT_EQ(u.pts, t.pts) << "picture " << i;
        EXPECT_EQ(u.dts, t.dts) << "picture " << i;
        lastDts = t.dts;
        pts[i] = t.pts;
    }
    for (size_t k = 1; k < placed.size(); ++k) EXPECT_LT(pts[placed[k - 1]], pts[placed[k]]);
    if (bxtest::ReorderDelay(path) > 0 && !std::is_sorted(shown.begin(), shown.end())) {
        EXPECT_EQ(decodeStamped.style(), StampStyle::kDecodeOrder);
        EXPECT_EQ(presentationStamped.style(), StampStyle::kPresentation);
    } else {
        EXPECT_EQ(decodeStamped.style(), StampStyle::kUndecided);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PictureOrderConformance,
    ::testing::Values(OrderCase{"video/h264-ip.h264", "h264", PictureCodec::kH264, 0},
                      OrderCase{"video/h264-ipb-sar16x11.h264", "h264", PictureCodec::kH264, 0},
                      OrderCase{"video/h264-ipb-opengop.h264", "h264", PictureCodec::kH264, 0},
                      OrderCase{"video/h264-ipb-opengop.h264", "h264", PictureCodec::kH264, 1},
                      OrderCase{"video/h264-ipb-mbaff.h264", "h264", PictureCodec::kH264, 0},
                      OrderCase{"video/h265-ip.hevc", "h265", PictureCodec::kH265, 0},
                      OrderCase{"video/h265-ipb-sar16x11.hevc", "h265", PictureCodec::kH265, 0},
                      OrderCase{"video/h265-ipb-opengop.hevc", "h265", PictureCodec::kH265, 0},
                      OrderCase{"video/h265-ipb-opengop.hevc", "h265", PictureCodec::kH265, 1},
                      OrderCase{"video/mpeg2-ip.m2v", "mpeg2", PictureCodec::kMpeg2, 0},
                      OrderCase{"video/mpeg2-ipb.m2v", "mpeg2", PictureCodec::kMpeg2, 0},
                      OrderCase{"video/mpeg2-ipb.m2v", "mpeg2", PictureCodec::kMpeg2, 1},
                      OrderCase{"video/mpeg4-ip.m4v", "mpeg4", PictureCodec::kMpeg4, 0},
                      OrderCase{"video/mpeg4-ipb-sar64x45.m4v", "mpeg4", PictureCodec::kMpeg4, 0}),
    [](const ::testing::TestParamInfo<OrderCase>& info) {
        std::string name = info.param.fixture;
        name = name.substr(name.find('/') + 1);
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        if (info.param.startAtKey > 0) name += "_from_key_" + std::to_string(info.param.startAtKey);
        return name;
    });

}  // namespace
