// RTP packager: the 90 kHz video clock and the audio clock (millisecond wrap, synthesised
// times, sample counting, linking of the two flows) and the audio payload formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "es_reader.h"
#include "rtp_test_util.h"

namespace {

using rtptest::RtpHandle;
using rtptest::Unit;
using rtptest::Units;

// Timestamps of the packets carrying the marker bit (one per frame) on one flow.
// `framing`: bytes before the RTP packet in each unit (the length field, none for H.265).
std::vector<uint32_t> FrameTimes(const bxtest::DeliveryLog& log, uint8_t payloadType,
                                 size_t framing = 2) {
    // One walker takes the whole log in delivery order, so the gap and step counts checked below
    // cover the flow from its first packet to its last. Each delivery must be at least `framing`
    // bytes long, because that many are skipped before parsing.
    bxtest::RtpWalker walker;
    for (const bxtest::Delivery& d : log.deliveries())
        EXPECT_TRUE(walker.Add(d.bytes.data() + framing, d.bytes.size() - framing))
            << walker.error();
    const bxtest::RtpFlowReport* flow = walker.FlowWithType(payloadType);
    // A flow that never appeared gives an empty list instead of a null dereference, and the
    // caller's comparison with the expected times then fails.
    if (!flow) return {};
    EXPECT_EQ(flow->sequenceGaps, 0u);
    EXPECT_EQ(flow->timestampSteps, 0u);
    return flow->frameTimestamps;
}

// Differences between neighbours, so n times give n - 1 steps: {0, 160, 320} becomes {160, 160},
// and one time or none gives an empty list. The subtraction is unsigned, so a step backwards shows
// up as a large value modulo 2^32.
std::vector<uint32_t> Steps(const std::vector<uint32_t>& t) {
    std::vector<uint32_t> s;
    for (size_t i = 1; i < t.size(); ++i) s.push_back(t[i] - t[i - 1]);
    return s;
}

// Setup is left out on purpose, so the packager has no audio sample rate. The frame itself says
// 8000 Hz, yet the message reports AudioSample(0): the clock comes from the parameters and is not
// taken from the frame.
TEST(RtpAudioClock, AudioBeforeItsClockIsSetIsRefused) {
    RtpHandle r;
    std::vector<uint8_t> data(160, 0xD5);
    SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, data, 0, 8000, 1, 8);
    bxtest::LogCapture capture;
    EXPECT_EQ(r.Input(f), 3u);
    // Exactly one line is expected, and the assertion has to stop the test here because lines()[0]
    // is read next.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, 3);
    EXPECT_EQ(capture.lines()[0].file, "Src\\rtppacket\\rtppacket");
    EXPECT_EQ(capture.lines()[0].function, "Orvane::Bundlex::CRtpPacket::InputData");
    EXPECT_TRUE(capture.Contains(", AudioSample(0), AudioGranularity(0) should not be 0.\n"));
    EXPECT_TRUE(r.log.deliveries().empty());
}

// At 8000 Hz a millisecond is 8 ticks, so stamps 20 ms apart must come out 160 ticks apart, which
// is also the number of one-byte samples in each frame.
TEST(RtpAudioClock, G711At8000TicksPerSample) {
    RtpHandle r;
    r.Setup(8000);
    std::vector<uint8_t> data(160, 0xD5);  // 20 ms
    for (uint32_t ts : {0u, 20u, 40u}) {
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, data, ts, 8000, 1, 8);
        ASSERT_EQ(r.Input(f), 0u);
    }
    EXPECT_EQ(FrameTimes(r.log, 97), (std::vector<uint32_t>{0, 160, 320}));
}

// Millisecond timestamps of AAC frames as a camera gives them: the sample count in ms, cut.
std::vector<uint32_t> AacTimes(uint32_t rate, size_t n) {
    // The product is divided as a whole for each k, so the cut never adds up. At 48000 Hz the
    // times are 0, 21, 42, 64, and at 44100 Hz they are 0, 23, 46, 69.
    std::vector<uint32_t> t;
    for (size_t k = 0; k < n; ++k) t.push_back(static_cast<uint32_t>(k * 1024 * 1000 / rate));
    return t;
}

