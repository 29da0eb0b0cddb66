// MP4 boxes serialised alone and compared byte for byte with the ISO/IEC 14496-12 layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mp4_walker.h"
#include "core/clock.h"
#include "mp4/box/container_boxes.h"
#include "mp4/box/decoder_config_boxes.h"
#include "mp4/box/header_boxes.h"
#include "mp4/box/sample_entry_boxes.h"
#include "mp4/box/sample_table_boxes.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

// Compares Write's return value with GetSize, so each test that serialises here also checks the
// announced size. The bytes are copied out because the buffer dies with this call.
Bytes Serialise(CBox& box) {
    CGrowBuffer out;
    const uint32_t n = box.Write(&out);
    EXPECT_EQ(n, box.GetSize());
    return Bytes(out.data(), out.data() + out.length());
}

// A box header: size and four-character code.
Bytes Head(uint32_t size, const char* code) {
    // The size is big-endian and counts these 8 bytes, so Head(8, "free") is a complete empty box.
    // The code must have at least four characters; a fifth and later ones are ignored.
    return {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
            uint8_t(code[0]),    uint8_t(code[1]),    uint8_t(code[2]),   uint8_t(code[3])};
}

// Inside the list, Bytes(5, 0) means five zeros, while {5, 0} means the two bytes 5 and 0.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Leaves out the terminating zero. A test that expects one, such as the handler name, adds {0}
// itself.
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Nothing here checks the range: at + 3 must lie below b.size(), so assert the size before reading
// fields at fixed offsets.
uint32_t Be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

int64_t FixedNow() { return 1000; }  // 1970-01-01 00:16:40

// The time source is shared by the whole process. SetUp runs before the test body, so boxes
// constructed there already see the fixed clock, and TearDown removes it again so that it does not
// carry over into later tests.
class Mp4BoxesAtFixedTime : public ::testing::Test {
protected:
    void SetUp() override { SetTimeSource(&FixedNow); }
    void TearDown() override { SetTimeSource(nullptr); }
};

// The seekable and the no-seek MP4 kinds share one brand list, while the QuickTime kind names only
// its own brand, padded with two spaces to four characters.
TEST(Mp4Boxes, FtypOfBothFamilies) {
    CBox_ftyp mp4(kMp4), mov(kMovLarge), noseek(kMp4NoSeek);
    // 32 = 8 header + 4 major brand + 4 minor version + four compatible brands of 4 bytes. The
    // QuickTime box has one compatible brand, hence 20.
    const Bytes isom =
        Cat({Head(32, "ftyp"), Text("isom"), {0, 0, 2, 0}, Text("isomiso2avc1mp41")});
    EXPECT_EQ(Serialise(mp4), isom);
    EXPECT_EQ(Serialise(noseek), isom);
    EXPECT_EQ(Serialise(mov), Cat({Head(20, "ftyp"), Text("qt  "), {0, 0, 2, 0}, Text("qt  ")}));
}

TEST(Mp4Boxes, FreeReservesZerosAndShrinksToItsHeader) {
    CBox_free free(kMp4);
    EXPECT_EQ(Serialise(free), Head(8, "free"));
    // Init takes the payload size, not the box size: 5 gives a box of 5 + 8 = 13 bytes. A free box
    // cannot be smaller than the 8 bytes seen before Init and after Init(0).
    free.Init(5, nullptr);
    EXPECT_EQ(Serialise(free), Cat({Head(13, "free"), Bytes(5, 0)}));
    free.Init(0, nullptr);  // shrunk to exactly its header
    EXPECT_EQ(Serialise(free), Head(8, "free"));
}

// Covers three ways of counting: a 32-bit size that adds up samples, a 64-bit size that adds up
// samples, and a size that covers just the latest sample.
TEST(Mp4Boxes, MdatHeaders) {
    CBox_mdat small(kMp4), large(kMp4Large), noseek(kMp4NoSeek);
    CGrowBuffer out;
    // A size field of 1 says that a 64-bit largesize follows the type, so the header takes 16
    // bytes and an empty box announces 0x10.
    EXPECT_EQ(large.Write(&out), 16u);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()),
              Cat({{0, 0, 0, 1}, Text("mdat"), {0, 0, 0, 0, 0, 0, 0, 0x10}}));
    // Sample sizes add up across calls: 8 + 100 + 20 = 128.
    small.Input(100, nullptr);
    small.Input(20, nullptr);
    // The buffer is shared by the whole test. Clearing it before each Write keeps earlier headers
    // out of the comparison.
    out.Clear();
    EXPECT_EQ(small.Write(&out), 8u);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Head(128, "mdat"));
    // The two sizes sum to 0x100000010, past 32 bits, so a 32-bit running total would lose the
    // high word. With the 16 header bytes the result is 0x100000020.
    large.Input(0xFFFFFFF0u, nullptr);
    large.Input(0x20, nullptr);
    out.Clear();
    large.Write(&out);
    // largesize counts its 16 header bytes and every sample byte
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()),
              Cat({{0, 0, 0, 1}, Text("mdat"), {0, 0, 0, 1, 0, 0, 0, 0x20}}));
    // The second Input replaces the first: the header says 8 + 7 = 15, not 8 + 50 + 7 = 65.
    noseek.Input(50, nullptr);
    noseek.Input(7, nullptr);  // each sample has its own box
    out.Clear();
    noseek.Write(&out);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Head(15, "mdat"));
}

