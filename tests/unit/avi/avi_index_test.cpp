// The per-part indexes serialised alone: AVI 1.0 idx1 entries and the OpenDML standard index
// (AVISTDINDEX) with its 24-byte header, the reserved dword included.
#include "avi/avi_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/byte_writer.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

struct Le {
    Bytes b;
    Le& cc(const char* s) {
        b.insert(b.end(), s, s + 4);
        return *this;
    }
    Le& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> 8 * i));
        return *this;
    }
};

TEST(AviIndexes, Idx1EntriesFromTheMoviListType) {
    CAviIdx1 idx1;
    ASSERT_EQ(idx1.Start(), 0u);
    ASSERT_EQ(idx1.Reserve(), 0u);
    idx1.Add(FourCC("00dc"), CAviIdx1::kKeyFrame, 4, 1001);
    ASSERT_EQ(idx1.Reserve(), 0u);
    idx1.Add(FourCC("01wb"), 0, 1014, 320);
    ASSERT_EQ(idx1.chunkLength(), 40u);
    const uint8_t* p = idx1.Chunk();
    const Bytes expected = Le().cc("idx1")
                               .u32(32)
                               .cc("00dc")
                               .u32(0x10)  // AVIIF_KEYFRAME
                               .u32(4)     // dwChunkOffset: from "movi"
                               .u32(1001)  // dwChunkLength
                               .cc("01wb")
                               .u32(0)
                               .u32(1014)
                               .u32(320)
                               .b;
    EXPECT_EQ(Bytes(p, p + 40), expected);
}

TEST(AviIndexes, StandardIndexHeaderAndDeltaBit) {
    CAviStdIndex ix(FourCC("ix00"), FourCC("00dc"));
    ASSERT_EQ(ix.Start(0x40000014ull + (uint64_t(1) << 32)), 0u);
    ASSERT_EQ(ix.Reserve(), 0u);
    ix.Add(12, 5000, false, 1);
    ASSERT_EQ(ix.Reserve(), 0u);
    ix.Add(5020, 700, true, 1);
    ASSERT_EQ(ix.chunkLength(), 48u);
    EXPECT_EQ(ix.duration(), 2u);
    const uint8_t* p = ix.Chunk();
    const Bytes expected = Le().cc("ix00")
                               .u32(40)          // 24 + 8 x 2
                               .u32(0x01000002)  // wLongsPerEntry 2, bIndexSubType 0, bIndexType 1
                               .u32(2)           // nEntriesInUse
                               .cc("00dc")       // dwChunkId
                               .u32(0x40000014)  // qwBaseOffset, low then high
                               .u32(1)
                               .u32(0)  // dwReserved3
                               .u32(12)
                               .u32(5000)  // dwOffset (to the data), dwSize
                               .u32(5020)
                               .u32(700 | 0x80000000u)  // bit 31: not a key frame
                               .b;
    EXPECT_EQ(Bytes(p, p + 48), expected);
    // A new part starts empty with its own base.
    ASSERT_EQ(ix.Start(20), 0u);
    EXPECT_EQ(ix.entries(), 0u);
    EXPECT_EQ(ix.chunkLength(), 32u);
}

}  // namespace
