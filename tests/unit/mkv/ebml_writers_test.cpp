// The EBML element writers byte for byte: sizes at the limits of each form, SimpleBlocks and
// their flags, cluster heads that widen their Timecode, the 500-byte SeekHead, Info and both
// kinds of TrackEntry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/test_guards.h"
#include "core/clock.h"
#include "mkv/ebml.h"
#include "mkv/mkv_atoms.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

// Copies only the length bytes in use, not the whole array behind them. A size with length 0 gives
// an empty vector, which is what the last SizeCase is compared with.
Bytes Of(const EbmlSize& s) { return Bytes(s.bytes, s.bytes + s.length); }

struct SizeCase {
    uint64_t value;
    Bytes bytes;  // empty: no form
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << "size" << c.value; }

class EbmlEncodeSize : public ::testing::TestWithParam<SizeCase> {};

// The marker bit sits above the value bits: 126 becomes 0x80 | 126 = 0xFE, while 127 would become
// 0xFF and so goes out as 0x40 0x7F. Five bytes is the longest form tried here, and (1 << 35) - 1,
// its all-ones value, comes back empty.
TEST_P(EbmlEncodeSize, ShortestFormWithExclusiveLimits) {
    EXPECT_EQ(Of(ebml_encode_size(GetParam().value)), GetParam().bytes);
}

// Each form's all-ones value means "unknown", so its last value moves to the next form.
INSTANTIATE_TEST_SUITE_P(
    Limits, EbmlEncodeSize,
    ::testing::Values(SizeCase{0, {0x80}}, SizeCase{126, {0xFE}}, SizeCase{127, {0x40, 0x7F}},
                      SizeCase{16382, {0x7F, 0xFE}}, SizeCase{16383, {0x20, 0x3F, 0xFF}},
                      SizeCase{0x1FFFFE, {0x3F, 0xFF, 0xFE}},
                      SizeCase{0x1FFFFF, {0x10, 0x1F, 0xFF, 0xFF}},
                      SizeCase{0xFFFFFFE, {0x1F, 0xFF, 0xFF, 0xFE}},
                      SizeCase{0xFFFFFFF, {0x08, 0x0F, 0xFF, 0xFF, 0xFF}},
                      SizeCase{0x104000004ull, {0x09, 0x04, 0x00, 0x00, 0x04}},
                      SizeCase{(1ull << 35) - 2, {0x0F, 0xFF, 0xFF, 0xFF, 0xFE}},
                      SizeCase{(1ull << 35) - 1, {}}),
    bxtest::CaseName());

// This writer keeps one width whatever the value, so a small number such as 35 still takes 8
// bytes. That lets a size be rewritten later without moving what follows it.
TEST(EbmlSize8, MarkerThenSevenBytes) {
    uint8_t b[8];
    ASSERT_EQ(ebml_size8(b, 35), 8u);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0x23}));
    // Seven different bytes fill the whole value field, so a swapped or dropped byte would show;
    // 35 alone would only test the lowest one.
    ebml_size8(b, 0x00123456789ABCDEull);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}));
    EXPECT_EQ(ebml_size8(nullptr, 1), 0u);
}

// Runs one frame through SetFrame and WriteBody on a fresh CClusters and returns the exact block.
// The data has to stay alive until WriteBody is done, since the frame is handed over as a pointer
// and a length.
Bytes Block(uint8_t track, uint32_t kind, int16_t timecode, bool audio, const Bytes& data) {
    CClusters c;
    c.SetFrame(track,
               MkvFrame{data.data(), static_cast<uint32_t>(data.size()), kind, timecode, audio});
    // The 16 spare bytes are more than the block's own fields need: 1 for the ID, at most 5 for
    // the size, 1 for the track, 2 for the timecode and 1 for the flags.
    Bytes out(data.size() + 16);
    const uint32_t n = c.WriteBody(out.data(), static_cast<uint32_t>(out.size()));
    // The size announced by BlockSize and the bytes really written must agree, because cluster
    // sizes are added up from the blocks' sizes.
    EXPECT_EQ(n, c.BlockSize());
    out.resize(n);
    return out;
}

