// Program stream packagers driven through the C interface with synthetic frames: the
// delivery log, the clocks and the structure of what comes out.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/ps_walker.h"
#include "core/clock.h"
#include "core/handle_factory.h"
#include "ps/qm_ps_packet.h"

namespace {

using bxtest::DeliveryLog;
using bxtest::LogCapture;
using bxtest::PsWalk;
using Bytes = std::vector<uint8_t>;

// An Annex B NAL unit: 4-byte start code, header byte, then `payload` bytes without zeros.
Bytes Nal(uint8_t header, size_t payload) {
    // Sized once: growing a five-byte vector by `payload` bytes sends GCC 12's inliner down a
    // reallocation path it then flags with -Warray-bounds at -O2.
    Bytes b(5 + payload, 0x11);
    // These five bytes overwrite the 0x11 filler. A payload byte can't be part of a start code, so
    // each unit holds exactly one, and its size is always payload + 5. Tests count on that:
    // Nal(0x65, 1000) gives 1005 bytes.
    b[0] = 0x00;
    b[1] = 0x00;
    b[2] = 0x00;
    b[3] = 0x01;
    b[4] = header;
    return b;
}

// Joins the parts in order. The tests use it both to build a frame of several NAL units and to
// spell out the payload they expect back over several frames.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One packager under test together with the log its output lands in. The constructor opens the
// handle with parameters taken from the log, Video and Audio push frames through SG_InputFrame,
// and Walk, WalkDelivery and Pts parse what was delivered. The destructor body runs before the
// members go, so the log still exists while the handle is being destroyed.
struct PsStream {
    explicit PsStream(uint32_t streamType, bool extended = true) {
        const SGCreateParam p = log.CreateParam(extended);
        h = SG_CreateHandle(streamType, &p);
        // gtest's ASSERT macros return from the enclosing function and can't be used in a
        // constructor, so a null handle is recorded as a failure here and the test body still
        // runs.
        EXPECT_NE(h, nullptr);
    }
    ~PsStream() { SG_DestroyHandle(h); }

    // Feeds one picture of fixed size 704x576 and returns the status untouched, so a test can
    // expect refusals too. Sequence stays 0 unless given, which matters when two timestamps are
    // equal: the clock then steps by the sequence difference.
    uint32_t Video(Bytes& data, uint32_t subType, uint32_t ts, uint32_t enc = SG_VIDEO_H264,
                   uint32_t fps = 25, uint32_t sequence = 0) {
        SGFrameInfo f =
            bxtest::MakeFrame(SG_FRAME_VIDEO, enc, data.data(), static_cast<uint32_t>(data.size()));
        f.frame_sub_type = subType;
        f.timestamp = ts;
        f.frame_rate = fps;
        f.width = 704;
        f.height = 576;
        f.sequence = sequence;
        return SG_InputFrame(h, &f);
    }
    // Feeds one mono 16-bit audio frame. For G.711 the duration follows from the byte count and
    // the rate, so tests choose the vector's size to get a certain step; 320 bytes at 8000 Hz are
    // 40 ms.
    uint32_t Audio(Bytes& data, uint32_t ts, uint32_t enc = SG_AUDIO_AAC, uint32_t rate = 8000,
                   uint8_t resync = 0) {
        SGFrameInfo f =
            bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), static_cast<uint32_t>(data.size()));
        f.timestamp = ts;
        f.sample_rate = rate;
        f.channels = 1;
        f.bits_per_sample = 16;
        f.bitrate = 64000;
        f.audio_resync = resync;
        return SG_InputFrame(h, &f);
    }
    // Parses everything logged so far as one stream. The check on the error is non-fatal, so the
    // walk is returned even when the structure is broken and the caller's own checks still report.
    // An empty log must parse without error too, since tests walk streams whose frame was refused.
    PsWalk Walk() const {
        PsWalk w = bxtest::WalkProgramStream(log.file());
        EXPECT_EQ(w.error, "");
        return w;
    }
    // The walk of one delivery on its own.
    PsWalk WalkDelivery(size_t k) const {
        // at() throws on an index beyond the last delivery, so a missing delivery fails the test
        // instead of reading past the vector.
        PsWalk w = bxtest::WalkProgramStream(log.deliveries().at(k).bytes);
        EXPECT_EQ(w.error, "") << "delivery " << k;
        return w;
    }
    // Lists the PTS values of one stream id in stream order. Packets without a PTS are skipped, so
    // a frame split over several packets counts once and the result lines up with the input
    // frames.
    std::vector<uint64_t> Pts(uint8_t streamId) const {
        std::vector<uint64_t> v;
        for (const bxtest::PsPes& p : Walk().pes)
            if (p.streamId == streamId && p.hasPts) v.push_back(p.pts);
        return v;
    }

    DeliveryLog log;
    SGHandle h = nullptr;
};

TEST(PsScenario, VideoWaitsForAKeyFrameThenCarriesEveryHeader) {
    PsStream s(SG_STREAM_PS);
    Bytes p = Nal(0x41, 500), i = Nal(0x65, 1000);
    // A P frame before the first key frame is refused and leaves no bytes behind, so the key frame
    // below is still delivered at position 0.
    EXPECT_EQ(s.Video(p, SG_PICTURE_P, 0), SG_NOT_SUPPORTED);
    EXPECT_TRUE(s.log.deliveries().empty());
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 5000), SG_OK);
    // All parts of a frame leave in a single delivery: 14 bytes of pack header, 15 of system
    // header, 20 of map, 19 of PES header with PTS and DTS, and 1005 of payload, 1073 in all.
    ASSERT_EQ(s.log.deliveries().size(), 1u);
    const bxtest::Delivery& d = s.log.deliveries()[0];
    EXPECT_EQ(d.position, 0u);
    EXPECT_EQ(d.offsetType, 0u);
    // No audio known: the system header lists the video stream only (15 bytes).
    EXPECT_EQ(d.size, 14u + 15u + 20u + 19u + 1005u);

    const PsWalk w = s.Walk();
    ASSERT_EQ(w.packs.size(), 1u);
    EXPECT_EQ(w.systemHeaders, 1u);
    ASSERT_EQ(w.maps.size(), 1u);
    EXPECT_TRUE(w.maps[0].crcOk);
    ASSERT_EQ(w.maps[0].entries.size(), 1u);
    EXPECT_EQ(w.maps[0].entries[0].streamType, 0x1B);
    ASSERT_EQ(w.pes.size(), 1u);
    // First frame at 5000 ms: PTS one second later on the 90 kHz clock, DTS one frame before,
    // SCR the frame's transfer time at 307500 bytes/s before that.
    EXPECT_EQ(w.pes[0].pts, 540000u);
    // The DTS lies 90000 / 25 = 3600 ticks before the PTS: 540000 - 3600 = 536400.
    EXPECT_EQ(w.pes[0].dts, 536400u);
    // The integer division matters: 1005 * 90000 / 307500 is 294.1, cut to 294, so the SCR is
    // 536106. The rate matches the mux rate below, which counts in units of 50 bytes/s: 6150 * 50
    // = 307500.
    EXPECT_EQ(w.packs[0].scr, 536400u - 1005u * 90000 / 307500);
    EXPECT_EQ(w.packs[0].muxRate, 6150u);
    EXPECT_EQ(w.Payload(s.log.file(), 0xE0), i);

    // The extended callback gets the frame's description.
    ASSERT_TRUE(d.extended);
    // The unary plus in the checks below makes a temporary of each field, because EXPECT_EQ binds
    // its arguments by reference and should not bind to a member of this record directly.
    const SGPacketFrameInfo r = d.frame;
    EXPECT_EQ(+r.valid, 1u);
    EXPECT_EQ(+r.flag, 1u);
    EXPECT_EQ(+r.frame_type, uint32_t(SG_FRAME_VIDEO));
    EXPECT_EQ(+r.encode_type, uint32_t(SG_VIDEO_H264));
    // The record's PTS is in milliseconds, not 90 kHz ticks: 540000 / 90 = 6000.
    EXPECT_EQ(+r.pts, 6000u);
    // The record holds the all-ones value for the DTS even though the PES packet itself carries
    // 536400, so a callback can't take the DTS from here.
    EXPECT_EQ(+r.dts, UINT64_MAX);
    EXPECT_EQ(+r.params.video.width, 704u);
    EXPECT_EQ(+r.params.video.height, 576u);
    EXPECT_EQ(+r.params.video.frame_rate, 25u);
}

