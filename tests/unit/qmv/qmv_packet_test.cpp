// QMV packager: frames read back through the test reader, one behaviour per test with a
// table of cases where the behaviour has variants.
#include "qmv/qmv_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "core/byte_writer.h"
#include "core/clock.h"
#include "crypto/aes.h"
#include "unit/qmv/qmv_reader.h"

namespace {

using bxtest::DeliveryLog;
using Orvane::Bundlex::get_le16;
using Orvane::Bundlex::get_le32;
using Orvane::Bundlex::make_packed_time;
using Bytes = std::vector<uint8_t>;

// Both times are fixed so that packed dates can be compared exactly. They lie years apart, so a
// frame that took its date from the wrong source cannot pass by accident.
constexpr int64_t kClock = 1560853230;       // 2019-06-18 10:20:30 UTC
constexpr uint32_t kFrameTime = 1262349296;  // 2010-01-01 12:34:56 UTC
// The time FixedClock reports. Tests move it by assignment and SetUp puts it back to kClock, so a
// change in one test does not reach the next.
int64_t g_now = kClock;
int64_t FixedClock() { return g_now; }

// Takes the low byte of each draw from a seeded generator, so the same length and seed give the
// same bytes on each run and a failure can be repeated.
Bytes Payload(size_t n, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

// Counts up from 0xA0, so a 16-byte key is A0 to AF. Any length may be asked for, since the
// refusal tests need 8- and 20-byte keys as well as the lengths AES takes.
Bytes Key(size_t n) {
    Bytes k(n);
    for (size_t i = 0; i < n; ++i) k[i] = uint8_t(0xA0 + i);
    return k;
}

// Holds one packager handle and the log its output goes to. Tests feed frames through
// SG_InputFrame, then Read parses what the log has gathered since the last Open. The helpers below
// build descriptors with plain defaults, and each test sets just the fields it is about.
class QmvTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = kClock;
        // The clock must be in place before Open: the packager reads it at creation, and a data
        // frame sent before any other carries that first reading.
        Orvane::Bundlex::SetTimeSource(&FixedClock);
        Open(SG_STREAM_QMV_FILE);
    }
    void TearDown() override {
        // The handle goes before the clock is taken away, so no packager created with the fixed
        // clock outlives it.
        SG_DestroyHandle(h);
        Orvane::Bundlex::SetTimeSource(nullptr);
    }
    // May be called again inside a test to start from default options. The old handle is destroyed
    // and the log cleared, so a later Read sees just the new stream, with sequence numbers from 1.
    void Open(uint32_t type) {
        if (h) SG_DestroyHandle(h);
        log.clear();
        const SGCreateParam p = log.CreateParam(true);
        h = SG_CreateHandle(type, &p);
        ASSERT_NE(h, nullptr);
    }
    // Sends one option record to the current handle. The custom argument is both switch and
    // length: 0 leaves the custom record off, 6 turns it on with a length of 6. Options stay in
    // force on the handle, and a zero does not undo an earlier setting, so tests that vary options
    // call Open first.
    void Header(uint8_t checksumType, uint8_t noChecksum = 0, uint32_t systemTime = 0,
                uint8_t custom = 0) {
        SGHeaderParam hp{};
        // The packager ignores fields that lie past this size, so it has to be set or the options
        // below would not count.
        hp.struct_size = sizeof hp;
        hp.checksum_type = checksumType;
        hp.no_checksum = noChecksum;
        hp.use_system_time = systemTime;
        hp.custom_ext_enable = custom ? 1 : 0;
        hp.custom_ext_length = custom;
        ASSERT_EQ(SG_CreateHeader(h, &hp), 0u);
    }
    // The descriptor is given a pointer to the bytes, so data must stay alive and unmoved until
    // the frame has been input. The rate of 25 gives the 40 ms steps that the timestamp test
    // expects.
    SGFrameInfo Video(Bytes& data, uint32_t sub, uint32_t w = 1920, uint32_t ht = 1080) {
        SGFrameInfo f =
            bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, data.data(), uint32_t(data.size()));
        f.frame_sub_type = sub;
        f.width = w;
        f.height = ht;
        f.frame_rate = 25;
        return f;
    }
    // Sets no bit rate; tests that want the 0x8C record, which goes with a bit rate, fill it in
    // themselves.
    SGFrameInfo Audio(Bytes& data, uint32_t enc = SG_AUDIO_AAC) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), uint32_t(data.size()));
        f.sample_rate = 44100;
        f.channels = 2;
        f.bits_per_sample = 16;
        return f;
    }
    // The default sub type is wider than a byte on purpose: 0x1234 must come out as 0x34, which
    // shows that the low byte is the one sent.
    SGFrameInfo Data(Bytes& data, uint32_t sub = 0x1234) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_DATA, 0, data.data(), uint32_t(data.size()));
        f.frame_sub_type = sub;
        return f;
    }
    // Parses the whole log from its start, so calling it twice does not consume anything. A parse
    // error is reported without ending the test, and the key is needed just for streams with
    // encrypted frames.
    qmvtest::Stream Read(const Bytes& key = {}) {
        qmvtest::Stream s = qmvtest::ReadQmv(log.file(), key);
        EXPECT_EQ(s.error, "");
        return s;
    }

    DeliveryLog log;
    // Null at first, which lets the first Open skip the destroy step.
    SGHandle h = nullptr;
};

// Until a key frame has been accepted, other picture kinds get status 3. The refusals must leave
// no trace: no delivery, and no sequence number used.
TEST_F(QmvTest, FramesBeforeTheFirstKeyFrameAreRefusedWithoutOutput) {
    Bytes d = Payload(100);
    for (uint32_t sub : {1u, 2u, 19u, 21u}) {
        SGFrameInfo p = Video(d, sub);
        EXPECT_EQ(SG_InputFrame(h, &p), 3u) << sub;
    }
    EXPECT_TRUE(log.deliveries().empty());
    SGFrameInfo i = Video(d, SG_PICTURE_I);
    SGFrameInfo p = Video(d, SG_PICTURE_P);
    ASSERT_EQ(SG_InputFrame(h, &i), 0u);
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 2u);
    // The four refused frames were not counted, so the key frame is number 1.
    EXPECT_EQ(s.frames[0].sequence, 1u);
    EXPECT_EQ(s.frames[0].code, 0xFD);
    EXPECT_EQ(s.frames[1].sequence, 2u);
    EXPECT_EQ(s.frames[1].code, 0xFC);
}

