// RTP JPEG payload (RFC 2435): the marker walk, the three payload headers byte for byte, and
// pictures cut into packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "rtp/rtp_packet.h"
#include "rtp/rtp_packet_jpeg.h"
#include "rtp_test_util.h"
#include "support/packet.h"

namespace {

using Orvane::Bundlex::CRTPPacketJPEG;
using Orvane::Bundlex::JPEG_MAIN_HEADER;
using Orvane::Bundlex::JPEG_QTableHeader;
using Orvane::Bundlex::JPEG_RESTART_HEADER;
using rtptest::RtpHandle;
using rtptest::Unit;
using rtptest::Units;

// Recipe for MakeJpeg; the defaults give a baseline 4:2:0 picture of 1280x720. The table options
// exclude one another: `sharedTable` wins over `tablesSwapped`, and `dqtSegments` counts only when
// both are false.
struct Picture {
    uint16_t width = 1280, height = 720;
    uint8_t sampling = 0x22;  // luma H << 4 | V
    int dqtSegments = 1;      // two 8-bit tables in one segment, or one in each of two
    uint16_t restartInterval = 0;
    size_t scanBytes = 3000;
    uint8_t sof = 0xC0;  // 0xC2: progressive
    bool exifThumbnail = false;
    bool sharedTable = false;    // one table for all three components, as ffmpeg writes
    bool tablesSwapped = false;  // the chroma table defined first
};

// Appends one marker segment. The big-endian length counts its own two bytes but not the marker: a
// body of 130 bytes gets the length 132, written 0x00 0x84. The body can be at most 65533 bytes.
void Segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
    out.push_back(static_cast<uint8_t>(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
}

// One 8-bit quantization table: the id byte, whose high half 0 means 8-bit values, then 64 values
// counting up from the seed. Seeds 1 and 100 give 1..64 and 100..163, so a test can tell which
// table ended up where.
std::vector<uint8_t> Table(uint8_t id, uint8_t seed) {
    std::vector<uint8_t> t = {id};
    for (int i = 0; i < 64; ++i) t.push_back(static_cast<uint8_t>(seed + i));
    return t;
}

// A `chromaTable` of 0 points Cb and Cr at the luma table, which is how a picture with one shared
// table is made.
std::vector<uint8_t> Sof(uint8_t marker, uint16_t width, uint16_t height, uint8_t sampling,
                         uint8_t chromaTable = 1) {
    // P, Y, X, Nf, then Ci, Hi << 4 | Vi, Tqi for Y, Cb and Cr.
    std::vector<uint8_t> s = {
        8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3};
    s.insert(s.end(), {1, sampling, 0, 2, 0x11, chromaTable, 3, 0x11, chromaTable});
    std::vector<uint8_t> out;
    Segment(out, marker, s);
    return out;
}

// Bytes of the entropy-coded segment: anything but 0xFF.
std::vector<uint8_t> Scan(size_t n) {
    // The remainder by 255 is at most 254, so 0xFF can't occur and no false marker appears. The
    // bytes run 3, 10, 17 and so on and repeat only after 255, so lost or shifted data shows in a
    // comparison.
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>((i * 7 + 3) % 255);
    return s;
}

// Writes the segments in the usual order: SOI, the optional APP1, quantization tables, SOF,
// Huffman table, the optional restart interval, SOS, scan data and EOI.
std::vector<uint8_t> MakeJpeg(const Picture& pic) {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    if (pic.exifThumbnail) {
        // APP1 holding a whole small JPEG whose markers must not be taken for the picture's.
        std::vector<uint8_t> app = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8};
        // The thumbnail has its own table seed and size, so taking its markers for the picture's
        // would show: 160x120 would be sent as 20 and 15 blocks.
        Segment(app, 0xDB, Table(0, 99));
        const std::vector<uint8_t> thumbSof = Sof(0xC0, 160, 120, 0x22);
        app.insert(app.end(), thumbSof.begin(), thumbSof.end());
        Segment(app, 0xDA, {1, 1, 0, 0, 0x3F, 0});
        app.insert(app.end(), {1, 2, 3, 0xFF, 0xD9});
        Segment(j, 0xE1, app);
    }
    if (pic.sharedTable) {
        Segment(j, 0xDB, Table(0, 1));
    } else if (pic.tablesSwapped) {
        // The chroma table, id 1, comes first in the segment, so only a parser that goes by the
        // table ids puts luma first again.
        std::vector<uint8_t> both = Table(1, 100);
        const std::vector<uint8_t> luma = Table(0, 1);
        both.insert(both.end(), luma.begin(), luma.end());
        Segment(j, 0xDB, both);
    } else if (pic.dqtSegments == 1) {
        std::vector<uint8_t> both = Table(0, 1);
        const std::vector<uint8_t> chroma = Table(1, 100);
        both.insert(both.end(), chroma.begin(), chroma.end());
        Segment(j, 0xDB, both);
    } else {
        Segment(j, 0xDB, Table(0, 1));
        Segment(j, 0xDB, Table(1, 100));
    }
    const std::vector<uint8_t> sof =
        Sof(pic.sof, pic.width, pic.height, pic.sampling, pic.sharedTable ? 0 : 1);
    j.insert(j.end(), sof.begin(), sof.end());
    // A Huffman table whose values hold FF DA: stepped over, never taken for a marker.
    Segment(j, 0xC4, {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xDA});
    // An interval of 0 means no restart markers, and the DRI segment is then left out altogether.
    if (pic.restartInterval)
        Segment(j, 0xDD, {uint8_t(pic.restartInterval >> 8), uint8_t(pic.restartInterval)});
    Segment(j, 0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
    const std::vector<uint8_t> scan = Scan(pic.scanBytes);
    j.insert(j.end(), scan.begin(), scan.end());
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// The picture's packets: payload headers taken apart, the data joined.
struct Sent {
    // `units` and `offsets` run in parallel, one entry a packet, while `qtableHeaders` has entries
    // only for packets that carried tables.
    std::vector<Unit> units;
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    std::vector<std::vector<uint8_t>> qtableHeaders;  // first packets: 4 + tables
};

// Sends one picture and takes the payloads apart as a receiver would. `prefix` is the number of
// bytes set with SetVideoPrefix, and a prefix also brings a length field, hence the third argument
// to Units. The frame refers to the caller's `jpeg`, which has to outlive the call.
Sent Send(RtpHandle& r, std::vector<uint8_t>& jpeg, uint32_t width = 0, uint32_t height = 0,
          size_t prefix = 0) {
    SGFrameInfo f = rtptest::Video(SG_VIDEO_JPEG, jpeg, 0);
    f.width = width;
    f.height = height;
    EXPECT_EQ(r.Input(f), 0u);
    Sent s;
    s.units = Units(r.log, prefix, prefix != 0);
    for (const Unit& u : s.units) {
        const std::vector<uint8_t>& p = u.rtp.payload;
        // The fragment offset is 24 bits, big-endian, after the type-specific byte: 0x00 0x03 0x50
        // is 848.
        const uint32_t offset = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        s.offsets.push_back(offset);
        // After the 8-byte main header, types from 64 up have a 4-byte restart header, so the
        // table header starts at 8 or at 12.
        size_t at = 8 + (p[4] >= 64 ? 4 : 0);
        // Tables travel only in the packet with offset 0, and only when Q is 128 or more. Their
        // 16-bit length doesn't count the four header bytes, so both have to be skipped to reach
        // the scan data.
        if (offset == 0 && p[5] >= 128) {
            const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
            s.qtableHeaders.emplace_back(p.begin() + at, p.begin() + at + 4 + length);
            at += 4 + length;
        }
        s.data.insert(s.data.end(), p.begin() + at, p.end());
    }
    return s;
}

// The data the packets should add up to: the end marker is sent with the scan, so 3000 scan bytes
// make 3002.
std::vector<uint8_t> ScanAndEoi(size_t n) {
    std::vector<uint8_t> s = Scan(n);
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

TEST(RtpJpeg, BaselinePictureWithTwoTablesInOneSegment) {
    RtpHandle r;
    r.Setup(8000, 26);
    Picture pic;
    std::vector<uint8_t> jpeg = MakeJpeg(pic);
    const Sent s = Send(r, jpeg);
    // A packet holds 1000 bytes. The first spends 12 on the RTP header, 8 on the main header and 4
    // + 128 on the tables, leaving 848 for data; later ones have 980. So 3002 bytes go as 848 +
    // 980 + 980 + 194.
    ASSERT_EQ(s.units.size(), 4u);
    const std::vector<uint8_t>& first = s.units[0].rtp.payload;
    const std::vector<uint8_t> main = {0x00,              // type-specific
                                       0x00, 0x00, 0x00,  // fragment offset
                                       0x01,              // type 1: 4:2:0
                                       0x80,       // Q 128: tables follow in the first packet
                                       160,  90};  // 1280 / 8, 720 / 8
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 8), main);
    ASSERT_EQ(s.qtableHeaders.size(), 1u);
    std::vector<uint8_t> qt = {0x00, 0x00, 0x00, 0x80};  // MBZ, precision, length 128
    for (uint8_t seed : {1, 100})
        for (int i = 0; i < 64; ++i) qt.push_back(static_cast<uint8_t>(seed + i));
    EXPECT_EQ(s.qtableHeaders[0], qt);
    EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes));
    for (size_t i = 0; i < s.units.size(); ++i) {
        EXPECT_EQ(s.units[i].rtp.payloadType, 26);
        EXPECT_LE(r.log.deliveries()[i].size, 1000u);
        EXPECT_EQ(s.units[i].rtp.marker, i + 1 == s.units.size());
    }
    EXPECT_EQ(r.log.deliveries()[0].size, 1000u);  // no length field without a prefix

