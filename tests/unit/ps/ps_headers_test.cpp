// Program stream headers byte for byte: pack and system headers, the three map layouts and
// the PES packets of the core and of the XR flavour.
#include <gtest/gtest.h>

#include <vector>

#include "core/grow_buffer.h"
#include "ps/lumo_ps_packet.h"
#include "ps/qm_ps_packet.h"
#include "ps/stds_ps_packet.h"
#include "ps/xr_ps_packet.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

Bytes Contents(const CGrowBuffer& b) { return Bytes(b.data(), b.data() + b.length()); }

TEST(PsHeaders, PackHeaderCarriesA33BitScr) {
    CStdsPsPacket ps;
    ps.m_scr = 0x123456789;  // bit 32 set
    CGrowBuffer out;
    ASSERT_EQ(ps.Packet_PS_Header(nullptr, &out), 14u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xBA,              // pack_start_code
        0x66, 0x34, 0x57, 0x3C, 0x4C, 0x01,  // '01', SCR base 0x123456789, markers, extension 0
        0x00, 0x60, 0x1B,                    // program_mux_rate 6150, two markers
        0xF8,                                // reserved, pack_stuffing_length 0
    };
    EXPECT_EQ(Contents(out), expected);
}

TEST(PsHeaders, SystemHeaderIsFixed) {
    CStdsPsPacket ps;
    ps.AnnounceAudio(SG_AUDIO_MPA);
    CGrowBuffer out;
    ASSERT_EQ(ps.Packet_PS_System_Header(nullptr, &out), 18u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C,  // system_header_start_code, header_length 12
        0xA1, 0x9A, 0xC9,                    // rate_bound 1101156 between markers
        0x04,                                // audio_bound 1, fixed 0, CSPS 0
        0x21,                                // locks 0, marker, video_bound 1
        0xFF,                                // packet_rate_restriction 1, reserved
        0xE0, 0xE0, 0xE6,                    // video: scale 1 (x1024), size bound 230
        0xC0, 0xC0, 0x20,                    // audio: scale 0 (x128), size bound 32
    };
    EXPECT_EQ(Contents(out), expected);
}

// The audio entry stands in the system header once the audio's type is known (a frame came,
// so a map declared it) or MPEG audio or G.711 was announced; before, a player would take
// stream 0xC0 for MPEG audio and keep it so when the map declares AAC. The LUMO flavour keeps
// its fixed header.
TEST(PsHeaders, SystemHeaderListsAudioOnceItsTypeIsKnown) {
    struct Case {
        const char* name;
        uint32_t announced;
        uint8_t seenType;  // m_audioStreamType
        bool lumo;
        uint32_t size;
    };
    const Case cases[] = {
        {"nothing known", 0, 0, false, 15},
        {"AAC announced", SG_AUDIO_AAC, 0, false, 15},
        {"MPEG audio announced", SG_AUDIO_MPA, 0, false, 18},
        {"A-law announced", SG_AUDIO_ALAW, 0, false, 18},
        {"AAC seen", SG_AUDIO_AAC, 0x0F, false, 18},
        {"AAC seen, nothing announced", 0, 0x0F, false, 18},
        {"LUMO, nothing known", 0, 0, true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStdsPsPacket std;
        CLumoPsPacket lumo;
        CPSPackaging& ps = c.lumo ? static_cast<CPSPackaging&>(lumo) : std;
        ps.AnnounceAudio(c.announced);
        ps.m_audioStreamType = c.seenType;
        CGrowBuffer out;
        ASSERT_EQ(ps.Packet_PS_System_Header(nullptr, &out), c.size);
        const Bytes got = Contents(out);
        EXPECT_EQ(got[5], c.size - 6);  // header_length
        // The video entry ends the short header.
        EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + 15), (Bytes{0xE0, 0xE0, 0xE6}));
    }
}

TEST(PsHeaders, PlainMapListsTheKnownStreamsWithItsCrc) {
    CStdsPsPacket ps;
    CGrowBuffer out;
    EXPECT_EQ(ps.Packet_PS_MAP(nullptr, &out), 0u);  // nothing known yet: no map
    EXPECT_EQ(out.length(), 0u);

    ps.m_videoStreamType = 0x1B;
    ASSERT_EQ(ps.Packet_PS_MAP(nullptr, &out), 20u);
    const Bytes videoOnly = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x0E,  // map start code, program_stream_map_length 14
        0xE0, 0xFF,                          // current_next 1, version 0; marker
        0x00, 0x00,                          // program_stream_info_length
        0x00, 0x04,                          // elementary_stream_map_length
        0x1B, 0xE0, 0x00, 0x00,              // H.264 on stream 0xE0, no descriptors
        0xF4, 0xDC, 0xBD, 0x45,              // CRC_32
    };
    EXPECT_EQ(Contents(out), videoOnly);

    out.Clear();
    ps.m_audioStreamType = 0x0F;
    ASSERT_EQ(ps.Packet_PS_MAP(nullptr, &out), 24u);
    const Bytes both = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x12,  // program_stream_map_length 18
        0xE8, 0xFF,                          // the stream set changed: version field 8
        0x00, 0x00, 0x00, 0x08,              //
        0x1B, 0xE0, 0x00, 0x00,              // video
        0x0F, 0xC0, 0x00, 0x00,              // AAC on stream 0xC0
        0x7C, 0x79, 0x8A, 0x6E,              // CRC_32
    };
    EXPECT_EQ(Contents(out), both);
}