// The table is one stream, so its order matters: the first entry is a key frame, without which the
// kinds after it would be refused. Codes repeat between kinds and the sub code tells them apart:
// 0, 18 and 20 all give 0xFD, with sub codes 0, 1 and 2. JPEG gives 0xFB whatever the sub type.
TEST_F(QmvTest, FrameAndSubCodesByPictureKind) {
    struct Case {
        uint32_t enc, sub;
        uint8_t code, subCode;
    } cases[] = {
        {SG_VIDEO_H264, 0, 0xFD, 0},  {SG_VIDEO_H264, 1, 0xFC, 0},  {SG_VIDEO_H264, 2, 0xFE, 0},
        {SG_VIDEO_H264, 18, 0xFD, 1}, {SG_VIDEO_H264, 19, 0xFC, 1}, {SG_VIDEO_H264, 20, 0xFD, 2},
        {SG_VIDEO_H264, 8, 0, 0},     {SG_VIDEO_H264, 21, 0, 0},    {SG_VIDEO_JPEG, 0, 0xFB, 0},
        {SG_VIDEO_JPEG, 1, 0xFB, 0},
    };
    Bytes d = Payload(64);
    for (const Case& c : cases) {
        SGFrameInfo f = Video(d, c.sub);
        f.encode_type = c.enc;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u) << c.sub;
    }
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), std::size(cases));
    for (size_t i = 0; i < s.frames.size(); ++i) {
        EXPECT_EQ(s.frames[i].code, cases[i].code) << i;
        EXPECT_EQ(s.frames[i].sub, cases[i].subCode) << i;
        EXPECT_EQ(s.frames[i].plain, d);
    }
}

// The 4-byte form 0x80 holds width and height divided by 8, one byte each: 1920 / 8 = 240 and 1080
// / 8 = 135. It reaches up to 2040, where the byte is 255. A side of 2048 would need 256, and 1918
// is no multiple of 8, so both take the 8-byte form 0x82 with the plain sizes as little-endian
// 16-bit values: 1918 = 0x077E gives 7E 07.
TEST_F(QmvTest, PictureSizeRecordSmallAndLargeForm) {
    struct Case {
        // The second byte of either form comes from deinterlace: 2 when it is 0, and 1 when it is
        // set.
        uint32_t w, ht, deinterlace;
        Bytes record;
    } cases[] = {
        {1920, 1080, 0, {0x80, 2, 240, 135}},
        {1920, 1080, 1, {0x80, 1, 240, 135}},
        {2040, 2040, 0, {0x80, 2, 255, 255}},
        {2560, 1440, 0, {0x82, 2, 0, 0, 0x00, 0x0A, 0xA0, 0x05}},
        {2048, 1024, 0, {0x82, 2, 0, 0, 0x00, 0x08, 0x00, 0x04}},
        {1918, 1080, 0, {0x82, 2, 0, 0, 0x7E, 0x07, 0x38, 0x04}},
    };
    Bytes d = Payload(50);
    for (const Case& c : cases) {
        SGFrameInfo f = Video(d, SG_PICTURE_I, c.w, c.ht);
        f.deinterlace = c.deinterlace;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u);
    }
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), std::size(cases));
    for (size_t i = 0; i < s.frames.size(); ++i) {
        ASSERT_FALSE(s.frames[i].records.empty());
        // On these key frames the size record comes first and the rate record second, so fixed
        // indexes will do.
        EXPECT_EQ(s.frames[i].records[0].bytes, cases[i].record) << i;
        // 0x81: codec 8 for H.264, frame rate 25.
        EXPECT_EQ(s.frames[i].records[1].bytes, (Bytes{0x81, 0, 8, 25})) << i;
    }
}

// One stream of seven frames that shows which records each kind brings. The packager remembers the
// key frame's rate, and a P frame repeats 0x81 when its own rate differs from that one.
TEST_F(QmvTest, RecordsOfEachKindOfFrameInOrder) {
    Bytes d = Payload(80);
    SGFrameInfo i = Video(d, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(h, &i), 0u);
    SGFrameInfo p = Video(d, SG_PICTURE_P);
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);  // same rate: no 0x81
    p.frame_rate = 30;
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);  // differing rate: 0x81 with the frame's rate
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);  // and again, until the next key frame
    // This kind brings the size and rate records like a key frame, with its own rate of 12 in
    // place of the remembered 25.
    SGFrameInfo pv = Video(d, SG_PICTURE_P_VARIANT);
    pv.frame_rate = 12;
    ASSERT_EQ(SG_InputFrame(h, &pv), 0u);
    SGFrameInfo a = Audio(d);
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);
    SGFrameInfo x = Data(d);
    ASSERT_EQ(SG_InputFrame(h, &x), 0u);

    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 7u);
    using Tags = std::vector<uint8_t>;
    EXPECT_EQ(s.frames[0].Tags(), (Tags{0x80, 0x81, 0x88}));
    EXPECT_EQ(s.frames[1].Tags(), (Tags{0x88}));
    EXPECT_EQ(s.frames[2].Tags(), (Tags{0x81, 0x88}));
    EXPECT_EQ(s.frames[2].records[0].bytes, (Bytes{0x81, 0, 8, 30}));
    EXPECT_EQ(s.frames[3].Tags(), (Tags{0x81, 0x88}));
    EXPECT_EQ(s.frames[4].Tags(), (Tags{0x80, 0x81, 0x88}));
    EXPECT_EQ(s.frames[4].records[1].bytes, (Bytes{0x81, 0, 8, 12}));
    EXPECT_EQ(s.frames[5].Tags(), (Tags{0x83, 0x88}));
    EXPECT_EQ(s.frames[5].code, 0xF0);
    EXPECT_EQ(s.frames[6].Tags(), (Tags{0x88}));
    EXPECT_EQ(s.frames[6].code, 0xF1);
    EXPECT_EQ(s.frames[6].sub, 0x34);  // low byte of frame_sub_type
}

// A checksum_type t from 1 to 4 is written as method t - 1, and 0 leaves the default, which is
// method 0 on a new handle. no_checksum wins over any type, as the last case shows with type 3:
// the record is left out altogether.
TEST_F(QmvTest, ChecksumMethodsAndNoChecksum) {
    struct Case {
        uint8_t checksumType, noChecksum;
        int method;  // -1: no record
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 0, 3}, {0, 1, -1}, {3, 1, -1}};
    Bytes d = Payload(1001);  // a 1-byte tail after the whole words
    for (const Case& c : cases) {
        // Each case needs a new handle, because options persist: after a case with no_checksum
        // set, a zero in the next header would not bring the record back.
        Open(SG_STREAM_QMV_FILE);
        Header(c.checksumType, c.noChecksum);
        SGFrameInfo f = Video(d, SG_PICTURE_I);
        ASSERT_EQ(SG_InputFrame(h, &f), 0u);
        SGFrameInfo a = Audio(d);
        ASSERT_EQ(SG_InputFrame(h, &a), 0u);
        const qmvtest::Stream s = Read();  // verifies the value by the method
        ASSERT_EQ(s.frames.size(), 2u);
        for (const qmvtest::Frame& fr : s.frames) {
            const qmvtest::Record* r = fr.Find(0x88);
            if (c.method < 0) {
                EXPECT_EQ(r, nullptr) << int(c.checksumType);
                continue;
            }
            ASSERT_NE(r, nullptr) << int(c.checksumType);
            // In the 8-byte 0x88 record, bytes 1 to 4 hold the value, little-endian, and byte 7
            // the method.
            EXPECT_EQ(r->bytes[7], c.method);
            // Method 3 computes nothing: the record is still sent, with a value of 0.
            if (c.method == 3) {
                EXPECT_EQ(get_le32(&r->bytes[1]), 0u);
            }
        }
    }
}