TEST(PsScenario, LargeUnitsSplitAt61440AndOnlyTheFirstPacketHasTimeStamps) {
    PsStream s(SG_STREAM_PS);
    Bytes big = Nal(0x65, 99999);  // 100004 bytes with its start code
    ASSERT_EQ(s.Video(big, SG_PICTURE_I, 0), SG_OK);
    // The units are 15, 9 and 305 bytes long with their start codes, which are the payload sizes
    // expected of packets 2 to 4.
    Bytes three = Concat({Nal(0x67, 10), Nal(0x68, 4), Nal(0x41, 300)});
    ASSERT_EQ(s.Video(three, SG_PICTURE_P, 40), SG_OK);
    const PsWalk w = s.Walk();
    ASSERT_EQ(w.pes.size(), 5u);
    // 61440 + 38564 = 100004, the whole unit. The split limit leaves room for the PES header
    // within the 16-bit PES_packet_length, which ends at 65535.
    EXPECT_EQ(w.pes[0].payloadSize, 61440u);
    EXPECT_TRUE(w.pes[0].hasPts && w.pes[0].hasDts);
    EXPECT_EQ(w.pes[1].payloadSize, 38564u);
    EXPECT_FALSE(w.pes[1].hasPts);
    // SPS, PPS and slice each in their own packet; the PTS/DTS on the first.
    EXPECT_EQ(w.pes[2].payloadSize, 15u);
    EXPECT_TRUE(w.pes[2].hasPts && w.pes[2].hasDts);
    EXPECT_EQ(w.pes[3].payloadSize, 9u);
    EXPECT_FALSE(w.pes[3].hasPts);
    EXPECT_EQ(w.pes[4].payloadSize, 305u);
    EXPECT_FALSE(w.pes[4].hasPts);
    EXPECT_EQ(w.systemHeaders, 1u);  // P frames carry a pack header only
    EXPECT_EQ(w.packs.size(), 2u);
    // Splitting and cutting lose nothing: the payloads of stream 0xE0, put end to end, are the
    // input bytes including their start codes.
    EXPECT_EQ(w.Payload(s.log.file(), 0xE0), Concat({big, three}));
}

TEST(PsScenario, StartCodeScanRules) {
    struct Case {
        const char* name;
        uint32_t enc;
        Bytes frame;
        uint32_t status;
        std::vector<uint32_t> payloads;  // PES payload sizes
    };
    // In the three-byte case the start codes stand at offsets 0 and 5 of 10 bytes, giving two
    // payloads of 5. The MPEG-4 case has two such prefixes in its 8 bytes and still yields one
    // packet, because the cutting applies to H.264 and H.265. The frames of one to three bytes
    // check that the scan copes with input shorter than a start code plus a header byte.
    const Case cases[] = {
        {"bytes before the first start code are dropped",
         SG_VIDEO_H264,
         Concat({Bytes{0x09, 0x10}, Nal(0x65, 20)}),
         SG_OK,
         {25}},
        {"three-byte start codes cut too",
         SG_VIDEO_H264,
         Bytes{0x00, 0x00, 0x01, 0x65, 0x22, 0x00, 0x00, 0x01, 0x41, 0x33},
         SG_OK,
         {5, 5}},
        {"H.265 without start code", SG_VIDEO_H265, Bytes(50, 0x22), SG_NOT_SUPPORTED, {}},
        {"three-byte frame", SG_VIDEO_H264, Bytes{0x00, 0x00, 0x01}, SG_NOT_SUPPORTED, {}},
        {"two-byte frame", SG_VIDEO_H264, Bytes{0x00, 0x00}, SG_NOT_SUPPORTED, {}},
        {"one-byte frame", SG_VIDEO_H265, Bytes{0x00}, SG_NOT_SUPPORTED, {}},
        {"MPEG-4 is not cut",
         SG_VIDEO_MPEG4,
         Bytes{0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01, 0xB6},
         SG_OK,
         {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        // Each case gets its own stream and log capture, so neither the key-frame state nor a
        // logged line from an earlier case can satisfy the checks of a later one.
        PsStream s(SG_STREAM_PS);
        Bytes frame = c.frame;
        ASSERT_EQ(s.Video(frame, SG_PICTURE_I, 0, c.enc), c.status);
        std::vector<uint32_t> payloads;
        for (const bxtest::PsPes& p : s.Walk().pes) payloads.push_back(p.payloadSize);
        EXPECT_EQ(payloads, c.payloads);
        if (c.status != SG_OK) {
            EXPECT_TRUE(s.log.deliveries().empty());
            EXPECT_TRUE(
                logs.Contains("Cannot find prefix code while encode_type is h264(or h265).\n"));
        }
    }
}

TEST(PsScenario, FrameRateZeroAndChanges) {
    LogCapture logs;
    PsStream s(SG_STREAM_PS);
    Bytes i = Nal(0x65, 100), p = Nal(0x41, 100);
    // With no earlier rate to fall back on, a rate of 0 on the first frame becomes 25 and is
    // logged at level 3. The same 0 further down keeps the rate in force, 30, instead.
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 0, SG_VIDEO_H264, 0), SG_OK);
    // The frame-rate line, and the picture order's one line for a slice without its SPS.
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_TRUE(logs.Contains("picture header unreadable"));
    EXPECT_EQ(logs.lines()[0].level, 3);
    EXPECT_EQ(logs.lines()[0].file, "Src\\pspacket\\PSPackaging");
    EXPECT_EQ(logs.lines()[0].function, "Orvane::Bundlex::CPSPackaging::Init_Parameter");
    EXPECT_NE(logs.lines()[0].message.find("frame_rate <= 0, set to default value: 25.\n"),
              std::string::npos);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 40, SG_VIDEO_H264, 30), SG_OK);
    // A real change of rate is logged at level 4, where the fallback to the default is at level 3.
    EXPECT_EQ(logs.lines().back().level, 4);
    EXPECT_TRUE(logs.Contains("frame rate changed, old value:25 new value:30!\n"));
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 80, SG_VIDEO_H264, 0), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 120, SG_VIDEO_H264, 0), SG_OK);
    // The line is counted, not just searched for, because each of the two frames with rate 0 must
    // log it; Contains would accept a single one.
    size_t unchanged = 0;
    for (const auto& l : logs.lines())
        if (l.message.find("frame_rate <= 0, remain unchanged:30.\n") != std::string::npos)
            ++unchanged;
    EXPECT_EQ(unchanged, 2u);
    const PsWalk w = s.Walk();
    ASSERT_EQ(w.pes.size(), 4u);
    // The gap between PTS and DTS is one frame interval, so it shows which rate was used: 90000 /
    // 25 = 3600 and 90000 / 30 = 3000.
    EXPECT_EQ(w.pes[0].pts - w.pes[0].dts, 3600u);  // 25 fps
    EXPECT_EQ(w.pes[3].pts - w.pes[3].dts, 3000u);  // 30 fps kept
}

