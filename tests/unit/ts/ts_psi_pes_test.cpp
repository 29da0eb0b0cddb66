// Transport packets of the standard flavour byte by byte: PAT, PMTs and their version, the
// PES header with its access unit delimiter, the PCR packet and adaptation-field stuffing.
#include <gtest/gtest.h>

#include <vector>

#include "core/mpeg_systems.h"
#include "ts/ts_package_base.h"
#include "ts_test_util.h"

namespace {

using Orvane::Bundlex::crc32_mpeg2;
using tstest::Packet;
using tstest::TsHandle;

std::vector<uint8_t> Ff(size_t n) { return std::vector<uint8_t>(n, 0xFF); }

// The section of a PSI packet (after the pointer field) has a CRC over which the CRC is 0.
void ExpectSectionCrc(const std::vector<uint8_t>& packet) {
    const size_t length = size_t(packet[6] & 0x0F) << 8 | packet[7];
    EXPECT_EQ(crc32_mpeg2(&packet[5], 3 + length), 0u);
}

TEST(TsPsi, FirstPatIsTheStandardProgramAssociation) {
    TsHandle ts(SG_STREAM_TS);
    auto f = tstest::H264(SG_PICTURE_I, 100, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
    std::vector<uint8_t> expected = {
        0x47, 0x40, 0x00, 0x10,  // sync, PUSI + PID 0, payload only, CC 0
        0x00,                    // pointer_field
        0x00, 0xB0, 0x0D,        // table_id, section_length 13
        0x00, 0x01,              // transport_stream_id
        0xC1, 0x00, 0x00,        // version 0 current, section 0 of 0
        0x00, 0x01, 0xE0, 0x10,  // program 1 -> PMT PID 0x0010
        0x76, 0xF1, 0x44, 0xD1,  // CRC_32
    };
    expected.resize(188, 0xFF);
    EXPECT_EQ(Packet(ts.log.deliveries()[0], 0), expected);
}

TEST(TsPsi, PmtListsVideoThenAudioAndCountsTheChange) {
    TsHandle ts(SG_STREAM_TS);
    auto v = tstest::H264(SG_PICTURE_I, 100, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &v.info), 0u);
    auto a = tstest::Aac(64, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);  // first audio frame: PAT and PMT again
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 2u);

    const std::vector<uint8_t> videoOnly = {
        0x47, 0x40, 0x10, 0x10,        // PUSI + PID 0x0010, payload only, CC 0
        0x00,                          // pointer_field
        0x02, 0xB0, 0x12,              // table_id 2, section_length 18
        0x00, 0x01,                    // program_number
        0xC1, 0x00, 0x00,              // version 0
        0xE0, 0x12,                    // PCR_PID 0x0012
        0xF0, 0x00,                    // program_info_length 0
        0x1B, 0xE0, 0x12, 0xF0, 0x00,  // H.264 on PID 0x0012
    };
    const std::vector<uint8_t> pmt1 = Packet(d[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(pmt1.begin(), pmt1.begin() + 22), videoOnly);
    ExpectSectionCrc(pmt1);
    EXPECT_EQ(std::vector<uint8_t>(pmt1.begin() + 26, pmt1.end()), Ff(162));

    const std::vector<uint8_t> both = {
        0x47, 0x40, 0x10, 0x11,        // CC 1
        0x00, 0x02, 0xB0, 0x17,        // section_length 23
        0x00, 0x01, 0xC3, 0x00, 0x00,  // version 1
        0xE0, 0x12, 0xF0, 0x00,        // PCR stays on the video PID
        0x1B, 0xE0, 0x12, 0xF0, 0x00,  // H.264 on PID 0x0012
        0x0F, 0xE0, 0x13, 0xF0, 0x00,  // AAC (ADTS) on PID 0x0013
    };
    const std::vector<uint8_t> pmt2 = Packet(d[1], 1);
    EXPECT_EQ(std::vector<uint8_t>(pmt2.begin(), pmt2.begin() + 27), both);
    ExpectSectionCrc(pmt2);
    EXPECT_EQ(Packet(d[1], 0)[3], 0x11);  // the PAT's counter runs on too
}

TEST(TsPsi, AudioOnlyPmtTakesItsPcrFromTheAudioPid) {
    TsHandle ts(SG_STREAM_TS);
    auto a = tstest::Aac(64, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const std::vector<uint8_t> pmt = Packet(ts.log.deliveries()[0], 1);
    EXPECT_EQ(pmt[7], 0x12);  // section_length 18
    EXPECT_EQ(pmt[13], 0xE0);
    EXPECT_EQ(pmt[14], 0x13);  // PCR_PID 0x0013
    EXPECT_EQ(std::vector<uint8_t>(pmt.begin() + 17, pmt.begin() + 22),
              (std::vector<uint8_t>{0x0F, 0xE0, 0x13, 0xF0, 0x00}));
    ExpectSectionCrc(pmt);
}

TEST(TsPes, KeyFrameOf981BytesGetsADelimiterAndEightPackets) {
    TsHandle ts(SG_STREAM_TS);
    auto f = tstest::H264(SG_PICTURE_I, 981, 1000);
    ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].size, 8u * 188);