// The 0x83 record carries channels, a codec code and a code for the sample rate, such as 8 for
// 44100 and 9 for 48000. A bit rate other than 0 adds 0x8C, which repeats these and appends a bit
// rate code. The codec code can differ between the two: SG_AUDIO_MULAW_ALT is 10 in the first and
// 22 in the second. Rates outside the tables, here 12345, become code 0 and the frame is still
// accepted.
TEST_F(QmvTest, AudioFormatRecords) {
    struct Case {
        uint32_t enc, rate, channels, bitrate;
        std::vector<Bytes> records;
    } cases[] = {
        {SG_AUDIO_AAC, 44100, 2, 0, {{0x83, 2, 26, 8}}},
        {SG_AUDIO_AAC, 48000, 2, 128000, {{0x83, 2, 26, 9}, {0x8C, 8, 2, 26, 9, 14, 0, 0}}},
        {SG_AUDIO_MULAW_ALT, 8000, 1, 64000, {{0x83, 1, 10, 2}, {0x8C, 8, 1, 22, 2, 10, 0, 0}}},
        {SG_AUDIO_ALAW, 12345, 1, 12345, {{0x83, 1, 14, 0}, {0x8C, 8, 1, 14, 0, 0, 0, 0}}},
        {SG_AUDIO_PCM, 64000, 1, 5300, {{0x83, 1, 16, 13}, {0x8C, 8, 1, 16, 13, 3, 0, 0}}},
    };
    // Turns the checksum record off, so that the records of a frame are exactly the format records
    // in the table.
    Header(0, 1);
    Bytes d = Payload(30);
    for (const Case& c : cases) {
        SGFrameInfo a = Audio(d, c.enc);
        a.sample_rate = c.rate;
        a.channels = c.channels;
        a.bitrate = c.bitrate;
        ASSERT_EQ(SG_InputFrame(h, &a), 0u);
    }
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), std::size(cases));
    for (size_t i = 0; i < s.frames.size(); ++i) {
        ASSERT_EQ(s.frames[i].records.size(), cases[i].records.size()) << i;
        for (size_t r = 0; r < cases[i].records.size(); ++r)
            EXPECT_EQ(s.frames[i].records[r].bytes, cases[i].records[r]) << i;
    }
}

// Without a time of its own, video frame n gets (n - 1) * 1000 / rate: at 25 frames a second
// frames 1, 2 and 3 get 0, 40 and 80. Audio without a time repeats the last video time, here 40. A
// given time is cut to 16 bits in the header, so 70000 is stored as 70000 - 65536 = 4464.
TEST_F(QmvTest, TimestampsFromTheFrameRateWhenTheFrameHasNone) {
    Bytes d = Payload(20);
    SGFrameInfo i = Video(d, SG_PICTURE_I);
    SGFrameInfo p = Video(d, SG_PICTURE_P);
    SGFrameInfo a = Audio(d);
    ASSERT_EQ(SG_InputFrame(h, &i), 0u);
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);  // audio without a time takes the video's
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);
    p.timestamp = 70000;  // given: its low 16 bits
    ASSERT_EQ(SG_InputFrame(h, &p), 0u);
    a.timestamp = 5;
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 6u);
    const uint16_t want[] = {0, 40, 40, 80, uint16_t(70000), 5};
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(s.frames[k].timestamp, want[k]) << k;
    // The extended record carries the frame's own time.
    EXPECT_EQ(uint64_t(log.deliveries()[4].frame.pts), 70000u);
    // The second frame has 40 in its header but 0 here: a derived time is not copied into the
    // extended record.
    EXPECT_EQ(uint64_t(log.deliveries()[1].frame.pts), 0u);
}

TEST_F(QmvTest, DerivedTimestampsStayRightPastTheThirtyTwoBitProduct) {
    Bytes d = Payload(20);
    SGFrameInfo i = Video(d, SG_PICTURE_I);
    i.sequence = 4294968;  // (n - 1) * 1000 no longer fits 32 bits
    ASSERT_EQ(SG_InputFrame(h, &i), 0u);
    i.frame_rate = 0;  // a key frame without a rate: no division by zero
    ASSERT_EQ(SG_InputFrame(h, &i), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 2u);
    // 4294967 * 1000 / 25 is 171798680, and the header keeps its low 16 bits, 28824.
    EXPECT_EQ(s.frames[0].timestamp, uint16_t(uint64_t(4294967) * 1000 / 25));
    EXPECT_EQ(s.frames[1].timestamp, 0u);
}

// Video, audio and data frames have a counter each, starting at 1. A sequence other than 0 in the
// descriptor is used as it is and becomes the new base: after video frame 100 the next one without
// a number is 101. Audio set to 50 goes on to 51 and does not disturb the video count.
TEST_F(QmvTest, EachKindCountsOnItsOwnAndAdoptsAGivenSequence) {
    Bytes d = Payload(20);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    SGFrameInfo a = Audio(d);
    SGFrameInfo x = Data(d);
    // The kinds are interleaved so that one shared counter would give 1, 2, 3, 4 and so on, and
    // fail against the table below.
    std::vector<SGFrameInfo*> order = {&v, &x, &v, &a, &x, &v, &a};
    for (SGFrameInfo* f : order) ASSERT_EQ(SG_InputFrame(h, f), 0u);
    v.sequence = 100;
    a.sequence = 50;
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);
    // Zero means that no number is given, so the packager goes back to counting, now from the
    // adopted values.
    v.sequence = a.sequence = 0;
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);
    const qmvtest::Stream s = Read();
    const uint32_t want[] = {1, 1, 2, 1, 2, 3, 2, 100, 50, 101, 51};
    ASSERT_EQ(s.frames.size(), std::size(want));
    for (size_t k = 0; k < s.frames.size(); ++k) EXPECT_EQ(s.frames[k].sequence, want[k]) << k;
}

// Each frame must reach the callback in one piece whose size is the total length stated in its own
// header.
TEST_F(QmvTest, LengthsAndDeliveriesAgree) {
    Bytes d = Payload(333);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    SGFrameInfo a = Audio(d);
    SGFrameInfo x = Data(d);
    for (SGFrameInfo* f : {&v, &a, &x}) ASSERT_EQ(SG_InputFrame(h, f), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 3u);
    ASSERT_EQ(log.deliveries().size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const bxtest::Delivery& dl = log.deliveries()[k];
        EXPECT_EQ(dl.offsetType, 1u);
        EXPECT_EQ(dl.position, 0u);
        EXPECT_EQ(dl.size, s.frames[k].total);
        // A frame is a 24-byte header, the extension area, the data and an 8-byte tail. With 16
        // bytes of extension that is 24 + 16 + 333 + 8 = 381.
        EXPECT_EQ(s.frames[k].total, 24u + s.frames[k].extLength + 333u + 8u);
        EXPECT_TRUE(dl.extended);
    }
}