TEST(PsScenario, VideoClockSteps) {
    struct Step {
        uint32_t ts, sequence;
        uint64_t pts;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A first frame at T ms gets (T + 1000) * 90, so 1000 gives 180000. After that the PTS moves
    // by the timestamp difference: 40 to 100 ms adds 60 * 90 = 5400. With equal timestamps,
    // sequence 10 to 12 adds two frame intervals of 3600, 7200 in all. A timestamp going back from
    // 1000 to 900 still adds one interval, so the PTS does not follow it back.
    const Case cases[] = {
        {"timestamps", {{0, 0, 90000}, {40, 0, 93600}, {100, 0, 99000}}},
        {"equal timestamps advance by the sequence step",
         {{1000, 10, 180000}, {1000, 12, 187200}, {1000, 13, 190800}}},
        {"equal timestamps and sequences keep the PTS", {{1000, 5, 180000}, {1000, 5, 180000}}},
        {"backward timestamp advances one frame interval",
         {{1000, 0, 180000}, {900, 0, 183600}, {940, 0, 187200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsStream s(SG_STREAM_PS);
        std::vector<uint64_t> expected;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            // The first step has to be a key frame, or the stream would refuse it; the later ones
            // are P frames, so the steps are measured without another key frame.
            Bytes f = Nal(k ? 0x41 : 0x65, 200);
            ASSERT_EQ(s.Video(f, k ? SG_PICTURE_P : SG_PICTURE_I, c.steps[k].ts, SG_VIDEO_H264, 25,
                              c.steps[k].sequence),
                      SG_OK);
            expected.push_back(c.steps[k].pts);
        }
        EXPECT_EQ(s.Pts(0xE0), expected);
    }
}

TEST(PsScenario, SecondStreamJoinsTheFirstOnesTimelineWhenFarApart) {
    struct Case {
        uint32_t audioTs, videoTs;
        uint64_t videoPts;
    };
    // The second stream keeps its own timestamp up to a distance of 127 ms and snaps from 128 on:
    // video at 1127 gets 2127 * 90 = 191430, at 1128 it gets the audio's 180000. The last case has
    // the distance in the other direction, 4000 ms back, and snaps as well.
    const Case cases[] = {
        {1000, 1100, (1100 + 1000) * 90},  // 100 ms apart: its own timestamp
        {1000, 1127, (1127 + 1000) * 90},
        {1000, 1128, (1000 + 1000) * 90},  // 128 ms or more: snaps to the audio position
        {1000, 5000, (1000 + 1000) * 90},
        {5000, 1000, (5000 + 1000) * 90},  // also backwards
    };
    for (const Case& c : cases) {
        PsStream s(SG_STREAM_PS);
        Bytes a(100, 0x33), v = Nal(0x65, 100);
        // Audio may open the stream, as the wait for a key frame holds back video alone. Its PTS
        // is the reference the video is then compared with.
        ASSERT_EQ(s.Audio(a, c.audioTs), SG_OK);
        ASSERT_EQ(s.Video(v, SG_PICTURE_I, c.videoTs), SG_OK);
        EXPECT_EQ(s.Pts(0xC0), std::vector<uint64_t>{(c.audioTs + 1000) * 90ull});
        EXPECT_EQ(s.Pts(0xE0), std::vector<uint64_t>{c.videoPts}) << c.videoTs;
    }
}

TEST(PsScenario, AudioReanchorsToTheVideoClockAfterTheNextKeyFrame) {
    PsStream s(SG_STREAM_PS);
    Bytes a(100, 0x33), i = Nal(0x65, 100), p = Nal(0x41, 100);
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 0), SG_OK);             // video 90000
    ASSERT_EQ(s.Audio(a, 0), SG_OK);                           // 90000
    ASSERT_EQ(s.Audio(a, 100, SG_AUDIO_AAC, 8000, 1), SG_OK);  // 99000, asks to re-anchor
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 40), SG_OK);            // 93600: not a key frame
    ASSERT_EQ(s.Audio(a, 140), SG_OK);                         // 102600, not yet
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 80), SG_OK);            // 97200: arms it
    ASSERT_EQ(s.Audio(a, 200), SG_OK);                         // takes 97200
    ASSERT_EQ(s.Audio(a, 240), SG_OK);                         // and runs on from there
    // Without the re-anchoring the fourth audio frame would get 102600 + 60 * 90 = 108000. It
    // takes the key frame's 97200 instead, so the audio PTS steps back here on purpose, and the
    // next frame adds its 40 ms to the new base: 97200 + 3600 = 100800.
    EXPECT_EQ(s.Pts(0xC0), (std::vector<uint64_t>{90000, 99000, 102600, 97200, 100800}));
    EXPECT_EQ(s.Pts(0xE0), (std::vector<uint64_t>{90000, 93600, 97200}));
}

