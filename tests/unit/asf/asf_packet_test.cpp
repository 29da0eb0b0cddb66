// ASF packager: the header objects and data packets byte for byte, the clocks, the simple index,
// the tail rewrite, and what bad input and a short-taking caller get.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/asf_walker.h"
#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "core/byte_writer.h"
#include "core/clock.h"

namespace {

using bxtest::DeliveryLog;
using Orvane::Bundlex::get_le32;
using Bytes = std::vector<uint8_t>;

// A GUID's 16 stored bytes from its text form, read independently of the writer's table.
Bytes GuidBytes(const char* text) {
    unsigned d1, d2, d3, b[8];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                &b[3], &b[4], &b[5], &b[6], &b[7]);
    Bytes g = {uint8_t(d1), uint8_t(d1 >> 8), uint8_t(d1 >> 16), uint8_t(d1 >> 24),
               uint8_t(d2), uint8_t(d2 >> 8), uint8_t(d3),       uint8_t(d3 >> 8)};
    for (unsigned v : b) g.push_back(uint8_t(v));
    return g;
}

// Appends fields to an expected byte image.
struct Expect {
    Bytes b;
    Expect& guid(const char* t) {
        const Bytes g = GuidBytes(t);
        b.insert(b.end(), g.begin(), g.end());
        return *this;
    }
    Expect& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Expect& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Expect& text(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
};

int64_t FixedNow() { return 1700000000; }

struct AsfHandle {
    explicit AsfHandle(DeliveryLog& log, uint32_t type = SG_STREAM_ASF_FILE) {
        Orvane::Bundlex::SetTimeSource(&FixedNow);
        const SGCreateParam p = log.CreateParam();
        h = SG_CreateHandle(type, &p);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(SG_CreateHeader(h, nullptr), SG_OK);
    }
    ~AsfHandle() {
        SG_DestroyHandle(h);
        Orvane::Bundlex::SetTimeSource(nullptr);
    }
    SGHandle h;
};

SGFrameInfo Video(Bytes& data, uint32_t subType, uint32_t enc = SG_VIDEO_H264, uint32_t fps = 25) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, enc, data.data(), uint32_t(data.size()));
    f.frame_sub_type = subType;
    f.width = 320;
    f.height = 240;
    f.frame_rate = fps;
    return f;
}

SGFrameInfo Audio(Bytes& data, uint32_t ts, uint32_t enc = SG_AUDIO_ALAW, uint32_t rate = 8000) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), uint32_t(data.size()));
    f.timestamp = ts;
    f.sample_rate = rate;
    f.bits_per_sample = 8;
    f.channels = 1;
    return f;
}

const char kHeaderGuid[] = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char kFileId[] = "DF608C92-71EA-43FE-8104-2251D394F39D";
constexpr uint64_t kCreation = (1700000000ull + 11644473600ull) * 10000000ull;

TEST(AsfHeader, FirstKeyFrameOfH264AloneStartsWithTheHeaderObjectsByteForByte) {
    DeliveryLog log;
    AsfHandle a(log);
    Bytes frame(100, 0xAB);
    SGFrameInfo f = Video(frame, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(a.h, &f), SG_OK);
    ASSERT_EQ(log.deliveries().size(), 1u);
    const Bytes& d = log.deliveries()[0].bytes;
    EXPECT_EQ(log.deliveries()[0].position, 0u);
    ASSERT_EQ(d.size(), 818u + 2076u);

    Expect e;
    e.guid(kHeaderGuid).le(768, 8).le(3, 4).le(1, 1).le(2, 1);  // 3 objects, reserved 1, 2
    e.guid("8CABDCA1-A947-11CF-8EE4-00C00C205365").le(104, 8).guid(kFileId);
    e.le(0, 8)             // file size, known at the tail
        .le(kCreation, 8)  // creation date (FILETIME)
        .le(0, 8)          // data packets
        .le(0, 8)          // play duration
        .le(0, 8)          // send duration
        .le(0, 8)          // preroll
        .le(2, 4)          // flags: seekable
        .le(2076, 4)       // minimum data packet size
        .le(2076, 4)       // maximum data packet size
        .le(1511712, 4);   // maximum bitrate
    // Header extension: 768 - 30 - 104 - 129 (video stream properties) = 505 bytes.
    e.guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365").le(505, 8);
    e.guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365").le(6, 2).le(505 - 46, 4);
    e.guid("7C4346A9-EFE0-4BFC-B229-393EDE415C85").le(39, 8).le(1, 2).le(12, 1);
    for (char c : std::string("zh-cn")) e.le(uint8_t(c), 2);
    e.le(0, 2);
    e.guid("14E6A5CB-C672-4332-8399-A96952065B5A").le(88, 8).le(0, 8).le(0, 8);
    for (int i = 0; i < 7; ++i) e.le(0, 4);
    e.le(2, 4).le(1, 2).le(0, 2).le(400000, 8).le(0, 2).le(0, 2);  // 25 fps: 400000 x 100 ns
    e.guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8").le(505 - 46 - 39 - 88, 8);
    e.raw(Bytes(505 - 46 - 39 - 88 - 24, 0));
    e.guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365").le(129, 8);
    e.guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B").guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
    e.le(0, 8).le(51, 4).le(0, 4).le(1, 2).le(0, 4);  // offset, lengths, stream 1, reserved
    e.le(320, 4).le(240, 4).le(2, 1).le(40, 2);
    e.le(40, 4).le(320, 4).le(240, 4).le(1, 2).le(24, 2).text("H264").raw(Bytes(20, 0));
    ASSERT_EQ(e.b.size(), 768u);
    e.guid("75B22636-668E-11CF-A6D9-00AA0062CE6C").le(50, 8).guid(kFileId).le(0, 8).le(0x0101, 2);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 818), e.b);
}