// Offsets are for version 0: 8 header bytes, 4 of version and flags, then 32-bit times, timescale
// and duration from offset 12.
TEST_F(Mp4BoxesAtFixedTime, MovieHeaderAtConstruction) {
    CBox_mvhd mvhd(kMp4);
    mvhd.SetDuration(2000);
    // The number passed is the last track ID in use, so next_track_ID comes out one higher, as 4.
    // The duration set before Init must survive it.
    mvhd.Init(3, nullptr);
    const Bytes b = Serialise(mvhd);
    ASSERT_EQ(b.size(), 108u);
    EXPECT_EQ(Be32(b, 12), 1000u + 2082844800u);  // creation_time, seconds since 1904
    EXPECT_EQ(Be32(b, 20), 1000u);                // timescale
    EXPECT_EQ(Be32(b, 24), 2000u);                // duration
    EXPECT_EQ(Be32(b, 28), 0x00010000u);          // rate
    EXPECT_EQ(Be32(b, 44), 0x00010000u);          // matrix a
    // The last matrix column is 2.30 fixed point, so 1.0 is 0x40000000 here but 0x00010000 for
    // matrix a.
    EXPECT_EQ(Be32(b, 76), 0x40000000u);          // matrix w
    EXPECT_EQ(Be32(b, 104), 4u);                  // next_track_ID
}

// Version 1 widens the creation time, modification time and duration from 4 to 8 bytes, so each of
// the three header boxes grows by 12: mdhd 32 to 44, tkhd 92 to 104, mvhd 108 to 120.
TEST_F(Mp4BoxesAtFixedTime, HeadersSwitchToVersion1OnlyPast32Bits) {
    CBox_mdhd mdhd(kMp4);
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    mdhd.Init(kTrackAudio, &a);
    // The largest duration that 32 bits hold must still give the short form; one more switches the
    // version.
    mdhd.SetDuration(0xFFFFFFFFull);
    EXPECT_EQ(mdhd.GetSize(), 32u);
    mdhd.SetDuration(0x100000000ull);  // 24.9 hours at 48 kHz
    const Bytes b = Serialise(mdhd);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(b[8], 1);              // version 1
    EXPECT_EQ(Be32(b, 28), 48000u);  // timescale after two 64-bit times
    EXPECT_EQ(Be32(b, 32), 1u);      // duration high word
    EXPECT_EQ(Be32(b, 36), 0u);
    CBox_tkhd tkhd(kMp4);
    tkhd.SetDuration(0x100000000ull);
    EXPECT_EQ(tkhd.GetSize(), 104u);
    CBox_mvhd mvhd(kMp4);
    // A late creation time alone is enough to switch the version, even with no long duration.
    mvhd.SetCreationTime(0x100000000ull);  // February 2040
    EXPECT_EQ(mvhd.GetSize(), 120u);
}

// The expected fields are 16.16 fixed point, so 0x07800000 is 1920.0.
struct TkhdCase {
    uint32_t width, height, sarWidth, sarHeight;
    uint32_t widthField, heightField;
};

// Only the width is scaled by the ratio; the height stays as coded. For 720x576 at 16:15 the width
// is 720 * 16 / 15 = 768, and the 7 in the sum below is half the divisor, for rounding. A height
// of 70000 exceeds the 65535 that the integer half can hold, so that field becomes 0 while the
// width is kept.
TEST(Mp4Boxes, TrackHeaderSizeFollowsTheSampleAspectRatio) {
    const TkhdCase cases[] = {
        {1920, 1080, 1, 1, 0x07800000, 0x04380000},
        {720, 576, 16, 15, 0x03000000, 0x02400000},  // (7 + 11520 * 65536) / 15 = 768.0
        {320, 240, 0, 0, 0x01400000, 0x00F00000},    // unknown ratio: the coded size
        {320, 70000, 0, 0, 0x01400000, 0},           // a height the field cannot carry
    };
    for (const TkhdCase& c : cases) {
        CBox_tkhd tkhd(kMp4);
        // The parameter struct takes the ratio's height before its width, the reverse of TkhdCase.
        // Swapping them would turn 768 into 675.
        Mp4VideoTrackParam v{nullptr,       0,           c.width,   c.height, 25,
                             SG_VIDEO_H264, c.sarHeight, c.sarWidth};
        tkhd.Init(kTrackVideo, &v);
        const Bytes b = Serialise(tkhd);
        ASSERT_EQ(b.size(), 92u);
        EXPECT_EQ(Be32(b, 8), 0x0000000Fu);  // version 0, flags enabled|in movie|preview|aspect
        // Width and height are the last 8 bytes of the 92-byte box. The streamed size tells which
        // case failed.
        EXPECT_EQ(Be32(b, 84), c.widthField) << c.width << "x" << c.height;
        EXPECT_EQ(Be32(b, 88), c.heightField) << c.width << "x" << c.height;
    }
}