    // The same tables in two segments, or in the other order, give the same header: luma
    // first, chroma second, as RFC 2435 receivers rebuild the picture's header.
    Picture two = pic;
    two.dqtSegments = 2;
    Picture swapped = pic;
    swapped.tablesSwapped = true;
    for (const Picture& other : {two, swapped}) {
        RtpHandle r2;
        std::vector<uint8_t> bytes = MakeJpeg(other);
        const Sent s2 = Send(r2, bytes);
        ASSERT_EQ(s2.qtableHeaders.size(), 1u);
        EXPECT_EQ(s2.qtableHeaders[0], qt);
    }
}

// The picture defines a single table of 64 bytes, but types 0 and 1 are read with a luma and a
// chroma table. The table is therefore written twice and the length is still 128.
TEST(RtpJpeg, ATableSharedByLumaAndChromaGoesTwice) {
    RtpHandle r;
    Picture pic;
    pic.sharedTable = true;
    std::vector<uint8_t> jpeg = MakeJpeg(pic);
    const Sent s = Send(r, jpeg);
    ASSERT_EQ(s.qtableHeaders.size(), 1u);
    std::vector<uint8_t> qt = {0x00, 0x00, 0x00, 0x80};
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 64; ++i) qt.push_back(static_cast<uint8_t>(1 + i));
    EXPECT_EQ(s.qtableHeaders[0], qt);
    EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes));
}