// `rateIndex` is the sampling frequency index written into the ADTS header and has to agree with
// `rate`. `notMultipleOf1000` tells whether setting that rate must log the out-of-sync warning.
struct AacClockCase {
    const char* name;
    uint32_t rate;
    uint8_t rateIndex;
    bool notMultipleOf1000;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case name instead of raw bytes.
void PrintTo(const AacClockCase& c, std::ostream* os) { *os << c.name; }

class RtpAacClock : public ::testing::TestWithParam<AacClockCase> {};

// Converting the millisecond steps directly would make the clock jitter: at 48000 Hz, 21 ms is
// 1008 ticks and 22 ms is 1056. The test demands 1024 for each step, the samples in one AAC frame.
TEST_P(RtpAacClock, AdvancesByTheFrameSamplesWhateverTheMillisecondsSay) {
    const AacClockCase& c = GetParam();
    RtpHandle r;
    {
        // The capture lives only as long as this block, so the warning is looked for in what Setup
        // logs and not in what the frames log later.
        bxtest::LogCapture capture;
        r.Setup(c.rate);
        EXPECT_EQ(capture.Contains("AuidoSample is not multiple of 1000! May cause out-sync!"),
                  c.notMultipleOf1000);
    }
    std::vector<uint8_t> data = rtptest::AdtsFrame(300, false, c.rateIndex);
    for (uint32_t ts : AacTimes(c.rate, 50)) {
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_AAC, data, ts, c.rate, 2);
        ASSERT_EQ(r.Input(f), 0u);
    }
    const std::vector<uint32_t> steps = Steps(FrameTimes(r.log, 97));
    // Fifty frames give 49 steps. Without this check a run that sent nothing would pass the loop
    // below with no iterations.
    ASSERT_EQ(steps.size(), 49u);
    for (uint32_t s : steps) EXPECT_EQ(s, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Rates, RtpAacClock,
                         ::testing::Values(AacClockCase{"Aac48k", 48000, 3, false},
                                           AacClockCase{"Aac44k1", 44100, 4, true},
                                           AacClockCase{"Aac16k", 16000, 8, false}),
                         [](const ::testing::TestParamInfo<AacClockCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The counterpart of the AAC test: differences of a whole frame or more are real and must reach
// the RTP clock. At 8 ticks a millisecond, 40 ms gives 320 and the jump from 80 to 1080 gives
// 8000, after which the 20 ms step is 160 again.
TEST(RtpAudioClock, GapsAndJumpsAreFollowedByTheClock) {
    RtpHandle r;
    r.Setup(8000);
    std::vector<uint8_t> data(160, 0xD5);
    // 20 ms frames; then a frame missing (40 ms step); then a jump of a second.
    for (uint32_t ts : {0u, 20u, 40u, 80u, 1080u, 1100u}) {
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, data, ts, 8000, 1, 8);
        ASSERT_EQ(r.Input(f), 0u);
    }
    EXPECT_EQ(Steps(FrameTimes(r.log, 97)), (std::vector<uint32_t>{160, 160, 320, 8000, 160}));
}

// Each frame goes in with time 0, and the packager makes up the times after the first. Input
// writes the time it chose back into the frame, so `f.timestamp` is read after the call.
TEST(RtpAudioClock, MissingTimesAreMadeFromTheFrameDurations) {
    RtpHandle r;
    r.Setup(48000);
    std::vector<uint8_t> data = rtptest::AdtsFrame(300);
    std::vector<uint32_t> given;
    for (int k = 0; k < 4; ++k) {
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_AAC, data, 0, 48000, 2);
        ASSERT_EQ(r.Input(f), 0u);
        given.push_back(f.timestamp);
    }
    // 21.33 ms a frame, the fraction carried: 21, 42, 64.
    EXPECT_EQ(given, (std::vector<uint32_t>{0, 21, 42, 64}));
    // The RTP clock counts samples and is not derived from the cut milliseconds, which would give
    // 21 * 48 = 1008 for the first step.
    EXPECT_EQ(Steps(FrameTimes(r.log, 97)), (std::vector<uint32_t>{1024, 1024, 1024}));
}

// A drop in the millisecond time can be a 16-bit counter wrapping or a real step back. From 65530
// to 10 the wrapped distance is 10 + 65536 - 65530 = 16 ms, which is accepted. From 65530 to 5000
// it would be 5006 ms, so the clock goes back by 60530 ms instead.
TEST(RtpVideoClock, MillisecondCountersThatWrapAt16Bits) {
    struct Case {
        uint32_t first, second;
        uint32_t step;  // in 90 kHz ticks, modulo 2^32
    };
    const Case cases[] = {
        {65530, 10, 16 * 90},                               // wrapped: 16 ms later
        {65530, 5000, static_cast<uint32_t>(-60530 * 90)},  // not within two frames: back
        {1000, 1040, 40 * 90},
    };
    for (const Case& c : cases) {
        // A new handle for each case, because the clock remembers the previous frame's time and
        // would carry it into the next pair.
        RtpHandle r;
        std::vector<uint8_t> data(100, 1);
        SGFrameInfo a = rtptest::Video(SG_VIDEO_MPEG4, data, c.first);
        SGFrameInfo b = rtptest::Video(SG_VIDEO_MPEG4, data, c.second);
        ASSERT_EQ(r.Input(a), 0u);
        ASSERT_EQ(r.Input(b), 0u);
        const std::vector<Unit> u = Units(r.log, 0, true);
        ASSERT_EQ(u.size(), 2u);
        // Only the unsigned difference is compared, so the result doesn't depend on where the
        // clock started, and the backward case matches modulo 2^32.
        EXPECT_EQ(u[1].rtp.timestamp - u[0].rtp.timestamp, c.step) << c.first << "->" << c.second;
    }
}

// At 30 frames a second a frame lasts 33.33 ms, and the carried fraction makes the third step 34
// ms. Unlike the audio clock, the video clock follows the rounded milliseconds, so its steps are
// 2970, 2970 and 3060 ticks. Without Setup the video flow has payload type 0, which is why
// FrameTimes is asked for 0 here.
TEST(RtpVideoClock, MissingTimesFollowTheFrameRateAndReachTheCaller) {
    RtpHandle r;
    std::vector<uint8_t> data(100, 1);
    std::vector<uint32_t> given;
    for (int k = 0; k < 4; ++k) {
        SGFrameInfo f = rtptest::Video(SG_VIDEO_MPEG4, data, 0, 30);
        ASSERT_EQ(r.Input(f), 0u);
        given.push_back(f.timestamp);
    }
    EXPECT_EQ(given, (std::vector<uint32_t>{0, 33, 66, 100}));
    EXPECT_EQ(Steps(FrameTimes(r.log, 0)), (std::vector<uint32_t>{33 * 90, 33 * 90, 34 * 90}));
}

// Both flows have to share one time origin, or a receiver could not line up sound and picture.
// Each block starts one flow, then adds the other at 40 ms, and expects its first timestamp to be
// 40 ms in its own clock rather than 0.
TEST(RtpClocks, TheSecondFlowStartsAtTheFirstOnesTime) {
    {
        RtpHandle r;
        r.Setup(8000);
        std::vector<uint8_t> pcm(160, 0xD5);
        for (uint32_t ts : {0u, 20u, 40u}) {
            SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, pcm, ts, 8000, 1, 8);
            ASSERT_EQ(r.Input(f), 0u);
        }
        std::vector<uint8_t> video(100, 1);
        SGFrameInfo v = rtptest::Video(SG_VIDEO_MPEG4, video, 40);
        ASSERT_EQ(r.Input(v), 0u);
        // 40 ms at 90 ticks a millisecond is 3600.
        EXPECT_EQ(FrameTimes(r.log, 96), (std::vector<uint32_t>{40 * 90}));
    }
    {
        // The same with the order reversed, on a new handle so that no flow has started yet: audio
        // joins at 40 ms, which is 320 ticks at 8000 Hz.
        RtpHandle r;
        r.Setup(8000);
        std::vector<uint8_t> video(100, 1);
        for (uint32_t ts : {0u, 40u}) {
            SGFrameInfo v = rtptest::Video(SG_VIDEO_MPEG4, video, ts);
            ASSERT_EQ(r.Input(v), 0u);
        }
        std::vector<uint8_t> pcm(160, 0xD5);
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, pcm, 40, 8000, 1, 8);
        ASSERT_EQ(r.Input(f), 0u);
        EXPECT_EQ(FrameTimes(r.log, 97), (std::vector<uint32_t>{40 * 8}));
    }
}

