// The transport-stream packager driven frame by frame: clocks, start time, audio joining and
// re-anchoring, refusals, destinations that are too small, positions and the output area.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/handle_factory.h"
#include "core/package.h"
#include "support/packet.h"
#include "ts/ts_packet.h"
#include "ts_test_util.h"

namespace {

using bxtest::LogCapture;
using bxtest::TsWalk;
using bxtest::WalkTs;
using tstest::Aac;
using tstest::DirectTs;
using tstest::Frame;
using tstest::H264;
using tstest::TsHandle;

constexpr uint64_t k2Pow33 = uint64_t(1) << 33;

// PTS of every PES on `pid`, in stream order, after checking the whole stream.
std::vector<uint64_t> PtsOf(const std::vector<uint8_t>& file, uint16_t pid) {
    const TsWalk w = WalkTs(file);
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    std::vector<uint64_t> pts;
    for (const bxtest::TsPes& p : w.pes)
        if (p.pid == pid) pts.push_back(p.pts);
    return pts;
}

// The frames are closed in PID order by the walker only at the end; keep one kind per run
// when the order across PIDs matters, or read the delivery log.
uint64_t FirstPts(const bxtest::Delivery& d) {
    const TsWalk w = WalkTs(d.bytes);
    EXPECT_FALSE(w.pes.empty());
    return w.pes.empty() ? 0 : w.pes[0].pts;
}

TEST(TsClock, FrameRateClockCarriesFractions) {
    struct Case {
        uint32_t fps;
        uint32_t minStep, maxStep;
    };
    for (const Case c : {Case{30, 3000, 3000}, Case{29, 3103, 3104}, Case{25, 3600, 3600}}) {
        TsHandle ts(SG_STREAM_TS);
        for (uint32_t i = 0; i <= c.fps; ++i) {
            auto f = H264(i == 0 ? SG_PICTURE_I : SG_PICTURE_P, 50, 0, c.fps);
            f.info.sequence = i + 1;
            ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        }
        const std::vector<uint64_t> pts = PtsOf(ts.log.file(), 0x12);
        ASSERT_EQ(pts.size(), c.fps + 1);
        for (size_t i = 1; i < pts.size(); ++i) {
            EXPECT_GE(pts[i] - pts[i - 1], c.minStep) << c.fps << " fps, frame " << i;
            EXPECT_LE(pts[i] - pts[i - 1], c.maxStep) << c.fps << " fps, frame " << i;
        }
        EXPECT_EQ(pts.back() - pts.front(), 90000u) << c.fps << " fps: one second exactly";
    }
}

TEST(TsClock, SequenceGapsAndBackwardTimestamps) {
    TsHandle ts(SG_STREAM_TS);
    const struct {
        uint32_t ts, sequence;
        uint64_t pts;
    } steps[] = {
        {0, 10, 0},       {0, 12, 7200},  // two frames at 25 fps
        {0, 11, 10800},                   // a sequence going back counts as one frame
        {0, 11, 10800},                   // the same sequence: no step
        {500, 12, 55800},                 // a timestamp: +500 ms
        {400, 13, 59400},                 // backwards: one frame interval (40 ms)
    };
    for (const auto& s : steps) {
        auto f = H264(s.pts == 0 ? SG_PICTURE_I : SG_PICTURE_P, 50, s.ts);
        f.info.sequence = s.sequence;
        ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        EXPECT_EQ(FirstPts(ts.log.deliveries().back()), s.pts) << s.ts << "/" << s.sequence;
    }
}

TEST(TsClock, HugeSequenceGapWrapsTheClockWithoutOverflow) {
    TsHandle ts(SG_STREAM_TS);
    auto i = H264(SG_PICTURE_I, 50, 0, 1);
    ASSERT_EQ(SG_InputFrame(ts.h, &i.info), 0u);
    auto p = H264(SG_PICTURE_P, 50, 0, 1);
    p.info.sequence = 100000;  // 100000 s at 1 fps
    ASSERT_EQ(SG_InputFrame(ts.h, &p.info), 0u);
    EXPECT_EQ(FirstPts(ts.log.deliveries().back()), 9000000000u % k2Pow33);
}

TEST(TsClock, StartTimeFromCreateHeaderAnchorsTheFirstFrame) {
    for (bool refusedPictureFirst : {false, true}) {
        TsHandle ts(SG_STREAM_TS);
        SGHeaderParam hp{};
        hp.struct_size = sizeof hp;
        hp.start_time = 5000;
        ASSERT_EQ(SG_CreateHeader(ts.h, &hp), 0u);
        EXPECT_TRUE(ts.log.deliveries().empty());
        if (refusedPictureFirst) {
            // A P frame before any key frame is refused and leaves the anchor alone.
            auto p = H264(SG_PICTURE_P, 50, 0);
            EXPECT_EQ(SG_InputFrame(ts.h, &p.info), SG_NOT_SUPPORTED);
        }
        auto f = H264(SG_PICTURE_I, 50, 40);
        ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        const TsWalk w = WalkTs(ts.log.file());
        ASSERT_EQ(w.pes.size(), 1u);
        EXPECT_EQ(w.pes[0].pts, 450000u);
        EXPECT_EQ(w.pes[0].dts, 450000u);
        ASSERT_TRUE(w.pes[0].pcrInFirstPacket);
        EXPECT_EQ(w.pes[0].pcr, 449100u);
        // The next frame runs on from the anchor by its timestamp step.
        auto g = H264(SG_PICTURE_P, 50, 80);
        ASSERT_EQ(SG_InputFrame(ts.h, &g.info), 0u);
        EXPECT_EQ(FirstPts(ts.log.deliveries().back()), 450000u + 40 * 90);
    }
}

TEST(TsClock, PcrIsTenMillisecondsEarlyButNeverBelowZero) {
    const struct {
        uint32_t ts;
        uint64_t pcr;
    } cases[] = {{0, 0}, {5, 0}, {10, 0}, {11, 90}, {1000, 89100}};
    for (const auto& c : cases) {
        TsHandle ts(SG_STREAM_TS);
        auto f = H264(SG_PICTURE_I, 50, c.ts);
        ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        const TsWalk w = WalkTs(ts.log.file());
        ASSERT_EQ(w.pes.size(), 1u);
        EXPECT_EQ(w.pes[0].pcr, c.pcr) << c.ts;
    }
}

TEST(TsClock, ClocksWrapAtTwoToThe33) {
    TsHandle ts(SG_STREAM_TS);
    // 95443000 ms is 8589870000 ticks, 64592 below 2^33: frame 18 crosses.
    std::vector<uint64_t> expected;
    for (uint32_t i = 0; i < 25; ++i) {
        const uint32_t ms = 95443000 + i * 40;
        auto f = H264(i == 0 ? SG_PICTURE_I : SG_PICTURE_P, 50, ms);
        ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        expected.push_back(uint64_t(ms) * 90 % k2Pow33);
    }
    EXPECT_EQ(PtsOf(ts.log.file(), 0x12), expected);
    EXPECT_GT(expected[17], uint64_t(1) << 32);  // bit 32 is written before the crossing
    EXPECT_LT(expected[18], 90000u);
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_EQ(w.pcrs[17].second, expected[17] - 900);
    EXPECT_EQ(w.pcrs[18].second, expected[18] + k2Pow33 - 900);  // the PCR wraps with it
    EXPECT_EQ(w.pcrs[19].second, expected[19] - 900);
}

TEST(TsClock, AudioJoinsTheVideoClockWithin128Milliseconds) {
    const struct {
        uint32_t videoTs, audioTs;
        uint64_t audioPts;
    } cases[] = {
        {1000, 1050, 94500},                       // 50 ms later on the video clock
        {1000, 1127, 101430}, {1000, 950, 85500},  // 50 ms earlier
        {1000, 1128, 90000},                       // too far: the latest frame's clock
        {1000, 0, 90000},
    };
    for (const auto& c : cases) {
        TsHandle ts(SG_STREAM_TS);
        auto v = H264(SG_PICTURE_I, 50, c.videoTs);
        ASSERT_EQ(SG_InputFrame(ts.h, &v.info), 0u);
        auto a = Aac(64, c.audioTs);
        ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
        EXPECT_EQ(FirstPts(ts.log.deliveries()[0]), uint64_t(c.videoTs) * 90);
        EXPECT_EQ(FirstPts(ts.log.deliveries()[1]), c.audioPts) << c.audioTs;
    }
}

TEST(TsClock, VideoJoinsAnEarlierAudioClock) {
    TsHandle ts(SG_STREAM_TS);
    auto a = Aac(64, 500);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    auto v = H264(SG_PICTURE_I, 50, 450);
    ASSERT_EQ(SG_InputFrame(ts.h, &v.info), 0u);
    EXPECT_EQ(FirstPts(ts.log.deliveries()[0]), 45000u);
    EXPECT_EQ(FirstPts(ts.log.deliveries()[1]), 40500u);
}

TEST(TsClock, AudioReanchorsOnTheNextKeyFrame) {
    TsHandle ts(SG_STREAM_TS);
    auto v = H264(SG_PICTURE_I, 50, 1000);
    ASSERT_EQ(SG_InputFrame(ts.h, &v.info), 0u);
    auto a1 = Aac(64, 1000);
    a1.info.audio_resync = 1;  // requested
    ASSERT_EQ(SG_InputFrame(ts.h, &a1.info), 0u);
    auto a2 = Aac(64, 1021);  // still running on its own clock
    ASSERT_EQ(SG_InputFrame(ts.h, &a2.info), 0u);
    auto k = H264(SG_PICTURE_I, 50, 3000);  // arms: PTS 270000
    ASSERT_EQ(SG_InputFrame(ts.h, &k.info), 0u);
    auto a3 = Aac(64, 1042);  // takes the key frame's clock
    ASSERT_EQ(SG_InputFrame(ts.h, &a3.info), 0u);
    auto a4 = Aac(64, 1063);
    ASSERT_EQ(SG_InputFrame(ts.h, &a4.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(FirstPts(d[1]), 90000u);
    EXPECT_EQ(FirstPts(d[2]), 90000u + 21 * 90);
    EXPECT_EQ(FirstPts(d[3]), 270000u);
    EXPECT_EQ(FirstPts(d[4]), 270000u);
    EXPECT_EQ(FirstPts(d[5]), 270000u + 21 * 90);
}

TEST(TsClock, AudioWithoutTimestampsAdvancesByItsDuration) {
    TsHandle ts(SG_STREAM_TS);
    for (int i = 0; i < 3; ++i) {
        auto a = Aac(64, 0);  // 1024 samples at 48 kHz: 21.33 ms, 1920 ticks
        ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    }
    EXPECT_EQ(PtsOf(ts.log.file(), 0x13), (std::vector<uint64_t>{0, 1920, 3840}));
}

TEST(TsPacket, RefusedFramesAndTheirStatus) {
    const struct {
        uint32_t streamType, frameType, encode, subType;
        uint32_t status;
        const char* message;
    } cases[] = {
        {SG_STREAM_TS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 0, SG_NOT_SUPPORTED, nullptr},
        {SG_STREAM_VESK_TS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 0, SG_OK, nullptr},
        {SG_STREAM_VESK_TS, SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT, 0, SG_OK, nullptr},
        {SG_STREAM_VESK_TS, SG_FRAME_AUDIO, SG_AUDIO_MULAW, 0, SG_NOT_SUPPORTED, nullptr},
        {SG_STREAM_TS, SG_FRAME_VIDEO, SG_VIDEO_JPEG, 0, SG_NOT_SUPPORTED, nullptr},
        {SG_STREAM_TS, SG_FRAME_DATA, 0, 0, SG_NOT_SUPPORTED, nullptr},
        {SG_STREAM_TS, SG_FRAME_VIDEO, SG_VIDEO_H264, SG_PICTURE_P, SG_NOT_SUPPORTED,
         "Frame sub type(1) not support.\n"},
        {SG_STREAM_TS, SG_FRAME_VIDEO, SG_VIDEO_H264, SG_PICTURE_KEY_VARIANT, SG_NOT_SUPPORTED,
         "Frame sub type(8) not support.\n"},
        {SG_STREAM_TS, SG_FRAME_VIDEO, SG_VIDEO_H265, SG_PICTURE_I_VARIANT_2, SG_OK, nullptr},
        {SG_STREAM_TS, SG_FRAME_VIDEO, SG_VIDEO_MPEG2, SG_PICTURE_I_VARIANT_1, SG_OK, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        TsHandle ts(c.streamType);
        Frame f(c.frameType, c.encode, std::vector<uint8_t>(64, 0));
        f.info.frame_sub_type = c.subType;
        f.info.sample_rate = 8000;
        f.info.channels = 1;
        f.info.frame_rate = 25;
        EXPECT_EQ(SG_InputFrame(ts.h, &f.info), c.status) << c.streamType << "/" << c.encode;
        EXPECT_EQ(ts.log.deliveries().size(), c.status == SG_OK ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(logs.Contains(c.message)) << c.message;
        }
    }
    TsHandle ts(SG_STREAM_TS);
    EXPECT_EQ(SG_InputFrame(ts.h, nullptr), SG_FAILED);
    Frame empty(SG_FRAME_VIDEO, SG_VIDEO_H264, {});
    empty.info.frame_pointer = nullptr;
    EXPECT_EQ(SG_InputFrame(ts.h, &empty.info), SG_FAILED);
}

TEST(TsPacket, AFrameSizeBeyondAnyDestinationIsRefusedBeforeItIsRead) {
    // A size near 2^32 cannot wrap into a small PES: the frame is refused whole, as more than
    // any output area can hold, and nothing past its first bytes is touched.
    for (uint32_t size : {0xFFFFFFF0u, 0x80000000u}) {
        LogCapture logs;
        TsHandle ts(SG_STREAM_TS);
        auto f = H264(SG_PICTURE_I, 16, 0);
        f.info.frame_size = size;
        EXPECT_EQ(SG_InputFrame(ts.h, &f.info), SG_NO_MEMORY) << size;
        EXPECT_TRUE(logs.Contains("cannot hold whole PES")) << size;
        EXPECT_TRUE(ts.log.deliveries().empty()) << size;
    }
}

TEST(TsPacket, FramesAreDeliveredAtRunningPositions) {
    TsHandle ts(SG_STREAM_TS, true);
    auto i = H264(SG_PICTURE_I, 600, 1000);  // PAT, PMT, 4 PES packets
    ASSERT_EQ(SG_InputFrame(ts.h, &i.info), 0u);
    auto p = H264(SG_PICTURE_P, 400, 1040);  // 3 PES packets
    ASSERT_EQ(SG_InputFrame(ts.h, &p.info), 0u);
    auto a = Aac(64, 1040);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].size, 1128u);
    EXPECT_EQ(d[0].position, 0u);
    EXPECT_EQ(d[1].size, 564u);
    EXPECT_EQ(d[1].position, 1128u);
    EXPECT_EQ(d[2].position, 1692u);
    for (const auto& x : d) EXPECT_EQ(x.offsetType, 0u);

    // The record describes each frame on the output clock, in milliseconds.
    ASSERT_TRUE(d[0].extended);
    SGPacketFrameInfo r = d[0].frame;
    EXPECT_EQ(uint32_t{r.valid}, 1u);
    EXPECT_EQ(uint32_t{r.frame_type}, uint32_t(SG_FRAME_VIDEO));
    EXPECT_EQ(uint64_t{r.pts}, 1000u);
    EXPECT_EQ(uint64_t{r.dts}, 1000u);
    EXPECT_EQ(uint32_t{r.flag}, 1u);
    EXPECT_EQ(uint32_t{r.encode_type}, uint32_t(SG_VIDEO_H264));
    SGPacketVideoParams vp = r.params.video;
    EXPECT_EQ(uint32_t{vp.width}, 320u);
    EXPECT_EQ(uint32_t{vp.frame_rate}, 25u);
    r = d[2].frame;
    EXPECT_EQ(uint64_t{r.pts}, 1040u);
    EXPECT_EQ(uint64_t{r.dts}, UINT64_MAX);
    SGPacketAudioParams ap = r.params.audio;
    EXPECT_EQ(uint32_t{ap.sample_rate}, 48000u);
    EXPECT_EQ(uint32_t{ap.channels}, 2u);

    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
}

TEST(TsPacket, TooSmallDestinationsFailAndLeaveTheCountersAlone) {
    // A caller's packet too small for the frame is a bad argument (3), not a frame the
    // flavour does not take.
    DirectTs ts(SG_STREAM_TS);
    ASSERT_TRUE(ts.pkg);
    auto key = H264(SG_PICTURE_I, 981, 1000);  // 8 packets, 1504 bytes
    {
        LogCapture logs;
        Plinto::Memory::CPacket tiny(187);
        EXPECT_EQ(ts.pkg->InputDataEx(&key.info, tiny), SG_FAILED);
        EXPECT_TRUE(logs.Contains("pDestBuf's size(187) is not enough to hold a TS pack.\n"));
    }
    {
        LogCapture logs;
        Plinto::Memory::CPacket small(1000);  // PAT and PMT fit, the PES does not
        EXPECT_EQ(ts.pkg->InputDataEx(&key.info, small), SG_FAILED);
        EXPECT_TRUE(logs.Contains("pDestBuf(size: 624) cannot hold whole PES(size: 1006).\n"));
        EXPECT_EQ(small.size(), 1000u);
    }
    EXPECT_TRUE(ts.log.deliveries().empty());

    Plinto::Memory::CPacket exact(1504);
    ASSERT_EQ(ts.pkg->InputDataEx(&key.info, exact), SG_OK);
    auto p = H264(SG_PICTURE_P, 981, 1040);
    Plinto::Memory::CPacket shortOne(5 * 188);
    EXPECT_EQ(ts.pkg->InputDataEx(&p.info, shortOne), SG_FAILED);
    ASSERT_EQ(ts.pkg->InputData(&p.info, nullptr), SG_OK);
    // Made for a component, a video-only stream is held at its start: its end lets it go.
    ASSERT_EQ(ts.pkg->CreateTailer(nullptr, nullptr), SG_OK);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].size, 1504u);
    EXPECT_EQ(d[0].bytes[3], 0x10);  // the PAT's counter starts at 0 after the failures
    EXPECT_EQ(exact.size(), 1504u);
    // The refused P frame left no gap: every counter runs on.
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    EXPECT_EQ(w.pmts.size(), 1u);
    EXPECT_EQ(w.pmts[0].version, 0u);
}