// The fixed part is 8 header bytes plus 24, and the name ends in a zero: "VideoHandler" gives 32 +
// 12 + 1 = 45. The extension handler's 47 bytes leave room for 14 characters. Without Init the
// handler type is zero and the name empty, which leaves 33.
TEST(Mp4Boxes, HandlerSizesByKind) {
    CBox_hdlr video(kMp4), ext(kMp4), none(kMp4);
    video.Init(kTrackVideo, nullptr);
    ext.Init(kTrackExt, nullptr);
    EXPECT_EQ(Serialise(video), Cat({Head(45, "hdlr"),
                                     Bytes(8, 0),
                                     Text("vide"),
                                     Bytes(12, 0),
                                     Text("VideoHandler"),
                                     {0}}));
    EXPECT_EQ(Serialise(ext).size(), 47u);
    EXPECT_EQ(Serialise(none), Cat({Head(33, "hdlr"), Bytes(24, 0), {0}}));
}

TEST(Mp4Boxes, MediaInformationHeadersAndDataReference) {
    CBox_vmhd vmhd(kMp4);
    CBox_smhd smhd(kMp4);
    CBox_dref dref(kMp4);
    EXPECT_EQ(Serialise(vmhd), Cat({Head(20, "vmhd"), {0, 0, 0, 1}, Bytes(8, 0)}));
    EXPECT_EQ(Serialise(smhd), Cat({Head(16, "smhd"), Bytes(8, 0)}));
    // The "url " entry has flag 1, which means the media is in the same file, so no location
    // string follows and the entry is 12 bytes. With 8 bytes of header, 4 of version and flags and
    // 4 of entry count, dref is 28.
    EXPECT_EQ(Serialise(dref),
              Cat({Head(28, "dref"), {0, 0, 0, 0, 0, 0, 0, 1}, Head(12, "url "), {0, 0, 0, 1}}));
}

// An H.264 access unit: AUD, SPS (20 bytes), PPS (4 bytes), IDR slice.
Bytes AvcFrame() {
    // The first four bytes hold the NAL header, profile, compatibility flags and level that avcC
    // copies; the rest is filler without start codes.
    Bytes sps = {0x67, 0x64, 0x00, 0x1F};
    sps.resize(20, 0xAC);
    // The last start code has three bytes and the others four, so the PPS must be ended correctly
    // before either form. The AUD takes 6 bytes and the next start code 4, which puts the SPS at
    // offsets 10 to 29.
    return Cat({{0, 0, 0, 1, 0x09, 0xF0},
                {0, 0, 0, 1},
                sps,
                {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80},
                {0, 0, 1, 0x65, 0x88, 0x84, 0x00}});
}

// The delimiter and the slice must not reach the configuration: only the SPS and PPS are kept,
// without their start codes.
TEST(Mp4Boxes, AvcConfigurationFromTheFirstFrame) {
    const Bytes frame = AvcFrame();
    Mp4VideoTrackParam v{frame.data(), uint32_t(frame.size()), 320, 240, 25, SG_VIDEO_H264, 0, 0};
    CBox_avcC with(kMp4);
    with.Init(kTrackVideo, &v);
    const Bytes b = Serialise(with);
    // 35 = 6 fixed bytes + 2 length + 20 SPS + 1 PPS count + 2 length + 4 PPS.
    ASSERT_EQ(b.size(), 8u + 35u);
    // 0xFF is six reserved ones and a NAL length size of 4 stored as 3. 0xE1 is three reserved
    // ones and a count of one SPS, and 0x0014 is its length, 20.
    const Bytes head = {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x14};
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 16), head);
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 36), Bytes(frame.begin() + 10, frame.begin() + 30));
    EXPECT_EQ(Bytes(b.begin() + 36, b.end()), (Bytes{1, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80}));

    // A first frame without parameter sets still yields a box: profile and level take default
    // values, and the SPS count in 0xE0, both lengths and the PPS count are zero.
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    Mp4VideoTrackParam bare{slice.data(), uint32_t(slice.size()), 320, 240,
                            25,           SG_VIDEO_H264,          0,   0};
    CBox_avcC without(kMp4);
    without.Init(kTrackVideo, &bare);
    EXPECT_EQ(Serialise(without),
              Cat({Head(19, "avcC"), {1, 0x4D, 0x40, 0x1E, 0xFF, 0xE0, 0, 0, 0, 0, 0}}));
}