TEST(PsHeaders, MapVersionCountsStreamSetChangesModuloFour) {
    CStdsPsPacket ps;
    CGrowBuffer out;
    const uint8_t sets[][2] = {{0x1B, 0},    {0x1B, 0},    {0x1B, 0x0F}, {0x24, 0x0F},
                               {0x24, 0x04}, {0x1B, 0x04}, {0x1B, 0x04}};
    const uint8_t versionBytes[] = {0xE0, 0xE0, 0xE8, 0xF0, 0xF8, 0xE0, 0xE0};
    for (size_t k = 0; k < 7; ++k) {
        out.Clear();
        ps.m_videoStreamType = sets[k][0];
        ps.m_audioStreamType = sets[k][1];
        ASSERT_NE(ps.Packet_PS_MAP(nullptr, &out), 0u);
        EXPECT_EQ(out.data()[6], versionBytes[k]) << k;
    }
}

TEST(PsHeaders, VideoPesWithAndWithoutTimeStamps) {
    CStdsPsPacket ps;
    ps.m_videoPts = 540000;
    ps.m_videoDts = 536400;
    const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    CGrowBuffer out;
    ASSERT_EQ(ps.Packet_Video_PES(payload, 3, &out, true), 22u);
    ASSERT_EQ(ps.Packet_Video_PES(payload, 3, &out, false), 12u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xE0, 0x00, 0x10,  // stream 0xE0, PES_packet_length 3 + 13
        0x80, 0xC0, 0x0A,                    // '10'; PTS and DTS; header data 10
        0x31, 0x00, 0x21, 0x7A, 0xC1,        // '0011' PTS 540000
        0x11, 0x00, 0x21, 0x5E, 0xA1,        // '0001' DTS 536400
        0xAA, 0xBB, 0xCC,                    //
        0x00, 0x00, 0x01, 0xE0, 0x00, 0x06,  // PES_packet_length 3 + 3
        0x80, 0x00, 0x00,                    // no time stamps
        0xAA, 0xBB, 0xCC,
    };
    EXPECT_EQ(Contents(out), expected);
}

TEST(PsHeaders, AudioPesAndThe33rdBitOfItsPts) {
    CStdsPsPacket ps;
    ps.m_audioPts = (uint64_t(1) << 33) - 1;
    const uint8_t payload[2] = {0x11, 0x22};
    CGrowBuffer out;
    ASSERT_EQ(ps.Packet_Audio_PES(payload, 2, &out, true), 16u);
    ASSERT_EQ(ps.Packet_Audio_PES(payload, 2, &out, false), 11u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A,  // stream 0xC0, PES_packet_length 2 + 8
        0x80, 0x80, 0x05,                    // PTS only
        0x2F, 0xFF, 0xFF, 0xFF, 0xFF,        // '0010' PTS 2^33 - 1
        0x11, 0x22,                          //
        0x00, 0x00, 0x01, 0xC0, 0x00, 0x05,  // continuation packet: no PTS
        0x80, 0x00, 0x00, 0x11, 0x22,
    };
    EXPECT_EQ(Contents(out), expected);
}

TEST(PsHeaders, QmMapCarriesRuvuDescriptors) {
    CQmPsPacket qm;
    // 704x576 at 25 fps, packed time 0x04030201; 8 kHz mono 16-bit AAC, packed 0x0A0B0C0D.
    const uint8_t videoDesc[20] = {'R',  'U',  'V',  'U',  0x00, 0x01, 0x00,
                                   0x08, 0x5F, 0xDC, 0x5F, 0x5C,  // 704 and 576 + offset 0x5D1C
                                   0x00, 0xFA, 0x00, 0x0A,        // 250 / 10
                                   0x01, 0x02, 0x03, 0x04};
    std::copy(videoDesc, videoDesc + 20, qm.m_videoDesc);
    qm.m_videoStreamType = 0x1B;
    CGrowBuffer out;
    ASSERT_EQ(qm.Packet_PS_MAP(nullptr, &out), 40u);
    Bytes map = Contents(out);
    EXPECT_EQ(Bytes(map.begin(), map.begin() + 16),
              (Bytes{0x00, 0x00, 0x01, 0xBC, 0x00, 0x22, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x18, 0x1B,
                     0xE0, 0x00, 0x14}));  // 24 bytes per entry, 20 of descriptor
    EXPECT_EQ(Bytes(map.begin() + 16, map.begin() + 36), Bytes(videoDesc, videoDesc + 20));

    qm.m_audioStreamType = 0x0F;
    out.Clear();
    ASSERT_EQ(qm.Packet_PS_MAP(nullptr, &out), 64u);
    map = Contents(out);
    EXPECT_EQ(map[5], 58);     // program_stream_map_length
    EXPECT_EQ(map[6], 0xE8);   // the new stream set advanced the version
    EXPECT_EQ(map[11], 48);    // elementary_stream_map_length
    EXPECT_EQ(map[36], 0x0F);  // audio entry after the 24-byte video entry
    EXPECT_EQ(map[37], 0xC0);
}

