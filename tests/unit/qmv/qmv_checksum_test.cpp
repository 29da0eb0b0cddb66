// The QMV data checksums and the header sum: word sums with 1-3 byte tails, every kernel
// against the definitions (whole, copying, and in pieces), and (natively) CRC-32 against zlib
// on random buffers of many lengths and alignments.
#include "qmv/qmv_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#ifdef BUNDLEX_TEST_ORACLES
#include <zlib.h>
#endif

namespace Orvane {
namespace Bundlex {

const char* KernelName(ChecksumKernel k) {
    switch (k) {
        case ChecksumKernel::kScalar:
            return "Scalar";
        case ChecksumKernel::kSse2:
            return "Sse2";
        case ChecksumKernel::kAvx2:
            return "Avx2";
        case ChecksumKernel::kClmul:
            return "Clmul";
        case ChecksumKernel::kClmul256:
            return "Clmul256";
    }
    return "Unknown";
}

// Test names and failure messages show the kernel by name.
void PrintTo(ChecksumKernel k, std::ostream* os) { *os << KernelName(k); }

}  // namespace Bundlex
}  // namespace Orvane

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

// The definitions, byte by byte: each byte at its place in its little-endian word, and the
// CRC one bit at a time.
uint32_t ModelChecksum(uint8_t method, const uint8_t* p, size_t n) {
    uint32_t v = method == 2 ? 0xFFFFFFFFu : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t placed = uint32_t(p[i]) << (8 * (i % 4));
        if (method == 0) v += placed;
        if (method == 1) v ^= placed;
        if (method == 2) {
            v ^= p[i];
            for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        }
    }
    return method == 2 ? ~v : method < 2 ? v : 0;
}

class QmvChecksumKernel : public ::testing::TestWithParam<ChecksumKernel> {};

// Every kernel against the definitions, for every method (3 stands for those that give 0), at
// lengths 0 to 300 and some long ones, from every offset within a 32-byte line; taken whole,
// copied whole, and in pieces whose ends fall anywhere in a word.
TEST_P(QmvChecksumKernel, AgreesWithTheDefinitionsAtEveryLengthAndAlignment) {
    if (!ChecksumKernelAvailable(GetParam())) GTEST_SKIP() << "this CPU cannot run the kernel";
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(20000 + 64);
    for (uint8_t& b : buf) b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1023, 1024, 1025, 4099, 19999}) lengths.push_back(n);
    std::vector<uint8_t> copy(buf.size() + 64);
    for (uint8_t method = 0; method < 4; ++method)
        for (size_t n : lengths)
            for (size_t shift = 0; shift < 32; shift += (n > 300 ? 7 : 1)) {
                const uint8_t* p = buf.data() + shift;
                const uint32_t want = ModelChecksum(method, p, n);
                CQmvChecksum whole(method, GetParam());
                whole.Add(p, n);
                ASSERT_EQ(whole.value(), want) << +method << " n=" << n << " shift=" << shift;

                uint8_t* to = copy.data() + (shift * 5) % 32;  // another alignment
                std::fill(copy.begin(), copy.end(), uint8_t(0xEE));
                CQmvChecksum copied(method, GetParam());
                copied.CopyAdd(to, p, n);
                ASSERT_EQ(copied.value(), want) << +method << " n=" << n << " shift=" << shift;
                ASSERT_TRUE(std::equal(p, p + n, to)) << +method << " n=" << n;
                ASSERT_EQ(to[n], 0xEE) << "written past the copy";

                CQmvChecksum pieces(method, GetParam());
                for (size_t at = 0; at < n;) {
                    const size_t step = std::min<size_t>(n - at, 1 + rng() % 70);
                    if (rng() & 1)
                        pieces.Add(p + at, step);
                    else
                        pieces.CopyAdd(to + at, p + at, step);
                    at += step;
                }
                ASSERT_EQ(pieces.value(), want) << +method << " n=" << n << " shift=" << shift;
            }
}

INSTANTIATE_TEST_SUITE_P(Kernels, QmvChecksumKernel,
                         ::testing::Values(ChecksumKernel::kScalar, ChecksumKernel::kSse2,
                                           ChecksumKernel::kAvx2, ChecksumKernel::kClmul,
                                           ChecksumKernel::kClmul256),
                         [](const ::testing::TestParamInfo<ChecksumKernel>& info) {
                             return std::string(KernelName(info.param));
                         });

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