// The record passed along with each delivery describes the frame that was input, field by field
// for video and audio. Data frames also get an extended delivery, but with an empty record.
TEST_F(QmvTest, ExtendedFrameRecords) {
    Bytes d = Payload(40);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    v.timestamp = 1234;
    v.frame_time = kFrameTime;
    SGFrameInfo a = Audio(d);
    a.timestamp = 77;
    a.bitrate = 64000;
    a.frame_time = kFrameTime;
    SGFrameInfo x = Data(d);
    for (SGFrameInfo* f : {&v, &a, &x}) ASSERT_EQ(SG_InputFrame(h, f), 0u);
    const auto& dl = log.deliveries();
    ASSERT_EQ(dl.size(), 3u);

    const uint32_t packed = make_packed_time(kFrameTime);
    // A packed time is 32 bits split, from the top, into fields of 6, 4, 5, 5, 6 and 6 bits, with
    // the year counted from 2000 in the first. The extended record spreads them over six bytes,
    // one field in each.
    const uint8_t when[6] = {uint8_t(packed >> 26),          uint8_t((packed >> 22) & 0xF),
                             uint8_t((packed >> 17) & 0x1F), uint8_t((packed >> 12) & 0x1F),
                             uint8_t((packed >> 6) & 0x3F),  uint8_t(packed & 0x3F)};
    const SGPacketFrameInfo& fv = dl[0].frame;
    // The casts here and below hand gtest a temporary value instead of a reference into the
    // record.
    EXPECT_EQ(uint64_t(fv.valid), 1u);
    EXPECT_EQ(uint64_t(fv.frame_type), 1u);
    EXPECT_EQ(uint64_t(fv.frame_sub_type), 0u);
    EXPECT_EQ(uint64_t(fv.pts), 1234u);
    // The descriptor has one timestamp, and both pts and dts take it.
    EXPECT_EQ(uint64_t(fv.dts), 1234u);
    EXPECT_EQ(uint64_t(fv.flag), 1u);
    EXPECT_EQ(uint64_t(fv.encode_type), uint32_t(SG_VIDEO_H264));
    EXPECT_EQ(uint64_t(fv.params.video.width), 1920u);
    EXPECT_EQ(uint64_t(fv.params.video.height), 1080u);
    EXPECT_EQ(uint64_t(fv.params.video.frame_rate), 25u);
    EXPECT_EQ(0, std::memcmp(fv.params.video.datetime, when, 6));
    EXPECT_EQ(when[0], 10);  // 2010

    const SGPacketFrameInfo& fa = dl[1].frame;
    EXPECT_EQ(uint64_t(fa.valid), 1u);
    EXPECT_EQ(uint64_t(fa.pts), 77u);
    EXPECT_EQ(uint64_t(fa.params.audio.channels), 2u);
    EXPECT_EQ(uint64_t(fa.params.audio.bits_per_sample), 16u);
    EXPECT_EQ(uint64_t(fa.params.audio.sample_rate), 44100u);
    EXPECT_EQ(uint64_t(fa.params.audio.bitrate), 64000u);
    EXPECT_EQ(0, std::memcmp(fa.params.audio.datetime, when, 6));

    // All bytes of the record are compared with zero, so a data frame must not leave values behind
    // from the audio frame before it.
    SGPacketFrameInfo zero{};
    EXPECT_TRUE(dl[2].extended);
    EXPECT_EQ(0, std::memcmp(&dl[2].frame, &zero, sizeof zero));
}

// Follows one stream through the places a frame's date can come from. The clock moves on a minute
// between steps, so each source has its own value and a wrong choice shows up in the table at the
// end.
TEST_F(QmvTest, DateAndTimeSources) {
    const uint32_t frameTime = make_packed_time(kFrameTime);
    const uint32_t start = make_packed_time(kClock);
    Bytes d = Payload(20);
    SGFrameInfo a = Audio(d);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    SGFrameInfo x = Data(d);

    g_now = kClock + 60;
    ASSERT_EQ(SG_InputFrame(h, &x), 0u);  // data before anything: the clock read at creation
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);  // audio before video: the current clock
    g_now = kClock + 120;
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);  // video without frame_time: the current clock
    // The clock now stands at +180, yet the next two frames must still carry +120, the time of the
    // video frame before them.
    g_now = kClock + 180;
    ASSERT_EQ(SG_InputFrame(h, &a), 0u);  // audio after video: the video's clock
    ASSERT_EQ(SG_InputFrame(h, &x), 0u);  // data: the stored clock
    // A frame_time in the descriptor goes before any clock, for all three kinds.
    v.frame_time = a.frame_time = x.frame_time = kFrameTime;
    for (SGFrameInfo* f : {&v, &a, &x}) ASSERT_EQ(SG_InputFrame(h, f), 0u);
    // With the system-time option video and audio ignore frame_time; data frames do not.
    Header(0, 0, 1);
    for (SGFrameInfo* f : {&v, &a, &x}) ASSERT_EQ(SG_InputFrame(h, f), 0u);

    const qmvtest::Stream s = Read();
    const uint32_t at60 = make_packed_time(kClock + 60), at120 = make_packed_time(kClock + 120),
                   at180 = make_packed_time(kClock + 180);
    // One entry for each frame in the order of input. The last three come after the system-time
    // option: video reads the clock at +180, audio follows it, and data keeps its frame_time.
    const uint32_t want[] = {start,     at60,      at120, at120, at120,    frameTime,
                             frameTime, frameTime, at180, at180, frameTime};
    ASSERT_EQ(s.frames.size(), std::size(want));
    for (size_t k = 0; k < s.frames.size(); ++k) EXPECT_EQ(s.frames[k].packedTime, want[k]) << k;
}

