/*
 * Checks a growable byte buffer that keeps its allocated capacity apart from the length in use.
 * Append copies only into room that already exists, while AppendGrow enlarges the block first when
 * needed. Calls return 0 on success, and a refused append leaves the content as it was.
 */
#include "core/grow_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {
namespace {

// An empty buffer starts at 16384 and doubles up to 262144; from there each step adds 65536, so
// the next capacity is 327680.
TEST(GrowBuffer, GrowthFollowsTheDoublingThenLinearSequence) {
    CGrowBuffer b;
    const std::vector<uint32_t> expected = {16384,  32768,  65536,  131072,
                                            262144, 327680, 393216, 458752};
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(b.Grow(), 0u);
        seen.push_back(b.capacity());
    }
    EXPECT_EQ(seen, expected);
}

TEST(GrowBuffer, GrowKeepsContentAndInitZeroFills) {
    CGrowBuffer b;
    ASSERT_EQ(b.Init(8), 0u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(b.data()[i], 0);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(b.Append(bytes, 5), 0u);
    ASSERT_EQ(b.Grow(), 0u);
    // Doubling starts from the size given to Init, so 8 becomes 16 rather than jumping to 16384.
    EXPECT_EQ(b.capacity(), 16u);
    EXPECT_EQ(b.length(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(b.data(), b.data() + 5), std::vector<uint8_t>(bytes, bytes + 5));
}

TEST(GrowBuffer, AppendRefusals) {
    CGrowBuffer b;
    const uint8_t x = 7;
    // The buffer has no block here either, so this also fixes the order of the checks: a null
    // source is reported before missing room.
    EXPECT_EQ(b.Append(nullptr, 1), uint32_t(SG_NULL_POINTER));
    EXPECT_EQ(b.Append(&x, 1), uint32_t(SG_NO_MEMORY));  // no block yet
    ASSERT_EQ(b.Init(4), 0u);
    ASSERT_EQ(b.Append(&x, 1), 0u);
    // A length near 2^32 must not wrap the fit test into a huge copy.
    EXPECT_EQ(b.Append(&x, 0xFFFFFFF0u), uint32_t(SG_NO_MEMORY));
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(b.AppendGrow(nullptr, 3), uint32_t(SG_NULL_POINTER));
    EXPECT_EQ(b.AppendGrow(&x, 0), 0u);
}

TEST(GrowBuffer, AppendGrowReachesTheSequenceCapacityInOneStep) {
    CGrowBuffer b;
    std::vector<uint8_t> big(300000, 0xAB);
    ASSERT_EQ(b.AppendGrow(big.data(), static_cast<uint32_t>(big.size())), 0u);
    // 16384 doubled up to 262144, then +65536: the first capacity that holds 300000 bytes.
    EXPECT_EQ(b.capacity(), 327680u);
    EXPECT_EQ(b.length(), 300000u);
    // 300000 + 100 still fits in 327680, so the capacity stays as it is.
    ASSERT_EQ(b.AppendGrow(big.data(), 100), 0u);
    EXPECT_EQ(b.length(), 300100u);
    EXPECT_EQ(b.data()[300099], 0xAB);
    // Clear resets only the length; the block is kept for reuse.
    b.Clear();
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.capacity(), 327680u);
}

TEST(GrowBuffer, TotalsBeyondThirtyTwoBitsAreRefusedAndContentKept) {
    CGrowBuffer b;
    const uint8_t bytes[] = {9, 8, 7};
    ASSERT_EQ(b.AppendGrow(bytes, 3), 0u);
    // The source is never read: the size check fails first.
    EXPECT_EQ(b.AppendGrow(bytes, UINT32_MAX), uint32_t(SG_NO_MEMORY));
    EXPECT_EQ(b.length(), 3u);
    EXPECT_EQ(b.capacity(), 16384u);
    EXPECT_EQ(b.data()[2], 7);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
