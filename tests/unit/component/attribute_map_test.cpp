// Attribute maps of component callers translated into frame descriptors.
#include "component/attribute_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "support/local_time.h"

namespace {

using Orvane::Bundlex::AttributeMap;
using Orvane::Bundlex::DescribeFrame;
using Orvane::Bundlex::kMaxFrameBlocks;
using Orvane::Bundlex::TranslateAttributes;
using Orvane::Bundlex::TranslatedFrame;

// One row of a code table: a map holding just `key` with the value `component` must put `expected`
// into the record field that this key fills.
struct CodeCase {
    const char* name;
    const char* key;
    int64_t component;
    uint32_t expected;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would print the raw
// bytes of the struct, pointers included, which change from run to run.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// The code tables, row by row where a mistake would matter, and their defaults.
const CodeCase kCodeCases[] = {
    {"video", "frametype", 'V', 1},
    {"audio", "frametype", 'A', 2},
    {"data", "frametype", 'X', 3},
    {"lowercase_v_unknown", "frametype", 'v', 0},
    {"sub_I", "framesubtype", 1, 0},
    {"sub_P", "framesubtype", 2, 1},
    {"sub_B", "framesubtype", 3, 2},
    {"sub_9", "framesubtype", 9, 8},
    {"sub_25", "framesubtype", 25, 18},
    {"sub_27", "framesubtype", 27, 20},
    {"sub_unknown", "framesubtype", 4, 21},
    {"enc_h264", "encodetype", 2, 2},
    {"enc_mpeg4", "encodetype", 1, 1},
    {"enc_h265", "encodetype", 5, 12},
    {"enc_mjpeg", "encodetype", 6, 9},
    {"enc_13", "encodetype", 13, 129},
    {"enc_alaw", "encodetype", 28, 14},
    {"enc_aac", "encodetype", 33, 26},
    {"enc_mpa", "encodetype", 38, 31},
    // QMV's capability table lists 32 for encode type 25: it must reach the packager.
    {"enc_32_qmv", "encodetype", 32, 25},
    {"enc_41", "encodetype", 41, 34},
    {"enc_unknown_8", "encodetype", 8, 0},
    {"enc_unknown_42", "encodetype", 42, 0},
    {"enc_negative", "encodetype", -1, 0},
};

class AttributeCodes : public testing::TestWithParam<CodeCase> {};

// The map has a single entry and no frame bytes, so the field read back depends on that entry
// alone.
TEST_P(AttributeCodes, Translate) {
    const CodeCase& c = GetParam();
    const AttributeMap map{{c.key, c.component}};
    TranslatedFrame t;
    TranslateAttributes(map, nullptr, 0, t);
    const std::string key = c.key;
    // A key other than the first two is read as an encode type, so a row for a new attribute needs
    // its own branch here.
    const uint32_t got = key == "frametype"      ? t.info.frame_type
                         : key == "framesubtype" ? t.info.frame_sub_type
                                                 : t.info.encode_type;
    EXPECT_EQ(got, c.expected);
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, AttributeCodes, testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The three code fields get the same values that unknown codes get in the table above: type 0,
// subtype 21 and encode type 0. A missing attribute and an unknown one are therefore the same to a
// packager.
TEST(AttributeMap, EmptyMapGivesAFrameEveryPackagerRefuses) {
    TranslatedFrame t;
    uint8_t bytes[4] = {1, 2, 3, 4};
    TranslateAttributes(AttributeMap{}, bytes, sizeof bytes, t);
    EXPECT_EQ(t.info.struct_size, 264u);
    const uint8_t* pointer = t.info.frame_pointer;  // copied: the record is packed
    EXPECT_EQ(pointer, bytes);
    EXPECT_EQ(t.info.frame_size, 4u);
    EXPECT_EQ(t.info.frame_type, 0u);
    EXPECT_EQ(t.info.frame_sub_type, 21u);
    EXPECT_EQ(t.info.encode_type, 0u);
    EXPECT_EQ(t.info.frame_time, 0u);
    EXPECT_EQ(t.info.block_flag, 0u);
}

// Both maps carry one attribute of the other kind, which must be ignored: a sample rate on the
// video frame, a width on the audio frame.
TEST(AttributeMap, VideoFieldsForVideoAudioFieldsForAudio) {
    const AttributeMap video{{"frametype", 'V'},      {"framesubtype", 1}, {"encodetype", 2},
                             {"width", 1920},         {"height", 1080},    {"rate", 25},
                             {"samplespersec", 8000}, {"timestamp", 40},   {"rotationangle", 90}};
    TranslatedFrame t;
    TranslateAttributes(video, nullptr, 0, t);
    EXPECT_EQ(t.info.frame_type, 1u);
    EXPECT_EQ(t.info.frame_sub_type, 0u);
    EXPECT_EQ(t.info.encode_type, 2u);
    EXPECT_EQ(t.info.width, 1920u);
    EXPECT_EQ(t.info.height, 1080u);
    EXPECT_EQ(t.info.frame_rate, 25u);
    EXPECT_EQ(t.info.sample_rate, 0u) << "samplespersec belongs to audio frames";
    EXPECT_EQ(t.info.timestamp, 40u);
    EXPECT_EQ(t.info.rotation_angle, 90u);

    const AttributeMap audio{{"frametype", 'A'}, {"encodetype", 33},    {"samplespersec", 48000},
                             {"channels", 2},    {"bitspersample", 16}, {"width", 640}};
    // The record is reused on purpose. It still holds width 1920 from the video frame, so the 0
    // expected below also shows that a translation clears what the last one left.
    TranslateAttributes(audio, nullptr, 0, t);
    EXPECT_EQ(t.info.sample_rate, 48000u);
    EXPECT_EQ(t.info.channels, 2u);
    EXPECT_EQ(t.info.bits_per_sample, 16u);
    EXPECT_EQ(t.info.width, 0u) << "width belongs to video frames";
}

TEST(AttributeMap, CaptureTimeIsLocalClockTimeOfTheDay) {
    TranslatedFrame t;
    TranslateAttributes(AttributeMap{{"year", 2019}, {"month", 6}, {"day", 18}}, nullptr, 0, t);
    // Broken down again with the local rules (as QMV and QM PS do), summer time included, it
    // is midnight of that day.
    std::tm back{};
    ASSERT_TRUE(Plinto::localTime(t.info.frame_time, &back));
    // std::tm counts years from 1900 and months from 0, so 119 and 5 are June 2019.
    EXPECT_EQ(back.tm_year, 119);
    EXPECT_EQ(back.tm_mon, 5);
    EXPECT_EQ(back.tm_mday, 18);
    EXPECT_EQ(back.tm_hour, 0);
    EXPECT_EQ(back.tm_min, 0);

    // Without a year there is no capture time. `t` held a valid one from the call above, so the 0
    // also proves it was cleared.
    TranslateAttributes(AttributeMap{{"year", 0}, {"month", 6}, {"day", 18}}, nullptr, 0, t);
    EXPECT_EQ(t.info.frame_time, 0u);
}

TEST(AttributeMap, OutOfRangeValuesAreNarrowedNeverTrusted) {
    TranslatedFrame t;
    // Fields take the low bits they hold; times that 32-bit seconds since 1970 cannot hold
    // give no capture time.
    TranslateAttributes(AttributeMap{{"frametype", 'V'},
                                     {"width", -1},
                                     {"timestamp", 1LL << 40},
                                     {"year", INT64_MAX},
                                     {"month", INT64_MIN}},
                        nullptr, 0, t);
    // -1 keeps its low 32 bits, all ones. 1 << 40 has no bit among its low 32, so the timestamp
    // becomes 0.
    EXPECT_EQ(t.info.width, 0xFFFFFFFFu);
    EXPECT_EQ(t.info.timestamp, 0u);
    EXPECT_EQ(t.info.frame_time, 0u);
    // 1969 lies before the epoch, and 2107 is past the last second an unsigned 32-bit count can
    // reach, which falls in 2106.
    for (int64_t year : {int64_t(1969), int64_t(2107), int64_t(-2019)}) {
        TranslateAttributes(AttributeMap{{"year", year}, {"month", 1}, {"day", 2}}, nullptr, 0, t);
        EXPECT_EQ(t.info.frame_time, 0u) << year;
    }
    // Out-of-range parts of a good year roll over as the C runtime composes them.
    TranslateAttributes(AttributeMap{{"year", 2019}, {"month", 13}, {"day", 1}}, nullptr, 0, t);
    std::tm back{};
    ASSERT_TRUE(Plinto::localTime(t.info.frame_time, &back));
    // Month 13 of 2019 is January 2020, hence year 120 and month 0.
    EXPECT_EQ(back.tm_year, 120);
    EXPECT_EQ(back.tm_mon, 0);
}

// The attribute names count blocks from 1 and the list from 0, so list[2] comes from the keys
// ending in _3: top 30, left 31, right 32, bottom 33, data offset 3000. No two values of a block
// are equal, so swapped fields would show.
TEST(AttributeMap, BlockList) {
    AttributeMap map{{"n_slice", 2}, {"m_slice", 2}};
    for (int i = 1; i <= 4; ++i) {
        map["blockpos_top_" + std::to_string(i)] = 10 * i;
        map["blockpos_left_" + std::to_string(i)] = 10 * i + 1;
        map["blockpos_right_" + std::to_string(i)] = 10 * i + 2;
        map["blockpos_bottom_" + std::to_string(i)] = 10 * i + 3;
        map["blockdata_offset_" + std::to_string(i)] = 1000 * i;
    }
    const AttributeMap before = map;
    TranslatedFrame t;
    TranslateAttributes(map, nullptr, 0, t);
    EXPECT_EQ(map, before) << "the caller's map is only read";
    ASSERT_EQ(t.info.block_flag, 1u);
    const SGBlockPos* list = t.info.block_list;  // copied: the record is packed
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 4; ++i) {
        const SGBlockPos b = list[i];
        EXPECT_EQ(b.top, 10 * (i + 1));
        EXPECT_EQ(b.left, 10 * (i + 1) + 1);
        EXPECT_EQ(b.right, 10 * (i + 1) + 2);
        EXPECT_EQ(b.bottom, 10 * (i + 1) + 3);
        EXPECT_EQ(b.data_offset, 1000u * (i + 1));
        EXPECT_EQ(b.reserved, 0u);
    }
}

TEST(AttributeMap, GridsWithoutAListOrTooLargeForOne) {
    struct Grid {
        int64_t n, m;
        uint32_t flag;
    };
    // One factor 0: no list. More than 15 blocks (no record can carry them), huge grids and a
    // product that wraps in 32 bits: no list either, and no allocation of input size.
    for (const Grid g : {Grid{2, 0, 0}, Grid{0, 3, 0}, Grid{3, 5, 1}, Grid{4, 4, 0},
                         Grid{100000, 100000, 0}, Grid{65536, 65536, 0}}) {
        TranslatedFrame t;
        TranslateAttributes(AttributeMap{{"n_slice", g.n}, {"m_slice", g.m}}, nullptr, 0, t);
        // 3 x 5 is 15 and just fits, while 4 x 4 is 16 and does not. 65536 x 65536 is 2^32, which
        // wraps to 0 in 32 bits, and 100000 x 100000 wraps to 1410065408, so the limit must be
        // checked on the full product.
        EXPECT_EQ(t.info.block_flag, g.flag) << g.n << " x " << g.m;
        // Flag and list go together: a packager that sees the flag set may follow the pointer.
        EXPECT_EQ(t.info.block_list != nullptr, g.flag == 1) << g.n << " x " << g.m;
    }
    // The accepted 3 x 5 grid and the refused 4 x 4 grid sit on both sides of this limit, so
    // changing the constant means changing those rows too.
    static_assert(kMaxFrameBlocks == 15, "a QMV 0x99 record holds at most 15 blocks");
}

// Going out and back must return the packager's own codes. In the table above, encode type 12 is
// component code 5 and subtype 1 is component code 2, so neither number survives by being passed
// through untranslated.
TEST(AttributeMap, DescribedFramesTranslateBack) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_VIDEO;
    f.frame_sub_type = 1;
    f.encode_type = 12;
    f.timestamp = 1234;
    f.width = 640;
    f.height = 480;
    f.frame_rate = 30;
    AttributeMap map;
    ASSERT_TRUE(DescribeFrame(f, map));
    TranslatedFrame t;
    TranslateAttributes(map, nullptr, 0, t);
    // Pointers to members let one loop compare the fields. A field that DescribeFrame starts to
    // write should be added here and given a nonzero value above, or a lost attribute would go
    // unseen.
    for (uint32_t SGFrameInfo::*field :
         {&SGFrameInfo::frame_type, &SGFrameInfo::frame_sub_type, &SGFrameInfo::encode_type,
          &SGFrameInfo::timestamp, &SGFrameInfo::width, &SGFrameInfo::height,
          &SGFrameInfo::frame_rate})
        EXPECT_EQ(t.info.*field, f.*field);
    f.encode_type = 5;  // a code without component counterpart
    EXPECT_FALSE(DescribeFrame(f, map));
}

}  // namespace
