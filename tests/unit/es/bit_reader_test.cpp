// CBitReader: word joins, the 1-bit padding past the end, exact consumed-bit counts and
// Exp-Golomb decoding, checked against a plain bit-by-bit model of the same rules.
#include "es/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Orvane::Bundlex::CBitReader;

// Bit i of the buffer followed by an endless run of 1 bits.
uint32_t ModelBit(const std::vector<uint8_t>& b, uint64_t i) {
    if (i / 8 >= b.size()) return 1;
    return (b[i / 8] >> (7 - i % 8)) & 1;
}

uint32_t ModelBits(const std::vector<uint8_t>& b, uint64_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k) v = v << 1 | ModelBit(b, at + k);
    return v;
}

TEST(BitReader, ThirtyTwoBitReadAtBitFiveJoinsBothWords) {
    const std::vector<uint8_t> b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
    CBitReader br;
    br.Init(b.data(), static_cast<uint32_t>(b.size()));
    br.SkipBits(5);
    // 27 low bits of 0x12345678 followed by the top 5 bits of 0x9A (10011).
    const uint32_t expected = (0x12345678u << 5) | (0x9Au >> 3);
    EXPECT_EQ(br.ShowBits(32), expected);
    EXPECT_EQ(static_cast<uint32_t>(br.ReadBits(32)), expected);
    EXPECT_EQ(br.BitsConsumed(), 37u);
    EXPECT_EQ(static_cast<uint32_t>(br.ReadBits(3)), 0x2u);  // 0x9A bits 2..0 = 010
}

// Every buffer length around the word and tail boundaries, read in mixed steps well past the
// end: values and the consumed count match the model, so the tail is never loaded twice.
TEST(BitReader, MatchesTheModelForEveryLengthAndReadsOnesPastTheEnd) {
    std::mt19937 rng(7);
    for (uint32_t length = 0; length <= 21; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> b(length);
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            CBitReader br;
            br.Init(b.data(), length);
            uint64_t at = 0;
            while (at < 8ull * length + 200) {
                const uint32_t n = 1 + rng() % 32;
                ASSERT_EQ(br.ShowBits(n), ModelBits(b, at, n))
                    << "length " << length << " at " << at;
                if (rng() % 4 == 0) {
                    const uint32_t skip = rng() % 70;
                    br.SkipBits(skip);
                    at += skip;
                } else {
                    ASSERT_EQ(static_cast<uint32_t>(br.ReadBits(n)), ModelBits(b, at, n));
                    at += n;
                }
                ASSERT_EQ(br.BitsConsumed(), at);
                ASSERT_EQ(br.InsideData(), at <= 8ull * length);
            }
        }
    }
}

TEST(BitReader, UnsignedAndSignedExpGolomb) {
    // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3, 00111 -> 6; then se: 010 -> +1, 011 -> -1,
    // 00100 -> +2, 00101 -> -2, 1 -> 0.
    // Bits: 1 010 011 00100 00111 | 010 011 00100 00101 1
    const std::vector<uint8_t> b = {0xA6, 0x43, 0xA6, 0x42, 0xFF};
    CBitReader br;
    br.Init(b.data(), static_cast<uint32_t>(b.size()));
    for (int expected : {0, 1, 2, 3, 6}) EXPECT_EQ(br.ReadUE(), expected);
    for (int expected : {1, -1, 2, -2, 0}) EXPECT_EQ(br.ReadSE(), expected);
    EXPECT_TRUE(br.IsValid());
    EXPECT_EQ(br.BitsConsumed(), 34u);
    // Past the end every code is the single bit 1.
    EXPECT_EQ(br.ReadUE(), 0);
    EXPECT_EQ(br.ReadSE(), 0);
    EXPECT_TRUE(br.IsValid());
}

