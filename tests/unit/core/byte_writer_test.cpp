/*
 * Checks writers that store a value at a caller-supplied address and return the number of bytes
 * written, with 0 for a null address. Descriptor lengths, byte swaps and bit counts are compared
 * with fixed results. The clock tests turn seconds into a packed local date and replace the time
 * source, which is shared state that has to be put back afterwards.
 */
#include "core/byte_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"

namespace Orvane {
namespace Bundlex {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteWriters, BigAndLittleEndian) {
    uint8_t b[8];
    EXPECT_EQ(put_be8(b, 0xA5), 1u);
    EXPECT_EQ(b[0], 0xA5);
    EXPECT_EQ(put_be16(b, 0x1234), 2u);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(put_be24(b, 0xABCDEF), 3u);
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(put_be32(b, 0x01020304), 4u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(put_be64(b, 0x0102030405060708ull), 8u);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(put_le16(b, 0x1234), 2u);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(put_le32(b, 0x01020304), 4u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(put_le64(b, 0x0102030405060708ull), 8u);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // 1.0 = 0x3FF0000000000000
    EXPECT_EQ(put_be_double(b, 1.0), 8u);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // The 16 bytes must come out in the order given, with no swapping of the leading fields.
    const uint8_t guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    uint8_t g[16];
    EXPECT_EQ(put_guid(g, guid), 16u);
    EXPECT_EQ(std::memcmp(g, guid, 16), 0);
}

TEST(ByteWriters, NullDestinationWritesNothing) {
    EXPECT_EQ(put_be8(nullptr, 1), 0u);
    EXPECT_EQ(put_be16(nullptr, 1), 0u);
    EXPECT_EQ(put_be24(nullptr, 1), 0u);
    EXPECT_EQ(put_be32(nullptr, 1), 0u);
    EXPECT_EQ(put_be64(nullptr, 1), 0u);
    EXPECT_EQ(put_be_double(nullptr, 1), 0u);
    EXPECT_EQ(put_le16(nullptr, 1), 0u);
    EXPECT_EQ(put_le32(nullptr, 1), 0u);
    EXPECT_EQ(put_le64(nullptr, 1), 0u);
    EXPECT_EQ(put_guid(nullptr, nullptr), 0u);
    EXPECT_EQ(put_descr_len(nullptr, 5), 0u);
}

// Each byte carries seven bits, highest group first, and 0x80 means another byte follows: 200 is 1
// * 128 + 72, hence 0x81 0x48. The cases straddle each change of length, up to 0x0FFFFFFF, the
// largest value four bytes can hold.
TEST(ByteWriters, DescriptorLengths) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        uint8_t b[4] = {};
        const uint32_t n = put_descr_len(b, c.value);
        EXPECT_EQ(n, descr_len_size(c.value)) << c.value;
        EXPECT_EQ(Bytes(b, b + n), c.bytes) << c.value;
    }
}

TEST(ByteWriters, SwapsAndBitLength) {
    EXPECT_EQ(swap16(0x1234), 0x3412);
    EXPECT_EQ(swap32(0x12345678u), 0x78563412u);
    // Zero still takes one bit, so the result is never 0 in these cases.
    EXPECT_EQ(bit_length(0), 1u);
    EXPECT_EQ(bit_length(1), 1u);
    EXPECT_EQ(bit_length(2), 2u);
    EXPECT_EQ(bit_length(255), 8u);
    EXPECT_EQ(bit_length(256), 9u);
    EXPECT_EQ(bit_length(UINT64_MAX), 64u);
}

TEST(Clock, PackedLocalTime) {
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 18;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    // mktime reads the fields as local time, so the expected values hold in whatever time zone the
    // test runs.
    const uint64_t seconds = static_cast<uint64_t>(std::mktime(&tm));
    const uint32_t packed = make_packed_time(seconds);
    // From the low end: second 6 bits, minute 6, hour 5, day 5, month 4, then the year less 2000.
    // The month is stored from 1, so tm_mon 5 becomes 6.
    EXPECT_EQ(packed & 0x3F, 30u);
    EXPECT_EQ(packed >> 6 & 0x3F, 20u);
    EXPECT_EQ(packed >> 12 & 0x1F, 10u);
    EXPECT_EQ(packed >> 17 & 0x1F, 18u);
    EXPECT_EQ(packed >> 22 & 0x0F, 6u);
    EXPECT_EQ(packed >> 26, 19u);
}

TEST(Clock, TimeSourceSeamDrivesEveryClock) {
    SetTimeSource([]() -> int64_t { return 1560853230; });  // 2019-06-18 10:20:30 UTC
    EXPECT_EQ(now_seconds(), 1560853230u);
    // The offset is the number of seconds from 1904 to 1970; the sum, 3643698030, still fits 32
    // unsigned bits.
    EXPECT_EQ(now_mp4_seconds(), 1560853230u + 2082844800u);
    // 0 stands for the current time.
    EXPECT_EQ(make_packed_time(0), make_packed_time(1560853230));
    // Null brings back the real clock; without this, later tests in the process would see the
    // fixed time.
    SetTimeSource(nullptr);
    EXPECT_GT(now_seconds(), 1560853230u);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