TEST(CClusters, SimpleBlockOfAKeyFrame) {
    const Bytes frame = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes expected = {
        0xA3,        // SimpleBlock
        0x8E,        // size: 4 + 10
        0x81,        // track 1
        0x00, 0x28,  // 40 ms after the cluster's timecode
        0x80,        // key frame
    };
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(Block(1, 0, 40, false, frame), expected);
    // A time before the cluster's: two's complement.
    const Bytes back = Block(2, 0, -5, true, {0xAA});
    // -5 is 0xFFFB in 16 bits, stored high byte first. The size is 4 + 1 = 5, hence 0x85.
    EXPECT_EQ(back, (Bytes{0xA3, 0x85, 0x82, 0xFF, 0xFB, 0x80, 0xAA}));
}

// Kind 2 appears twice on purpose: as video it is no key frame, as audio it gets 0x80. The audio
// flag therefore has to be looked at as well as the kind.
TEST(CClusters, FlagsByPictureKindAndNoBlockForTheRest) {
    struct Kind {
        uint32_t kind;
        bool audio;
        int flags;  // -1: no block
    };
    const Kind kinds[] = {{0, false, 0x80},  {18, false, 0x80}, {20, false, 0x80}, {1, false, 0x00},
                          {19, false, 0x00}, {2, false, 0x00},  {2, true, 0x80},   {8, false, -1},
                          {21, false, -1},   {3, false, -1}};
    const uint8_t data[1] = {0x55};
    for (const Kind& k : kinds) {
        // A new object for each kind, so a block left from the kind before cannot hide a missing
        // one.
        CClusters c;
        c.SetFrame(1, MkvFrame{data, 1, k.kind, 0, k.audio});
        uint8_t out[16] = {};
        const uint32_t n = c.WriteBody(out, sizeof out);
        if (k.flags < 0) {
            EXPECT_FALSE(c.HasBlock()) << "kind " << k.kind;
            EXPECT_EQ(n, 0u) << "kind " << k.kind;
        } else {
            // 7 is ID, size, track, two timecode bytes, flags and one data byte, which puts the
            // flags at index 5. The assertion comes first because out starts as zeros, and an
            // unwritten flags byte would pass for the expected 0x00.
            ASSERT_EQ(n, 7u) << "kind " << k.kind;
            EXPECT_EQ(out[5], k.flags) << "kind " << k.kind;
        }
    }
}

TEST(CClusters, BlockSizeGrowsItsSizeFieldAndRunningSizeCounts) {
    Bytes big(200, 0x11);  // 204 needs the 2-byte size form
    const Bytes b = Block(1, 1, 0, false, big);
    // The body is 4 + 200 = 204 bytes, above the 126 that one size byte can hold. 204 is 0xCC, so
    // the field reads 0x40 0xCC.
    ASSERT_EQ(b.size(), 1 + 2 + 4 + 200u);
    EXPECT_EQ(b[1], 0x40);
    EXPECT_EQ(b[2], 0xCC);

    CClusters c;
    // With no block yet, the 4 bytes are the Timecode element in its short form: ID, size and two
    // value bytes.
    EXPECT_EQ(c.GetSize(), 4u);
    c.SetFrame(1, MkvFrame{big.data(), 200, 0, 0, false});
    Bytes area(300);
    c.WriteBody(area.data(), 300);
    // Each written block is followed by its own CommitSize. Two rounds of 207 give a running size
    // of 414, and GetSize adds the 4 Timecode bytes to make 418.
    c.CommitSize();
    c.WriteBody(area.data(), 300);
    c.CommitSize();
    EXPECT_EQ(c.runningSize(), 2 * 207u);
    EXPECT_EQ(c.GetSize(), 2 * 207u + 4);
    // An area too small writes nothing.
    EXPECT_EQ(c.WriteBody(area.data(), 206), 0u);
    // The running size has to go back to 0 here, or the next cluster would count the blocks of the
    // one before.
    c.StartCluster();
    EXPECT_EQ(c.runningSize(), 0u);
}

