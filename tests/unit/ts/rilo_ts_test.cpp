// The RILO flavour: its PIDs, PSI repetition, PCR-only packets and their pacing, and
// destinations that end where a PCR packet would follow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/handle_factory.h"
#include "core/package.h"
#include "support/packet.h"
#include "ts_test_util.h"

namespace {

using bxtest::TsWalk;
using bxtest::WalkTs;
using tstest::Aac;
using tstest::DirectTs;
using tstest::H264;
using tstest::Packet;
using tstest::TsHandle;

std::vector<uint8_t> Head(const std::vector<uint8_t>& p, size_t n) {
    return std::vector<uint8_t>(p.begin(), p.begin() + static_cast<long>(n));
}

// PIDs of a stream's packets in order.
std::vector<uint16_t> Pids(const std::vector<uint8_t>& ts) {
    std::vector<uint16_t> pids;
    for (size_t off = 0; off + 188 <= ts.size(); off += 188)
        pids.push_back(static_cast<uint16_t>((ts[off + 1] & 0x1F) << 8 | ts[off + 2]));
    return pids;
}

TEST(RiloTs, PatAndPmtUseTheFlavoursPids) {
    TsHandle ts(SG_STREAM_RILO_TS, true);
    auto i = H264(SG_PICTURE_I, 100, 1000);
    ASSERT_EQ(SG_InputFrame(ts.h, &i.info), 0u);
    auto p = H264(SG_PICTURE_P, 100, 1040);  // video frame 1 at 25 fps: no PSI
    ASSERT_EQ(SG_InputFrame(ts.h, &p.info), 0u);
    auto a = Aac(64, 1040);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 3u);

    std::vector<uint8_t> pat = {
        0x47, 0x40, 0x00, 0x10, 0x00,                    // PID 0, CC 0, pointer_field
        0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,  // PAT header, version 0
        0x00, 0x01, 0xE0, 0x20,                          // program 1 -> PMT PID 0x0020
        0xA2, 0xC3, 0x29, 0x41,                          // CRC_32
    };
    pat.resize(188, 0xFF);
    EXPECT_EQ(Packet(d[0], 0), pat);
    std::vector<uint8_t> pmt = {
        0x47, 0x40, 0x20, 0x10, 0x00,  // PID 0x0020, CC 0
        0x02, 0xB0, 0x17,              // section_length 23
        0x00, 0x01, 0xC1, 0x00, 0x00,  // program 1, version 0
        0xE0, 0x23,                    // PCR_PID 0x0023
        0xF0, 0x00,                    // program_info_length 0
        0x1B, 0xE0, 0x21, 0xF0, 0x00,  // H.264 on 0x0021
        0x0F, 0xE0, 0x22, 0xF0, 0x00,  // AAC on 0x0022, listed from the start
        0x2F, 0x08, 0xD6, 0xB2,        // CRC_32
    };
    pmt.resize(188, 0xFF);
    EXPECT_EQ(Packet(d[0], 1), pmt);
    // The second PMT (before the audio frame) counts the AAC entry as a change.
    EXPECT_EQ(d[1].size, 188u);
    EXPECT_EQ(Pids(d[2].bytes), (std::vector<uint16_t>{0x0000, 0x0020, 0x0022}));
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    ASSERT_EQ(w.pmts.size(), 2u);
    EXPECT_EQ(w.pmts[1].version, 1u);
    EXPECT_EQ(w.pmts[1].streams, w.pmts[0].streams);
    // The frame record stays as the packager prepared it.
    EXPECT_EQ(uint32_t{d[0].frame.valid}, 1u);
    EXPECT_EQ(uint64_t{d[0].frame.pts}, 0u);
    EXPECT_EQ(uint32_t{d[0].frame.flag}, 0u);
}

TEST(RiloTs, PesPacketsCarryNoPcrAndStuffTheLastPacket) {
    TsHandle ts(SG_STREAM_RILO_TS);
    auto a = Aac(86, 0);  // a PES of 100 bytes
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d[0].size, 3u * 188);
    const std::vector<uint8_t> p = Packet(d[0], 2);
    EXPECT_EQ(Head(p, 6), (std::vector<uint8_t>{0x47, 0x40, 0x22, 0x30, 0x53, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 6, p.begin() + 88), std::vector<uint8_t>(82, 0xFF));
    EXPECT_EQ(Head(std::vector<uint8_t>(p.begin() + 88, p.end()), 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xC0}));
}