TEST(Mp4Boxes, HevcConfigurationFromARealEncoderFrame) {
    const Bytes file = bxtest::ReadFile(bxtest::DataPath("video/h265-ip.hevc"));
    // Stops here if the sample file could not be read or is far too short, before its contents are
    // used.
    ASSERT_GT(file.size(), 1000u);
    Mp4VideoTrackParam v{file.data(), uint32_t(file.size()), 320, 240, 25, SG_VIDEO_H265, 0, 0};
    CBox_hvcC hvcC(kMp4);
    hvcC.Init(kTrackVideo, &v);
    const Bytes b = Serialise(hvcC);
    ASSERT_GT(b.size(), 31u);
    EXPECT_EQ(b[8], 1);                   // configurationVersion
    EXPECT_EQ(b[9], 0x01);                // profile space 0, main tier, Main profile
    EXPECT_EQ(Be32(b, 10), 0x60000000u);  // compatible with Main and Main 10
    // The upper bits of these three bytes are reserved ones. 0xFD leaves chroma format 1, and 0xF8
    // leaves a bit depth stored as the depth minus 8, which is 0.
    EXPECT_EQ(b[24], 0xFD);               // 4:2:0
    EXPECT_EQ(b[25], 0xF8);               // 8-bit luma
    EXPECT_EQ(b[26], 0xF8);               // 8-bit chroma
    EXPECT_EQ(b[29], 0x0F);               // 4-byte NAL lengths
    ASSERT_EQ(b[30], 3);                  // VPS, SPS, PPS arrays
    // The arrays start after the 8-byte header, 22 fixed bytes and the array count at offset 30.
    // Each one here takes 5 bytes of type, count and length, then its NAL unit.
    size_t at = 31;
    for (uint8_t type : {0x20, 0x21, 0x22}) {
        ASSERT_LT(at + 5, b.size());
        EXPECT_EQ(b[at], type);
        EXPECT_EQ(b[at + 1] << 8 | b[at + 2], 1);  // numNalus
        const size_t length = size_t(b[at + 3]) << 8 | b[at + 4];
        // The type sits in bits 1 to 6 of the first NAL header byte: a VPS starts with 0x40, and
        // 0x40 >> 1 is 0x20.
        EXPECT_EQ((b[at + 5] >> 1) & 0x3F, type & 0x3F);  // the NAL unit's own type
        at += 5 + length;
    }
    // Ending exactly at the box's end shows that the lengths add up and nothing trails the third
    // array.
    EXPECT_EQ(at, b.size());
}

// Each descriptor has a tag and a four-byte length. For AAC the inner one is 13 + 5 + 2 = 20 bytes
// and the outer one 3 + 5 + 20 + 6 = 34. MPEG audio has no decoder specific info, so both lengths
// and the box are 7 bytes smaller.
TEST(Mp4Boxes, EsdsWithAndWithoutDecoderSpecificInfo) {
    CBox_esds aac(kMp4), mpa(kMp4);
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    const Mp4AudioTrackParam m{SG_AUDIO_MPA, 2, 16, 48000};
    aac.Init(kTrackAudio, &a);
    mpa.Init(kTrackAudio, &m);
    const Bytes tail = {0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(Serialise(aac), Cat({Head(51, "esds"),
                                   {0, 0, 0, 0},
                                   {0x03, 0x80, 0x80, 0x80, 34, 0x00, 0x02, 0x10},
                                   {0x04, 0x80, 0x80, 0x80, 20, 0x40, 0x15},
                                   Bytes(11, 0),
                                   {0x05, 0x80, 0x80, 0x80, 2, 0x11, 0x90},
                                   tail}));
    EXPECT_EQ(Serialise(mpa), Cat({Head(44, "esds"),
                                   {0, 0, 0, 0},
                                   {0x03, 0x80, 0x80, 0x80, 27, 0x00, 0x02, 0x10},
                                   {0x04, 0x80, 0x80, 0x80, 13, 0x69, 0x15},
                                   Bytes(11, 0),
                                   tail}));
}

TEST(Mp4Boxes, Mpeg4ConfigurationFromIFramesKeepsEveryLengthExact) {
    CBox_esds esds(kMp4);
    Mp4VideoTrackParam v{nullptr, 0, 320, 240, 25, SG_VIDEO_MPEG4, 0, 0};
    esds.Init(kTrackVideo, &v);
    // VOS + VOL headers of 200 bytes, then a VOP: the lengths pass 127 and need all four
    // bytes of the expandable form.
    Bytes frame = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0x20};
    // The filler holds no start code, so the configuration is everything before the VOP at offset
    // 200.
    frame.resize(200, 0x55);
    const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    frame.insert(frame.end(), vop.begin(), vop.end());
    Mp4SampleInfo s{frame.data(), uint32_t(frame.size()), 0, 25, 0};
    esds.Input(kTrackVideo, &s);
    // Input changes the stored configuration, so the sizes are recomputed before the box is
    // written.
    esds.UpdateSize();
    EXPECT_EQ(esds.dsiLength(), 200u);
    const Bytes b = Serialise(esds);  // Serialise checks the announced size
    // Each length byte carries 7 bits, with the top bit set on all but the last: 0x81 0x68 is 128
    // + 104 = 232, which is 3 + 5 + 13 + 5 + 200 + 6.
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 17), (Bytes{0x03, 0x80, 0x80, 0x81, 0x68}));  // 232
    EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + 43), (Bytes{0x05, 0x80, 0x80, 0x81, 0x48}));  // 200

    // A configuration that would not fit keeps the stored one; tiny frames are not scanned
    // past their end.
    Bytes huge = {0, 0, 1, 0xB0};
    huge.resize(400, 0x11);
    // The VOP now starts at offset 400, so the candidate configuration is 400 bytes long.
    huge.insert(huge.end(), vop.begin(), vop.end());
    Mp4SampleInfo big{huge.data(), uint32_t(huge.size()), 0, 25, 0};
    esds.Input(kTrackVideo, &big);
    EXPECT_EQ(esds.dsiLength(), 200u);
    // Only the size is cut; the buffer behind it stays whole. At 4 bytes the frame is a bare start
    // code with nothing after it, and the stored configuration must still remain.
    for (uint32_t n = 1; n <= 4; ++n) {
        Mp4SampleInfo tiny{frame.data(), n, 0, 25, 0};
        esds.Input(kTrackVideo, &tiny);
        EXPECT_EQ(esds.dsiLength(), 200u);
    }
}

