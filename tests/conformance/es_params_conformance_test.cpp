// Parameter parsing on real encoder output agrees with ffprobe: the hvcC fields of the x265
// fixtures, and the sample aspect ratio of every fixture that signals one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/tools.h"
#include "es/avutil.h"
#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"

namespace {

using Orvane::Bundlex::CAvutil;
using Orvane::Bundlex::CH265ESParser;
using Orvane::Bundlex::CHvcConvert;
using Orvane::Bundlex::HvcConfigRecord;
using Orvane::Bundlex::VideoAspectRatio;

std::vector<uint8_t> Head(const std::string& fixture) {
    std::vector<uint8_t> b = bxtest::ReadFile(bxtest::DataPath(fixture));
    // The parameter sets are looked for in the first 8000 bytes only, so a fixture must carry them
    // there. A shorter file is kept whole.
    if (b.size() > 8000) b.resize(8000);
    return b;
}

TEST(HevcConfigConformance, ProfileLevelChromaAndDepthsAsFfprobeReports) {
    BX_REQUIRE_TOOL("ffprobe");
    // general_profile_idc of ffprobe's profile names (ITU-T H.265 A.3).
    const std::pair<const char*, int> kProfiles[] = {
        {"Main", 1}, {"Main 10", 2}, {"Main Still Picture", 3}, {"Rext", 4}};
    // chroma_format_idc and bit depth of ffprobe's pixel formats.
    const struct {
        const char* pixFmt;
        int chroma, depth;
    } kFormats[] = {{"yuv420p", 1, 8},      {"yuv420p10le", 1, 10}, {"yuv422p", 2, 8},
                    {"yuv422p10le", 2, 10}, {"yuv444p", 3, 8},      {"yuv444p10le", 3, 10},
                    {"gray", 0, 8}};
    for (const char* fixture :
         {"video/h265-ip.hevc", "video/h265-ipb-sar16x11.hevc", "video/h265-main10-sar5x4.hevc",
          "video/h265-rext444-sar5x4.hevc"}) {
        SCOPED_TRACE(fixture);
        std::vector<uint8_t> head = Head(fixture);
        uint8_t sps[300];
        const int32_t n = CHvcConvert().ExtractSPS(head.data(), static_cast<uint32_t>(head.size()),
                                                   sps, sizeof sps);
        // More than two bytes are needed, since the H.265 NAL unit header takes two and n - 2 is
        // passed on as the length.
        ASSERT_GT(n, 2);
        HvcConfigRecord r;
        ASSERT_EQ(CH265ESParser::parseSPSForHvcC(sps + 2, n - 2, &r), 0u);

        auto s =
            bxtest::ProbeEntries(bxtest::DataPath(fixture), "stream=profile,level,pix_fmt", "v:0");
        // Stays -1 for a profile name missing from the table. The masked value below lies between
        // 0 and 31, so such a name fails the comparison.
        int profile = -1;
        for (const auto& p : kProfiles)
            if (s["profile"] == p.first) profile = p.second;
        // The byte packs profile space (2 bits), tier (1 bit) and profile (5 bits); the mask keeps
        // the profile.
        EXPECT_EQ(r.general_profile_space_tier_idc & 0x1F, profile) << s["profile"];
        // Both sides hold the level as coded, thirty times its number: level 2.1 is 63.
        EXPECT_EQ(std::to_string(r.general_level_idc), s["level"]);
        // An unlisted pixel format leaves both at -1, and the expected values below then come out
        // as -1 as well instead of a plausible byte.
        int chroma = -1, depth = -1;
        for (const auto& f : kFormats)
            if (s["pix_fmt"] == f.pixFmt) chroma = f.chroma, depth = f.depth;
        // hvcC sets the reserved upper bits to one: six here, five for the depths. 4:2:0 gives
        // 0xFC | 1 = 0xFD, and 10 bits give 0xF8 | 2 = 0xFA.
        EXPECT_EQ(r.chromaFormat, 0xFC | chroma) << s["pix_fmt"];
        EXPECT_EQ(r.bitDepthLumaMinus8, 0xF8 | (depth - 8));
        // The listed pixel formats have a single depth, so chroma is held to the same value as
        // luma.
        EXPECT_EQ(r.bitDepthChromaMinus8, 0xF8 | (depth - 8));
    }
}

TEST(AspectRatioConformance, SampleAspectRatioAsFfprobeReports) {
    BX_REQUIRE_TOOL("ffprobe");
    const struct {
        const char* fixture;
        uint32_t encodeType;
    } cases[] = {
        {"video/h264-ipb-sar16x11.h264", SG_VIDEO_H264},
        {"video/h265-ipb-sar16x11.hevc", SG_VIDEO_H265},
        {"video/h265-main10-sar5x4.hevc", SG_VIDEO_H265},
        {"video/h265-rext444-sar5x4.hevc", SG_VIDEO_H265},
        {"video/mpeg4-ipb-sar64x45.m4v", SG_VIDEO_MPEG4},
        {"video/mpeg4-ip.m4v", SG_VIDEO_MPEG4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::vector<uint8_t> head = Head(c.fixture);
        // Starting from zero makes a stream in which no ratio is found compare as "0:0" rather
        // than as leftover memory.
        VideoAspectRatio sar{0, 0};
        // The encode type tells the shared entry point which codec's syntax to expect in the
        // bytes.
        CAvutil::GetAspectRatio(c.encodeType, head.data(), static_cast<uint32_t>(head.size()),
                                &sar);
        auto s =
            bxtest::ProbeEntries(bxtest::DataPath(c.fixture), "stream=sample_aspect_ratio", "v:0");
        EXPECT_EQ(std::to_string(sar.sar_width) + ":" + std::to_string(sar.sar_height),
                  s["sample_aspect_ratio"]);
    }
}

}  // namespace