uint32_t g_allocations = 0;
uint64_t g_largest = 0;
void* CountingAlloc(uint32_t size) {
    ++g_allocations;
    if (size > g_largest) g_largest = size;
    return ::operator new(size, std::nothrow);
}
void CountingFree(void* p) { ::operator delete(p); }

TEST(TsPacket, AFrameLargerThanTheOutputAreaGrowsIt) {
    g_allocations = 0;
    g_largest = 0;
    DirectTs ts(SG_STREAM_TS, &CountingAlloc, &CountingFree);
    ASSERT_TRUE(ts.pkg);
    EXPECT_EQ(g_allocations, 1u);  // the 3 MiB area, at creation
    EXPECT_EQ(g_largest, uint64_t(Orvane::Bundlex::CTsPacket::kOutBufferSize));
    auto big = H264(SG_PICTURE_I, 5 << 20, 0);  // a 5 MiB key frame
    ASSERT_EQ(ts.pkg->InputData(&big.info, nullptr), SG_OK);
    auto next = H264(SG_PICTURE_P, 4 << 20, 40);
    ASSERT_EQ(ts.pkg->InputData(&next.info, nullptr), SG_OK);
    EXPECT_EQ(g_allocations, 2u);                              // grown once, then reused
    ASSERT_EQ(ts.pkg->CreateTailer(nullptr, nullptr), SG_OK);  // ends the hold at the start
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    ASSERT_EQ(w.pes.size(), 2u);
    EXPECT_EQ(w.elementary.at(0x12).size(), (5u << 20) + (4u << 20) + 12);  // two delimiters
}