TEST(Mp4Boxes, MovSoundDescriptionWrapsEsdsInWave) {
    CBox_mp4a mp4a(kMov);
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    mp4a.Init(kTrackAudio, &a);
    const Bytes b = Serialise(mp4a);
    // These are the 44 bytes of a version 1 QuickTime sound description: the 28 bytes that MP4
    // also has, then four 32-bit fields, the first of them 1024 samples per packet. 0xFFFE is a
    // compression ID of -2, and 0xBB80 is 48000 in the integer half of the rate.
    const Bytes fields = Cat({Bytes(6, 0),
                              {0, 1},
                              {0, 1},
                              {0, 0},
                              Bytes(4, 0),
                              {0, 2},
                              {0, 16},
                              {0xFF, 0xFE},
                              {0, 0},
                              {0xBB, 0x80, 0, 0},
                              {0, 0, 4, 0},
                              Bytes(8, 0),
                              {0, 0, 0, 2}});
    // The wave box's own header, then frma, an inner mp4a and esds. The esds therefore starts at
    // 52 + 8 + 12 + 12 = 84.
    const uint32_t waveSize = 8 + 12 + 12 + 51;
    ASSERT_EQ(b.size(), 8u + 44u + waveSize);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 52), Cat({Head(52 + waveSize, "mp4a"), fields}));
    EXPECT_EQ(Bytes(b.begin() + 52, b.begin() + 84),
              Cat({Head(waveSize, "wave"), Head(12, "frma"), Text("mp4a"), Head(12, "mp4a"),
                   Bytes(4, 0)}));
    EXPECT_EQ(Bytes(b.begin() + 84, b.begin() + 92), Head(51, "esds"));

    CBox_mp4a plain(kMp4);
    plain.Init(kTrackAudio, &a);
    // In an MP4 file the esds follows the 28 fixed bytes directly, with no wave box around it.
    EXPECT_EQ(plain.GetSize(), 8u + 28u + 51u);

    // 96 kHz does not fit the 16.16 rate field: it says 0 and the AudioSpecificConfig
    // (index 0) carries the rate.
    CBox_mp4a high(kMp4);
    const Mp4AudioTrackParam h{SG_AUDIO_AAC, 2, 16, 96000};
    high.Init(kTrackAudio, &h);
    const Bytes hb = Serialise(high);
    EXPECT_EQ(Be32(hb, 32), 0u);
    // The last 6 bytes are the closing descriptor, so the 2 before them are the
    // AudioSpecificConfig. 0x10 0x10 reads as object type 2 in 5 bits, index 0 in 4 bits and 2
    // channels in 4 bits.
    EXPECT_EQ(Bytes(hb.end() - 8, hb.end() - 6), (Bytes{0x10, 0x10}));
}