TEST(CClusters, HeadWidensItsTimecodePast65535) {
    uint8_t b[32];
    ASSERT_EQ(CClusters::WriteHead(b, sizeof b, 0x104, 65000), 16u);
    EXPECT_EQ(Bytes(b, b + 16), (Bytes{0x1F, 0x43, 0xB6, 0x75,                          // Cluster
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04,  // size
                                       0xE7, 0x82, 0xFD, 0xE8}));  // Timecode 65000
    // The size is passed in and written as given, so the caller must already count the wider
    // Timecode: 0x106 here against 0x104 above. 66000 is 0x000101D0.
    ASSERT_EQ(CClusters::WriteHead(b, sizeof b, 0x106, 66000), 18u);
    EXPECT_EQ(Bytes(b + 12, b + 18), (Bytes{0xE7, 0x84, 0x00, 0x01, 0x01, 0xD0}));
    EXPECT_EQ(CClusters::HeadSize(65535), 16u);
    EXPECT_EQ(CClusters::HeadSize(65536), 18u);
    // The Timecode value is 2, 4 or 8 bytes wide in these cases, with 12 bytes of ID and size and
    // 2 of its own ID and size before it: 12 + 2 + 8 = 22.
    EXPECT_EQ(CClusters::HeadSize(uint64_t(1) << 32), 22u);
    // One byte less than the 18 needed, and no partial head is reported.
    EXPECT_EQ(CClusters::WriteHead(b, 17, 0, 66000), 0u);
}

// The SeekHead up to its Void, with Info, Tracks and Cues at the given positions.
Bytes SeekHead(uint64_t info, uint64_t tracks, uint64_t cues) {
    CMetaseekBox s;
    s.SetPositions(info, tracks, cues);
    // The 0xEE filling makes any byte that Write skips visible, above all in the Void's body,
    // which must be zeros.
    Bytes out(600, 0xEE);
    EXPECT_EQ(s.Write(out.data(), 600), 500u);
    EXPECT_EQ(s.GetSize(), 500u);
    out.resize(500);
    return out;
}

// The total stays fixed because the Void takes up what the entries leave. Each 4-byte entry is 3 +
// 14 = 17 bytes, so three make 51, and 4 + 1 + 51 + 9 + 435 = 500.
TEST(CMetaseekBox, FiveHundredBytesWhateverThePositions) {
    const Bytes s = SeekHead(500, 562, 0x1234);
    const Bytes head = {
        0x11, 0x4D, 0x9B, 0x74,                                // SeekHead
        0xB3,                                                  // 51
        0x4D, 0xBB, 0x8E,                                      // Seek, 14
        0x53, 0xAB, 0x84, 0x15, 0x49, 0xA9, 0x66,              // SeekID Info
        0x53, 0xAC, 0x84, 0x00, 0x00, 0x01, 0xF4,              // SeekPosition 500
        0x4D, 0xBB, 0x8E,                                      //
        0x53, 0xAB, 0x84, 0x16, 0x54, 0xAE, 0x6B,              // Tracks
        0x53, 0xAC, 0x84, 0x00, 0x00, 0x02, 0x32,              // 562
        0x4D, 0xBB, 0x8E,                                      //
        0x53, 0xAB, 0x84, 0x1C, 0x53, 0xBB, 0x6B,              // Cues
        0x53, 0xAC, 0x84, 0x00, 0x00, 0x12, 0x34,              // 0x1234
        0xEC, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3,  // Void, 435
    };
    EXPECT_EQ(Bytes(s.begin(), s.begin() + head.size()), head);
    EXPECT_EQ(Bytes(s.begin() + head.size(), s.end()), Bytes(435, 0));

    // A Cues position past 32 bits takes 8 bytes; the Void gives them up.
    const Bytes wide = SeekHead(500, 562, 0x123456789ull);
    // Only the Cues entry grows, from 17 to 21 bytes: 17 + 17 + 21 = 55. It starts at 5 + 34 = 39
    // and ends at 60, and 60 + 9 + 431 is 500 again.
    EXPECT_EQ(wide[4], 0xB7);  // 55
    EXPECT_EQ(Bytes(wide.begin() + 39, wide.begin() + 60),
              (Bytes{0x4D, 0xBB, 0x92, 0x53, 0xAB, 0x84, 0x1C, 0x53, 0xBB, 0x6B, 0x53,
                     0xAC, 0x88, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89}));
    EXPECT_EQ(Bytes(wide.begin() + 60, wide.begin() + 69),
              (Bytes{0xEC, 0x01, 0, 0, 0, 0, 0, 0x01, 0xAF}));  // Void, 431

    // Before the tail the Cues have no entry.
    const Bytes two = SeekHead(500, 562, CMetaseekBox::kNotYet);
    // Two entries of 17 bytes end at 39, where the Void now begins: 39 + 9 + 452 = 500.
    EXPECT_EQ(two[4], 0xA2);  // 34
    EXPECT_EQ(Bytes(two.begin() + 39, two.begin() + 48),
              (Bytes{0xEC, 0x01, 0, 0, 0, 0, 0, 0x01, 0xC4}));  // Void, 452

    CMetaseekBox s2;
    // One byte short of the fixed size, so nothing may be written.
    uint8_t small[499];
    EXPECT_EQ(s2.Write(small, sizeof small), 0u);
}