TEST(TsPacket, CreateHeaderPrimesStreamTypesAndFrameRate) {
    LogCapture logs;
    TsHandle ts(SG_STREAM_TS);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.video.present = 1;
    hp.video.encode_type = SG_VIDEO_H264;
    hp.video.params.video.frame_rate = 30;
    hp.audio.present = 1;
    hp.audio.encode_type = SG_AUDIO_AAC;
    hp.start_time = 0xFFFFFFFF;
    ASSERT_EQ(SG_CreateHeader(ts.h, &hp), 0u);
    EXPECT_EQ(SG_CreateHeader(ts.h, nullptr), 0u);
    EXPECT_TRUE(ts.log.deliveries().empty());
    auto f = H264(SG_PICTURE_I, 50, 0, 0);  // no frame rate of its own: 30 remains
    ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
    EXPECT_TRUE(logs.Contains("frame_rate <= 0, remain unchanged:30.\n"));
    const TsWalk w = WalkTs(ts.log.file());
    ASSERT_EQ(w.pmts.size(), 1u);
    EXPECT_EQ(w.pmts[0].version, 0u);
    EXPECT_EQ(w.pmts[0].streams.size(), 2u);  // both streams from the first PMT on
}

TEST(TsPacket, FrameRateAndEncodeTypeChangesAreNoticed) {
    LogCapture logs;
    TsHandle ts(SG_STREAM_TS);
    auto f = H264(SG_PICTURE_I, 50, 0, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
    EXPECT_TRUE(logs.Contains("frame_rate <= 0, set to default value: 25.\n"));
    auto g = H264(SG_PICTURE_I, 50, 40, 30);
    g.info.encode_type = SG_VIDEO_H265;
    ASSERT_EQ(SG_InputFrame(ts.h, &g.info), 0u);
    EXPECT_TRUE(logs.Contains("frame rate changed, old value:25 new value:30!\n"));
    EXPECT_TRUE(logs.Contains("Video Encode Type Changed, old value:27, new value:36.\n"));
    const TsWalk w = WalkTs(ts.log.file());
    ASSERT_EQ(w.pmts.size(), 2u);
    EXPECT_EQ(w.pmts[1].version, 1u);
    EXPECT_EQ(w.pmts[1].streams[0].first, 0x24);
}

TEST(TsPacket, CapabilityTables) {
    const struct {
        uint32_t streamType;
        std::vector<uint32_t> videoC, audioC, videoCpp, audioCpp;
    } cases[] = {
        {SG_STREAM_TS, {4, 12, 1, 9}, {26, 31}, {2, 5, 1, 6}, {33, 38}},
        {SG_STREAM_VESK_TS, {4, 1, 12, 9}, {14, 22, 26, 31}, {2, 1, 5, 6}, {28, 31, 33, 38}},
        {SG_STREAM_RILO_TS, {4, 12, 1, 9}, {26}, {2, 5, 1, 6}, {33}},
    };
    for (const auto& c : cases) {
        DirectTs ts(c.streamType);
        ASSERT_TRUE(ts.pkg);
        const auto codes = [&](bool cpp, uint32_t kind) {
            const SGCapacityItem* t = nullptr;
            uint32_t n = 0;
            const uint32_t s = cpp ? ts.pkg->GetPacketCapacityCPP(kind, &t, &n)
                                   : ts.pkg->GetPacketCapacityC(kind, &t, &n);
            EXPECT_EQ(s, 0u);
            std::vector<uint32_t> v;
            for (uint32_t i = 0; i < n; ++i) v.push_back(uint32_t{t[i].encode_type});
            return v;
        };
        EXPECT_EQ(codes(false, SG_CAPACITY_VIDEO), c.videoC) << c.streamType;
        EXPECT_EQ(codes(false, SG_CAPACITY_AUDIO), c.audioC) << c.streamType;
        EXPECT_EQ(codes(true, SG_CAPACITY_VIDEO), c.videoCpp) << c.streamType;
        EXPECT_EQ(codes(true, SG_CAPACITY_AUDIO), c.audioCpp) << c.streamType;
        LogCapture logs;
        const SGCapacityItem* t = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(ts.pkg->GetPacketCapacityC(2, &t, &n), SG_FAILED);
        EXPECT_TRUE(logs.Contains("Unknow capacity type.\n"));
    }
}

// A sound stream whose `pmts` PMTs all list both streams, with version 0.
void ExpectOneProgramOfBothStreams(const std::vector<uint8_t>& file, size_t pmts) {
    const TsWalk w = WalkTs(file);
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    ASSERT_EQ(w.pmts.size(), pmts);
    for (const bxtest::TsPmt& pmt : w.pmts) {
        EXPECT_EQ(pmt.version, 0u);
        EXPECT_EQ(pmt.streams.size(), 2u);
    }
}

// A packager made for a component gets no header record: the output of its first frames waits
// until a frame of each kind has come, so that its first PMT lists both streams, and the
// stream is then the one a C caller gets by declaring both in its header record.
TEST(TsPacket, WithoutAHeaderRecordTheFirstFramesWaitForEveryStream) {
    auto key = H264(SG_PICTURE_I, 981, 0);
    auto audio = Aac(200, 0);
    auto p = H264(SG_PICTURE_P, 500, 40);
    auto audio2 = Aac(200, 21);

    DirectTs ts(SG_STREAM_TS);
    ASSERT_TRUE(ts.pkg);
    ASSERT_EQ(ts.pkg->InputData(&key.info, nullptr), SG_OK);
    EXPECT_TRUE(ts.log.deliveries().empty());
    ASSERT_EQ(ts.pkg->InputData(&audio.info, nullptr), SG_OK);
    ASSERT_EQ(ts.log.deliveries().size(), 2u);  // one delivery per frame, in order
    ASSERT_EQ(ts.pkg->InputData(&audio2.info, nullptr), SG_OK);
    ASSERT_EQ(ts.pkg->InputData(&p.info, nullptr), SG_OK);
    EXPECT_EQ(ts.log.deliveries().size(), 4u);

    TsHandle declared(SG_STREAM_TS);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.video.present = 1;
    hp.video.encode_type = SG_VIDEO_H264;
    hp.video.params.video.frame_rate = 25;
    hp.audio.present = 1;
    hp.audio.encode_type = SG_AUDIO_AAC;
    hp.start_time = 0xFFFFFFFF;
    ASSERT_EQ(SG_CreateHeader(declared.h, &hp), 0u);
    for (Frame* f : {&key, &audio, &audio2, &p}) ASSERT_EQ(SG_InputFrame(declared.h, &f->info), 0u);

    const auto& held = ts.log.deliveries();
    const auto& want = declared.log.deliveries();
    ASSERT_EQ(held.size(), want.size());
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].bytes, want[i].bytes) << "delivery " << i;
        EXPECT_EQ(held[i].position, want[i].position) << "delivery " << i;
    }
    ExpectOneProgramOfBothStreams(ts.log.file(), 2);
}