// The H.264 child is the 43-byte avcC of AvcFrame. That frame holds no MPEG-4 headers, so the mp4v
// child is an esds of 44 bytes without decoder specific info.
TEST(Mp4Boxes, SampleDescriptionEntryByCodec) {
    struct Case {
        uint32_t kind, enc;
        const char* entry;
        uint32_t size;
    };
    const Bytes frame = AvcFrame();
    // stsd header and fields, then the entry's header, its 78 bytes and its child
    const Case cases[] = {{kTrackVideo, SG_VIDEO_JPEG, "jpeg", 8 + 8 + 8 + 78},
                          {kTrackVideo, SG_VIDEO_MPEG2, "mp2v", 8 + 8 + 8 + 78},
                          {kTrackVideo, SG_VIDEO_H264, "avc1", 8 + 8 + 8 + 78 + 43},
                          {kTrackVideo, SG_VIDEO_H264_ALT, "avc1", 8 + 8 + 8 + 78 + 43},
                          {kTrackVideo, SG_VIDEO_MPEG4, "mp4v", 8 + 8 + 8 + 78 + 44},
                          {kTrackExt, 0, "ZUDA", 8 + 8 + 85}};
    for (const Case& c : cases) {
        CBox_stsd stsd(kMp4);
        Mp4VideoTrackParam v{frame.data(), uint32_t(frame.size()), 320, 240, 25, c.enc, 0, 0};
        stsd.Init(c.kind, c.kind == kTrackExt ? nullptr : &v);
        const Bytes b = Serialise(stsd);
        ASSERT_EQ(b.size(), c.size) << c.entry;
        // The stsd header and fields take 16 bytes and the entry's size 4, so its four-character
        // code is at 20.
        EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 24), c.entry);
        if (c.kind == kTrackVideo) {
            EXPECT_EQ(Be32(b, 16 + 32), (320u << 16) | 240u);  // width, height
            EXPECT_EQ(b[16 + 8 + 74], 0x00);
            EXPECT_EQ(b[16 + 8 + 75], 0x18);  // depth 24
        }
    }
    // A codec value without an entry type leaves the box uninitialised; it is still written, with
    // an entry count of 0 and no entry.
    CBox_stsd unknown(kMp4);
    Mp4VideoTrackParam v{frame.data(), uint32_t(frame.size()), 320, 240, 25, 7, 0, 0};
    unknown.Init(kTrackVideo, &v);
    EXPECT_FALSE(unknown.initialized());
    EXPECT_EQ(Serialise(unknown), Cat({Head(16, "stsd"), Bytes(8, 0)}));
}

// The runs of a video stts fed n samples at a frame rate.
std::vector<std::pair<uint32_t, uint32_t>> Runs(CBox_stts& stts) {
    const Bytes b = Serialise(stts);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    // Entries of count and delta start after the 8-byte header, version and flags, and the entry
    // count. The announced count must equal the number of entries found in the bytes.
    for (size_t at = 16; at + 8 <= b.size(); at += 8)
        runs.emplace_back(Be32(b, at), Be32(b, at + 4));
    EXPECT_EQ(Be32(b, 12), runs.size());
    return runs;
}

TEST(Mp4Boxes, TimeToSampleRunsFromTheFrameRate) {
    using Runs_t = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        uint32_t fps, samples;
        Runs_t runs;
    };
    // Deltas are whole milliseconds. A frame at 30 fps lasts 33 1/3 ms, so 33 and 34 are mixed to
    // stop the error from growing: ten samples total 333, and eight at 15 fps total 533. With no
    // samples, one entry with count 0 is still written.
    const Case cases[] = {
        {25, 0, {{0, 40}}},
        {25, 5, {{5, 40}}},
        {30, 10, {{3, 33}, {1, 34}, {2, 33}, {1, 34}, {2, 33}, {1, 34}}},
        {15, 8, {{1, 66}, {1, 67}, {1, 66}, {2, 67}, {1, 66}, {2, 67}}},
    };
    for (const Case& c : cases) {
        CBox_stts stts(kMp4);
        Mp4VideoTrackParam v{nullptr, 0, 320, 240, c.fps, SG_VIDEO_H264, 0, 0};
        stts.Init(kTrackVideo, &v);
        uint64_t total = 0;
        for (uint32_t i = 0; i < c.samples; ++i) {
            ASSERT_TRUE(stts.Reserve());
            Mp4SampleInfo s{nullptr, 1, 0, c.fps, 0};
            // Input returns the delta it gave the sample, so the sum must equal the duration the
            // box reports.
            total += stts.Input(s);
        }
        stts.UpdateSize();
        EXPECT_EQ(Runs(stts), c.runs) << c.fps << " fps";
        EXPECT_EQ(stts.GetDuration(), total);
    }
}