// An interval of 100 is 0x0064. The type grows by 64, from 1 to 65. The two 0xFF bytes are the
// first and last flags and a restart count of 0x3FFF, the values for a receiver that has to join
// the whole frame before decoding.
TEST(RtpJpeg, RestartIntervalGivesType65AndARestartHeaderInEveryPacket) {
    RtpHandle r;
    Picture pic;
    pic.restartInterval = 100;
    std::vector<uint8_t> jpeg = MakeJpeg(pic);
    const Sent s = Send(r, jpeg);
    ASSERT_GT(s.units.size(), 2u);
    for (const Unit& u : s.units) {
        EXPECT_EQ(u.rtp.payload[4], 65);
        EXPECT_EQ(std::vector<uint8_t>(u.rtp.payload.begin() + 8, u.rtp.payload.begin() + 12),
                  (std::vector<uint8_t>{0x00, 0x64, 0xFF, 0xFF}));
    }
    EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes));
}

// The offset counts scan data alone, without payload headers; counting those as well would shift
// each packet after the first.
TEST(RtpJpeg, FragmentOffsetsCountTheDataSentBefore) {
    RtpHandle r;
    Picture pic;
    pic.scanBytes = 50000;
    std::vector<uint8_t> jpeg = MakeJpeg(pic);
    const Sent s = Send(r, jpeg);
    uint32_t expected = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        EXPECT_EQ(s.offsets[i], expected) << i;
        // Only the first packet has the table header, 4 + 128 bytes, on top of the 8-byte main
        // header.
        const size_t headers = 8 + (i == 0 ? 4 + 128 : 0);
        expected += static_cast<uint32_t>(s.units[i].rtp.payload.size() - headers);
    }
    // The 50000 scan bytes and the two of the end marker.
    EXPECT_EQ(expected, 50002u);
    EXPECT_TRUE(s.units.back().rtp.marker);
    EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes));
}

