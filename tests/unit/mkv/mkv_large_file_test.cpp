// A Matroska file past 4 GiB: blocks keep going out at 64-bit positions, and the SeekHead and the
// cues address clusters beyond 32 bits with 8-byte positions. No file is written: the callback
// log keeps positions, and the bytes only of small deliveries.
#include <gtest/gtest.h>

#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "unit/mkv/mkv_test_util.h"

namespace {

using mkvtest::Bytes;

uint64_t Be(const Bytes& b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

TEST(MkvLargeFile, ClustersPast4GiBAreAddressedWithEightBytes) {
    constexpr uint32_t kFrame = 64u << 20;
    constexpr int kFrames = 68;  // 4.25 GiB
    bxtest::DeliveryLog log(/*keepBytes=*/false);
    log.keepSmallBytes = 64 << 10;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_MKV, &p);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    // IDR pictures of 64 MiB, each with its parameter sets.
    Bytes idr = mkvtest::AccessUnit(true, kFrame - 24);
    ASSERT_EQ(idr.size(), kFrame);
    for (int i = 0; i < kFrames; ++i) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, idr.data(), kFrame);
        f.frame_sub_type = SG_PICTURE_I;
        f.frame_rate = 1;  // one cluster a frame
        f.width = 320;
        f.height = 240;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u) << i;
    }
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);

    // Blocks, each behind its cluster's head, follow one another without a gap or a wrap.
    uint64_t end = 1059;
    std::vector<uint64_t> clusters;
    for (const bxtest::Delivery& piece : log.deliveries()) {
        if (piece.size < kFrame) continue;
        ASSERT_EQ(piece.position, end);
        clusters.push_back(piece.position);
        end += piece.size;
    }
    ASSERT_EQ(clusters.size(), size_t(kFrames));
    EXPECT_GT(clusters.back(), uint64_t(1) << 32);

    // The tail: Cues at the end, the SeekHead at 59, Info at 559, the Segment size at 51.
    const auto last = [&](uint64_t position) {
        const bxtest::Delivery* found = nullptr;
        for (const bxtest::Delivery& d : log.deliveries())
            if (d.position == position) found = &d;
        return found;
    };
    const bxtest::Delivery* cuesAt = last(end);
    const bxtest::Delivery* seekAt = last(59);
    const bxtest::Delivery* segmentAt = last(51);
    ASSERT_TRUE(cuesAt && seekAt && segmentAt);
    ASSERT_NE(last(559), nullptr);
    const bxtest::Delivery& cues = *cuesAt;
    const bxtest::Delivery& seek = *seekAt;
    const bxtest::Delivery& segment = *segmentAt;
    ASSERT_EQ(seek.bytes.size(), 500u);
    EXPECT_EQ(Be(segment.bytes, 0, 8), 0x0100000000000000ull | (end + cues.size - 59));
    // Third Seek entry: Cues, its position in 8 bytes.
    EXPECT_EQ(seek.bytes[4], 0x80 | 55);
    EXPECT_EQ(Be(seek.bytes, 39 + 3 + 3, 4), 0x1C53BB6Bu);
    EXPECT_EQ(Be(seek.bytes, 39 + 10, 3), 0x53AC88u);
    EXPECT_EQ(Be(seek.bytes, 39 + 13, 8), end - 59);

    // Every cue names its own cluster, in 4 bytes below 4 GiB and 8 above.
    const Bytes& c = cues.bytes;
    ASSERT_EQ(Be(c, 0, 4), 0x1C53BB6Bu);
    size_t at = 12;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_LT(at + 2, c.size());
        ASSERT_EQ(c[at], 0xBB) << i;
        const size_t next = at + 2 + (c[at + 1] & 0x7F);
        // CueTime B3 84 t, CueTrackPositions B7 size, CueTrack F7 81 01, CueClusterPosition.
        EXPECT_EQ(Be(c, at + 4, 4), uint64_t(i) * 1000) << i;
        const size_t cp = at + 2 + 6 + 2 + 3;
        ASSERT_EQ(c[cp], 0xF1) << i;
        const uint32_t width = c[cp + 1] & 0x7F;
        const uint64_t position = clusters[i] - 59;
        EXPECT_EQ(width, position > 0xFFFFFFFFu ? 8u : 4u) << i;
        EXPECT_EQ(Be(c, cp + 2, width), position) << i;
        at = next;
    }
    EXPECT_EQ(at, c.size());
}

}  // namespace