TEST(PsScenario, AudioOnlyStreamsRepeatTheMapEvery25FramesAndVideoChangesItsVersion) {
    PsStream s(SG_STREAM_PS);
    Bytes a(100, 0x33), i = Nal(0x65, 100);
    // Steps of 128 ms are 1024 samples at 8000 Hz, the length of one AAC frame. Frame 0 carries
    // the first map and frame 25 the first repeat, so 26 frames are the fewest that show the
    // period.
    for (uint32_t k = 0; k < 26; ++k) ASSERT_EQ(s.Audio(a, k * 128), SG_OK);
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 26 * 128), SG_OK);
    const auto& d = s.log.deliveries();
    ASSERT_EQ(d.size(), 27u);
    for (size_t k = 0; k < 26; ++k)
        EXPECT_EQ(s.WalkDelivery(k).maps.size(), k == 0 || k == 25 ? 1u : 0u) << k;
    const PsWalk w = s.Walk();
    ASSERT_EQ(w.maps.size(), 3u);
    EXPECT_EQ(w.maps[0].entries.size(), 1u);
    EXPECT_EQ(w.maps[0].entries[0].streamType, 0x0F);
    EXPECT_EQ(w.maps[0].versionByte, 0xE0);
    // The repeated map lists the same streams, so its version byte stays as it was; a changed byte
    // would tell a player that the stream set is new.
    EXPECT_EQ(w.maps[1].versionByte, 0xE0);
    EXPECT_EQ(w.maps[2].entries.size(), 2u);
    // The video entry changes the stream set, which moves the version on by one and the byte from
    // 0xE0 to 0xE8.
    EXPECT_EQ(w.maps[2].versionByte, 0xE8);
    for (const bxtest::PsMap& m : w.maps) EXPECT_TRUE(m.crcOk);
}

TEST(PsScenario, AudioFramesTooLongForOnePesPacketAreSplit) {
    PsStream s(SG_STREAM_VESK_PS);
    Bytes a(70000, 0xD5);  // 8.75 s of 8 kHz G.711
    Bytes next(320, 0xD5);
    ASSERT_EQ(s.Audio(a, 0, SG_AUDIO_ALAW), SG_OK);
    ASSERT_EQ(s.Audio(next, 0, SG_AUDIO_ALAW), SG_OK);  // timestamp 0: the duration steps
    const PsWalk w = s.Walk();
    ASSERT_EQ(w.pes.size(), 3u);
    EXPECT_EQ(w.pes[0].payloadSize, 61440u);
    EXPECT_TRUE(w.pes[0].hasPts);
    EXPECT_EQ(w.pes[1].payloadSize, 8560u);
    EXPECT_FALSE(w.pes[1].hasPts);
    // The second frame's timestamp equals the first one's, so the step has to come from the first
    // frame's length: 70000 bytes at 8000 bytes/s are 8750 ms, or 787500 ticks. The continuation
    // packet of 8560 bytes adds no step of its own.
    EXPECT_EQ(w.pes[2].pts, w.pes[0].pts + 8750u * 90);
    EXPECT_EQ(w.Payload(s.log.file(), 0xC0), Concat({a, next}));
}

TEST(PsScenario, ClocksWrapAt2To33) {
    PsStream s(SG_STREAM_PS);
    Bytes i = Nal(0x65, 100), p = Nal(0x41, 100);
    // 95442 s is 26.5 hours: past 2^32 ticks, and the third frame passes 2^33.
    const uint32_t ts[] = {95442000, 95442400, 95442800};
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, ts[0]), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, ts[1]), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, ts[2]), SG_OK);
    const uint64_t wrap = uint64_t(1) << 33;
    // (95442000 + 1000) * 90 = 8589870000, and every 400 ms add 36000. The third sum, 8589942000,
    // is past 2^33 = 8589934592 and comes out as 7408.
    EXPECT_EQ(s.Pts(0xE0), (std::vector<uint64_t>{8589870000, 8589906000, 8589942000 - wrap}));
    const PsWalk w = s.Walk();
    // The literal needs more than 32 bits, so despite its plain u suffix it has a 64-bit unsigned
    // type and the subtraction can't wrap.
    EXPECT_EQ(w.pes[0].dts, 8589870000u - 3600);
    // Shows that the SCR keeps its bit 32 as well; a clock cut to 32 bits would land below this
    // bound.
    EXPECT_GT(w.packs[0].scr, uint64_t(1) << 32);
    EXPECT_EQ(+s.log.deliveries()[1].frame.pts, 8589906000u / 90);
    // The record's PTS is taken from the wrapped clock: 7408 / 90 gives 82 ms, so a callback sees
    // the time jump back at the wrap just as a player does.
    EXPECT_EQ(+s.log.deliveries()[2].frame.pts, (8589942000u - wrap) / 90);
}

TEST(PsScenario, DeliveryPositionsFollowWhatTheCallbackTook) {
    PsStream s(SG_STREAM_PS, false);
    Bytes i = Nal(0x65, 100), p = Nal(0x41, 100);
    // The callback now accepts at most 100 bytes of a delivery, fewer than the key frame's output;
    // setting it back to 0 lifts the limit.
    s.log.takeAtMost = 100;
    // The frame cut short fails; the stream goes on after the bytes that were taken.
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 0), SG_FAILED);
    s.log.takeAtMost = 0;
    // A P frame is accepted although the key frame's delivery failed, so the wait for a key frame
    // ended with the attempt.
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 40), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 80), SG_OK);
    const auto& d = s.log.deliveries();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_FALSE(d[0].extended);
    EXPECT_EQ(d[0].position, 0u);
    // Positions count the bytes the callback took, not those offered: 100 after the cut delivery,
    // and then the full size of the second one on top.
    EXPECT_EQ(d[1].position, 100u);
    EXPECT_EQ(d[2].position, 100u + d[1].size);
}