// The 1000-byte limit covers the whole delivery, so the prefix and the length field take their
// room from the picture data.
TEST(RtpJpeg, PrefixBringsTheLengthField) {
    RtpHandle r;
    r.SetVideoPrefix({0x24, 0x00});
    Picture pic;
    std::vector<uint8_t> jpeg = MakeJpeg(pic);
    const Sent s = Send(r, jpeg, 0, 0, 2);
    for (size_t i = 0; i < s.units.size(); ++i) {
        EXPECT_LE(r.log.deliveries()[i].size, 1000u);
        EXPECT_EQ(s.units[i].prefix, (std::vector<uint8_t>{0x24, 0x00}));
    }
    EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes));
}

// Sizes travel in units of 8 pixels, one byte each, rounded up: 1366 / 8 = 170.75 becomes 171 and
// 766 / 8 = 95.75 becomes 96. The largest size that fits is 255 * 8 = 2040.
TEST(RtpJpeg, PictureDescriptions) {
    struct Case {
        const char* name;
        Picture pic;
        uint32_t frameWidth, frameHeight;
        uint8_t type, width, height;
        bool sizeFromFrame;
    };
    Picture p422;
    p422.sampling = 0x21;
    Picture odd;
    odd.width = 1366;
    odd.height = 766;
    Picture progressive;
    // A progressive picture has an SOF2 and no SOF0, so its own 1280x720 isn't read. The frame's
    // 640x480 is used instead and gives 80 and 60.
    progressive.sof = 0xC2;
    Picture thumb;
    thumb.exifThumbnail = true;
    Picture widest;
    widest.width = 2040;
    widest.height = 1080;
    const Case cases[] = {
        {"4:2:2 is type 0", p422, 0, 0, 0, 160, 90, false},
        {"sizes round up to whole blocks", odd, 0, 0, 1, 171, 96, false},
        {"no SOF0: the frame's size", progressive, 640, 480, 1, 80, 60, true},
        {"EXIF thumbnail stepped over", thumb, 0, 0, 1, 160, 90, false},
        {"2040 wide fits", widest, 0, 0, 1, 255, 135, false},
    };
    for (const Case& c : cases) {
        RtpHandle r;
        Picture pic = c.pic;
        std::vector<uint8_t> jpeg = MakeJpeg(pic);
        // Set up before Send, so the level 6 message logged while parsing is caught.
        bxtest::LogCapture capture;
        const Sent s = Send(r, jpeg, c.frameWidth, c.frameHeight);
        ASSERT_FALSE(s.units.empty()) << c.name;
        const std::vector<uint8_t>& h = s.units[0].rtp.payload;
        EXPECT_EQ(h[4], c.type) << c.name;
        EXPECT_EQ(h[6], c.width) << c.name;
        EXPECT_EQ(h[7], c.height) << c.name;
        EXPECT_EQ(s.data, ScanAndEoi(pic.scanBytes)) << c.name;
        bool level6 = false;
        for (const auto& line : capture.lines())
            level6 |=
                line.level == 6 && line.message.find(
                                       "Didnot get WIDTH and HEIGHT in JPEG frame, get it from "
                                       "SGFrameInfo.") != std::string::npos;
        // Checked both ways: the message has to appear when the size came from the frame, and must
        // be absent when the picture gave it.
        EXPECT_EQ(level6, c.sizeFromFrame) << c.name;
    }
}

// `message` is a piece of the log text that names the reason, so a picture refused for some other
// reason fails its case.
struct BadJpegCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
};
void PrintTo(const BadJpegCase& c, std::ostream* os) { *os << c.name; }