TEST(AsfHeader, AudioStreamPropertiesAndTheTailRewrite) {
    DeliveryLog log;
    AsfHandle a(log);
    Bytes key(10, 1), adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SGFrameInfo v = Video(key, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(a.h, &v), SG_OK);
    SGFrameInfo au = Audio(adts, 0, SG_AUDIO_AAC, 44100);  // LC, index 4 (44100), 2 channels
    au.channels = 2;
    au.bits_per_sample = 16;
    ASSERT_EQ(SG_InputFrame(a.h, &au), SG_OK);
    ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);

    const bxtest::AsfFile asf = bxtest::ReadAsf(log.file());
    EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{});
    const bxtest::Delivery& last = log.deliveries().back();
    EXPECT_EQ(last.position, 0u);
    ASSERT_EQ(last.size, 818u);
    // Audio Stream Properties Object, at 768 - 116.
    Expect e;
    e.guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365").le(116, 8);
    e.guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B").guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
    e.le(0, 8).le(30, 4).le(8, 4).le(2, 2).le(0, 4);
    e.le(0xFF, 2).le(2, 2).le(44100, 4).le(2 * 16 * 44100 / 8, 4).le(2 * 768, 2).le(16, 2);
    e.le(2, 2).raw({0x12, 0x10}).raw(Bytes(10, 0));  // AudioSpecificConfig: LC, 44100, 2
    e.le(1, 1).le(2048, 2).le(2048, 2).le(1, 2).le(0, 1);
    const Bytes got(last.bytes.begin() + 652, last.bytes.begin() + 768);
    for (size_t i = 0; i < e.b.size(); ++i) EXPECT_EQ(got[i], e.b[i]) << "byte " << i;
    EXPECT_EQ(get_le32(&last.bytes[24]), 4u);  // header objects
    // Final values: file size, two packets, the index after them.
    EXPECT_EQ(asf.fileSize, log.file().size());
    EXPECT_EQ(asf.packetCount, 2u);
    EXPECT_EQ(asf.flags, 2u);
    ASSERT_EQ(asf.top.size(), 3u);
    EXPECT_EQ(asf.top[2].offset, 818u + 2 * 2076u);
    EXPECT_EQ(asf.top[2].size, 56u);  // clock at 0: no entry yet
    ASSERT_EQ(asf.streams.size(), 2u);
}