TEST(RtpAac, AuHeaderAndTheFrameWithoutItsAdtsHeader) {
    struct Case {
        uint32_t size;
        bool crc;
        uint32_t maxPacket;
    };
    // Without and with CRC; a frame above the packet size still goes whole (one AU a packet).
    for (const Case& c : {Case{400, false, 0}, Case{400, true, 0}, Case{1200, false, 1000}}) {
        RtpHandle r;
        SGRtpParam p = r.Param();
        p.rtp_audio_sample = 48000;
        p.max_rtp_packet_length = c.maxPacket;
        ASSERT_EQ(r.Set(p), 0u);
        std::vector<uint8_t> data = rtptest::AdtsFrame(c.size, c.crc);
        // Varying bytes let the comparison below notice a frame cut at the wrong place. Filling
        // starts after the ADTS header, 7 bytes long or 9 with a CRC, so the header stays valid.
        for (uint32_t i = c.crc ? 9 : 7; i < c.size; ++i) data[i] = static_cast<uint8_t>(i);
        SGFrameInfo f = rtptest::Audio(SG_AUDIO_AAC, data, 0, 48000, 2);
        ASSERT_EQ(r.Input(f), 0u);
        const std::vector<Unit> u = Units(r.log, 0, true);
        ASSERT_EQ(u.size(), 1u);
        // The access unit is what remains without the header: 400 bytes give 393, or 391 with a
        // CRC. For 393 the two size bytes are 393 >> 5 = 12 and (393 & 31) << 3 = 72.
        const uint32_t au = c.size - (c.crc ? 9 : 7);
        const std::vector<uint8_t>& pl = u[0].rtp.payload;
        ASSERT_EQ(pl.size(), 4 + au) << c.size;
        EXPECT_EQ(pl[0], 0x00);  // AU-headers-length: 16 bits
        EXPECT_EQ(pl[1], 0x10);
        EXPECT_EQ(pl[2], static_cast<uint8_t>(au >> 5));  // AU-size (13 bits), AU-Index 0
        EXPECT_EQ(pl[3], static_cast<uint8_t>((au & 0x1F) << 3));
        EXPECT_EQ(std::vector<uint8_t>(pl.begin() + 4, pl.end()),
                  std::vector<uint8_t>(data.end() - au, data.end()));
        EXPECT_TRUE(u[0].rtp.marker);
    }
}