TEST(PsScenario, FrontChecksItsInput) {
    LogCapture logs;
    PsStream s(SG_STREAM_PS);
    Bytes v = Nal(0x65, 10);
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, nullptr, 10);
    EXPECT_EQ(SG_InputFrame(s.h, &f), SG_FAILED);
    EXPECT_TRUE(logs.Contains("Pointer pFrame->frame_pointer is NULL.\n"));
    f.frame_pointer = v.data();
    f.frame_size = 0;
    EXPECT_EQ(SG_InputFrame(s.h, &f), SG_FAILED);
    EXPECT_TRUE(logs.Contains("Size pFrame->frame_size is zero.\n"));
    EXPECT_EQ(logs.lines().back().function, "Orvane::Bundlex::CPsPacket::InputData");
    // Each check repairs the field the previous one spoiled, so that every refusal has a single
    // cause.
    f.frame_size = static_cast<uint32_t>(v.size());
    f.frame_type = SG_FRAME_DATA;
    EXPECT_EQ(SG_InputFrame(s.h, &f), SG_NOT_SUPPORTED);
    f.frame_type = SG_FRAME_VIDEO;
    f.frame_sub_type = SG_PICTURE_UNKNOWN;
    // A valid key frame goes in first. Otherwise the next refusal could come from the wait for a
    // key frame and not from the unknown sub type, whose value the log line reports as 21.
    ASSERT_EQ(s.Video(v, SG_PICTURE_I, 0), SG_OK);
    EXPECT_EQ(SG_InputFrame(s.h, &f), SG_NOT_SUPPORTED);
    EXPECT_TRUE(logs.Contains("frame_sub_type(21) not support.\n"));
    EXPECT_EQ(s.log.deliveries().size(), 1u);

    // A frame whose output could never fit a 32-bit staging buffer is refused as out of
    // memory before a byte of it is read; the stream goes on.
    Bytes small(16, 0x22);
    // The claimed size is 256 bytes short of 2^32, while the buffer behind it has 16. The refusal
    // must therefore come before any payload is read, or the read would run off the buffer.
    SGFrameInfo huge = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_MPEG2, small.data(), 0xFFFFFF00u);
    huge.frame_rate = 25;
    EXPECT_EQ(SG_InputFrame(s.h, &huge), SG_NO_MEMORY);
    Bytes ok(100, 0x22);
    EXPECT_EQ(s.Video(ok, SG_PICTURE_P, 40, SG_VIDEO_MPEG2), SG_OK);
    EXPECT_EQ(s.log.deliveries().size(), 2u);

    SGOutputInfo backup;
    // The record is filled with a pattern first, so a call that returned SG_OK without writing
    // data_size would leave a nonzero value and fail the check.
    std::memset(&backup, 0xAB, sizeof backup);
    EXPECT_EQ(SG_GetBackup(s.h, &backup), SG_OK);
    EXPECT_EQ(+backup.data_size, 0u);  // no backup, and the record says so
    EXPECT_EQ(SG_CreateHeader(s.h, nullptr), SG_OK);
    EXPECT_EQ(SG_CreateTailer(s.h), SG_OK);
}

TEST(PsScenario, InputDataExDeliversThroughTheCallbacks) {
    DeliveryLog log;
    const Orvane::Bundlex::SGCreationBlock block{&log, nullptr, nullptr, &DeliveryLog::Callback,
                                                 nullptr};
    Orvane::Bundlex::CPackage* pkg = Orvane::Bundlex::CreatePackager(
        SG_STREAM_PS, &block, Orvane::Bundlex::PackagerCaller::kComponent);
    ASSERT_NE(pkg, nullptr);
    Bytes v = Nal(0x65, 10);
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, v.data(), 15);
    Plinto::Memory::CPacket packet(64);
    // The output goes to the callback and not into the packet argument, which keeps its 64 bytes.
    // The frame size of 15 is the 10 payload bytes plus start code and header byte.
    EXPECT_EQ(pkg->InputDataEx(&f, packet), SG_OK);
    EXPECT_EQ(packet.size(), 64u);  // untouched
    ASSERT_EQ(log.deliveries().size(), 1u);
    EXPECT_EQ(bxtest::WalkProgramStream(log.file()).error, "");
    delete pkg;
}

TEST(PsScenario, WhatEachFlavourAccepts) {
    struct Case {
        uint32_t streamType, frameType, enc, rate;
        uint8_t streamType8;  // PSM stream_type, 0 = refused
    };
    // Which codecs pass, and under what stream type, depends on the flavour. A-law at 16000 Hz is
    // refused by LUMO but taken by VESK, and SG_AUDIO_MULAW_ALT is 0x91 in VESK but 0x90 in XR.
    const Case cases[] = {
        {SG_STREAM_PS, SG_FRAME_VIDEO, SG_VIDEO_H265, 0, 0x24},
        {SG_STREAM_PS, SG_FRAME_VIDEO, SG_VIDEO_MPEG2, 0, 0x02},
        {SG_STREAM_PS, SG_FRAME_VIDEO, SG_VIDEO_JPEG, 0, 0},
        {SG_STREAM_PS, SG_FRAME_AUDIO, SG_AUDIO_MPA, 48000, 0x04},
        {SG_STREAM_PS, SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT, 8000, 0},
        {SG_STREAM_QM_PS, SG_FRAME_VIDEO, SG_VIDEO_JPEG, 0, 0xB1},
        {SG_STREAM_QM_PS, SG_FRAME_VIDEO, 129, 0, 0xB0},
        {SG_STREAM_QM_PS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 8000, 0},
        {SG_STREAM_LUMO_PS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 8000, 0x90},
        {SG_STREAM_LUMO_PS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 16000, 0},
        {SG_STREAM_LUMO_PS, SG_FRAME_AUDIO, 25, 8000, 0x93},
        {SG_STREAM_LUMO_PS, SG_FRAME_AUDIO, SG_AUDIO_AAC, 8000, 0},
        {SG_STREAM_LUMO_PS, SG_FRAME_VIDEO, SG_VIDEO_MPEG2, 0, 0},
        {SG_STREAM_VESK_PS, SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT, 8000, 0x91},
        {SG_STREAM_VESK_PS, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 16000, 0x90},
        {SG_STREAM_VESK_PS, SG_FRAME_VIDEO, SG_VIDEO_MPEG2, 0, 0},
        {SG_STREAM_XR_PS, SG_FRAME_AUDIO, SG_AUDIO_MULAW_ALT, 8000, 0x90},
        {SG_STREAM_XR_PS, SG_FRAME_VIDEO, SG_VIDEO_H265, 0, 0},
        {SG_STREAM_XR_PS, SG_FRAME_VIDEO, SG_VIDEO_MPEG4, 0, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamType << "/" << c.enc << "@" << c.rate);
        PsStream s(c.streamType);
        // The same bytes serve as video and as audio. The four-byte start code is needed for the
        // flavour that does not cut at three-byte ones.
        Bytes frame = Nal(0x65, 300);
        const uint32_t status = c.frameType == SG_FRAME_VIDEO
                                    ? s.Video(frame, SG_PICTURE_I, 0, c.enc)
                                    : s.Audio(frame, 0, c.enc, c.rate);
        EXPECT_EQ(status, c.streamType8 ? SG_OK : SG_NOT_SUPPORTED);
        if (!c.streamType8) continue;
        const PsWalk w = s.Walk();
        ASSERT_FALSE(w.maps.empty());
        // Any entry may match, since a map can list more than the stream just fed: the XR map has
        // its audio entry even when no audio came. Type and stream id must match in the same
        // entry.
        bool found = false;
        for (const bxtest::PsMapEntry& e : w.maps[0].entries)
            found |= e.streamType == c.streamType8 &&
                     e.streamId == (c.frameType == SG_FRAME_VIDEO ? 0xE0 : 0xC0);
        EXPECT_TRUE(found);
    }
}