// Seconds since 1970, held still so that DateUTC can be compared byte for byte.
int64_t Fixed() { return 1700000000; }

TEST(CSegInfo, SeventyThreeBytesWithTheTimeSinceTwoThousandOneAndTheDuration) {
    SetTimeSource(&Fixed);
    CSegInfo info;
    uint8_t b[80];
    const uint32_t n = info.Write(b, sizeof b);
    // The fixed clock is taken away before the first ASSERT, since a failed ASSERT returns at once
    // and would leave it installed for later tests.
    SetTimeSource(nullptr);
    ASSERT_EQ(n, 73u);
    EXPECT_EQ(info.GetSize(), 73u);
    // (1700000000 - 978307200) s in nanoseconds: 0x0A03F7C724F50000.
    Bytes
        expected =
            {
                0x15, 0x49, 0xA9, 0x66, 0x01, 0,    0,    0,    0,    0,    0,    0x3D,  // Info, 61
                0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40,                          // TimecodeScale
                0x44, 0x61, 0x88, 0x0A, 0x03, 0xF7, 0xC7, 0x24, 0xF5, 0x00, 0x00,  // DateUTC
                0x4D, 0x80, 0x8D, 'L',  'a',  'v',  'f',  '5',  '5',  '.',  '3',  '3',
                '.',  '1',  '0',  '0',  0x57, 0x41, 0x8D, 'L',  'a',  'v',  'f',  '5',
                '5',  '.',  '3',  '3',  '.',  '1',  '0',  '0',  0xEC, 0x89, 0,    0,
                0,    0,    0,    0,    0,    0,    0,  // Void in the Duration's place
            };
    EXPECT_EQ(Bytes(b, b + 73), expected);

    // With the duration, later: the same date (the clock has moved on), Duration 2026.5 ms.
    info.SetDuration(2026.5);
    ASSERT_EQ(info.Write(b, sizeof b), 73u);
    // Duration is 3 + 8 = 11 bytes, exactly as long as the Void it replaces (2 + 9), so Info stays
    // at 73 bytes and nothing behind it moves. 0x409FAA0000000000 is 2026.5 as a big-endian
    // double.
    const Bytes duration = {0x44, 0x89, 0x88, 0x40, 0x9F, 0xAA, 0, 0, 0, 0, 0};
    std::copy(duration.begin(), duration.end(), expected.end() - 11);
    EXPECT_EQ(Bytes(b, b + 73), expected);
    EXPECT_EQ(info.Write(b, 72), 4u);  // the ID, and no body
}

// Returns the bare TrackEntry, without the ID and size of Tracks around it. EntrySize has to match
// what WriteBody really writes.
Bytes Entry(uint32_t type, const MkvTrackSetup& setup) {
    CTracks t;
    t.SetTrack(type, setup);
    Bytes out(600);
    const uint32_t n = t.WriteBody(out.data(), 600);
    EXPECT_EQ(n, t.EntrySize());
    out.resize(n);
    return out;
}

