// The QMV data checksums and the header sum: word sums with 1-3 byte tails, and (natively)
// CRC-32 against zlib on random buffers of many lengths and alignments.
#include "qmv/qmv_checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#ifdef BUNDLEX_TEST_ORACLES
#include <zlib.h>
#endif

namespace {

using namespace Orvane::Bundlex;

TEST(QmvChecksum, NullAndEmptyGiveZero) {
    const uint8_t b[4] = {1, 2, 3, 4};
    for (int64_t n : {int64_t(0), int64_t(-1)}) {
        EXPECT_EQ(crc32_ieee(b, n), 0u);
        EXPECT_EQ(sum32_words(b, n), 0u);
        EXPECT_EQ(xor32_words(b, n), 0u);
        EXPECT_EQ(sum8_bytes(b, n), 0u);
    }
    EXPECT_EQ(crc32_ieee(nullptr, 4), 0u);
    EXPECT_EQ(sum32_words(nullptr, 4), 0u);
    EXPECT_EQ(xor32_words(nullptr, 4), 0u);
    EXPECT_EQ(sum8_bytes(nullptr, 4), 0u);
}

TEST(QmvChecksum, WordSumsTakeTheTailAsAZeroExtendedLittleEndianValue) {
    // Words 0x04030201 and 0x08070605, then a tail of 1-3 bytes.
    const uint8_t b[11] = {1, 2, 3, 4, 5, 6, 7, 8, 0x09, 0x0A, 0x0B};
    struct Case {
        int64_t n;
        uint32_t sum, xr;
    } cases[] = {
        {1, 0x01, 0x01},
        {3, 0x030201, 0x030201},
        {4, 0x04030201, 0x04030201},
        {8, 0x0C0A0806, 0x0C040404},
        {9, 0x0C0A080F, 0x0C04040D},
        {10, 0x0C0A120F, 0x0C040E0D},
        {11, 0x0C15120F, 0x0C0F0E0D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sum32_words(b, c.n), c.sum) << c.n;
        EXPECT_EQ(xor32_words(b, c.n), c.xr) << c.n;
    }
    // The sum wraps modulo 2^32.
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0};
    EXPECT_EQ(sum32_words(ff, 8), 1u);
}

TEST(QmvChecksum, ByteSumWrapsModulo256) {
    std::vector<uint8_t> b(23, 0xFF);
    EXPECT_EQ(sum8_bytes(b.data(), 23), uint8_t(23 * 0xFF));
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sum8_bytes(check, 9), uint8_t(0xDD));
}

TEST(QmvChecksum, Crc32CheckValue) {
    // The catalogue check value of CRC-32/ISO-HDLC.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_ieee(check, 9), 0xCBF43926u);
}

#ifdef BUNDLEX_TEST_ORACLES
TEST(QmvChecksum, Crc32AgreesWithZlibOnRandomBuffers) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(70000);
    for (uint8_t& b : buf) b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (size_t n : {127, 128, 129, 1023, 4097, 65535, 65536, 69990}) lengths.push_back(n);
    for (size_t n : lengths)
        for (size_t shift : {0, 1, 3, 5}) {
            const uint8_t* p = buf.data() + shift;
            const uint32_t want = uint32_t(crc32(0L, p, uInt(n)));
            ASSERT_EQ(crc32_ieee(p, int64_t(n)), want) << "n=" << n << " shift=" << shift;
        }
}
#endif

}  // namespace