TEST(PsScenario, CapabilityTables) {
    struct Case {
        uint32_t streamType;
        std::vector<uint32_t> videoC, audioC, videoCPP, audioCPP;
    };
    // The C and the C++ tables have the same length and order but number the codecs differently: 4
    // in the C video list is 2 in the C++ one, and 26 in the audio list is 33. The vectors are
    // compared element by element, so the order of the tables is checked too.
    const Case cases[] = {
        {SG_STREAM_PS, {4, 1, 12, 9}, {26, 31}, {2, 1, 5, 6}, {33, 38}},
        {SG_STREAM_QM_PS, {4, 1, 12, 3, 9}, {26, 31}, {2, 1, 5, 3, 6}, {33, 38}},
        {SG_STREAM_LUMO_PS, {4, 1, 12}, {14, 25, 8}, {2, 1, 5}, {28, 32, 22}},
        {SG_STREAM_XR_PS, {4, 1}, {14, 22}, {2, 1}, {28, 31}},
        {SG_STREAM_VESK_PS, {4, 1, 12}, {26, 31, 14, 22}, {2, 1, 5}, {33, 38, 28, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamType);
        DeliveryLog log;
        const SGCreateParam p = log.CreateParam();
        const Orvane::Bundlex::SGCreationBlock block{&log, nullptr, nullptr, p.output_callback,
                                                     nullptr};
        Orvane::Bundlex::CPackage* pkg = Orvane::Bundlex::CreatePackager(
            c.streamType, &block, Orvane::Bundlex::PackagerCaller::kCInterface);
        ASSERT_NE(pkg, nullptr);
        // Fetches one table through either interface and reduces it to its codes. The table
        // pointer is only read here and stays the packager's; the test frees nothing but the
        // packager.
        auto codes = [&](bool cpp, uint32_t kind) {
            const SGCapacityItem* t = nullptr;
            uint32_t n = 0;
            const uint32_t st = cpp ? pkg->GetPacketCapacityCPP(kind, &t, &n)
                                    : pkg->GetPacketCapacityC(kind, &t, &n);
            EXPECT_EQ(st, SG_OK);
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < n; ++k) v.push_back(t[k].encode_type);
            if (c.streamType == SG_STREAM_LUMO_PS && kind == SG_CAPACITY_AUDIO)
                for (uint32_t k = 0; k < n; ++k) {
                    EXPECT_EQ(t[k].sample_rate, 8000u);
                    EXPECT_EQ(t[k].channels, 1u);
                }
            return v;
        };
        EXPECT_EQ(codes(false, SG_CAPACITY_VIDEO), c.videoC);
        EXPECT_EQ(codes(false, SG_CAPACITY_AUDIO), c.audioC);
        EXPECT_EQ(codes(true, SG_CAPACITY_VIDEO), c.videoCPP);
        EXPECT_EQ(codes(true, SG_CAPACITY_AUDIO), c.audioCPP);
        LogCapture logs;
        const SGCapacityItem* t = nullptr;
        uint32_t n = 0;
        // A capacity kind of 2 is neither video nor audio, so the call fails and logs it; a null
        // table pointer fails as well, even with a valid kind.
        EXPECT_EQ(pkg->GetPacketCapacityC(2, &t, &n), SG_FAILED);
        EXPECT_TRUE(logs.Contains("Unknow capacity type.\n"));
        EXPECT_EQ(pkg->GetPacketCapacityCPP(SG_CAPACITY_VIDEO, nullptr, &n), SG_FAILED);
        delete pkg;
    }
}

TEST(PsScenario, LumoRefusesG711AtOtherRatesInsidePackagingToo) {
    LogCapture logs;
    // The packaging object is called directly, without the front that SG_InputFrame goes through,
    // so these refusals come from its own checks. They are reported as -1 and not as an SG status.
    Orvane::Bundlex::CPSPackaging* lumo = Orvane::Bundlex::NewLumoPsPacket();
    Bytes a(320, 0xD5);
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, SG_AUDIO_ALAW, a.data(), 320);
    f.sample_rate = 16000;
    Orvane::Bundlex::CGrowBuffer out;
    SGPacketFrameInfo record{};
    EXPECT_EQ(lumo->Packet_One_Frame(&f, &out, &record), -1);
    EXPECT_TRUE(logs.Contains("Sample Rate must be 8K in G711, actual value: 16000.\n"));
    EXPECT_EQ(logs.lines().back().file, "Src\\pspacket\\lumo\\LumoPsPacket");
    // The rate is put right before the codec is changed, so the next refusal is due to the codec
    // alone.
    f.sample_rate = 8000;
    f.encode_type = SG_AUDIO_AAC;
    EXPECT_EQ(lumo->Packet_One_Frame(&f, &out, &record), -1);
    EXPECT_TRUE(logs.Contains("Encode type(26) not support.\n"));
    EXPECT_EQ(logs.lines().back().function, "Orvane::Bundlex::CLumoPsPacket::Packet_Audio_Frame");
    // The frame still carries the refused codec, yet the missing destination buffer is reported,
    // with the same -1.
    EXPECT_EQ(lumo->Packet_One_Frame(&f, nullptr, &record), -1);
    EXPECT_TRUE(logs.Contains("Pointer pDestBuf is NULL.\n"));
    delete lumo;
}

// Seconds since 1970 of a local date and time.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, hence the two subtractions.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time applies on that date, so
    // the result fits the local zone of whatever machine runs the test.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Packs a date from the top bit down: 6 bits of years since 2000, 4 of month, 5 of day, 5 of hour,
// 6 of minute, 6 of second. 2024-05-06 10:01:01 becomes 0x614CA041. Years must lie between 2000
// and 2063 to fit.
uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    return uint32_t(year - 2000) << 26 | uint32_t(month) << 22 | uint32_t(day) << 17 |
           uint32_t(hour) << 12 | uint32_t(minute) << 6 | uint32_t(second);
}

// The time source is set as a plain function, which can't carry a value of its own, so the fixed
// time is passed through this global.
int64_t g_now = 0;
int64_t FixedNow() { return g_now; }

// Freezes the clock for the length of a test and takes the fixed source out again at the end, so
// later tests don't run on it. Declare it before the stream: the packager's creation time counts,
// and the reverse order of destruction keeps the clock in place until the stream is gone.
struct FixedClock {
    explicit FixedClock(int64_t t) {
        g_now = t;
        Orvane::Bundlex::SetTimeSource(&FixedNow);
    }
    ~FixedClock() { Orvane::Bundlex::SetTimeSource(nullptr); }
};

