#include "core/mpeg_systems.h"

#include <gtest/gtest.h>

#include <vector>

namespace Orvane {
namespace Bundlex {
namespace {

TEST(MpegSystems, Crc32Mpeg2) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_mpeg2(check, sizeof check), 0x0376E6E7u);  // the standard check value
    // A PAT section (program 1 -> PMT PID 0x1000) with its CRC: the CRC over all of it is 0.
    const std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                      0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
    EXPECT_EQ(crc32_mpeg2(pat.data(), pat.size() - 4), 0x2AB104B2u);
    EXPECT_EQ(crc32_mpeg2(pat.data(), pat.size()), 0u);
    EXPECT_EQ(crc32_mpeg2(nullptr, 3), 0xFFFFFFFFu);
}

// The word-at-a-time CRC agrees with the bit-at-a-time definition at every length and start,
// and a CRC carried across two calls equals the CRC of the whole.
TEST(MpegSystems, Crc32Mpeg2MatchesTheBitwiseDefinition) {
    const auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFF;
        for (size_t i = 0; i < n; ++i) {
            c ^= uint32_t(p[i]) << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        }
        return c;
    };
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t start = 0; start < 4; ++start)
        for (size_t n = 0; start + n <= data.size(); ++n)
            ASSERT_EQ(crc32_mpeg2(&data[start], n), bitwise(&data[start], n)) << start << "+" << n;
    EXPECT_EQ(crc32_mpeg2(&data[13], 30, crc32_mpeg2(data.data(), 13)),
              crc32_mpeg2(data.data(), 43));
}

TEST(MpegSystems, PesTimestamps) {
    struct Case {
        uint8_t prefix;
        uint64_t ticks;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0x2, 0, {0x21, 0x00, 0x01, 0x00, 0x01}},
        {0x2, 90000, {0x21, 0x00, 0x05, 0xBF, 0x21}},
        {0x3, 0x1FFFFFFFFull, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x1, 0x100000000ull, {0x19, 0x00, 0x01, 0x00, 0x01}},  // bit 32 is kept
        {0x2, 0x200000000ull, {0x21, 0x00, 0x01, 0x00, 0x01}},  // wraps at 2^33
    };
    for (const Case& c : cases) {
        uint8_t b[5];
        ASSERT_EQ(put_pes_timestamp(b, c.prefix, c.ticks), 5u);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 5), c.bytes) << c.ticks;
    }
    EXPECT_EQ(put_pes_timestamp(nullptr, 2, 0), 0u);
}

// The per-frame index answers what the media-code table says, for every code of both kinds
// and for codes and kinds beyond it.
TEST(MpegSystems, CodeIndexAgreesWithTheMediaCodeTable) {
    for (uint32_t kind : {uint32_t(SG_FRAME_VIDEO), uint32_t(SG_FRAME_AUDIO), 0u, 7u})
        for (uint32_t code = 0; code < 300; ++code)
            ASSERT_EQ(mpeg_stream_type(kind, code), MpegStreamType(kind, code))
                << "kind " << kind << " code " << code;
    for (uint32_t code = 0; code < 300; ++code)
        ASSERT_EQ(annex_b_video(code), IsAnnexBVideo(code)) << "code " << code;
    EXPECT_EQ(mpeg_stream_type(SG_FRAME_VIDEO, SG_VIDEO_H265), 0x24);
    EXPECT_EQ(mpeg_stream_type(SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT), 0x91);
    EXPECT_EQ(mpeg_stream_type(SG_FRAME_AUDIO, 0xFFFFFFFFu), 0);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