TEST(RiloTs, PsiBeforePFramesByFrameRate) {
    const struct {
        uint32_t fps;
        std::vector<bool> psi;  // P frames 1..6 (video frames already packaged)
    } cases[] = {
        {25, {false, false, true, false, false, true}},
        {20, {false, false, true, false, false, true}},
        {15, {false, true, false, true, false, true}},
        {11, {false, true, false, true, false, true}},
        {10, {true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        TsHandle ts(SG_STREAM_RILO_TS);
        auto i = H264(SG_PICTURE_I, 100, 0, c.fps);
        ASSERT_EQ(SG_InputFrame(ts.h, &i.info), 0u);
        for (uint32_t n = 1; n <= 6; ++n) {
            auto p = H264(SG_PICTURE_P, 100, n * 1000 / c.fps, c.fps);
            ASSERT_EQ(SG_InputFrame(ts.h, &p.info), 0u);
            const auto& last = ts.log.deliveries().back();
            EXPECT_EQ(last.bytes[2] == 0x00, c.psi[n - 1]) << c.fps << " fps, P frame " << n;
        }
        const TsWalk w = WalkTs(ts.log.file());
        EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    }
}

TEST(RiloTs, PcrPacketsFollowEveryHundredthPacketAndStepBy30Or31Ms) {
    TsHandle ts(SG_STREAM_RILO_TS);
    auto big = H264(SG_PICTURE_I, 3000 * 182, 1000);  // PTS 90000
    ASSERT_EQ(SG_InputFrame(ts.h, &big.info), 0u);
    const std::vector<uint8_t>& file = ts.log.file();
    const std::vector<uint16_t> pids = Pids(file);
    // Counted packets: PAT, PMT, then PES; a PCR packet after the 100th, 200th, ...
    ASSERT_EQ(pids[100], 0x0023);
    EXPECT_EQ(pids[99], 0x0021);
    EXPECT_EQ(pids[201], 0x0023);
    std::vector<uint8_t> pcr = {
        0x47, 0x40, 0x23, 0x30,              // PID 0x0023, CC 0
        0xB7, 0x10,                          // adaptation_field_length 183, PCR_flag
        0x00, 0x00, 0xB3, 0x4C, 0x7E, 0x00,  // PCR base 91800 = 90000 - 900 + 2700
    };
    pcr.resize(188, 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 100 * 188, file.begin() + 101 * 188), pcr);

    const TsWalk w = WalkTs(file);
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    ASSERT_EQ(w.pcrs.size(), 30u);
    std::vector<uint64_t> longSteps;
    for (size_t i = 1; i < w.pcrs.size(); ++i) {
        const uint64_t step = w.pcrs[i].second - w.pcrs[i - 1].second;
        ASSERT_TRUE(step == 2700 || step == 2790) << i << ": " << step;
        if (step == 2790) longSteps.push_back(i);
    }
    ASSERT_GE(longSteps.size(), 2u);
    EXPECT_EQ(longSteps[0], 12u);  // the 13th PCR packet
    EXPECT_TRUE(longSteps[1] - longSteps[0] == 12 || longSteps[1] - longSteps[0] == 13);
    for (const bxtest::TsPes& p : w.pes) EXPECT_FALSE(p.pcrInFirstPacket);
}

TEST(RiloTs, APcrPacketThatWouldNotFitRefusesTheFrame) {
    DirectTs ts(SG_STREAM_RILO_TS);
    ASSERT_TRUE(ts.pkg);
    // I frame: PAT, PMT and 97 PES packets = 99 counted; the next P frame's first PES
    // packet is the 100th, and a PCR packet follows it.
    auto i = H264(SG_PICTURE_I, 97 * 182 - 25, 0);
    ASSERT_EQ(ts.pkg->InputData(&i.info, nullptr), SG_OK);
    ASSERT_EQ(ts.log.deliveries()[0].size, 99u * 188);
    auto p = H264(SG_PICTURE_P, 100, 40);  // one PES packet
    Plinto::Memory::CPacket room(188);
    EXPECT_EQ(ts.pkg->InputDataEx(&p.info, room), SG_FAILED);
    EXPECT_EQ(ts.log.deliveries().size(), 1u);
    Plinto::Memory::CPacket enough(376);
    ASSERT_EQ(ts.pkg->InputDataEx(&p.info, enough), SG_OK);
    EXPECT_EQ(ts.log.deliveries().back().size, 376u);
    EXPECT_EQ(Pids(ts.log.deliveries().back().bytes), (std::vector<uint16_t>{0x21, 0x23}));
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
}

TEST(RiloTs, APatThatBringsAPcrPacketIsFollowedByThePmtNotOverwritten) {
    TsHandle ts(SG_STREAM_RILO_TS);
    // 99 counted packets, then an audio frame: its PAT is the 100th.
    auto i = H264(SG_PICTURE_I, 97 * 182 - 25, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &i.info), 0u);
    auto a = Aac(64, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(Pids(d[1].bytes), (std::vector<uint16_t>{0x00, 0x23, 0x20, 0x22}));
    const TsWalk w = WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    EXPECT_EQ(w.pmts.size(), 2u);
    EXPECT_EQ(w.elementary.at(0x22).size(), 64u);
}

TEST(RiloTs, RefusedPicturesAreLoggedUnderTheFlavour) {
    // The flavour packages video frames itself, so it names itself when it refuses one.
    bxtest::LogCapture logs;
    TsHandle ts(SG_STREAM_RILO_TS);
    auto p = H264(SG_PICTURE_P, 64, 0);
    EXPECT_EQ(SG_InputFrame(ts.h, &p.info), SG_NOT_SUPPORTED);
    ASSERT_FALSE(logs.lines().empty());
    const bxtest::LogCapture::Line& line = logs.lines().back();
    EXPECT_NE(line.message.find("Frame sub type(1) not support.\n"), std::string::npos);
    EXPECT_EQ(line.file, "Src\\tspacket\\rilots\\CRiloTSPacket");
    EXPECT_EQ(line.function, "Orvane::Bundlex::CRiloTSPacket::Packet_Video_Frame");
}

TEST(RiloTs, AcceptsOnlyItsEncodings) {
    TsHandle ts(SG_STREAM_RILO_TS);
    tstest::Frame mp4v(SG_FRAME_VIDEO, SG_VIDEO_MPEG4, std::vector<uint8_t>(64, 0));
    mp4v.info.frame_sub_type = SG_PICTURE_I;
    EXPECT_EQ(SG_InputFrame(ts.h, &mp4v.info), SG_NOT_SUPPORTED);
    tstest::Frame mpa(SG_FRAME_AUDIO, SG_AUDIO_MPA, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(SG_InputFrame(ts.h, &mpa.info), SG_NOT_SUPPORTED);
    auto h265 = H264(SG_PICTURE_I, 64, 0);
    h265.info.encode_type = SG_VIDEO_H265;
    EXPECT_EQ(SG_InputFrame(ts.h, &h265.info), SG_OK);
}

}  // namespace