// The first `keep` bytes of a good default picture: Head(2) is the SOI alone, and Head(kAfterDqt)
// ends right after the tables.
std::vector<uint8_t> Head(size_t keep) {
    Picture pic;
    std::vector<uint8_t> j = MakeJpeg(pic);
    j.resize(keep);
    return j;
}
// Takes the vector by value, so the bytes are appended to a copy and the result can be used
// directly in the case list.
std::vector<uint8_t> With(std::vector<uint8_t> j, std::initializer_list<uint8_t> tail) {
    j.insert(j.end(), tail);
    return j;
}
// SOI and one DQT segment of two tables: 2 + 4 + 130 bytes.
constexpr size_t kAfterDqt = 136;

class RtpJpegRefusal : public ::testing::TestWithParam<BadJpegCase> {};

// The frame is given a valid size, so a picture without SOF0 can't be refused for lack of
// dimensions and the fault under test stays the cause.
TEST_P(RtpJpegRefusal, NothingIsSent) {
    const BadJpegCase& c = GetParam();
    RtpHandle r;
    std::vector<uint8_t> jpeg = c.bytes;
    SGFrameInfo f = rtptest::Video(SG_VIDEO_JPEG, jpeg, 0);
    f.width = 640;
    f.height = 480;
    bxtest::LogCapture capture;
    EXPECT_EQ(r.Input(f), 3u);
    EXPECT_TRUE(r.log.deliveries().empty());
    EXPECT_TRUE(capture.Contains(c.message)) << c.name;
    // Parser faults log their own reason and then this general line. The pictures above 2040 are
    // the exception: they parse well and are refused for their size, with the RTP/JPEG message
    // instead.
    EXPECT_TRUE(capture.Contains("parse JPEG frame failed.") ||
                std::string(c.message).find("RTP/JPEG") != std::string::npos);
}

Picture Sized(uint16_t w, uint16_t h) {
    Picture p;
    p.width = w;
    p.height = h;
    return p;
}
// Five tables with ids 0 to 4, one more than the four a JPEG decoder holds. A scan and an end
// marker follow, so the number of tables is what stops the parser.
std::vector<uint8_t> FiveTables() {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    for (uint8_t i = 0; i < 5; ++i) Segment(j, 0xDB, Table(i, i));
    Segment(j, 0xDA, {1, 1, 0, 0, 0x3F, 0});
    j.insert(j.end(), {1, 2, 0xFF, 0xD9});
    return j;
}