TEST(AsfPackets, A4097ByteFrameTakesThreePacketsWithTheirPayloadHeaders) {
    DeliveryLog log;
    AsfHandle a(log);
    Bytes frame(4097);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
    SGFrameInfo f = Video(frame, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(a.h, &f), SG_OK);
    const Bytes& d = log.deliveries()[0].bytes;
    ASSERT_EQ(d.size(), 818u + 3 * 2076u);
    const uint32_t paddings[] = {0, 0, 2047};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint8_t* p = &d[818 + k * 2076];
        Expect e;
        e.le(0x82, 1)
            .le(0, 2)     // error correction flags and data
            .le(0x90, 1)  // length type flags
            .le(0x5D, 1)  // property flags
            .le(paddings[k], 2)
            .le(0, 4)         // send time
            .le(0, 2)         // duration
            .le(0x81, 1)      // stream 1, key frame
            .le(1, 1)         // media object number
            .le(k * 2048, 4)  // offset into media object
            .le(8, 1)         // replicated data length
            .le(4097, 4)      // media object size
            .le(0, 4);        // presentation time
        EXPECT_EQ(Bytes(p, p + 28), e.b) << "packet " << k;
        const uint32_t n = 2048 - paddings[k];
        EXPECT_EQ(Bytes(p + 28, p + 28 + n),
                  Bytes(frame.begin() + k * 2048, frame.begin() + k * 2048 + n));
        EXPECT_EQ(Bytes(p + 28 + n, p + 2076), Bytes(paddings[k], 0));
    }
}

// Times of a run of video frames after a key frame: presentation times, send times, index.
struct ClockCase {
    const char* name;
    uint32_t fps;
    uint32_t frames;
    uint32_t lastPresentation;  // of the last frame
    uint64_t playDuration;      // 100-ns units
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class AsfClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(AsfClock, CountsFramesAndIndexesEverySecond) {
    const ClockCase& c = GetParam();
    DeliveryLog log;
    AsfHandle a(log);
    Bytes frame(16, 2);
    for (uint32_t i = 0; i < c.frames; ++i) {
        SGFrameInfo f =
            Video(frame, i % 50 == 0 ? SG_PICTURE_I : SG_PICTURE_P, SG_VIDEO_H264, c.fps);
        ASSERT_EQ(SG_InputFrame(a.h, &f), SG_OK);
    }
    ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);
    const bxtest::AsfFile asf = bxtest::ReadAsf(log.file());
    EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{});
    ASSERT_EQ(asf.packets.size(), c.frames);
    EXPECT_EQ(asf.packets.back().payloads[0].presentation, c.lastPresentation);
    // Video alone: the send time follows the video clock.
    EXPECT_EQ(asf.packets.back().sendTime, c.lastPresentation);
    EXPECT_EQ(asf.playDuration, c.playDuration);
    EXPECT_EQ(asf.sendDuration, c.playDuration);
    // One entry for each second the clock has passed: ceil(clock / 1000).
    EXPECT_EQ(asf.index.size(), (c.lastPresentation + 999) / 1000);
}

const ClockCase kClocks[] = {
    {"fps25_fourth_frame_at_120", 25, 4, 120, 1200000},
    {"fps25_two_seconds", 25, 51, 2000, 20000000},
    // 1000 / 30 per frame would say 9900 after 300 frames.
    {"fps30_no_drift", 30, 301, 10000, 100000000},
    // Past 2^32 in 100-ns units (429.5 s).
    {"fps25_past_429_seconds", 25, 11001, 440000, 4400000000ull},
    {"fps0_40ms", 0, 3, 80, 800000},
};
INSTANTIATE_TEST_SUITE_P(Rates, AsfClock, ::testing::ValuesIn(kClocks), bxtest::CaseName());

TEST(AsfVideo, Mpeg4ConfigurationGoesToTheStreamPropertiesUnlessItIsTooLong) {
    const Bytes vol = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 8, 8, 8};
    const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    DeliveryLog log;
    AsfHandle a(log);
    Bytes frame = {7, 7};  // bytes before the first header go too
    frame.insert(frame.end(), vol.begin(), vol.end());
    frame.insert(frame.end(), vop.begin(), vop.end());
    SGFrameInfo f = Video(frame, SG_PICTURE_I, SG_VIDEO_MPEG4);
    ASSERT_EQ(SG_InputFrame(a.h, &f), SG_OK);
    // A VOL of 100 bytes does not fit: the frame goes whole, the stored configuration stays.
    Bytes longVol = {0, 0, 1, 0x20};
    longVol.resize(100, 0x55);
    Bytes second = longVol;
    second.insert(second.end(), vop.begin(), vop.end());
    SGFrameInfo g = Video(second, SG_PICTURE_I, SG_VIDEO_MPEG4);
    ASSERT_EQ(SG_InputFrame(a.h, &g), SG_OK);
    // A key frame without configuration goes whole.
    Bytes third = vop;
    SGFrameInfo h = Video(third, SG_PICTURE_I, SG_VIDEO_MPEG4);
    ASSERT_EQ(SG_InputFrame(a.h, &h), SG_OK);
    ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);

    const bxtest::AsfFile asf = bxtest::ReadAsf(log.file());
    EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{});
    ASSERT_EQ(asf.streams.size(), 1u);
    EXPECT_EQ(asf.streams[0].compression, "M4S2");
    EXPECT_EQ(asf.streams[0].codecPrivate, vol);
    EXPECT_EQ(asf.headerSize, 768u);
    const auto objects = bxtest::AsfObjects(asf, log.file(), 1);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].bytes, vop);
    EXPECT_EQ(objects[1].bytes, second);
    EXPECT_EQ(objects[2].bytes, third);
}