// Fills in all the optional fields at once, which pins down the order of the records as well as
// their bytes. The second frame repeats the same fields as a P frame to show which records belong
// to key frames.
TEST_F(QmvTest, OptionalRecordsCarryTheirFields) {
    Bytes d = Payload(64);
    SGBlockPos blocks[2] = {{0, 0, 960, 540, 0, 0}, {960, 0, 1920, 540, 32, 0}};
    SGFrameInfo f = Video(d, SG_PICTURE_I);
    f.tag91_mode = 3;
    f.tag91_kind = 7;
    f.tag91_value_a = 0x1111;
    f.tag91_value_b = 0x2222;
    f.tag91_value_c = 0x3333;
    f.block_flag = 1;
    f.n_slice = 2;
    f.m_slice = 1;
    f.block_list = blocks;
    f.rotation_angle = 90;
    // The two bytes of this value differ, as do those of the next, so the expected record shows
    // that they are stored low byte first: 0x0102 becomes 02 01.
    f.company_type = 0x0102;
    f.stream_header_len = 0x0304;
    f.ma_total_channels = 4;
    f.ma_cur_channel = 2;
    f.tag94_data[0] = 9;
    f.tag94_data[1] = 8;
    Header(0, 0, 0, 6);
    ASSERT_EQ(SG_InputFrame(h, &f), 0u);
    f.frame_sub_type = SG_PICTURE_P;  // no rotation on P frames, no custom record either
    ASSERT_EQ(SG_InputFrame(h, &f), 0u);

    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 2u);
    using Tags = std::vector<uint8_t>;
    EXPECT_EQ(s.frames[0].Tags(),
              (Tags{0x80, 0x81, 0x91, 0x88, 0x99, 0x8B, 0x92, 0x96, 0x94, 0xB1}));
    // The P frame drops 0x80, 0x91, 0x8B and 0xB1, and has no 0x81 because its rate equals the key
    // frame's. The remaining records keep their relative order.
    EXPECT_EQ(s.frames[1].Tags(), (Tags{0x88, 0x99, 0x92, 0x96, 0x94}));
    const qmvtest::Frame& k = s.frames[0];
    EXPECT_EQ(k.Find(0x91)->bytes,
              (Bytes{0x91, 0, 0, 3, 0, 0, 0, 0, 0x9A, 7, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));
    // The 8-byte head holds the tag, n, m and the picture size, 1920 = 0x0780 as 80 07 and 1080 =
    // 0x0438 as 38 04. The block list follows as it lies in memory, so the layout of SGBlockPos is
    // part of the stream format.
    Bytes b99 = {0x99, 2, 1, 0x80, 0x07, 0x38, 0x04, 0};
    b99.insert(b99.end(), reinterpret_cast<uint8_t*>(blocks),
               reinterpret_cast<uint8_t*>(blocks) + sizeof blocks);
    EXPECT_EQ(k.Find(0x99)->bytes, b99);
    EXPECT_EQ(k.Find(0x8B)->bytes, (Bytes{0x8B, 90, 0, 0}));
    EXPECT_EQ(k.Find(0x92)->bytes, (Bytes{0x92, 0, 0x02, 0x01, 0x04, 0x03, 0, 0}));
    EXPECT_EQ(k.Find(0x96)->bytes, (Bytes{0x96, 4, 2, 0}));
    EXPECT_EQ(k.Find(0x94)->bytes, (Bytes{0x94, 9, 8, 0}));
    // The custom length counts the whole record with its tag and length byte: 6 gives these two
    // bytes and four zeros.
    EXPECT_EQ(k.Find(0xB1)->bytes, (Bytes{0xB1, 6, 0, 0, 0, 0}));
}

// The records 0x80, 0x81 and 0x88 take 4 + 4 + 8 = 16 bytes of the area, and an optional record
// that would go past 255 is left out while the frame is still sent. In the first case 0x99 takes 8
// + 2 * 16 = 40, which makes 56, so a custom record of 255 has no room.
TEST_F(QmvTest, TheExtensionAreaNeverExceeds255Bytes) {
    Bytes d = Payload(64);
    // Just 16 blocks exist. A packager that took one of the huge counts at its word, after its
    // size had wrapped to something small, would read past this list.
    std::vector<SGBlockPos> blocks(16);
    struct Case {
        uint32_t n, m;
        bool withList;
        uint8_t custom;
        bool expect99, expectB1;
    } cases[] = {
        {2, 1, true, 255, true, false},        // the custom record no longer fits
        {15, 1, true, 0, false, false},        // 248 bytes do not fit after 0x80, 0x81, 0x88
        {13, 1, true, 3, true, true},          // 216 + 16 + 3 = 235
        {1u << 28, 1, true, 0, false, false},  // 8 + 16 * 2^28 wraps in 32 bits
        {65536, 65536, true, 0, false, false},
        // 2^60 + 2 blocks: 16 bytes each wraps even a 64-bit byte count, to 32
        {315916329u, 3649452082u, true, 0, false, false},
        {1, 1, false, 0, false, false},  // the flag without a list
    };
    for (const Case& c : cases) {
        // The custom length stays in force on a handle, and a later 0 would not clear the 255 of
        // the first case, so each case gets a new one.
        Open(SG_STREAM_QMV_FILE);
        Header(0, 0, 0, c.custom);
        SGFrameInfo f = Video(d, SG_PICTURE_I);
        f.block_flag = 1;
        f.n_slice = c.n;
        f.m_slice = c.m;
        f.block_list = c.withList ? blocks.data() : nullptr;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u);
        const qmvtest::Stream s = Read();
        ASSERT_EQ(s.frames.size(), 1u);
        EXPECT_EQ(s.frames[0].Find(0x99) != nullptr, c.expect99) << c.n;
        EXPECT_EQ(s.frames[0].Find(0xB1) != nullptr, c.expectB1) << c.n;
        // Dropping an optional record must not cost the frame its checksum record or its data.
        EXPECT_NE(s.frames[0].Find(0x88), nullptr);
        EXPECT_EQ(s.frames[0].plain, d);
    }
}

// Adds a key to the fixture, and a check of the exact bytes that left the packager. The tests
// compare stored bytes as well as decrypted ones, since a frame sent in clear would also read back
// correctly.
class QmvEncryptTest : public QmvTest {
protected:
    // For keys that must be accepted; tests of refused keys call SG_SetEncryptType themselves and
    // check its status.
    void SetKey(const Bytes& key) {
        ASSERT_EQ(SG_SetEncryptType(h, 0, key.data(), uint32_t(key.size())), 0u);
    }
    // The stored bytes: ciphertext exactly on [from, from + whole), plain elsewhere.
    static void ExpectSpan(const qmvtest::Frame& f, const Bytes& input, const Bytes& key,
                           size_t from, size_t whole) {
        // The sizes have to match before going on, because the comparisons below index the stored
        // bytes by positions in the input.
        ASSERT_EQ(f.stored.size(), input.size());
        EXPECT_EQ(f.plain, input);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + from, f.stored.begin()));
        EXPECT_TRUE(
            std::equal(input.begin() + from + whole, input.end(), f.stored.begin() + from + whole));
        // Encrypts the same span again with the same key and expects identical bytes. This shows
        // which bytes were encrypted and with which key; it uses the project's own CAes, so it
        // does not test the cipher itself.
        Orvane::Bundlex::CAes aes;
        ASSERT_TRUE(aes.SetKey(key.data(), uint32_t(key.size())));
        Bytes cipher(whole);
        uint32_t n = uint32_t(whole);
        ASSERT_TRUE(aes.Encrypt(&input[from], uint32_t(whole), cipher.data(), &n));
        EXPECT_TRUE(std::equal(cipher.begin(), cipher.end(), f.stored.begin() + from));
    }
};