// The lengths in the messages count the two marker bytes. DqtCutShort keeps 100 bytes, 98 of them
// from the DQT marker on, while the segment needs 132 + 2 = 134. In DriOfWrongLength the 7 bytes
// are all there, but a DRI has to state a length of 4, not 5.
INSTANTIATE_TEST_SUITE_P(
    BadPictures, RtpJpegRefusal,
    ::testing::Values(
        BadJpegCase{"NoStartOfScan", Head(kAfterDqt), "Cannot find Start of Scan(SOS)."},
        BadJpegCase{"EndsInDqtMarker", With(Head(2), {0xFF, 0xDB}), "DQT is not enough to parse"},
        BadJpegCase{"EndsInDriMarker", With(Head(2), {0xFF, 0xDD}),
                    "DRI is not enough to parse(or wrong length field)"},
        BadJpegCase{"EndsInSosMarker", With(Head(2), {0xFF, 0xDA}), "SOS is not enough to parse"},
        BadJpegCase{"EndsInSof0Marker", With(Head(2), {0xFF, 0xC0, 0x00}),
                    "SOF0 is not enough to parse"},
        // The shortest SOF0 the parser takes (no component count) as the frame's last bytes.
        BadJpegCase{"EndsInNineByteSof0", With(Head(2), {0xFF, 0xC0, 0x00, 0x07, 8, 0, 16, 0, 16}),
                    "Cannot find Start of Scan(SOS)."},
        BadJpegCase{"DqtCutShort", Head(100),
                    "DQT is not enough to parse, actual:98, len_field:134"},
        BadJpegCase{"DqtTableLongerThanItsSegment",
                    With(Head(2), {0xFF, 0xDB, 0x00, 0x05, 0x00, 1, 2, 0xFF, 0xD9}),
                    "No enough data for 0 Quantization Table"},
        BadJpegCase{"FiveTables", FiveTables(), "Too much Quantization data in DQT"},
        BadJpegCase{"DriOfWrongLength", With(Head(2), {0xFF, 0xDD, 0x00, 0x05, 0, 1, 0}),
                    "DRI is not enough to parse(or wrong length field), actual:7, len_field:7"},
        BadJpegCase{"AppSegmentPastTheEnd", With(Head(2), {0xFF, 0xE1, 0x10, 0x00, 'E', 'x'}),
                    "Segment 0xE1 runs past the end of the frame"},
        BadJpegCase{"ScanWithoutData", With(Head(2), {0xFF, 0xDA, 0x00, 0x02}),
                    "parse JPEG frame failed."},
        BadJpegCase{"Wider than 2040", MakeJpeg(Sized(2048, 720)), "RTP/JPEG describes at most"},
        BadJpegCase{"Taller than 2040", MakeJpeg(Sized(720, 2041)), "RTP/JPEG describes at most"}),
    [](const ::testing::TestParamInfo<BadJpegCase>& info) {
        // Some case names have spaces, which GoogleTest doesn't allow in a test name: "Wider than
        // 2040" becomes "Wider_than_2040". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(RtpJpeg, RoomForNoDataOrAnAreaTooSmallIsRefused) {
    Picture pic;
    {
        RtpHandle r;
        SGRtpParam p = r.Param();
        // The sum is 152 bytes. With no room for even one byte of scan data the first packet could
        // make no progress, so the frame has to be refused before anything is delivered.
        p.max_rtp_packet_length = 12 + 8 + 4 + 128;  // exactly the headers of the first packet
        ASSERT_EQ(r.Set(p), 0u);
        std::vector<uint8_t> jpeg = MakeJpeg(pic);
        SGFrameInfo f = rtptest::Video(SG_VIDEO_JPEG, jpeg, 0);
        EXPECT_EQ(r.Input(f), 3u);
        EXPECT_TRUE(r.log.deliveries().empty());
    }
    {
        // The caller's packet holds every unit but the last byte of the last one.
        RtpHandle r;
        std::vector<uint8_t> jpeg = MakeJpeg(pic);
        SGFrameInfo f = rtptest::Video(SG_VIDEO_JPEG, jpeg, 0);
        // A run with 64 KB of room first measures how much the picture needs; the second run then
        // gets exactly one byte less.
        Plinto::Memory::CPacket big(1 << 16);
        auto* packager = static_cast<Orvane::Bundlex::CPackage*>(r.h);
        ASSERT_EQ(packager->InputDataEx(&f, big), 0u);
        const size_t need = big.size();
        // Drops whatever the measuring run left in the log, so the check for no deliveries covers
        // the short run alone.
        r.log.clear();
        Plinto::Memory::CPacket small(need - 1);
        bxtest::LogCapture capture;
        EXPECT_EQ(packager->InputDataEx(&f, small), 3u);
        // A refused frame leaves the caller's packet empty, without the units that would still
        // have fitted.
        EXPECT_EQ(small.size(), 0u);
        EXPECT_TRUE(r.log.deliveries().empty());
        EXPECT_TRUE(capture.Contains("Buffer size is not enough to hold the JPEG frame."));
    }
}

// Each writer returns the number of bytes it wrote, or -1 when the buffer is too small or the
// header contradicts itself. The field values differ byte by byte, so a swapped order would show.
TEST(RtpJpegHeaders, WritersByteForByte) {
    JPEG_MAIN_HEADER main{};
    main.fragment_offset = 0x123456;
    main.type = 65;
    main.q = 128;
    main.width = 80;
    main.height = 60;
    uint8_t buf[600] = {};
    ASSERT_EQ(CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(buf, 8, main), 8);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
              (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56, 65, 128, 80, 60}));
    // The last two bytes are the first flag, the last flag and a 14-bit count. Both flags with
    // 0x3FFF give 0xFFFF; below, the first flag alone with 0x0123 gives 0x8000 + 0x0123 = 0x8123.
    JPEG_RESTART_HEADER restart{0x0102, 1, 1, 0x3FFF};
    ASSERT_EQ(CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(buf, 4, restart), 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xFF}));
    JPEG_RESTART_HEADER partial{7, 1, 0, 0x0123};
    ASSERT_EQ(CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(buf, 4, partial), 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x00, 0x07, 0x81, 0x23}));

    uint8_t t16[128], t8[64];
    for (int i = 0; i < 128; ++i) t16[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 64; ++i) t8[i] = static_cast<uint8_t>(200 + i);
    JPEG_QTableHeader qt{};
    // Bit i of the precision belongs to table i, so 0x01 marks the first as 16-bit with 128 bytes
    // and leaves the second at 8 bits with 64. The length has to be their sum, 192, written 0x00
    // 0xC0.
    qt.precision = 0x01;
    qt.length = 192;
    qt.count = 2;
    qt.size[0] = 128;
    qt.data[0] = t16;
    qt.size[1] = 64;
    qt.data[1] = t8;
    ASSERT_EQ(CRTPPacketJPEG::packet_JPEG_QTableHeader(buf, 196, qt), 196);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5),
              (std::vector<uint8_t>{0x00, 0x01, 0x00, 0xC0, 0}));
    // The tables are packed without padding, so the second starts right after the four header
    // bytes and the 128 of the first.
    EXPECT_EQ(buf[4 + 128], 200);

    bxtest::LogCapture capture;
    // Each buffer is one byte shorter than its header needs: 7 of 8, 3 of 4 and 195 of 196.
    EXPECT_EQ(CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(buf, 7, main), -1);
    EXPECT_EQ(CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(buf, 3, restart), -1);
    EXPECT_EQ(CRTPPacketJPEG::packet_JPEG_QTableHeader(buf, 195, qt), -1);
    // Now the buffer is large enough but the stated length of 200 isn't the 192 bytes of the
    // tables, so the refusal comes from that mismatch alone.
    qt.length = 200;
    EXPECT_EQ(CRTPPacketJPEG::packet_JPEG_QTableHeader(buf, 600, qt), -1);
    EXPECT_TRUE(capture.Contains("buf is not enough to hold JPEG_MAIN_HEADER. actual:7, need:8."));
    EXPECT_TRUE(
        capture.Contains("buf is not enough to hold JPEG_RESTART_HEADER. actual:3, need:4."));
    EXPECT_TRUE(
        capture.Contains("buf is not enough to hold JPEG_RESTART_HEADER. actual:195, need:196."));
    EXPECT_TRUE(
        capture.Contains("Length of All QTable is not equal to value in length "
                         "field(JPEG_QTableHeader.length)."));
}