// Reads the packed time, which is stored low byte first, unlike the other descriptor fields
// checked here: bytes 01 02 03 04 give 0x04030201. The casts keep the top byte from being shifted
// into the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(PsScenario, QmDescriptorsCarryCodedValuesAndTheStreamClock) {
    FixedClock clock(LocalSeconds(2024, 5, 6, 10, 0, 0));
    PsStream s(SG_STREAM_QM_PS);
    Bytes i = Nal(0x65, 100), a(100, 0x33);
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 61500), SG_OK);
    ASSERT_EQ(s.Audio(a, 61500, SG_AUDIO_AAC, 48000), SG_OK);
    SGFrameInfo dated =
        bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, i.data(), static_cast<uint32_t>(i.size()));
    dated.frame_time = static_cast<uint32_t>(LocalSeconds(2025, 12, 31, 23, 59, 58));
    dated.timestamp = 61540;
    dated.frame_rate = 25;
    ASSERT_EQ(SG_InputFrame(s.h, &dated), SG_OK);

    const PsWalk w = s.Walk();
    ASSERT_EQ(w.maps.size(), 3u);
    const bxtest::PsMap& first = w.maps[0];
    EXPECT_EQ(first.size, 40u);
    ASSERT_EQ(first.entries.size(), 1u);
    const Bytes& vd = first.entries[0].info;
    ASSERT_EQ(vd.size(), 20u);
    EXPECT_EQ(std::string(vd.begin(), vd.begin() + 4), "RUVU");
    // Coded fields hold the value plus this offset, cut to the field's width. Both sides of the
    // 16-bit comparisons are cast to uint16_t so that they would wrap alike.
    const uint16_t off = Orvane::Bundlex::kQmCodedOffset;
    EXPECT_EQ(vd[7], 8);  // codec code of H.264 (4)
    EXPECT_EQ(uint16_t(vd[8] << 8 | vd[9]), uint16_t(704 + off));
    EXPECT_EQ(uint16_t(vd[10] << 8 | vd[11]), uint16_t(576 + off));
    EXPECT_EQ(uint16_t(vd[12] << 8 | vd[13]), 250);  // 25 fps as 250 / 10
    EXPECT_EQ(uint16_t(vd[14] << 8 | vd[15]), 10);
    // Created at 10:00:00, timestamp 61.5 s: 10:01:01.
    EXPECT_EQ(Le32(vd, 16), Packed(2024, 5, 6, 10, 1, 1));

    const bxtest::PsMap& both = w.maps[1];  // the audio frame's map
    EXPECT_EQ(both.size, 64u);
    EXPECT_EQ(both.versionByte, 0xE8);
    ASSERT_EQ(both.entries.size(), 2u);
    const Bytes& ad = both.entries[1].info;
    EXPECT_EQ(ad[7], 26);
    // The sample rate has a four-byte field, and needs it: 48000 plus the offset is more than 16
    // bits can hold.
    EXPECT_EQ(uint32_t(ad[8]) << 24 | ad[9] << 16 | ad[10] << 8 | ad[11], 48000u + off);
    EXPECT_EQ(uint16_t(ad[12] << 8 | ad[13]), uint16_t(16 + off));
    EXPECT_EQ(uint16_t(ad[14] << 8 | ad[15]), uint16_t(1 + off));
    EXPECT_EQ(Le32(ad, 16), Packed(2024, 5, 6, 10, 1, 1));  // the clock of the video frame

    // A frame with its own wall-clock time uses that.
    EXPECT_EQ(Le32(w.maps[2].entries[0].info, 16), Packed(2025, 12, 31, 23, 59, 58));
    for (const bxtest::PsMap& m : w.maps) EXPECT_TRUE(m.crcOk);
}

TEST(PsScenario, QmPFramesRepeatTheMapWhenTheSecondChanges) {
    FixedClock clock(LocalSeconds(2024, 5, 6, 10, 0, 0));
    PsStream s(SG_STREAM_QM_PS);
    Bytes i = Nal(0x65, 100), p = Nal(0x41, 100);
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 40), SG_OK);
    // The map comes back when timestamp / 1000 changes: 1999 is still second 1, 2000 is second 2.
    // The first P frame, at 80 ms, repeats it too although the key frame at 40 ms lies in the same
    // second, which is why the list starts with 1.
    const uint32_t pts[] = {80, 120, 1000, 1040, 1999, 2000};
    const uint32_t maps[] = {1, 0, 1, 0, 0, 1};
    for (uint32_t t : pts) ASSERT_EQ(s.Video(p, SG_PICTURE_P, t), SG_OK);
    ASSERT_EQ(s.log.deliveries().size(), 7u);
    EXPECT_EQ(s.WalkDelivery(0).maps.size(), 1u);
    for (size_t k = 0; k < 6; ++k) {
        // Delivery 0 is the key frame, so P frame k is delivery k + 1.
        const PsWalk w = s.WalkDelivery(k + 1);
        EXPECT_EQ(w.maps.size(), maps[k]) << pts[k];
        // The system header comes and goes with the map: a delivery has both or neither.
        EXPECT_EQ(w.systemHeaders, maps[k]) << pts[k];
    }
}

TEST(PsScenario, XrClocksStepPerFrame) {
    PsStream s(SG_STREAM_XR_PS);
    // 288 bytes of A-law at 8 kHz: 36 ms a frame.
    Bytes i = Nal(0x65, 995), p = Nal(0x41, 200), a(288, 0xD5);
    ASSERT_EQ(s.Video(i, SG_PICTURE_I, 777), SG_OK);
    ASSERT_EQ(s.Audio(a, 5, SG_AUDIO_ALAW), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 3), SG_OK);
    ASSERT_EQ(s.Audio(a, 99999, SG_AUDIO_ALAW), SG_OK);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 0), SG_OK);
    ASSERT_EQ(s.Audio(a, 0, SG_AUDIO_ALAW), SG_OK);
    // The odd input timestamps 777, 3 and 0 have no effect. Each picture adds 90000 / 25 = 3600
    // ticks, and each audio frame 36 * 90 = 3240, on two clocks that run independently.
    EXPECT_EQ(s.Pts(0xE0), (std::vector<uint64_t>{3600, 7200, 10800}));
    EXPECT_EQ(s.Pts(0xC0), (std::vector<uint64_t>{3240, 6480, 9720}));
    const PsWalk w = s.Walk();
    EXPECT_EQ(w.systemHeaders, 0u);
    // The packs alternate between video and audio, and each SCR is its own stream's PTS less one
    // step, so both streams start at 0.
    const uint64_t scr[] = {0, 0, 3600, 3240, 7200, 6480};
    ASSERT_EQ(w.packs.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(w.packs[k].scr, scr[k]) << k;
        EXPECT_EQ(w.packs[k].stuffing, 2u);
    }
    for (const bxtest::PsPes& e : w.pes) {
        EXPECT_FALSE(e.hasDts);
        EXPECT_EQ(e.size % 4, 0u);
    }
    // The key frame: pack header, the 36-byte map, one PES packet of 1000 + 14 + 2 bytes.
    const bxtest::Delivery& d = s.log.deliveries()[0];
    EXPECT_EQ(d.size, 16u + 36u + 1016u);
    // Five bytes of PTS and two of stuffing, which bring the packet to 1016 bytes, a multiple of
    // four.
    EXPECT_EQ(w.pes[0].headerDataLength, 7u);
    ASSERT_EQ(w.maps.size(), 2u);  // key frame and first audio frame
    EXPECT_TRUE(w.maps[0].crcOk);
    // Two entries although no audio had arrived yet, because this layout has a fixed audio entry.
    EXPECT_EQ(w.maps[0].entries.size(), 2u);
}

