// Arbitrary frames, refusals and short destinations in every flavour: whatever is accepted
// must add up to a well-formed stream (continuity, PSI CRCs, PES lengths), one PES per
// accepted frame.
#include <gtest/gtest.h>

#include <vector>

#include "support/packet.h"
#include "ts_test_util.h"

namespace {

// A linear congruential generator whose state wraps modulo 2^32, so a failing run can be repeated
// from its stream type and seed. Next() drops the low 8 bits, which repeat soonest in such a
// generator, and returns a value below n; n must not be 0.
struct Lcg {
    uint32_t state;
    uint32_t Next(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

TEST(TsArbitraryFrames, AcceptedFramesAlwaysFormAWellFormedStream) {
    const uint32_t videoCodes[] = {
        SG_VIDEO_H264,  SG_VIDEO_H264_ALT, SG_VIDEO_H264_ALT2, SG_VIDEO_H265,
        SG_VIDEO_MPEG2, SG_VIDEO_MPEG4,    SG_VIDEO_JPEG,      77};
    const uint32_t audioCodes[] = {SG_AUDIO_AAC,       SG_AUDIO_MPA, SG_AUDIO_ALAW,
                                   SG_AUDIO_MULAW_ALT, SG_AUDIO_PCM, 0};
    // Repeated entries weight the draw: 1 comes up three times in eleven and 2 twice.
    const uint32_t subTypes[] = {0, 1, 2, 8, 18, 19, 20, 21, 1, 1, 2};
    for (uint32_t streamType : {SG_STREAM_TS, SG_STREAM_VESK_TS, SG_STREAM_RILO_TS}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            Lcg rng{seed * 7919u + streamType};
            tstest::DirectTs direct(streamType);
            Orvane::Bundlex::CPackage* pkg = direct.pkg.get();
            ASSERT_TRUE(pkg);
            // Only some runs call CreateHeader first, so frames are also packaged without one. The
            // call must succeed whichever encodings are drawn.
            if (rng.Next(2)) {
                SGHeaderParam hp{};
                hp.struct_size = sizeof hp;
                hp.video.present = 1;
                hp.video.encode_type = videoCodes[rng.Next(8)];
                hp.video.params.video.frame_rate = rng.Next(3) ? rng.Next(61) : 0xFFFFFFFF;
                hp.audio.present = rng.Next(2);
                hp.audio.encode_type = audioCodes[rng.Next(6)];
                hp.start_time = rng.Next(2) ? rng.Next(100000000) : 0xFFFFFFFF;
                EXPECT_EQ(pkg->CreateHeader(&hp, nullptr), SG_OK);
            }
            uint32_t accepted = 0, ts = rng.Next(100000);
            std::vector<uint8_t> bytes(70000);
            for (uint8_t& x : bytes) x = static_cast<uint8_t>(rng.Next(256));
            for (int i = 0; i < 300; ++i) {
                const bool video = rng.Next(10) < 7;
                uint32_t size = rng.Next(10) == 0 ? rng.Next(70000) : rng.Next(3000);
                // The + 1 keeps the argument above 0 and lets the frame end exactly at the
                // buffer's end: a size of 69999 allows offsets 0 and 1.
                const uint32_t offset = rng.Next(static_cast<uint32_t>(bytes.size()) - size + 1);
                SGFrameInfo f =
                    bxtest::MakeFrame(video ? SG_FRAME_VIDEO : SG_FRAME_AUDIO,
                                      video ? videoCodes[rng.Next(8)] : audioCodes[rng.Next(6)],
                                      bytes.data() + offset, size);
                f.frame_sub_type = subTypes[rng.Next(11)];
                // One time in eight the clock jumps to 0, 1000 or 2000, often backwards; otherwise
                // it advances by 0 to 79. A timestamp of 0 on the next line leaves ts itself
                // alone, so the following frame carries on from it.
                ts = rng.Next(8) == 0 ? rng.Next(3) * 1000 : ts + rng.Next(80);
                f.timestamp = rng.Next(10) == 0 ? 0 : ts;
                f.frame_rate = rng.Next(4) == 0 ? 0 : rng.Next(61);
                f.sequence = rng.Next(5) == 0 ? rng.Next(1000) : static_cast<uint32_t>(i);
                f.sample_rate = rng.Next(5) == 0 ? 0 : 8000 * (1 + rng.Next(6));
                f.channels = rng.Next(3);
                f.bits_per_sample = 8 * rng.Next(3);
                f.audio_resync = static_cast<uint8_t>(rng.Next(6) == 0);
                uint32_t status;
                if (rng.Next(4) == 0) {
                    // At most 5999 bytes, room for 31 transport packets, so larger frames cannot
                    // fit and have to be refused.
                    Plinto::Memory::CPacket packet(rng.Next(6000));
                    status = pkg->InputDataEx(&f, packet);
                } else {
                    status = pkg->InputData(&f, nullptr);
                }
                ASSERT_TRUE(status == SG_OK || status == SG_NOT_SUPPORTED || status == SG_FAILED)
                    << status;
                // Refused frames are not counted, yet the stream continues after them. Anything a
                // refusal left in the output or in the continuity counters would show up in the
                // walk below.
                if (status == SG_OK) ++accepted;
            }
            const bxtest::TsWalk w = bxtest::WalkTs(direct.log.file());
            EXPECT_TRUE(w.errors.empty())
                << streamType << "/" << seed << ": " << bxtest::Describe(w);
            EXPECT_EQ(w.pes.size(), accepted) << streamType << "/" << seed;
            // Keeps the test from passing on a nearly empty stream: more than 50 of the 300 frames
            // must get through.
            EXPECT_GT(accepted, 50u);
        }
    }
}

}  // namespace