TEST(PsHeaders, XrMapIsAFixed36ByteLayout) {
    CXRPsPacket xr;
    xr.m_videoStreamType = 0x1B;
    xr.m_frameRate = 25;
    xr.m_width = 704;
    xr.m_height = 576;
    CGrowBuffer out;
    ASSERT_EQ(xr.Packet_PS_MAP(nullptr, &out), 36u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x1E,  // program_stream_map_length 30
        0xE1, 0xFF, 0x00, 0x00,              // version byte of this layout
        0x00, 0x18,                          // 24: both entries and the CRC field
        0x1B, 0xE0, 0x00, 0x0C,              // H.264 with 12 bytes of descriptor
        0x2A, 0x0A, 0x7F, 0xFF,              // AVC timing and HRD descriptor, 90 kHz
        0x00, 0x00, 0x07, 0x08,              // num_units_in_tick 1800
        0x1F, 0xFE, 0x58, 0x48,              // 704 / 8, 576 / 8
        0x90, 0xC0, 0x00, 0x00,              // the audio entry is always there
        0xA4, 0x81, 0xB3, 0x0A,              // CRC_32
    };
    EXPECT_EQ(Contents(out), expected);

    // A frame rate whose double wraps 32 bits must not divide by zero.
    xr.m_frameRate = 0x80000000u;
    out.Clear();
    ASSERT_EQ(xr.Packet_PS_MAP(nullptr, &out), 36u);
    EXPECT_EQ(Bytes(out.data() + 20, out.data() + 24), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(xr.Packet_PS_MAP(nullptr, nullptr), kPsWriteFailed);
}

TEST(PsHeaders, XrPackHeaderHasTwoStuffingBytesAndNoSystemHeader) {
    CXRPsPacket xr;
    CGrowBuffer out;
    ASSERT_EQ(xr.Packet_PS_Header(nullptr, &out), 16u);
    EXPECT_EQ(out.data()[13], 0xFA);
    EXPECT_EQ(out.data()[14], 0xFF);
    EXPECT_EQ(out.data()[15], 0xFF);
    EXPECT_EQ(xr.Packet_PS_System_Header(nullptr, &out), 0u);
    EXPECT_EQ(out.length(), 16u);
}

TEST(PsHeaders, XrPesPacketsArePaddedToFourBytes) {
    CXRPsPacket xr;
    xr.m_videoPts = xr.m_videoDts = 3600;  // a picture shown in decoding order
    xr.m_audioPts = 3240;
    struct Case {
        bool audio, withPts;
        uint32_t n, stuffing;
    };
    const Case cases[] = {{false, true, 1000, 2}, {false, true, 2, 0},  {false, false, 7, 0},
                          {false, false, 8, 3},   {true, true, 320, 2}, {true, false, 5, 2}};
    for (const Case& c : cases) {
        const Bytes payload(c.n, 0x5A);
        CGrowBuffer out;
        const uint32_t size = c.audio ? xr.Packet_Audio_PES(payload.data(), c.n, &out, c.withPts)
                                      : xr.Packet_Video_PES(payload.data(), c.n, &out, c.withPts);
        const uint32_t header = (c.withPts ? 14 : 9) + c.stuffing;
        ASSERT_EQ(size, c.n + header) << c.n;
        EXPECT_EQ(size % 4, 0u) << c.n;
        const uint8_t* p = out.data();
        EXPECT_EQ(p[3], c.audio ? 0xC0 : 0xE0);
        EXPECT_EQ(uint32_t(p[4] << 8 | p[5]), size - 6) << c.n;
        EXPECT_EQ(p[7], c.withPts ? 0x80 : 0x00);  // no DTS while it equals the PTS
        EXPECT_EQ(p[8], header - 9);
        for (uint32_t k = header - c.stuffing; k < header; ++k) EXPECT_EQ(p[k], 0xFF);
        EXPECT_EQ(p[header], 0x5A);
    }
    CGrowBuffer out;
    const uint8_t one = 0;
    xr.Packet_Video_PES(&one, 1, &out, true);
    EXPECT_EQ(Bytes(out.data() + 9, out.data() + 14), (Bytes{0x21, 0x00, 0x01, 0x1C, 0x21}));
    // A reordered picture carries its DTS after the PTS, still padded to four bytes.
    xr.m_videoDts = 0;
    CGrowBuffer reordered;
    EXPECT_EQ(xr.Packet_Video_PES(&one, 1, &reordered, true), 20u);
    EXPECT_EQ(reordered.data()[7], 0xC0);
    EXPECT_EQ(Bytes(reordered.data() + 9, reordered.data() + 19),
              (Bytes{0x31, 0x00, 0x01, 0x1C, 0x21, 0x11, 0x00, 0x01, 0x00, 0x01}));
}

}  // namespace