// Here the precision comes from parsing rather than from the caller. One segment holds an 8-bit
// table with id 0 and a 16-bit table with id 1, so bit 1 is set, giving 0x02, and the length is 64
// + 128 = 192.
TEST(RtpJpegHeaders, SixteenBitTablesSetTheirPrecisionBit) {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    std::vector<uint8_t> body = {0x00};
    // Growing the vector keeps the id byte and adds 64 values of 1; the second resize below adds
    // 128 bytes of 2 in the same way.
    body.resize(1 + 64, 1);
    body.push_back(0x11);  // Pq 1, Tq 1: 128 bytes
    body.resize(body.size() + 128, 2);
    Segment(j, 0xDB, body);
    Segment(j, 0xDA, {1, 1, 0, 0, 0x3F, 0});
    j.insert(j.end(), {5, 0xFF, 0xD9});
    JPEG_MAIN_HEADER main;
    JPEG_RESTART_HEADER restart;
    JPEG_QTableHeader qt;
    // On success parse returns the offset where the scan data starts. Three bytes follow the SOS
    // segment, one of scan data and two of the end marker, so that is the size less 3.
    EXPECT_EQ(
        CRTPPacketJPEG::parse(j.data(), static_cast<uint32_t>(j.size()), &main, &restart, &qt),
        static_cast<int32_t>(j.size() - 3));
    EXPECT_EQ(qt.count, 2u);
    EXPECT_EQ(qt.precision, 0x02);
    EXPECT_EQ(qt.length, 192);
    EXPECT_EQ(qt.size[1], 128u);
    EXPECT_EQ(restart.restart_count, 0);
}

}  // namespace