TEST(AsfAudio, StreamFormAnnouncesTheAudioThatCameBeforeTheFirstKeyFrame) {
    struct Case {
        const char* name;
        bool early;
        uint16_t tag;
        uint32_t rate, bits;
    };
    for (const Case& c : {Case{"default", false, 1, 16000, 16}, Case{"early", true, 6, 8000, 8}}) {
        DeliveryLog log;
        AsfHandle a(log, SG_STREAM_ASF_STREAM);
        Bytes pcm(320, 0x11), key(10, 1);
        if (c.early) {
            SGFrameInfo au = Audio(pcm, 0);
            // Not stored (5), but it describes the stream.
            ASSERT_EQ(SG_InputFrame(a.h, &au), uint32_t(SG_NOT_SUPPORTED));
            EXPECT_TRUE(log.deliveries().empty()) << c.name;
        }
        SGFrameInfo v = Video(key, SG_PICTURE_I);
        ASSERT_EQ(SG_InputFrame(a.h, &v), SG_OK);
        ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);
        ASSERT_EQ(log.deliveries().size(), 1u) << c.name;  // no tail
        const bxtest::AsfFile asf = bxtest::ReadAsf(log.file());
        EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(asf.flags, 3u);
        EXPECT_EQ(asf.fileSize, 1u);
        EXPECT_EQ(asf.playDuration, 1u);
        ASSERT_EQ(asf.streams.size(), 2u) << c.name;
        EXPECT_EQ(asf.streams[1].formatTag, c.tag) << c.name;
        EXPECT_EQ(asf.streams[1].sampleRate, c.rate) << c.name;
        EXPECT_EQ(asf.streams[1].bits, c.bits) << c.name;
        EXPECT_EQ(asf.packets.size(), 1u) << c.name;  // the early audio is not packaged
    }
}

TEST(AsfAudio, ClockStartsAtTheOffsetToVideoAndIgnoresASecondChannel) {
    DeliveryLog log;
    AsfHandle a(log);
    Bytes key(10, 1), g711(400, 0x22);  // 50 ms at 8 kHz
    SGFrameInfo v = Video(key, SG_PICTURE_I);
    v.timestamp = 1000;
    ASSERT_EQ(SG_InputFrame(a.h, &v), SG_OK);
    const uint32_t stamps[] = {1100, 1150, 1150, 1200};
    const uint8_t channels[] = {0, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        SGFrameInfo au = Audio(g711, stamps[i]);
        au.ma_cur_channel = channels[i];
        // The first frame fixes the channel; another one's is not stored.
        ASSERT_EQ(SG_InputFrame(a.h, &au),
                  channels[i] ? uint32_t(SG_NOT_SUPPORTED) : uint32_t(SG_OK));
    }
    ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);
    const bxtest::AsfFile asf = bxtest::ReadAsf(log.file());
    EXPECT_EQ(bxtest::CheckAsf(asf), std::vector<std::string>{});
    const auto audio = bxtest::AsfObjects(asf, log.file(), 2);
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].presentation, 100u);
    EXPECT_EQ(audio[1].presentation, 150u);
    EXPECT_EQ(audio[2].presentation, 200u);
    // Send time: the earlier of the two clocks once both run (video stays at 0), never falling.
    for (const auto& p : asf.packets) EXPECT_EQ(p.sendTime, 0u);
}