TEST(Mp4Boxes, FrameRateChangeClosesTheRunAndAudioKeepsItsDelta) {
    CBox_stts video(kMp4);
    Mp4VideoTrackParam v{nullptr, 0, 320, 240, 25, SG_VIDEO_H264, 0, 0};
    video.Init(kTrackVideo, &v);
    // The new rate starts its own rounding: 33, 33, 33, 34, as for a fresh 30 fps track. The last
    // sample, with rate 0, repeats 34, which makes that run two long.
    for (uint32_t fps : {25u, 25u, 30u, 30u, 30u, 30u, 0u}) {
        Mp4SampleInfo s{nullptr, 1, 0, fps, 0};
        video.Input(s);
    }
    video.UpdateSize();
    // A frame rate of 0 keeps the current delta.
    EXPECT_EQ(Runs(video), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 40}, {3, 33}, {2, 34}}));

    CBox_stts audio(kMp4);
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    audio.Init(kTrackAudio, &a);
    for (int i = 0; i < 3; ++i) {
        Mp4SampleInfo s{nullptr, 1, 0, 0, 0};
        audio.Input(s);
    }
    audio.UpdateSize();
    // One AAC frame is 1024 samples in the 48 kHz timescale, so no rounding is needed and all
    // samples share one run.
    EXPECT_EQ(Runs(audio), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1024}}));
}

// The values differ from entry to entry, so one lost or moved while the table grows would show up.
// The 2049th Input is the first that needs more room, and it doubles the capacity.
TEST(Mp4Boxes, SampleSizeTableGrowsPast2048WithoutChangingEntries) {
    CBox_stsz stsz(kMp4);
    EXPECT_EQ(Serialise(stsz), Cat({Head(20, "stsz"), Bytes(12, 0)}));
    for (uint32_t i = 0; i < 2048; ++i) stsz.Input(i * 7, nullptr);
    EXPECT_EQ(stsz.table().capacity(), 2048u);
    stsz.Input(0xABCDEF01u, nullptr);
    EXPECT_EQ(stsz.table().capacity(), 4096u);
    stsz.UpdateSize();
    const Bytes b = Serialise(stsz);
    ASSERT_EQ(b.size(), 20u + 4u * 2049u);
    EXPECT_EQ(Be32(b, 16), 2049u);
    // ASSERT stops at the first wrong entry, whose index is printed, instead of reporting up to
    // 2048 failures.
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(Be32(b, 20 + 4 * i), i * 7) << i;
    EXPECT_EQ(Be32(b, 20 + 4 * 2048), 0xABCDEF01u);
}

// The entry says that from chunk 1 on, each chunk holds 1 sample using description 1. Every sample
// therefore needs its own chunk offset.
TEST(Mp4Boxes, SampleToChunkIsOneConstantEntry) {
    CBox_stsc stsc(kMp4);
    EXPECT_EQ(Serialise(stsc), Cat({Head(28, "stsc"),
                                    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}));
}

// The file kind decides which offset table exists, and the other accessor returns null, so callers
// must check or know the kind.
TEST(Mp4Boxes, ChunkOffsetsIn32And64Bits) {
    CBox_stbl narrow(kMp4), wide(kMp4Large);
    ASSERT_NE(narrow.stco(), nullptr);
    ASSERT_EQ(narrow.co64(), nullptr);
    ASSERT_NE(wide.co64(), nullptr);
    ASSERT_EQ(wide.stco(), nullptr);
    wide.co64()->AddOffset64(0x100000010ull);
    // The size update goes through the parent, which must pass it on to the offset table for
    // Serialise's size check to hold.
    wide.UpdateSize();
    EXPECT_EQ(Serialise(*wide.co64()),
              Cat({Head(24, "co64"), {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 0x10}}));
    narrow.stco()->Input(0x10u);
    narrow.UpdateSize();
    EXPECT_EQ(Serialise(*narrow.stco()),
              Cat({Head(20, "stco"), {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10}}));
}