// The span is the requested length, clipped first to 65535 and to the data left after the offset,
// then rounded down to whole 16-byte blocks. For 9000 bytes at offset 3 there are 8997 left, which
// is 562 blocks or 8992 bytes, with 5 left plain. If no whole block remains, the frame goes out in
// clear without a 0x95 record.
TEST_F(QmvEncryptTest, SpansAreEncryptedInWholeBlocks) {
    struct Case {
        uint32_t size;
        uint16_t offset;
        uint32_t length;
        size_t keyLength;
        size_t whole;  // 0: sent in clear without 0x95
    } cases[] = {
        {100, 0, 40, 16, 32},           // bytes 32-39 of the span stay plain
        {100, 0, 15, 16, 0},            // less than a block
        {100, 4, 64, 24, 64},           // bytes 0-3 and 68-99 plain
        {100, 90, 64, 32, 0},           // 10 bytes left: less than a block
        {100, 100, 64, 16, 0},          // starts at the end
        {100, 0, 1000, 16, 96},         // clipped at the end of the frame
        {70000, 16, 70000, 16, 65520},  // clipped to what the u16 length can state
        {9000, 3, 9000, 16, 8992},      // odd start, many blocks, 5 plain bytes at the end
    };
    // Each checksum method (sum, xor, CRC-32), which the reader verifies over the plain data.
    for (uint8_t checksumType = 1; checksumType <= 3; ++checksumType)
        for (const Case& c : cases) {
            // Checksum option and key both belong to the handle, so each case sets them again on a
            // new one.
            Open(SG_STREAM_QMV_STREAM);
            Header(checksumType);
            const Bytes key = Key(c.keyLength);
            SetKey(key);
            Bytes d = Payload(c.size, c.size + c.offset);
            SGFrameInfo v = Video(d, SG_PICTURE_I);
            v.encrypt_offset = c.offset;
            v.encrypt_length = c.length;
            SGFrameInfo a = Audio(d);
            a.encrypt_offset = c.offset;
            a.encrypt_length = c.length;
            ASSERT_EQ(SG_InputFrame(h, &v), 0u);
            ASSERT_EQ(SG_InputFrame(h, &a), 0u);
            const qmvtest::Stream s = Read(key);
            ASSERT_EQ(s.frames.size(), 2u);
            for (const qmvtest::Frame& f : s.frames) {
                SCOPED_TRACE(::testing::Message() << "checksum_type " << +checksumType << " offset "
                                                  << c.offset << " length " << c.length);
                const qmvtest::Record* r = f.Find(0x95);
                // With no block to encrypt, the record has to be missing too, since its presence
                // is what marks a frame as encrypted.
                if (c.whole == 0) {
                    EXPECT_EQ(r, nullptr);
                    EXPECT_EQ(f.stored, d);
                    continue;
                }
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->bytes[1], 0);  // AES
                EXPECT_EQ(get_le16(&r->bytes[2]), c.offset);
                // The record states the length that was asked for, cut to 16 bits, and not the
                // number of bytes encrypted: a request for 40 is written as 40 although 32 bytes
                // are ciphertext. A reader has to repeat the clipping and rounding to find the
                // span.
                EXPECT_EQ(get_le16(&r->bytes[4]), c.length > 0xFFFF ? 0xFFFF : c.length);
                EXPECT_EQ(f.encryptedBytes, c.whole);
                ExpectSpan(f, d, key, c.offset, c.whole);
                // The checksum covers the plain data, which the reader verified after decrypting.
                ASSERT_NE(f.Find(0x88), nullptr);
                EXPECT_EQ(f.Find(0x88)->bytes[7], checksumType - 1);
            }
        }
}

// Key and length would be enough to encrypt a video frame; for a data frame both are ignored and
// no 0x95 record appears.
TEST_F(QmvEncryptTest, DataFramesAreNeverEncrypted) {
    SetKey(Key(16));
    Bytes d = Payload(64);
    SGFrameInfo x = Data(d);
    x.encrypt_length = 64;
    ASSERT_EQ(SG_InputFrame(h, &x), 0u);
    const qmvtest::Stream s = Read(Key(16));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].Find(0x95), nullptr);
    EXPECT_EQ(s.frames[0].stored, d);
}

// Each case sets a working key, then tries one that must be refused with status 3. The frame sent
// afterwards has to be encrypted with the working key, so a refusal may neither replace the key
// nor turn encryption off.
TEST_F(QmvEncryptTest, RefusedKeysLeaveThePreviousKeyInForce) {
    Bytes d = Payload(64);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    v.encrypt_length = 64;
    struct Case {
        const char* name;
        uint32_t type;
        size_t keyLength;
        bool nullKey;
    } cases[] = {
        // AES takes 16, 24 or 32 bytes.
        {"20-byte key", 0, 20, false},
        {"8-byte key", 0, 8, false},
        {"unknown method", 1, 16, false},
        // A length without a key, or a key without a length, is a caller fault, not "off".
        {"null key with a length", 0, 16, true},
        {"null key, unknown method", 5, 16, true},
        {"key of length 0", 0, 0, false},
    };
    const Bytes working = Key(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(SG_STREAM_QMV_FILE);
        SetKey(working);
        // For the case of length 0 a 16-byte key is still built, so that the pointer passed is not
        // null. An empty vector may give a null pointer, and null with length 0 is the valid
        // request to turn encryption off.
        const Bytes key = Key(c.keyLength ? c.keyLength : 16);
        EXPECT_EQ(
            SG_SetEncryptType(h, c.type, c.nullKey ? nullptr : key.data(), uint32_t(c.keyLength)),
            3u);
        ASSERT_EQ(SG_InputFrame(h, &v), 0u);
        const qmvtest::Stream s = Read(working);
        ASSERT_EQ(s.frames.size(), 1u);
        EXPECT_TRUE(s.frames[0].encrypted);
        ExpectSpan(s.frames[0], d, working, 0, 64);
    }
}

// The same refusal on a handle that never had a key: the span request in the frame is ignored and
// the data goes out plain, without an error from SG_InputFrame.
TEST_F(QmvEncryptTest, RefusedKeyWithNoneBeforeLeavesEncryptionOff) {
    Bytes d = Payload(64);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    v.encrypt_length = 64;
    const Bytes key = Key(20);
    EXPECT_EQ(SG_SetEncryptType(h, 0, key.data(), uint32_t(key.size())), 3u);
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].Find(0x95), nullptr);
    EXPECT_EQ(s.frames[0].stored, d);
}

// Encryption can be changed between the frames of one stream, and a null key with length 0 is the
// accepted way to turn it off.
TEST_F(QmvEncryptTest, SwitchingTheKeyOffAndOn) {
    Bytes d = Payload(48);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    v.encrypt_length = 48;
    SetKey(Key(16));
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    ASSERT_EQ(SG_SetEncryptType(h, 0, nullptr, 0), 0u);
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    SetKey(Key(16));
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    const qmvtest::Stream s = Read(Key(16));
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_TRUE(s.frames[0].encrypted);
    EXPECT_FALSE(s.frames[1].encrypted);
    EXPECT_EQ(s.frames[1].stored, d);
    EXPECT_TRUE(s.frames[2].encrypted);
    // The same data under the same key gives the same ciphertext, so no cipher state is carried
    // from one frame to the next or across a change of key.
    EXPECT_EQ(s.frames[0].stored, s.frames[2].stored);
    for (const qmvtest::Frame& f : s.frames) EXPECT_EQ(f.plain, d);
}