// One kind alone is held only for a while: until its frames span half a second of their
// clock, 64 frames whose clock stands still, or the end of the stream; then it goes as it is.
TEST(TsPacket, OneKindAloneIsHeldOnlyForAWhile) {
    struct Case {
        const char* name;
        bool video;
        uint32_t step;   // ms between frames
        size_t frames;   // frames fed
        size_t release;  // the frame whose packaging lets the held ones go (0: the tail)
    };
    const Case cases[] = {
        {"video at 25 fps: 0.52 s", true, 40, 20, 14},
        {"audio at 21 ms: 0.504 s", false, 21, 30, 25},
        {"audio standing still: 64 frames", false, 0, 70, 64},
        {"video ended early: the tail", true, 40, 5, 0},
    };
    for (const Case& c : cases) {
        DirectTs ts(SG_STREAM_TS);
        ASSERT_TRUE(ts.pkg);
        for (size_t i = 0; i < c.frames; ++i) {
            // The standing clock: every audio frame stamped 1000 ms.
            const uint32_t t = c.step ? uint32_t(i) * c.step : 1000;
            Frame f = c.video ? H264(i ? SG_PICTURE_P : SG_PICTURE_I, 300, t) : Aac(100, t);
            ASSERT_EQ(ts.pkg->InputData(&f.info, nullptr), SG_OK) << c.name << ", frame " << i;
            const size_t want = c.release && i + 1 >= c.release ? i + 1 : 0;
            ASSERT_EQ(ts.log.deliveries().size(), want) << c.name << ", frame " << i;
        }
        ASSERT_EQ(ts.pkg->CreateTailer(nullptr, nullptr), SG_OK);
        ASSERT_EQ(ts.log.deliveries().size(), c.frames) << c.name;
        uint64_t position = 0;
        for (const bxtest::Delivery& d : ts.log.deliveries()) {
            EXPECT_EQ(d.position, position) << c.name;
            position += d.size;
        }
        const TsWalk w = WalkTs(ts.log.file());
        EXPECT_TRUE(w.errors.empty()) << c.name << ": " << bxtest::Describe(w);
        EXPECT_EQ(w.pes.size(), c.frames) << c.name;
        for (const bxtest::TsPmt& pmt : w.pmts) EXPECT_EQ(pmt.streams.size(), 1u) << c.name;
    }
}

// A frame the hold cannot take (16 MiB at most) ends it and follows the held frames; when it
// brings the second kind its PMT lists both streams with the held PMTs' version.
TEST(TsPacket, AFramePastTheHoldCapEndsItWithOneProgramVersion) {
    DirectTs ts(SG_STREAM_TS);
    ASSERT_TRUE(ts.pkg);
    auto key = H264(SG_PICTURE_I, 9 << 20, 0);
    ASSERT_EQ(ts.pkg->InputData(&key.info, nullptr), SG_OK);
    EXPECT_TRUE(ts.log.deliveries().empty());
    auto audio = Aac(8 << 20, 0);  // an ADTS length field cannot say this much; TS takes it
    ASSERT_EQ(ts.pkg->InputData(&audio.info, nullptr), SG_OK);
    ASSERT_EQ(ts.log.deliveries().size(), 2u);
    ExpectOneProgramOfBothStreams(ts.log.file(), 2);
}

}  // namespace