TEST(AsfInput, BadInputGetsItsStatusAndNothingIsWritten) {
    DeliveryLog log;
    AsfHandle a(log);
    Bytes p(10, 3), pcm(100, 0);
    // Before the first key frame: P frames and audio are not stored (5).
    SGFrameInfo pf = Video(p, SG_PICTURE_P);
    EXPECT_EQ(SG_InputFrame(a.h, &pf), uint32_t(SG_NOT_SUPPORTED));
    SGFrameInfo au = Audio(pcm, 0);
    EXPECT_EQ(SG_InputFrame(a.h, &au), uint32_t(SG_NOT_SUPPORTED));
    // A key frame whose packets and header overflow the 2 MiB staging block.
    Bytes huge(1010 * 2048, 0);
    SGFrameInfo big = Video(huge, SG_PICTURE_I);
    bxtest::LogCapture capture;
    EXPECT_EQ(SG_InputFrame(a.h, &big), SG_NO_MEMORY);
    EXPECT_EQ(capture.lines().size(), 1u);
    // Unsupported codecs and an empty frame.
    SGFrameInfo mpeg2 = Video(p, SG_PICTURE_I, SG_VIDEO_MPEG2);
    EXPECT_EQ(SG_InputFrame(a.h, &mpeg2), SG_NOT_SUPPORTED);
    SGFrameInfo empty = Video(p, SG_PICTURE_I);
    empty.frame_size = 0;
    EXPECT_EQ(SG_InputFrame(a.h, &empty), SG_FAILED);
    // No key frame was ever packaged: the tail writes nothing.
    EXPECT_EQ(SG_CreateTailer(a.h), SG_OK);
    EXPECT_TRUE(log.deliveries().empty());
    // The next key frame still starts the file with its header.
    SGFrameInfo key = Video(p, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(a.h, &key), SG_OK);
    ASSERT_EQ(log.deliveries().size(), 1u);
    EXPECT_EQ(log.deliveries()[0].size, 818u + 2076u);
}

TEST(AsfInput, LargestFrameThatFitsTheStagingBlock) {
    DeliveryLog log;
    AsfHandle a(log);
    const uint32_t packets = (0x200000 - 818) / 2076;  // 1009
    Bytes frame(packets * 2048, 0x5A);
    SGFrameInfo f = Video(frame, SG_PICTURE_I);
    ASSERT_EQ(SG_InputFrame(a.h, &f), SG_OK);
    // Without the header, one more byte's packet would still not fit a P frame of 1010 packets.
    Bytes p(1010 * 2048 + 1, 0);
    SGFrameInfo pf = Video(p, SG_PICTURE_P);
    EXPECT_EQ(SG_InputFrame(a.h, &pf), SG_NO_MEMORY);
    ASSERT_EQ(SG_CreateTailer(a.h), SG_OK);
    EXPECT_EQ(bxtest::CheckAsf(bxtest::ReadAsf(log.file())), std::vector<std::string>{});
}

TEST(AsfInput, ShortTakeFailsTheCallAndTheRestOfTheFile) {
    for (uint32_t type : {SG_STREAM_ASF_FILE, SG_STREAM_ASF_STREAM}) {
        DeliveryLog log;
        AsfHandle a(log, type);
        Bytes key(10, 1);
        SGFrameInfo f = Video(key, SG_PICTURE_I);
        log.takeAtMost = 100;
        bxtest::LogCapture capture;
        EXPECT_EQ(SG_InputFrame(a.h, &f), SG_FAILED) << type;
        ASSERT_EQ(capture.lines().size(), 1u) << type;
        EXPECT_EQ(capture.lines()[0].level, 3);
        log.takeAtMost = 0;
        f.frame_sub_type = SG_PICTURE_P;
        const uint32_t later = type == SG_STREAM_ASF_FILE ? SG_FAILED : SG_OK;
        EXPECT_EQ(SG_InputFrame(a.h, &f), later) << type;
        EXPECT_EQ(SG_CreateTailer(a.h), later) << type;
    }
}

void* NoMemory(uint32_t) { return nullptr; }
void NoFree(void*) {}

TEST(AsfInput, NoStagingBlockIsOutOfMemory) {
    DeliveryLog log;
    SGCreateParam p = log.CreateParam();
    p.alloc_func = &NoMemory;
    p.free_func = &NoFree;
    SGHandle h = SG_CreateHandle(SG_STREAM_ASF_FILE, &p);
    ASSERT_NE(h, nullptr);
    Bytes key(10, 1);
    SGFrameInfo f = Video(key, SG_PICTURE_I);
    EXPECT_EQ(SG_InputFrame(h, &f), SG_NO_MEMORY);
    EXPECT_TRUE(log.deliveries().empty());
    SG_DestroyHandle(h);
}

}  // namespace