    // PTS = 1000 ms = 90000 ticks; PCR 900 ticks earlier.
    const std::vector<uint8_t> first = {
        0x47, 0x40, 0x12, 0x30,              // PUSI + PID 0x0012, adaptation + payload, CC 0
        0x07, 0x10,                          // adaptation_field_length 7, PCR_flag
        0x00, 0x00, 0xAE, 0x06, 0x7E, 0x00,  // PCR base 89100, extension 0
        0x00, 0x00, 0x01, 0xE0,              // PES start, stream_id 0xE0
        0x03, 0xE8,                          // PES_packet_length 1000 = 1006 - 6
        0x84, 0xC0, 0x0A,                    // data_alignment, PTS and DTS, header length 10
        0x31, 0x00, 0x05, 0xBF, 0x21,        // PTS 90000, '0011'
        0x11, 0x00, 0x05, 0xBF, 0x21,        // DTS 90000, '0001'
        0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,  // access unit delimiter
        0x00, 0x00, 0x00, 0x01, 0x65,        // the frame
    };
    const std::vector<uint8_t> p2 = Packet(d[0], 2);
    EXPECT_EQ(std::vector<uint8_t>(p2.begin(), p2.begin() + static_cast<long>(first.size())),
              first);

    for (size_t i = 3; i < 7; ++i) {
        const std::vector<uint8_t> p = Packet(d[0], i);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 6),
                  (std::vector<uint8_t>{0x47, 0x00, 0x12, uint8_t(0x30 | (i - 2)), 0x01, 0x00}))
            << i;
    }
    const std::vector<uint8_t> last = Packet(d[0], 7);
    EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + 6),
              (std::vector<uint8_t>{0x47, 0x00, 0x12, 0x35, 0x51, 0x00}));  // length 81
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 6, last.begin() + 86), Ff(80));
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 86, last.end()),
              std::vector<uint8_t>(102, 0xAB));  // the frame's last 102 bytes
}

TEST(TsPes, AudioPesOf100BytesFillsOnePacketWithStuffing) {
    TsHandle ts(SG_STREAM_TS);
    auto a = tstest::Aac(86, 2000);  // 14-byte PES header + 86
    ASSERT_EQ(SG_InputFrame(ts.h, &a.info), 0u);
    const auto& d = ts.log.deliveries();
    ASSERT_EQ(d[0].size, 3u * 188);
    const std::vector<uint8_t> p = Packet(d[0], 2);
    const std::vector<uint8_t> head = {
        0x47, 0x40, 0x13, 0x30,              // PUSI + PID 0x0013, CC 0
        0x53, 0x10,                          // adaptation_field_length 83, PCR_flag
        0x00, 0x01, 0x5D, 0xCE, 0x7E, 0x00,  // PCR base 179100
    };
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 12), head);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.begin() + 88), Ff(76));
    const std::vector<uint8_t> pes = {
        0x00, 0x00, 0x01, 0xC0, 0x00, 0x5E,  // PES_packet_length 94
        0x84, 0x80, 0x05,                    // PTS only
        0x21, 0x00, 0x0B, 0x7E, 0x41,        // PTS 180000, '0010'
        0xFF, 0xF1,                          // ADTS
    };
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 88, p.begin() + 104), pes);
}

TEST(TsPes, LengthFieldsThatDoNotFitSixteenBitsAreUnbounded) {
    // A 70000-byte G.711 buffer (VESK) and a 70000-byte picture: both lengths say 0.
    TsHandle ts(SG_STREAM_VESK_TS);
    tstest::Frame g(SG_FRAME_AUDIO, SG_AUDIO_ALAW, std::vector<uint8_t>(70000, 0xD5));
    g.info.sample_rate = 8000;
    g.info.channels = 1;
    g.info.bits_per_sample = 8;
    ASSERT_EQ(SG_InputFrame(ts.h, &g.info), 0u);
    auto v = tstest::H264(SG_PICTURE_I, 70000, 0);
    ASSERT_EQ(SG_InputFrame(ts.h, &v.info), 0u);
    const bxtest::TsWalk w = bxtest::WalkTs(ts.log.file());
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    ASSERT_EQ(w.pes.size(), 2u);
    for (const bxtest::TsPes& pes : w.pes) {
        EXPECT_EQ(pes.lengthField, 0u);
        EXPECT_EQ(pes.bytes, pes.pid == 0x13 ? 70014u : 70025u);
    }
    EXPECT_EQ(w.pmts[0].streams[0], (std::pair<uint8_t, uint16_t>{0x90, 0x13}));
}

TEST(TsPes, DelimiterOnlyForH264FramesThatLackOne) {
    struct Case {
        uint32_t encode;
        std::vector<uint8_t> frame;
        bool delimiter;
    };
    const Case cases[] = {
        {SG_VIDEO_H264, {0, 0, 0, 1, 0x65, 0x88}, true},
        {SG_VIDEO_H264_ALT, {0, 0, 0, 1, 0x65, 0x88}, true},
        {SG_VIDEO_H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65}, false},  // has one
        {SG_VIDEO_H264_ALT2, {0, 0, 0, 1, 0x65, 0x88}, false},
        {SG_VIDEO_H265, {0, 0, 0, 1, 0x26, 0x01}, false},
        {SG_VIDEO_H264, {0, 0, 1, 0x65, 0x88}, false},  // three-byte start code
        {SG_VIDEO_H264, {0, 0, 0, 1}, false},           // nothing after the start code
        {SG_VIDEO_H264, {0, 0}, false},
    };
    for (const Case& c : cases) {
        TsHandle ts(SG_STREAM_TS);
        tstest::Frame f(SG_FRAME_VIDEO, c.encode, c.frame);
        f.info.frame_sub_type = SG_PICTURE_I;
        f.info.frame_rate = 25;
        ASSERT_EQ(SG_InputFrame(ts.h, &f.info), 0u);
        const bxtest::TsWalk w = bxtest::WalkTs(ts.log.file());
        EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
        std::vector<uint8_t> expected = c.frame;
        if (c.delimiter) expected.insert(expected.begin(), {0, 0, 0, 1, 0x09, 0xF0});
        EXPECT_EQ(w.elementary.at(0x12), expected) << c.encode << " " << c.frame.size();
    }
}

}  // namespace