// Calls the packager class directly, without callbacks, so the caller's memory is the sole output.
// The steps share one packager and one large packet, and the checks on sequence and size depend on
// their order.
TEST_F(QmvTest, InputDataExWritesIntoTheCallersPacket) {
    Bytes d = Payload(200);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    Orvane::Bundlex::CQmvPacket q(SG_STREAM_QMV_FILE, nullptr);
    // The memory is filled with 0xCC so that a write past the end of the frame can be seen.
    Bytes mem(1000, 0xCC);
    Plinto::Memory::CPacket big(mem.data(), mem.size());
    ASSERT_EQ(q.InputDataEx(&v, big), 0u);
    // The frame header has the total length at byte 12 and the sequence number at byte 8, both
    // little-endian.
    const uint32_t total = get_le32(&mem[12]);
    EXPECT_EQ(big.size(), total);
    const qmvtest::Stream s = qmvtest::ReadQmv(Bytes(mem.begin(), mem.begin() + total));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].plain, d);
    EXPECT_EQ(mem[total], 0xCC);

    // A packet one byte short: refused, nothing written, not even inside it, nothing counted.
    Bytes small(total + 16, 0xCC);
    // The packet claims one byte less than the frame needs, while the memory behind it is 17 bytes
    // longer than the claim. A write past the limit would then change the filler and be noticed.
    Plinto::Memory::CPacket tight(small.data(), total - 1);
    EXPECT_EQ(q.InputDataEx(&v, tight), 4u);
    EXPECT_EQ(tight.size(), 0u);
    EXPECT_EQ(small, Bytes(total + 16, 0xCC));
    Plinto::Memory::CPacket none;
    EXPECT_EQ(q.InputDataEx(&v, none), 4u);
    // The large packet is used again and written from its start, replacing the first frame.
    ASSERT_EQ(q.InputDataEx(&v, big), 0u);
    EXPECT_EQ(get_le32(&mem[8]), 2u);  // the refused frames took no sequence number

    SGFrameInfo bad = v;
    bad.encode_type = 77;
    EXPECT_EQ(q.InputDataEx(&bad, big), 5u);  // refused before the packet is looked at
    // An unsupported type is refused before the packet is touched, so it still shows the size of
    // the previous frame.
    EXPECT_EQ(big.size(), total);
    bad = v;
    bad.frame_pointer = nullptr;
    EXPECT_EQ(q.InputDataEx(&bad, big), 3u);
    // A null data pointer is found later, after the packet has been emptied, so here the size is
    // 0. The two refusals therefore leave the packet in different states.
    EXPECT_EQ(big.size(), 0u);
}

// With a callback set, a frame written into a packet is also delivered once, with the same bytes.
// The creation block is built by hand because the class is constructed here without
// SG_CreateHandle.
TEST_F(QmvTest, InputDataExAlsoDeliversThroughTheCallback) {
    Bytes d = Payload(50);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    const SGCreateParam p = log.CreateParam(true);
    Orvane::Bundlex::SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback,
                                           p.output_callback_ex};
    Orvane::Bundlex::CQmvPacket q(SG_STREAM_QMV_FILE, &block);
    Bytes mem(500);
    Plinto::Memory::CPacket packet(mem.data(), mem.size());
    ASSERT_EQ(q.InputDataEx(&v, packet), 0u);
    ASSERT_EQ(log.deliveries().size(), 1u);
    EXPECT_EQ(log.deliveries()[0].bytes, Bytes(mem.begin(), mem.begin() + packet.size()));
}

// Unsupported codecs and frame kinds give 5, missing data or impossible sizes give 3. The base
// frame is a valid key frame, so each refusal comes from the one change made to it.
TEST_F(QmvTest, RefusedInputDeliversNothing) {
    Bytes d = Payload(10);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    struct Case {
        void (*change)(SGFrameInfo&);
        uint32_t status;
    } cases[] = {
        {[](SGFrameInfo& f) { f.encode_type = 5; }, 5},
        {[](SGFrameInfo& f) { f.encode_type = 130; }, 5},
        {[](SGFrameInfo& f) { f.frame_type = SG_FRAME_AUDIO, f.encode_type = 0; }, 5},
        {[](SGFrameInfo& f) { f.frame_type = 4; }, 5},
        {[](SGFrameInfo& f) { f.frame_pointer = nullptr; }, 3},
        {[](SGFrameInfo& f) { f.frame_size = 0; }, 3},
        {[](SGFrameInfo& f) { f.frame_type = SG_FRAME_DATA, f.frame_size = 0; }, 3},
        // A total length the header cannot state; the bytes are never read.
        {[](SGFrameInfo& f) { f.frame_size = 0xFFFFFFF0u; }, 3},
    };
    for (const Case& c : cases) {
        // Works on a new copy each time, so that the changes do not add up.
        SGFrameInfo f = v;
        c.change(f);
        EXPECT_EQ(SG_InputFrame(h, &f), c.status);
    }
    EXPECT_TRUE(log.deliveries().empty());
}

TEST_F(QmvTest, AFrameThatCannotBeStagedIsNotDeliveredAndReportsNoMemory) {
    // Without a checksum nothing reads the data before staging, and a frame this close to
    // 4 GiB is beyond what the staging buffer grows to.
    Header(0, 1);
    Bytes d = Payload(16);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    // This size is 4096 below 2^32, which leaves room for header, extension area and tail, so the
    // total can still be stated in the header. That sets it apart from 0xFFFFFFF0, which is
    // refused earlier with status 3; here the failure comes from the buffer and gives 4.
    v.frame_size = 0xFFFFF000u;
    EXPECT_EQ(SG_InputFrame(h, &v), 4u);
    EXPECT_TRUE(log.deliveries().empty());
    v.frame_size = 16;
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 1u);
    // The packager stays usable after the failure, and the frame that could not be staged took no
    // sequence number.
    EXPECT_EQ(s.frames[0].sequence, 1u);
}