// MPEG audio has the static payload type 14 and a 90 kHz RTP clock. The four bytes in front are
// its payload header, zero here because the fragment starts at offset 0 of the frame, so 576 bytes
// become 580.
TEST(RtpMpa, FourZeroBytesThenTheFrame) {
    RtpHandle r;
    r.Setup(90000, 96, 14);
    std::vector<uint8_t> data(576, 0x33);
    data[0] = 0xFF;
    data[1] = 0xFD;
    SGFrameInfo f = rtptest::Audio(SG_AUDIO_MPA, data, 0, 48000, 2);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<Unit> u = Units(r.log, 0, true);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].rtp.payloadType, 14);
    ASSERT_EQ(u[0].rtp.payload.size(), 580u);
    EXPECT_EQ(std::vector<uint8_t>(u[0].rtp.payload.begin(), u[0].rtp.payload.begin() + 6),
              (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFD}));
}

// The 16-bit samples are swapped inside the caller's own buffer, so a caller can't send the same
// buffer again and get the same bytes. The 8-bit frame therefore uses a separate vector with the
// same start values.
TEST(RtpPcm, SixteenBitSamplesGoInNetworkOrderEightBitOnesAsTheyAre) {
    RtpHandle r;
    r.Setup(16000);
    std::vector<uint8_t> s16 = {0x01, 0x02, 0x03, 0x04};
    SGFrameInfo f = rtptest::Audio(SG_AUDIO_PCM, s16, 0, 16000, 1, 16);
    ASSERT_EQ(r.Input(f), 0u);
    std::vector<uint8_t> s8 = {0x01, 0x02, 0x03, 0x04};
    SGFrameInfo g = rtptest::Audio(SG_AUDIO_PCM, s8, 1, 16000, 1, 8);
    ASSERT_EQ(r.Input(g), 0u);
    const std::vector<Unit> u = Units(r.log, 0, true);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].rtp.payload, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(s16, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));  // turned in place
    EXPECT_EQ(u[1].rtp.payload, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

// The timestamp offset is counted in samples per channel, not bytes. For G.711 a byte is a sample,
// so the second packet starts at 986. For 16-bit stereo, 986 is not a multiple of 4, so 984 bytes
// go out, which is 984 / 4 = 246 samples.
TEST(RtpPcm, AFrameCutIntoPacketsGivesEachTheTimeOfItsFirstSample) {
    struct Case {
        uint32_t encodeType, rate, channels, bits, size;
        std::vector<uint32_t> payloads, offsets;
    };
    const Case cases[] = {
        // Room 986: G.711 cut anywhere, 16-bit stereo PCM on 4-byte samples.
        {SG_AUDIO_ALAW, 8000, 1, 8, 2000, {986, 986, 28}, {0, 986, 1972}},
        {SG_AUDIO_PCM, 16000, 2, 16, 2560, {984, 984, 592}, {0, 246, 492}},
    };
    for (const Case& c : cases) {
        RtpHandle r;
        r.Setup(c.rate);
        std::vector<uint8_t> data(c.size, 0x10);
        SGFrameInfo f = rtptest::Audio(c.encodeType, data, 0, c.rate, c.channels, c.bits);
        ASSERT_EQ(r.Input(f), 0u);
        const std::vector<Unit> u = Units(r.log, 0, true);
        ASSERT_EQ(u.size(), c.payloads.size()) << c.encodeType;
        for (size_t i = 0; i < u.size(); ++i) {
            EXPECT_EQ(u[i].rtp.payload.size(), c.payloads[i]) << c.encodeType << " " << i;
            EXPECT_EQ(u[i].rtp.timestamp, c.offsets[i]) << c.encodeType << " " << i;
            // The marker belongs to the last packet only, which lets FrameTimes count one time per
            // frame.
            EXPECT_EQ(u[i].rtp.marker, i + 1 == u.size());
        }
    }
}

}  // namespace

