// Start-code scans: every implementation this machine runs gives the same answers on the cases
// where a vector scan can slip (codes across block boundaries, at the very end, the two forms
// next to each other, long zero runs, buffers too short to hold a code), and on real coded
// pictures; and the NAL unit walk built on them.
#include "es/start_code.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/delivery_log.h"

namespace Orvane {
namespace Bundlex {
void PrintTo(StartCodeScan scan, std::ostream* os);
}  // namespace Bundlex
}  // namespace Orvane

namespace {

using Orvane::Bundlex::StartCode;
using Orvane::Bundlex::StartCodeScan;
using Bytes = std::vector<uint8_t>;

const char* Name(StartCodeScan scan) {
    switch (scan) {
        case StartCodeScan::kScalar:
            return "Scalar";
        case StartCodeScan::kSse2:
            return "Sse2";
        case StartCodeScan::kAvx2:
            return "Avx2";
        case StartCodeScan::kAvx512:
            return "Avx512";
    }
    return "?";
}

}  // namespace

void Orvane::Bundlex::PrintTo(StartCodeScan scan, std::ostream* os) { *os << Name(scan); }

namespace {

// "none", or "position/size"
std::string Find(StartCodeScan scan, const Bytes& b, size_t from) {
    StartCode sc{};
    if (!Orvane::Bundlex::FindStartCodeWith(scan, b.empty() ? nullptr : b.data(), b.size(), from,
                                            &sc))
        return "none";
    return std::to_string(sc.position) + "/" + std::to_string(sc.size);
}

// `n` bytes of 0x5A with `code` written at `at`.
Bytes With(size_t n, size_t at, const Bytes& code) {
    Bytes b(n, 0x5A);
    for (size_t i = 0; i < code.size() && at + i < n; ++i) b[at + i] = code[i];
    return b;
}

const Bytes kSc3 = {0, 0, 1};
const Bytes kSc4 = {0, 0, 0, 1};

class StartCodeScanTest : public ::testing::TestWithParam<StartCodeScan> {
protected:
    void SetUp() override {
        if (!Orvane::Bundlex::StartCodeScanAvailable(GetParam()))
            GTEST_SKIP() << Name(GetParam()) << " scan not available on this CPU";
    }
};

TEST_P(StartCodeScanTest, EdgeCases) {
    struct Case {
        const char* name;
        Bytes bytes;
        size_t from;
        const char* expected;
    };
    const Case cases[] = {
        {"empty", {}, 0, "none"},
        {"one byte", {1}, 0, "none"},
        {"three bytes are a code but never begin one", kSc3, 0, "none"},
        {"four bytes: the four-byte form", kSc4, 0, "0/4"},
        {"four bytes: the three-byte form", {0, 0, 1, 0x65}, 0, "0/3"},
        {"four-byte form wins at the same position", {0, 0, 0, 1, 0x65}, 0, "0/4"},
        {"from inside a four-byte code finds its three-byte tail", {0, 0, 0, 1, 0x65}, 1, "1/3"},
        {"from past the last possible position", {0, 0, 1, 0x65, 0}, 2, "none"},
        {"from far past the end", {0, 0, 1, 0x65, 0}, ~size_t(0), "none"},
        {"three-byte code as the last three bytes", With(100, 97, kSc3), 0, "none"},
        {"three-byte code one byte before the end", With(100, 96, kSc3), 0, "96/3"},
        {"four-byte code as the last four bytes", With(100, 96, kSc4), 0, "96/4"},
        {"four-byte code whose tail is the last three bytes, from its tail", With(100, 96, kSc4),
         97, "none"},
        {"a zero run ending in 01 is a four-byte code at its last three zeros",
         [] {
             Bytes b(300, 0);
             b.push_back(1);
             b.push_back(0x41);
             return b;
         }(),
         0, "297/4"},
        {"a zero run to the end holds none",
         [] {
             Bytes b(100, 0x77);
             b.resize(400, 0);
             return b;
         }(),
         0, "none"},
        {"00 00 02 and 00 00 03 are no codes", {0, 0, 2, 0, 0, 3, 0, 0, 1, 0x41}, 0, "6/3"},
        {"two zero bytes without a code in the blocks before the code",
         [] {
             Bytes b = With(600, 10, {0, 0, 2});
             for (size_t at : {size_t(255), size_t(300), size_t(511)}) b[at] = b[at + 1] = 0;
             b[520] = b[521] = 0;
             b[522] = 1;
             return b;
         }(),
         0, "520/3"},
    };
    for (const Case& c : cases) EXPECT_EQ(Find(GetParam(), c.bytes, c.from), c.expected) << c.name;
}

// One code of either form at every position of buffers around the vector widths, found from
// every position up to it and from one past it: this crosses every 16-, 32-, 64-, 128- and
// 256-byte block boundary (the blocks first tested for two zero bytes among them) and the final
// overlapping block of each vector scan.
TEST_P(StartCodeScanTest, OneCodeAtEveryPositionFromEveryStart) {
    for (size_t n :
         {size_t(4), size_t(17), size_t(18), size_t(19), size_t(33), size_t(34), size_t(35),
          size_t(65), size_t(66), size_t(67), size_t(129), size_t(130), size_t(131), size_t(160),
          size_t(197), size_t(258), size_t(259), size_t(300), size_t(530)}) {
        for (const Bytes* code : {&kSc3, &kSc4}) {
            for (size_t at = 0; at + code->size() <= n; ++at) {
                const Bytes b = With(n, at, *code);
                for (size_t from = 0; from <= at + 1; ++from) {
                    // From inside a four-byte code its three-byte tail is found; a code never
                    // begins in the last three bytes.
                    const size_t pos = from <= at ? at : at + 1;
                    const size_t size = from <= at ? code->size() : 3;
                    const bool exists = (from <= at || code->size() == 4) && pos + 3 < n;
                    const std::string expected =
                        exists ? std::to_string(pos) + "/" + std::to_string(size) : "none";
                    ASSERT_EQ(Find(GetParam(), b, from), expected)
                        << "length " << n << ", " << code->size() << "-byte code at " << at
                        << ", from " << from;
                }
            }
        }
    }
}

// The whole chain of codes in real encoder output, walked as the converters do.
TEST_P(StartCodeScanTest, RealPicturesGiveTheScalarChain) {
    for (const char* name : {"video/h264-ipb-sar16x11.h264", "video/h265-ipb-sar16x11.hevc"}) {
        const Bytes b = bxtest::ReadFile(bxtest::DataPath(name));
        ASSERT_FALSE(b.empty()) << name;
        size_t codes = 0;
        for (size_t from = 0;;) {
            const std::string got = Find(GetParam(), b, from);
            ASSERT_EQ(got, Find(StartCodeScan::kScalar, b, from)) << name << " from " << from;
            if (got == "none") break;
            from = std::stoul(got) + 1;
            ++codes;
        }
        EXPECT_GT(codes, 20u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(, StartCodeScanTest,
                         ::testing::Values(StartCodeScan::kScalar, StartCodeScan::kSse2,
                                           StartCodeScan::kAvx2, StartCodeScan::kAvx512),
                         [](const ::testing::TestParamInfo<StartCodeScan>& info) {
                             return std::string(Name(info.param));
                         });

TEST(StartCode, ChosenScanIsAvailableAndFindStartCodeUsesIt) {
    const StartCodeScan chosen = Orvane::Bundlex::ChosenStartCodeScan();
    EXPECT_TRUE(Orvane::Bundlex::StartCodeScanAvailable(chosen));
    EXPECT_TRUE(Orvane::Bundlex::StartCodeScanAvailable(StartCodeScan::kScalar));
    // The widest available one is chosen.
    if (Orvane::Bundlex::StartCodeScanAvailable(StartCodeScan::kAvx512)) {
        EXPECT_EQ(chosen, StartCodeScan::kAvx512);
    } else if (Orvane::Bundlex::StartCodeScanAvailable(StartCodeScan::kAvx2)) {
        EXPECT_EQ(chosen, StartCodeScan::kAvx2);
    }
    const Bytes b = With(200, 150, kSc4);
    StartCode sc{};
    ASSERT_TRUE(Orvane::Bundlex::FindStartCode(b.data(), b.size(), 3, &sc));
    EXPECT_EQ(sc.position, 150u);
    EXPECT_EQ(sc.size, 4u);
}

TEST(StartCode, NalUnitWalk) {
    using Orvane::Bundlex::AvcNalType;
    using Orvane::Bundlex::NalUnitSpan;
    // SPS behind a four-byte code, PPS behind a three-byte one, then an IDR slice.
    const Bytes b = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
    EXPECT_EQ(Orvane::Bundlex::NalUnitEnd(b.data(), b.size(), 4), 6u);
    EXPECT_EQ(Orvane::Bundlex::NalUnitEnd(b.data(), b.size(), 15), b.size());
    NalUnitSpan span{};
    ASSERT_TRUE(Orvane::Bundlex::FindNalUnit(b.data(), b.size(), 0, &AvcNalType, 8, &span));
    EXPECT_EQ(span.prefix, 6u);
    EXPECT_EQ(span.begin, 9u);
    EXPECT_EQ(span.end, 11u);
    ASSERT_TRUE(Orvane::Bundlex::FindNalUnit(b.data(), b.size(), 0, &AvcNalType, 5, &span));
    EXPECT_EQ(span.prefix, 12u);  // the prefix of a four-byte code starts at its second zero
    EXPECT_EQ(span.begin, 15u);
    EXPECT_EQ(span.end, b.size());
    EXPECT_FALSE(Orvane::Bundlex::FindNalUnit(b.data(), b.size(), 0, &AvcNalType, 6, &span));
}

}  // namespace