TEST(CTracks, AudioEntryForAac) {
    static const uint8_t kId[] = {'A', '_', 'A', 'A', 'C'};
    static const uint8_t kAsc[] = {0x11, 0x90};
    MkvTrackSetup s{};
    s.trackNumber = 2;
    s.codecId = kId;
    s.codecIdLength = 5;
    s.codecPrivate = kAsc;
    s.codecPrivateLength = 2;
    s.channels = 2;
    s.bitDepth = 16;
    s.samplingFrequency = 48000;
    const Bytes expected = {
        0xAE, 0x01, 0,    0,    0,    0,   0,   0, 0x33,     // TrackEntry, 51
        0xD7, 0x81, 0x02,                                    // TrackNumber 2
        0x73, 0xC5, 0x81, 0x02,                              // TrackUID 2
        0x9C, 0x81, 0x00,                                    // FlagLacing 0
        0x83, 0x81, 0x02,                                    // TrackType audio
        0x86, 0x85, 'A',  '_',  'A',  'A', 'C',              // CodecID
        0x22, 0xB5, 0x9C, 0x83, 'u',  'n', 'd',              // Language
        0x63, 0xA2, 0x82, 0x11, 0x90,                        // CodecPrivate
        0xE1, 0x91,                                          // Audio, 17
        0xB5, 0x88, 0x40, 0xE7, 0x70, 0,   0,   0, 0,    0,  // SamplingFrequency 48000.0
        0x9F, 0x81, 0x02,                                    // Channels
        0x62, 0x64, 0x81, 0x10,                              // BitDepth 16
    };
    EXPECT_EQ(Entry(kMkvTrackAudio, s), expected);
    // CodecPrivate only for AAC.
    static const uint8_t kOther[] = {'A', '_', 'A', 'C', '3'};
    s.codecId = kOther;
    // The new codec ID also has five letters, so the CodecID element keeps its length. The 5 bytes
    // missing are the whole CodecPrivate element, left out although the setup still carries its
    // data.
    EXPECT_EQ(Entry(kMkvTrackAudio, s).size(), expected.size() - 5);
}

TEST(CTracks, VideoEntryWithDefaultDuration) {
    // A string literal, so the array holds 15 letters and a zero. With sizeof all 16 go into the
    // CodecID, while the audio test passes a length without a terminator.
    static const uint8_t kId[] = "V_MPEG4/ISO/AVC";
    static const uint8_t kRecord[] = {0x01, 0x4D, 0x40, 0x0D};
    MkvTrackSetup s{};
    s.trackNumber = 1;
    s.codecId = kId;
    s.codecIdLength = sizeof kId;  // with its terminating zero
    s.codecPrivate = kRecord;
    s.codecPrivateLength = sizeof kRecord;
    s.frameRate = 25;
    s.width = 320;
    s.height = 240;
    Bytes expected = {
        0xAE, 0x01, 0,    0,    0, 0, 0, 0, 0x3C,  // TrackEntry, 60
        0xD7, 0x81, 0x01,                          // TrackNumber 1
        0x73, 0xC5, 0x81, 0x01,                    // TrackUID 1
        0x83, 0x81, 0x01,                          // TrackType video
        0x86, 0x90,                                // CodecID, 16 bytes
    };
    expected.insert(expected.end(), kId, kId + 16);
    const Bytes rest = {
        0x23, 0xE3, 0x83, 0x84, 0x02, 0x62, 0x5A, 0x00,  // DefaultDuration 40000000
        0x22, 0xB5, 0x9C, 0x83, 'u',  'n',  'd',         // Language
        0x63, 0xA2, 0x84, 0x01, 0x4D, 0x40, 0x0D,        // CodecPrivate
        0xE0, 0x88,                                      // Video, 8
        0xB0, 0x82, 0x01, 0x40,                          // PixelWidth 320
        0xBA, 0x82, 0x00, 0xF0,                          // PixelHeight 240
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Entry(kMkvTrackVideo, s), expected);

    s.frameRate = 30;  // truncated
    const Bytes e30 = Entry(kMkvTrackVideo, s);
    // DefaultDuration starts at 37: 9 bytes of entry head, then 3 + 4 + 3 for number, UID and
    // type, then 2 + 16 for the CodecID. 1000000000 / 30 leaves a fraction, which is dropped.
    EXPECT_EQ(Bytes(e30.begin() + 37, e30.begin() + 45),
              (Bytes{0x23, 0xE3, 0x83, 0x84, 0x01, 0xFC, 0xA0, 0x55}));  // 33333333

    // Another type: the entry's ID and size alone.
    EXPECT_EQ(Entry(0, s), (Bytes{0xAE, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    CTracks id;
    uint8_t b[4];
    EXPECT_EQ(id.WriteId(b, 4), 4u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x16, 0x54, 0xAE, 0x6B}));
}

}  // namespace