// Every code length from 1 to 63 bits (0 to 31 leading zeros), at every bit offset in a word,
// with buffers cut at every point of the code: the value and the bits consumed follow the
// bit-by-bit model, with 1 bits past the end.
TEST(BitReader, ExpGolombMatchesTheModelForEveryLengthAndOffset) {
    std::mt19937 rng(11);
    for (uint32_t zeros = 0; zeros <= 31; ++zeros) {
        for (uint32_t offset = 0; offset < 32; ++offset) {
            // offset random bits, the code (zeros, a 1, zeros random bits), random bits after.
            std::vector<uint8_t> b((offset + 2 * zeros + 1 + 7) / 8 + 4);
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            const uint64_t start = offset;
            for (uint64_t i = start; i <= start + zeros; ++i) {
                const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
                b[i / 8] =
                    static_cast<uint8_t>(i == start + zeros ? b[i / 8] | mask : b[i / 8] & ~mask);
            }
            for (size_t length = offset / 8; length <= b.size(); ++length) {
                const std::vector<uint8_t> cut(b.begin(), b.begin() + length);
                uint64_t at = start, modelZeros = 0;
                while (ModelBit(cut, at) == 0) ++modelZeros, ++at;
                const uint32_t suffix = ModelBits(cut, at + 1, static_cast<uint32_t>(modelZeros));
                const uint32_t want = (uint32_t(1) << modelZeros) - 1 + suffix;
                CBitReader br;
                br.Init(cut.data(), static_cast<uint32_t>(length));
                br.SkipBits(offset);
                ASSERT_EQ(static_cast<uint32_t>(br.ReadUE()), want)
                    << "zeros " << zeros << " offset " << offset << " length " << length;
                ASSERT_EQ(br.BitsConsumed(), start + 2 * modelZeros + 1);
                ASSERT_TRUE(br.IsValid());
            }
        }
    }
}

TEST(BitReader, ThirtyOneLeadingZerosIsTheLargestCodeAndThirtyTwoIsInvalid) {
    // 31 zeros, a 1, then 31 one bits: 2^31 - 1 + 2^31 - 1 = 2^32 - 2.
    std::vector<uint8_t> b = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
    CBitReader br;
    br.Init(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(static_cast<uint32_t>(br.ReadUE()), 0xFFFFFFFEu);
    EXPECT_TRUE(br.IsValid());
    br.Init(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(br.ReadSE(), -2147483647);  // k = 2^32 - 2 is even
    EXPECT_TRUE(br.IsValid());

    const std::vector<uint8_t> zeros(12, 0x00);
    br.Init(zeros.data(), static_cast<uint32_t>(zeros.size()));
    EXPECT_EQ(br.ReadUE(), -1);
    EXPECT_FALSE(br.IsValid());
    br.Init(zeros.data(), static_cast<uint32_t>(zeros.size()));
    EXPECT_EQ(br.ReadSE(), 0);
    EXPECT_FALSE(br.IsValid());
    // The invalid code consumed 32 bits; the codes after it still decode, and the reader stays
    // marked invalid.
    const std::vector<uint8_t> then = {0x00, 0x00, 0x00, 0x00, 0x60};  // then 011 (se -1)
    br.Init(then.data(), static_cast<uint32_t>(then.size()));
    EXPECT_EQ(br.ReadUE(), -1);
    EXPECT_EQ(br.ReadSE(), -1);
    EXPECT_FALSE(br.IsValid());
}

TEST(BitReader, AlignSkipLongRunsAndDetach) {
    const std::vector<uint8_t> b = {0x00, 0xFF, 0x0F, 0xAA, 0x55, 0x12, 0x34, 0x56, 0x78, 0x9A};
    CBitReader br;
    br.Init(b.data(), static_cast<uint32_t>(b.size()));
    br.AlignToByte();
    EXPECT_EQ(br.BitsConsumed(), 0u);
    br.SkipBits(3);
    br.AlignToByte();
    EXPECT_EQ(br.BitsConsumed(), 8u);
    EXPECT_EQ(br.ReadBits(8), 0xFF);
    br.SkipBits(8 * 6);  // longer than one word at once
    EXPECT_EQ(br.ReadBits(16), 0x789A);
    br.SkipBits(0xFFFFFFFFu);  // far past the end: only 1 bits, no wrap of the count
    EXPECT_EQ(br.BitsConsumed(), 8u * 10 + 0xFFFFFFFFull);
    EXPECT_EQ(br.ShowBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(br.Length(), 10u);

    br.Detach();
    EXPECT_EQ(br.ShowBits(32), 0xFFFFFFFFu);
    br.SkipBits(40);
    EXPECT_EQ(br.ReadUE(), 0);

    CBitReader empty;
    empty.Init(nullptr, 100);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.ReadBits(32), -1);
}

}  // namespace