TEST_F(Mp4BoxesAtFixedTime, MovieWithVideoAudioAndExtensionTracks) {
    CBox_moov moov(kMp4);
    const Bytes frame = AvcFrame();
    Mp4VideoTrackParam v{frame.data(), uint32_t(frame.size()), 320, 240, 25, SG_VIDEO_H264, 0, 0};
    moov.Init(kTrackVideo, &v);
    EXPECT_EQ(moov.mvhd()->nextTrackId(), 2u);
    ASSERT_TRUE(moov.CreateAudioTracks(2));
    ASSERT_TRUE(moov.SelectAudioTrack(1));
    // A failed selection also drops the earlier one, so the track must be selected again before
    // Init.
    EXPECT_FALSE(moov.SelectAudioTrack(2));  // past the array: nothing selected
    EXPECT_FALSE(moov.IsSelectedAudioTrackReady());
    ASSERT_TRUE(moov.SelectAudioTrack(1));
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    moov.Init(kTrackAudio, &a);
    ASSERT_TRUE(moov.SelectAudioTrack(0));
    moov.Init(kTrackAudio, &a);
    moov.Init(kTrackExt, nullptr);
    Mp4SampleInfo s{frame.data(), 100, 0, 25, 48};
    ASSERT_TRUE(moov.Reserve(kTrackVideo));
    moov.Input(kTrackVideo, &s);

    CGrowBuffer out;
    ASSERT_EQ(moov.Write(&out), moov.GetSize());
    const Bytes file(out.data(), out.data() + out.length());
    // The written bytes are read back by a separate parser, which also reports structural errors.
    const bxtest::Mp4Index index = bxtest::ReadMoov(file.data(), file.size());
    EXPECT_TRUE(index.errors.empty());
    ASSERT_EQ(index.tracks.size(), 4u);
    // Every track has its own ID; the audio tracks come in array order.
    EXPECT_EQ(index.tracks[0].trackId, 1u);
    EXPECT_EQ(index.tracks[1].trackId, 4u);  // channel 1, set up first
    EXPECT_EQ(index.tracks[2].trackId, 2u);
    EXPECT_EQ(index.tracks[3].trackId, 3u);
    EXPECT_EQ(index.tracks[3].handler, "ZUDA");
    EXPECT_EQ(index.nextTrackId, 5u);
    EXPECT_EQ(index.tracks[0].sizes, (std::vector<uint32_t>{100}));
    // One frame at 25 fps lasts 40 ms, and the movie duration follows it.
    EXPECT_EQ(index.tracks[0].mdhdDuration, 40u);
    EXPECT_EQ(index.movieDuration, 40u);
    EXPECT_TRUE(index.tracks[0].hasStss);
    EXPECT_FALSE(index.tracks[1].hasStss);
}

// Selecting a track is not enough for it to be written; Init must have run on it. The array has
// two tracks here, but the file gets one.
TEST_F(Mp4BoxesAtFixedTime, OnlyAudioTracksThatWereSetUpAreWritten) {
    CBox_moov moov(kMp4);
    ASSERT_TRUE(moov.CreateAudioTracks(2));
    ASSERT_TRUE(moov.SelectAudioTrack(0));
    const Mp4AudioTrackParam a{SG_AUDIO_MPA, 2, 16, 48000};
    moov.Init(kTrackAudio, &a);
    ASSERT_TRUE(moov.SelectAudioTrack(1));
    // Samples for a track that never had Init change nothing.
    const uint32_t before = moov.GetSize();
    uint8_t bytes[16] = {};
    Mp4SampleInfo s{bytes, 16, 0, 0, 0};
    // Reserve reports the missing setup by returning false, and Input then ignores the sample, so
    // the size stays as it was.
    EXPECT_FALSE(moov.Reserve(kTrackAudio));
    moov.Input(kTrackAudio, &s);
    EXPECT_EQ(moov.GetSize(), before);
    CGrowBuffer out;
    moov.Write(&out);
    const bxtest::Mp4Index index = bxtest::ReadMoov(out.data(), out.length());
    ASSERT_EQ(index.tracks.size(), 1u);
    // ID 1 is not given to audio even when there is no video, so the only track gets 2 and the
    // next free ID is 3.
    EXPECT_EQ(index.tracks[0].trackId, 2u);
    EXPECT_EQ(index.tracks[0].timescale, 48000u);
    EXPECT_EQ(index.nextTrackId, 3u);
}

// The low bit of the second byte tells the header length: 0xF1 means no CRC and 7 bytes, 0xF0
// means a CRC and 9 bytes. A frame that is only a header is left whole, since stripping it would
// leave an empty sample.
TEST(Mp4Boxes, AdtsHeaderIsStrippedOnlyWhenTheFrameHoldsMore) {
    CBox_trak trak(kMp4);
    const Mp4AudioTrackParam a{SG_AUDIO_AAC, 2, 16, 48000};
    trak.Init(kTrackAudio, &a);
    const uint8_t noCrc[10] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x40, 0xFC, 1, 2, 3};
    const uint8_t withCrc[12] = {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x80, 0xFC, 0xAA, 0xBB, 1, 2, 3};
    const uint8_t headerOnly[7] = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC};
    struct Case {
        const uint8_t* data;
        uint32_t size, strip;
    };
    for (const Case& c : {Case{noCrc, 10, 7}, Case{withCrc, 12, 9}, Case{headerOnly, 7, 0}}) {
        ASSERT_TRUE(trak.Reserve());
        Mp4SampleInfo s{c.data, c.size, 0, 0, 0};
        trak.Input(kTrackAudio, &s);
        // Input edits the caller's sample info in place: data moves past the header within the
        // same buffer and size shrinks to match, as in 12 - 9 = 3. Code that uses the sample after
        // Input sees the stripped frame.
        EXPECT_EQ(s.size, c.size - c.strip);
        EXPECT_EQ(s.data, c.data + c.strip);
    }
}

}  // namespace
