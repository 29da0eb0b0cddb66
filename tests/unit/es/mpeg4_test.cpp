// MPEG-4 Visual VOL headers and the aspect-ratio probe across codecs.
#include <gtest/gtest.h>

#include <vector>

#include "common/delivery_log.h"
#include "es/avutil.h"
#include "es/mpeg4_es_parser.h"
#include "unit/es/bit_writer.h"

namespace {

using Orvane::Bundlex::CAvutil;
using Orvane::Bundlex::CMPEG4ESParser;
using Orvane::Bundlex::VideoAspectRatio;

// Builds small MPEG-4 streams in memory and checks what CMPEG4ESParser reads from them, and what
// the probe CAvutil::GetAspectRatio answers for the same bytes. A test changes fields of a Vol,
// Frame turns it into start codes and a bit-packed VOL header, and the bytes then go to the
// parser, the probe or both. Further tests feed truncated or VOL-less data, and the first 4000
// bytes of fixture files in several codecs. Output ratios are preset to values that an untouched
// result would expose.
struct Vol {
    uint32_t objectType = 1;  // Simple
    uint32_t aspect = 1;
    uint32_t parWidth = 0, parHeight = 0;
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t width = 320, height = 240;
};

void Append(std::vector<uint8_t>& to, std::initializer_list<uint8_t> bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// VOS (profile byte), VO, video object, VOL, then one I-VOP.
std::vector<uint8_t> Frame(const Vol& v, uint8_t profile = 0x01) {
    std::vector<uint8_t> f;
    Append(f, {0, 0, 1, 0xB0, profile});
    Append(f, {0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00});
    Append(f, {0, 0, 1, 0x20});
    bxtest::BitWriter w;
    w.Bit(0);  // random_accessible_vol
    w.Bits(v.objectType, 8);
    w.Bit(0);  // is_object_layer_identifier
    w.Bits(v.aspect, 4);
    // The two size bytes exist only for aspect code 15; the comma keeps both writes under the one
    // condition. Writing them for another code would shift every later field by 16 bits.
    if (v.aspect == 15) w.Bits(v.parWidth, 8), w.Bits(v.parHeight, 8);
    w.Bit(0);  // vol_control_parameters
    w.Bits(v.shape, 2);
    w.Bit(1);
    w.Bits(v.resolution, 16);
    w.Bit(1);
    w.Bit(v.fixedRate);
    // The width of this field follows from the resolution, so the constant 5 suits the default of
    // 25. A case that pairs fixedRate with a resolution needing another bit count must change it,
    // or width and height are read from the wrong bits.
    if (v.fixedRate) w.Bits(1, 5);  // 25 needs 5 bits
    w.Bit(1);
    w.Bits(v.width, 13);
    w.Bit(1);
    w.Bits(v.height, 13);
    w.Bit(1);
    w.Bits(0, 3);  // interlaced, obmc_disable, sprite_enable
    w.Trailing();
    f.insert(f.end(), w.bytes().begin(), w.bytes().end());
    // The top two bits of 0x10 are 00, which marks the VOP as intra coded.
    Append(f, {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40});
    return f;
}

TEST(Mpeg4Vol, AspectRatioAndResult) {
    struct Case {
        const char* name;
        Vol vol;
        bool parsed;
        // The two expectations differ only for the extended ratio with a zero term: the parser
        // hands back 10:0 as read, while the probe turns it into 0:1.
        VideoAspectRatio parser, probe;  // what Mpeg4ESParser and GetAspectRatio give
    };
    Vol square;
    Vol extended;
    extended.aspect = 15, extended.parWidth = 64, extended.parHeight = 45;
    Vol pal;
    pal.aspect = 2, pal.fixedRate = true;
    Vol unknown;
    unknown.aspect = 0;
    Vol reserved;
    reserved.aspect = 9;
    Vol binaryShape;
    // The aspect code is written before the shape, so 16:11 has already been read when the shape
    // makes the parser refuse the header.
    binaryShape.aspect = 4, binaryShape.shape = 1;
    Vol noResolution;
    noResolution.aspect = 3, noResolution.resolution = 0;
    Vol zeroPar;
    zeroPar.aspect = 15, zeroPar.parWidth = 10, zeroPar.parHeight = 0;
    const Case cases[] = {
        {"1:1", square, true, {1, 1}, {1, 1}},
        {"extended 64:45", extended, true, {64, 45}, {64, 45}},
        {"12:11, fixed VOP rate", pal, true, {12, 11}, {12, 11}},
        {"unspecified", unknown, true, {0, 1}, {0, 1}},
        {"reserved", reserved, true, {0, 1}, {0, 1}},
        {"binary shape: refused, ratio kept", binaryShape, false, {16, 11}, {16, 11}},
        {"zero time resolution", noResolution, false, {10, 11}, {10, 11}},
        {"extended with a zero term", zeroPar, true, {10, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = Frame(c.vol);
        CMPEG4ESParser p;
        VideoAspectRatio sar{0, 0};
        EXPECT_EQ(p.Mpeg4ESParser(f.data(), static_cast<uint32_t>(f.size()), &sar), c.parsed);
        EXPECT_EQ(sar.sar_width, c.parser.sar_width);
        EXPECT_EQ(sar.sar_height, c.parser.sar_height);
        // The dimensions come late in the header, so a refused VOL leaves them at 0. In the
        // fixed-rate case, 320 also proves that the optional increment was skipped with the right
        // length.
        EXPECT_EQ(p.m_volWidth, c.parsed ? 320u : 0u);
        EXPECT_EQ(p.m_volHeight, c.parsed ? 240u : 0u);
        VideoAspectRatio probe{9, 9};
        // The probe returns 0 even for headers the parser refuses, so callers have to judge by the
        // ratio and not by the return value.
        EXPECT_EQ(CAvutil::GetAspectRatio(SG_VIDEO_MPEG4, f.data(), static_cast<uint32_t>(f.size()),
                                          &probe),
                  0);
        EXPECT_EQ(probe.sar_width, c.probe.sar_width);
        EXPECT_EQ(probe.sar_height, c.probe.sar_height);
    }
}

TEST(Mpeg4Vol, StudioStreamsAreRefused) {
    Vol studio;
    studio.objectType = 14;
    std::vector<uint8_t> f = Frame(studio);
    {
        // The inner scope ends this capture before the second one below starts.
        bxtest::LogCapture log;
        VideoAspectRatio probe{};
        CAvutil::GetAspectRatio(SG_VIDEO_MPEG4, f.data(), static_cast<uint32_t>(f.size()), &probe);
        EXPECT_EQ(probe.sar_width, 0u);
        EXPECT_EQ(probe.sar_height, 1u);
        // ASSERT stops the test here if nothing was logged, since the next lines index the first
        // entry.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].message.find("MPEG4 Invalid data."), std::string::npos);
        EXPECT_EQ(log.lines()[0].function, "Orvane::Bundlex::CMPEG4ESParser::Parse_VOL_Header");
        EXPECT_EQ(log.lines()[0].file, "Src\\tool\\MPEG4ESParser");
    }
    // A studio sequence header, then an ordinary one.
    std::vector<uint8_t> g = {0, 0, 1, 0xB0, 0xE2};
    const std::vector<uint8_t> rest = Frame(Vol{});
    g.insert(g.end(), rest.begin(), rest.end());
    bxtest::LogCapture log;
    CMPEG4ESParser p;
    VideoAspectRatio sar{0, 0};
    EXPECT_FALSE(p.Mpeg4ESParser(g.data(), static_cast<uint32_t>(g.size()), &sar));
    EXPECT_TRUE(log.Contains("MPEG4 error patch"));
    // The ordinary sequence header that follows does not clear the studio mark, and the parse as a
    // whole fails.
    EXPECT_EQ(p.m_studio, 1u);
}

TEST(Mpeg4Vol, ScanWithoutVolEndsWithTheData) {
    // A 5000-byte P-VOP without configuration headers, and inputs of every short length.
    std::vector<uint8_t> vop(5000, 0x5A);
    // The 0x5A filler contains no zero bytes, so this is the only start code in the buffer.
    // Lengths 1 to 3 cut it short, and 4 leaves it without payload.
    vop[0] = vop[1] = 0, vop[2] = 1, vop[3] = 0xB6;
    for (size_t n :
         {size_t(5000), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(9)}) {
        // A copy of exactly n bytes puts the end of the data at the end of the allocation, where a
        // memory checker can notice a read beyond it.
        std::vector<uint8_t> heap(vop.begin(), vop.begin() + n);
        VideoAspectRatio sar{0, 0};
        EXPECT_FALSE(CMPEG4ESParser().Mpeg4ESParser(heap.data(), static_cast<uint32_t>(n), &sar));
    }
    // A VOL cut inside its header was not read to its end.
    std::vector<uint8_t> f = Frame(Vol{});
    // The start codes and their payload take 5 + 9 + 4 = 18 bytes, so two bytes of VOL header
    // remain. Of those 16 bits, the aspect code ends at bit 14 and the cut falls inside the
    // two-bit shape.
    std::vector<uint8_t> cut(f.begin(), f.begin() + 20);
    VideoAspectRatio sar{0, 0};
    CMPEG4ESParser p;
    EXPECT_FALSE(p.Mpeg4ESParser(cut.data(), static_cast<uint32_t>(cut.size()), &sar));
    EXPECT_EQ(sar.sar_width, 1u);  // read before the cut
    EXPECT_EQ(p.m_volWidth, 0u);
    // A null pointer is refused even though the length claims 10 bytes.
    EXPECT_FALSE(p.Mpeg4ESParser(nullptr, 10, &sar));
}

TEST(AspectRatioProbe, FixturesOfEveryCodec) {
    struct Case {
        const char* fixture;
        uint32_t encodeType;
        VideoAspectRatio expected;
    };
    const Case cases[] = {
        {"video/mpeg4-ipb-sar64x45.m4v", SG_VIDEO_MPEG4, {64, 45}},
        {"video/mpeg4-ip.m4v", SG_VIDEO_MPEG4, {1, 1}},
        {"video/h264-ipb-sar16x11.h264", SG_VIDEO_H264, {16, 11}},
        {"video/h264-ipb-sar16x11.h264", SG_VIDEO_H264_ALT, {16, 11}},
        {"video/h265-main10-sar5x4.hevc", SG_VIDEO_H265, {5, 4}},
        {"video/h265-main10-sar5x4.hevc", SG_VIDEO_H264, {0, 1}},  // no H.264 SPS in it
        {"video/mpeg2-ipb.m2v", SG_VIDEO_MPEG2, {0, 1}},           // not probed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::vector<uint8_t> head = bxtest::ReadFile(bxtest::DataPath(c.fixture));
        // On a shorter file the resize below would grow the buffer with zeros instead of trimming
        // it.
        ASSERT_GT(head.size(), 4000u);
        head.resize(4000);
        // Starting from 9:9 shows that the 0:1 of the rows without a usable ratio is really
        // written by the probe.
        VideoAspectRatio sar{9, 9};
        EXPECT_EQ(CAvutil::GetAspectRatio(c.encodeType, head.data(), 4000, &sar), 0);
        EXPECT_EQ(sar.sar_width, c.expected.sar_width);
        EXPECT_EQ(sar.sar_height, c.expected.sar_height);
    }
    // An audio encode type does not look at the bytes at all.
    VideoAspectRatio sar{9, 9};
    // The null pointer with a length of 100 would fail on any read, yet the call still returns 0
    // and sets 0:1.
    EXPECT_EQ(CAvutil::GetAspectRatio(SG_AUDIO_AAC, nullptr, 100, &sar), 0);
    EXPECT_EQ(sar.sar_width, 0u);
    EXPECT_EQ(sar.sar_height, 1u);
}

}  // namespace