TEST_F(QmvTest, HeaderOptions) {
    Orvane::Bundlex::CQmvPacket q(SG_STREAM_QMV_FILE, nullptr);
    // A missing option record is an error, while opening, closing and writing a tail succeed
    // without doing anything visible here.
    EXPECT_EQ(q.CreateHeader(nullptr, nullptr), 6u);
    EXPECT_EQ(q.Open(), 0u);
    EXPECT_EQ(q.CreateTailer(nullptr, nullptr), 0u);
    EXPECT_EQ(q.Close(), 0u);

    // Fields past the record's own size are not read: an older 268-byte record.
    SGHeaderParam hp{};
    // Both options set below lie past byte 268. The first frame must therefore still have its
    // checksum record and carry its own frame_time.
    hp.struct_size = 268;
    hp.no_checksum = 1;
    hp.use_system_time = 1;
    ASSERT_EQ(SG_CreateHeader(h, &hp), 0u);
    Bytes d = Payload(10);
    SGFrameInfo v = Video(d, SG_PICTURE_I);
    v.frame_time = kFrameTime;
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    // A zero field leaves its option alone.
    Header(3);
    Header(0);
    ASSERT_EQ(SG_InputFrame(h, &v), 0u);
    const qmvtest::Stream s = Read();
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_NE(s.frames[0].Find(0x88), nullptr);
    EXPECT_EQ(s.frames[0].packedTime, make_packed_time(kFrameTime));
    // Method 2 is what type 3 selected; the later header with type 0 did not reset it to the
    // default.
    EXPECT_EQ(s.frames[1].Find(0x88)->bytes[7], 2);
}

// The C interface and the C++ class number the same codecs differently, so there is a table for
// each, with 8 entries for kind 0 and 15 for kind 1. The order of entries is checked as well as
// their values.
TEST_F(QmvTest, CapabilityTables) {
    struct Case {
        uint32_t kind;
        std::vector<uint32_t> codes;
    };
    const Case c[] = {{0, {4, 1, 12, 3, 9, 35, 129, 11}},
                      {1, {14, 22, 26, 31, 16, 11, 34, 25, 30, 29, 28, 27, 8, 32, 33}}};
    for (const Case& k : c) {
        const SGCapacityItem* table = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(SG_GetPacketCapacity(h, k.kind, &table, &count), 0u);
        // The counts must agree before the loop indexes the expected list with the returned count.
        ASSERT_EQ(count, k.codes.size());
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(table[i].encode_type, k.codes[i]);
    }
    Orvane::Bundlex::CQmvPacket q(SG_STREAM_QMV_FILE, nullptr);
    const Case cpp[] = {{0, {2, 1, 5, 3, 6, 7, 13, 4}},
                        {1, {28, 31, 33, 38, 30, 25, 41, 32, 37, 36, 35, 34, 22, 39, 40}}};
    for (const Case& k : cpp) {
        const SGCapacityItem* table = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(q.GetPacketCapacityCPP(k.kind, &table, &count), 0u);
        ASSERT_EQ(count, k.codes.size());
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(table[i].encode_type, k.codes[i]);
    }
    // Capturing starts just before the two calls that fail, so exactly their two lines are
    // expected.
    bxtest::LogCapture logs;
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(q.GetPacketCapacityC(2, &table, &count), 3u);
    EXPECT_EQ(q.GetPacketCapacityCPP(7, &table, &count), 3u);
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0].file, "Src\\qmvpacket\\QmvPacket");
    EXPECT_EQ(logs.lines()[0].function, "Orvane::Bundlex::CQmvPacket::GetPacketCapacityC");
    // File name, function and line numbers are compared as fixed values, so they are part of the
    // expected output and must not follow edits to the source.
    EXPECT_EQ(logs.lines()[0].line, 415);
    EXPECT_EQ(logs.lines()[1].line, 469);
    // The spelling is that of the logged message; correcting it here alone would make the test
    // fail.
    EXPECT_TRUE(logs.Contains("Unknow capacity type."));
}

}  // namespace

namespace {

// Random descriptors (within what the caller's buffers really hold): every frame that is
// accepted must read back whole, and under the sanitizers nothing may touch memory outside
// the frame, the block list or the packager's own buffers.
TEST_F(QmvEncryptTest, RandomFieldsAlwaysGiveFramesTheReaderAccepts) {
    // A fixed seed, so that a failure can be repeated with the same build.
    std::mt19937 rng(99);
    const Bytes key = Key(32);
    SetKey(key);
    // Method 2 lets the reader check the data of each frame, and the 40-byte custom record helps
    // to fill the extension area, so that optional records compete for room.
    Header(3, 0, 0, 40);
    Bytes buf = Payload(3000, 5);
    std::vector<SGBlockPos> blocks(16);
    const uint32_t subs[] = {0, 1, 2, 8, 18, 19, 20, 21, 7};
    const uint32_t encs[] = {1, 2, 3, 4, 9, 11, 12, 35, 129, 26, 22, 14};
    std::vector<Bytes> accepted;
    for (int i = 0; i < 3000; ++i) {
        SGFrameInfo f = bxtest::MakeFrame(1 + rng() % 3, encs[rng() % std::size(encs)], nullptr, 0);
        const uint32_t size = 1 + rng() % uint32_t(buf.size());
        // Places the data at the very end of the buffer, whatever its size, so that reading even
        // one byte past the frame leaves the allocation and the sanitizer reports it.
        f.frame_pointer = buf.data() + (buf.size() - size);
        f.frame_size = size;
        f.frame_sub_type = subs[rng() % std::size(subs)];
        f.width = rng() % 5000;
        f.height = rng() % 5000;
        f.frame_rate = rng() % 70;
        // Zero stands for no time and, in the next line, for no sequence number; mixing both forms
        // runs the derived and the given values in one stream.
        f.timestamp = rng() % 3 ? rng() : 0;
        f.sequence = rng() % 4 ? 0 : rng();
        f.encrypt_offset = uint16_t(rng() % 4 ? rng() % 64 : rng());
        f.encrypt_length = rng() % 3 ? rng() % 4000 : rng();
        f.tag91_mode = uint8_t(rng() % 2);
        f.block_flag = rng() % 2;
        f.n_slice = rng() % 5 ? rng() % 5 : rng();
        f.m_slice = rng() % 5 ? rng() % 4 : rng();
        // The product is taken in 64 bits because both factors can be any 32-bit value. The list
        // is passed just when the 16 blocks really cover the count; otherwise the pointer is null
        // and the packager must not follow it.
        f.block_list = (uint64_t(f.n_slice) * f.m_slice <= blocks.size()) ? blocks.data() : nullptr;
        f.rotation_angle = rng() % 2 ? rng() : 0;
        f.company_type = uint16_t(rng() % 2);
        f.ma_total_channels = uint8_t(rng() % 4);
        f.tag94_data[0] = uint8_t(rng() % 2);
        f.bitrate = rng() % 2 ? 64000 : 0;
        const uint8_t* data = f.frame_pointer;
        // Refusals are expected here, for instance before the first key frame or for a codec that
        // does not suit the frame kind. Just the accepted data is kept, copied at once, for
        // comparison with what is read back.
        if (SG_InputFrame(h, &f) == 0) accepted.emplace_back(data, data + size);
    }
    const qmvtest::Stream s = Read(key);
    // Equal counts show that no refused frame left output behind and no accepted one was lost.
    ASSERT_EQ(s.frames.size(), accepted.size());
    // Guards against a run that passes because nearly everything was refused.
    ASSERT_GT(accepted.size(), 1000u);
    for (size_t k = 0; k < s.frames.size(); ++k) ASSERT_EQ(s.frames[k].plain, accepted[k]) << k;
}

}  // namespace