namespace {

// RTP timestamps are presentation times (RFC 3550 5.1): a stream with B pictures gets the
// same timestamps whether its frames are stamped in decoding order or with their presentation
// times; an I/P stream keeps its stamps.
struct ReorderCase {
    const char* name;
    const char* codec;
    const char* fixture;
    bool reorders;
};
void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.name; }

class RtpPresentationTimes : public ::testing::TestWithParam<ReorderCase> {};

// The fixture is sent twice, first with the reader's stamps and then with presentation times. Both
// runs must match the presentation times the reader reports, and each other.
TEST_P(RtpPresentationTimes, FollowThePictureOrderWhicheverWayFramesAreStamped) {
    const ReorderCase& c = GetParam();
    std::vector<std::vector<uint32_t>> seen;
    for (bool presentationStamps : {false, true}) {
        std::string error;
        auto reader = esreader::OpenReaderFile(c.codec, bxtest::DataPath(c.fixture),
                                               esreader::ReaderOptions{}, error);
        ASSERT_TRUE(reader) << error;
        RtpHandle r;
        r.Setup(8000);
        SGFrameInfo f;
        esreader::FrameTimes times;
        std::vector<uint32_t> expected;
        while (reader->Next(f, times)) {
            // In the first pass the reader's stamp is left as it is; in the second it is replaced
            // by the presentation time.
            if (presentationStamps) f.timestamp = static_cast<uint32_t>(times.pts);
            expected.push_back(static_cast<uint32_t>(times.pts * 90));
            ASSERT_EQ(r.Input(f), 0u);
        }
        // The H.265 flow has no length field before the RTP packet, so nothing is skipped for it.
        std::vector<uint32_t> got = FrameTimes(r.log, 96, std::string(c.codec) == "h265" ? 0 : 2);
        ASSERT_EQ(got.size(), expected.size());
        const uint32_t shift = got[0] - expected[0];  // the clock's origin
        // Unsigned subtraction moves all times by the same amount, even when the shift itself is
        // negative and wraps. Only a constant offset is forgiven, so a wrong distance between
        // pictures still fails.
        for (uint32_t& t : got) t -= shift;
        EXPECT_EQ(got, expected) << (presentationStamps ? "presentation" : "decoding-order");
        std::vector<uint32_t> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        // Checks the fixture too: a stream said to have B pictures must really send times out of
        // order, and the I/P stream must not.
        EXPECT_EQ(sorted != got, c.reorders);
        // Once sorted, the times are 3600 ticks apart, 40 ms or 25 pictures a second, so no time
        // is missing or used twice.
        for (size_t i = 1; i < sorted.size(); ++i) EXPECT_EQ(sorted[i] - sorted[i - 1], 3600u);
        seen.push_back(got);
    }
    // A failed ASSERT leaves the test at once, so both passes have stored their times when this
    // line is reached.
    EXPECT_EQ(seen[0], seen[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RtpPresentationTimes,
    ::testing::Values(ReorderCase{"H264BPyramid", "h264", "video/h264-ipb-sar16x11.h264", true},
                      ReorderCase{"H265BFrames", "h265", "video/h265-ipb-sar16x11.hevc", true},
                      ReorderCase{"Mpeg4BFrames", "mpeg4", "video/mpeg4-ipb-sar64x45.m4v", true},
                      ReorderCase{"H264NoBFrames", "h264", "video/h264-ip.h264", false}),
    [](const ::testing::TestParamInfo<ReorderCase>& info) { return std::string(info.param.name); });

}  // namespace