// The XR audio clock steps by each G.711 frame's duration, samples / rate, its remainder
// carried to the next frame; a frame without a rate keeps the 36 ms step.
TEST(PsScenario, XrAudioClockStepsByTheFrameDuration) {
    struct Case {
        const char* name;
        uint32_t bytes, rate;
        std::vector<uint64_t> pts;
    };
    // G.711 has one byte per sample, so 320 bytes at 8000 Hz last 40 ms, or 3600 ticks. At 11025
    // Hz, 100 bytes last 816.33 ticks; the sums 816.33, 1632.65 and 2448.98 are cut to 816, 1632
    // and 2448. Without a rate the size is ignored and 3240 is added.
    const Case cases[] = {
        {"40 ms at 8 kHz", 320, 8000, {3600, 7200, 10800}},
        {"36 ms at 8 kHz", 288, 8000, {3240, 6480, 9720}},
        {"20 ms at 16 kHz", 320, 16000, {1800, 3600, 5400}},
        {"816.3 ticks at 11025 Hz", 100, 11025, {816, 1632, 2448}},
        {"no rate", 320, 0, {3240, 6480, 9720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsStream s(SG_STREAM_XR_PS);
        Bytes a(c.bytes, 0xD5);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(s.Audio(a, 0, SG_AUDIO_ALAW, c.rate), SG_OK);
        EXPECT_EQ(s.Pts(0xC0), c.pts);
        // Each pack's SCR is the start of the frame it carries.
        const PsWalk w = s.Walk();
        ASSERT_EQ(w.packs.size(), 3u);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(w.packs[k].scr, k ? c.pts[k - 1] : 0) << k;
    }
}

TEST(PsScenario, XrCutsOnlyAtFourByteStartCodes) {
    LogCapture logs;
    PsStream s(SG_STREAM_XR_PS);
    Bytes three = {0x00, 0x00, 0x01, 0x65, 0x22, 0x22, 0x00, 0x00, 0x01, 0x41, 0x22};
    EXPECT_EQ(s.Video(three, SG_PICTURE_I, 0), SG_NOT_SUPPORTED);
    EXPECT_TRUE(logs.Contains("Cannot find prefix code while encode_type is h265(or h265).\n"));
    EXPECT_EQ(logs.lines().back().file, "Src\\pspacket\\xr\\XRPsPacket");
    Bytes mixed = Concat({Nal(0x67, 5), three});
    // One unit with a four-byte start code makes the frame acceptable. Its 10 bytes and the 11
    // that follow go out as one payload of 21.
    ASSERT_EQ(s.Video(mixed, SG_PICTURE_I, 0), SG_OK);
    const PsWalk w = s.Walk();
    ASSERT_EQ(w.pes.size(), 1u);  // the 3-byte start codes stay inside the first unit
    EXPECT_EQ(w.Payload(s.log.file(), 0xE0), mixed);
}

}  // namespace

namespace {

// Arbitrary frames (sizes, kinds, codes, rates, timestamps and bytes from a fixed-seed
// generator) through every flavour: nothing crashes, every status is one of the documented
// ones, and whatever is delivered is a well-formed program stream.
TEST(PsScenario, ArbitraryFramesNeverBreakTheStream) {
    // The generator runs on from one flavour to the next without a new seed, so each flavour gets
    // other frames, and adding or moving a type changes the input of those after it.
    const uint32_t types[] = {SG_STREAM_PS, SG_STREAM_QM_PS, SG_STREAM_LUMO_PS, SG_STREAM_XR_PS,
                              SG_STREAM_VESK_PS};
    const uint32_t codes[] = {1, 2, 3, 4, 8, 9, 11, 12, 14, 22, 25, 26, 31, 129, 7};
    // The state must not be zero: shifts and XORs of zero give zero again, and every frame would
    // then be alike.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state);
    };
    for (uint32_t type : types) {
        SCOPED_TRACE(type);
        PsStream s(type);
        size_t accepted = 0;
        for (int k = 0; k < 400; ++k) {
            Bytes data(next() % 3000 + 1);
            // At least a quarter of the bytes are zero, so that runs of zeros and stray start
            // codes turn up inside the data and exercise the cutter.
            for (uint8_t& b : data) b = static_cast<uint8_t>(next() % 4 == 0 ? 0 : next());
            // About half of the frames longer than four bytes get a proper start code in front, as
            // random data alone would seldom get past the H.264 and H.265 scan.
            if (data.size() > 4 && next() % 2) data[0] = data[1] = data[2] = 0, data[3] = 1;
            // The kind runs from 0 to 3 and the modulus 15 is the length of codes; both lists mix
            // accepted and refused values.
            SGFrameInfo f = bxtest::MakeFrame(next() % 4, codes[next() % 15], data.data(),
                                              static_cast<uint32_t>(data.size()));
            f.frame_sub_type = next() % 22;
            f.timestamp = next() % 8 == 0 ? 0 : next();
            f.frame_rate = next() % 5 == 0 ? 0 : next() % 120;
            f.sample_rate = next() % 2 ? 8000 : next();
            f.channels = next() % 3;
            f.bits_per_sample = next() % 32;
            f.sequence = next();
            f.audio_resync = static_cast<uint8_t>(next() % 2);
            f.frame_time = next() % 2 ? 0 : next();
            const uint32_t st = SG_InputFrame(s.h, &f);
            // The pointer is set and the size is at least 1, so SG_FAILED has no cause here and
            // counts as an error.
            EXPECT_TRUE(st == SG_OK || st == SG_NOT_SUPPORTED) << st;
            accepted += st == SG_OK;
        }
        // An accepted frame gives exactly one delivery and a refused one none, whatever its
        // content.
        EXPECT_EQ(s.log.deliveries().size(), accepted);
        // Without this the test would pass on a flavour that refused everything, since an empty
        // stream has no structural fault.
        EXPECT_GT(accepted, 0u);
        s.Walk();  // expects no structural fault
    }
}

}  // namespace
