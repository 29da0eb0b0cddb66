// RTP packager: headers and framing byte for byte, the H.264 and H.265 payload formats,
// delivery modes, parameters and refusals.
#include "rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "rtp/rtp_ssrc.h"
#include "rtp_test_util.h"
#include "support/packet.h"

namespace {

using rtptest::RtpHandle;
using rtptest::Split;
using rtptest::Unit;
using rtptest::Units;

// The sequence number is raised before it is written, so a set value of 0x1233 goes out first as
// 0x1234. The timestamp is not raised: the first frame carries the origin itself. Both 16-bit
// fields and the 32-bit ones are big-endian, and the length field counts the RTP packet but not
// its own two bytes, hence 0x11 for 17.
TEST(RtpHeader, FixedHeaderAndLengthFieldByteForByte) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    p.rtp_payload_type = 96;
    p.rtp_timestamp = 0x01020304;
    p.rtp_sequence_number = 0x1233;
    ASSERT_EQ(r.Set(p), 0u);
    std::vector<uint8_t> data = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    SGFrameInfo f = rtptest::Video(SG_VIDEO_MPEG4, data, 0);
    ASSERT_EQ(r.Input(f), 0u);
    ASSERT_EQ(r.log.deliveries().size(), 1u);
    const std::vector<uint8_t> expected = {
        0x00, 0x11,              // unit length: 12 + 5
        0x80,                    // V=2, P=0, X=0, CC=0
        0xE0,                    // M=1 (last packet of the frame), PT=96
        0x12, 0x34,              // sequence: the set value + 1
        0x01, 0x02, 0x03, 0x04,  // timestamp: the origin, first frame
        0x11, 0x11, 0x00, 0x01,  // video SSRC
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(r.log.deliveries()[0].bytes, expected);
}

TEST(RtpHeader, ExtensionIsPaddedWithZerosToAWord) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    // Five bytes is a length that needs padding: it rounds up to 8, so the header announces 2
    // words and three zero bytes follow the data.
    uint8_t ext[5] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    p.rtp_extension_data = ext;
    p.rtp_extension_data_len = sizeof ext;
    p.rtp_payload_type = 97;
    ASSERT_EQ(r.Set(p), 0u);
    ext[0] = 0;  // the packager keeps its own copy
    std::vector<uint8_t> data = {0x42};
    r.Setup(8000, 96, 97);  // also sets the audio clock; the extension pointer is unchanged
    SGFrameInfo f = rtptest::Audio(SG_AUDIO_ALAW, data, 0, 8000, 1, 8);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<uint8_t> expected = {0x00, 0x19,              // unit length: 12 + 4 + 8 + 1
                                           0x90,                    // V=2, X=1
                                           0xE1,                    // M=1, PT=97
                                           0x00, 0x01,              // audio sequence 1
                                           0x00, 0x00, 0x00, 0x00,  // audio timestamp origin
                                           0x11, 0x11, 0x00, 0x02,  // audio SSRC
                                           0x00, 0x00,              // profile-defined bits: none
                                           0x00, 0x02,              // extension length: 2 words
                                           0xAA, 0xBB, 0xCC, 0xDD,
                                           0xEE, 0x00, 0x00, 0x00,  // data, zero padding
                                           0x42};
    ASSERT_EQ(r.log.deliveries().size(), 1u);
    EXPECT_EQ(r.log.deliveries()[0].bytes, expected);
    const uint8_t* got = nullptr;
    SGRtpParam back = r.Param();
    got = back.rtp_extension_data;
    // The pointer read back leads to the packager's copy, so byte 0 is still 0xAA although the
    // caller's array was zeroed above. The length comes back as the 5 bytes that were set, not the
    // padded 8.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0], 0xAA);
    EXPECT_EQ(uint32_t{back.rtp_extension_data_len}, 5u);
}

TEST(RtpHeader, PayloadTypeNeverReachesTheMarkerBit) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    // The marker shares its byte with the 7-bit payload type. 0x80 | 33 is 0xA1, and only the low
    // seven bits may be used: were the top bit let through, the first of the two packets would
    // look like the end of the frame.
    p.rtp_payload_type = 0x80 | 33;
    ASSERT_EQ(r.Set(p), 0u);
    std::vector<uint8_t> data(1200, 7);  // two packets: the first without M
    SGFrameInfo f = rtptest::Video(SG_VIDEO_MPEG4, data, 0);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<Unit> u = Units(r.log, 0, true);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_FALSE(u[0].rtp.marker);
    EXPECT_EQ(u[0].rtp.payloadType, 33);
    EXPECT_TRUE(u[1].rtp.marker);
}

// SPS (10 bytes), PPS (4) and a 3000-byte IDR slice, each after 00 00 00 01.
std::vector<uint8_t> H264Idr(size_t sliceSize = 3000) {
    std::vector<uint8_t> f;
    // The size given to AppendNal counts the header bytes listed but not the start code: this SPS
    // is 4 listed bytes filled up to 10, and the 3000-byte slice is one header byte and 2999 bytes
    // of payload.
    rtptest::AppendNal(f, {0x67, 0x42, 0x00, 0x1E}, 10);
    rtptest::AppendNal(f, {0x68}, 4);
    rtptest::AppendNal(f, {0x65}, sliceSize);
    return f;
}

// The default limit of 1000 covers the whole delivered unit. Taking off 2 bytes of length field,
// 12 of RTP header and 2 of FU indicator and header leaves 984 slice bytes per fragment. 3 * 984 =
// 2952, so the fourth fragment carries the other 47.
TEST(RtpH264, DefaultsGiveSingleNalPacketsAndFuAFragmentsOf984Bytes) {
    RtpHandle r;
    r.Setup(8000);
    std::vector<uint8_t> frame = H264Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<Unit> u = Units(r.log, 0, true);
    // SPS, PPS, then 2999 slice bytes after the NAL header: 984, 984, 984, 47.
    ASSERT_EQ(u.size(), 6u);
    // Payload sizes as seen after the RTP header. Fragments include their two FU bytes, so 984
    // becomes 986 and 47 becomes 49, while the SPS and PPS travel unchanged at 10 and 4.
    const size_t payloads[] = {10, 4, 986, 986, 986, 49};
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(u[i].rtp.sequence, i + 1) << i;
        EXPECT_EQ(u[i].rtp.payload.size(), payloads[i]) << i;
        EXPECT_LE(u[i].rtp.size, 998u) << i;
        EXPECT_EQ(u[i].rtp.marker, i == 5) << i;
        EXPECT_EQ(u[i].rtp.payloadType, 96) << i;
        EXPECT_EQ(u[i].rtp.timestamp, 0u) << i;
    }
    EXPECT_EQ(r.log.deliveries()[2].size, 1000u);  // the length field and a 998-byte packet
    EXPECT_EQ(std::vector<uint8_t>(u[0].rtp.payload.begin(), u[0].rtp.payload.begin() + 4),
              (std::vector<uint8_t>{0x67, 0x42, 0x00, 0x1E}));
    // FU indicator: F and NRI of 0x65, type 28; FU header: S / none / E and type 5.
    EXPECT_EQ(u[2].rtp.payload[0], 0x7C);
    // The slice's own header byte is not sent. Its type moves into the FU header: 0x80 | 5 opens
    // the unit, a plain 5 continues it and 0x40 | 5 closes it. The indicator is (0x65 & 0xE0) | 28
    // = 0x7C, so a receiver can rebuild 0x65 from the two.
    EXPECT_EQ(u[2].rtp.payload[1], 0x85);
    EXPECT_EQ(u[3].rtp.payload[1], 0x05);
    EXPECT_EQ(u[4].rtp.payload[1], 0x05);
    EXPECT_EQ(u[5].rtp.payload[0], 0x7C);
    EXPECT_EQ(u[5].rtp.payload[1], 0x45);
    // The fragments rebuild the slice exactly.
    std::vector<bxtest::RtpPacketView> packets;
    for (const Unit& x : u) packets.push_back(x.rtp);
    std::string error;
    // Comparing with the units of the source frame covers the SPS and PPS as well as the slice,
    // and catches a lost or doubled byte at a fragment border that the size checks alone would
    // miss.
    const auto nals = bxtest::ReassembleH264(packets, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(nals, bxtest::AnnexBUnits(frame.data(), frame.size()));
}

TEST(RtpH264, PrefixComesFirstAndShrinksThePacket) {
    RtpHandle r;
    r.SetVideoPrefix({0x24, 0x00});  // RTSP interleaved frame, channel 0
    std::vector<uint8_t> frame = H264Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    // The 2 tells Units how many prefix bytes stand before each unit, and true says that a length
    // field follows them. The limit of 1000 takes in both, so the RTP packet gets at most 1000 - 2
    // - 2 = 996 bytes.
    const std::vector<Unit> u = Units(r.log, 2, true);
    ASSERT_EQ(u.size(), 6u);
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(u[i].prefix, (std::vector<uint8_t>{0x24, 0x00})) << i;
        EXPECT_LE(u[i].rtp.size, 996u) << i;
        EXPECT_LE(r.log.deliveries()[i].size, 1000u) << i;
    }
    EXPECT_EQ(u[2].rtp.payload.size(), 984u);  // 982 bytes of the slice and the FU bytes
    // Reading the prefix back needs a non-null pointer in the record.
    SGRtpParam back{};
    uint32_t size = sizeof back;
    // The pointer field is an input here as well as an output. With null in the record the call
    // succeeds but leaves the pointer null, even though a prefix is set.
    ASSERT_EQ(SG_GetParam(r.h, 0, &back, &size), 0u);
    EXPECT_EQ(back.rtp_custom_data, nullptr);
    uint8_t marker = 0;
    // Any non-null address serves as the request. The call replaces it with the packager's
    // pointer, and the check that it no longer equals &marker must pass before the bytes behind it
    // are compared.
    back.rtp_custom_data = &marker;
    ASSERT_EQ(SG_GetParam(r.h, 0, &back, &size), 0u);
    ASSERT_NE(back.rtp_custom_data, &marker);
    EXPECT_EQ(uint32_t{back.rtp_custom_data_len}, 2u);
    EXPECT_EQ(back.rtp_custom_data[0], 0x24);
}

// The marker belongs to the last packet sent, not to the last unit found. If it were tied to the
// empty unit after the final start code, no packet of this frame would carry it and a receiver
// could not see where the frame ends.
TEST(RtpH264, EmptyUnitsAreNotSentAndTheMarkerStaysOnTheLastSentPacket) {
    RtpHandle r;
    std::vector<uint8_t> frame;
    rtptest::AppendNal(frame, {0x41}, 20);
    const uint8_t tail[] = {0, 0, 0, 1};  // a start code ending the frame: an empty unit
    frame.insert(frame.end(), tail, tail + sizeof tail);
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<Unit> u = Units(r.log, 0, true);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_TRUE(u[0].rtp.marker);
    EXPECT_EQ(u[0].rtp.payload.size(), 20u);
}

// Without a start code an H.264 frame is taken as one unit from its first byte. Once there is a
// start code, whatever stands before it is discarded, here the three 9s. H.265 differs: a frame
// with no start code is refused, as the RtpRefusal cases show.
TEST(RtpH264, FrameWithoutStartCodeIsOneNalUnitAndLeadingBytesAreDropped) {
    RtpHandle r;
    std::vector<uint8_t> bare = {0x41, 1, 2, 3, 4, 5};
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, bare, 0);
    ASSERT_EQ(r.Input(f), 0u);
    std::vector<uint8_t> junk = {9, 9, 9};
    rtptest::AppendNal(junk, {0x41}, 6);
    SGFrameInfo g = rtptest::Video(SG_VIDEO_H264, junk, 40);
    ASSERT_EQ(r.Input(g), 0u);
    // The log is not cleared between the two inputs, so u[0] is the bare frame and u[1] the one
    // with leading bytes.
    const std::vector<Unit> u = Units(r.log, 0, true);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].rtp.payload, bare);
    EXPECT_EQ(u[1].rtp.payload.size(), 6u);
    EXPECT_EQ(u[1].rtp.payload[0], 0x41);
}

// The choice between a whole unit and fragments has to count the extension. Its 4-byte header and
// 8 data bytes bring the RTP header to 24 bytes, so a 975-byte unit would make a 999-byte packet,
// one over the 998 left after the length field.
TEST(RtpH264, UnitThatFitsWithAnExtensionIsNotFragmented) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p.rtp_extension_data = ext;
    p.rtp_extension_data_len = 8;
    ASSERT_EQ(r.Set(p), 0u);
    // Room 998 - 24 header bytes = 974: a 974-byte unit goes whole, 975 in two fragments.
    for (size_t n : {974u, 975u}) {
        // Both sizes go through the same handle, so the log is emptied to count only the packets
        // of this pass.
        r.log.clear();
        std::vector<uint8_t> frame;
        rtptest::AppendNal(frame, {0x41}, n);
        SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
        ASSERT_EQ(r.Input(f), 0u);
        const std::vector<Unit> u = Units(r.log, 0, true);
        ASSERT_EQ(u.size(), n == 974 ? 1u : 2u) << n;
        for (const Unit& x : u) EXPECT_LE(x.rtp.size, 998u);
    }
}

// A 10000-byte H.265 slice (IDR_W_RADL, type 19) after VPS, SPS and PPS.
std::vector<uint8_t> H265Idr() {
    std::vector<uint8_t> f;
    // The H.265 unit header is two bytes, with the type in bits 1 to 6 of the first: 0x40, 0x42
    // and 0x44 give 32, 33 and 34, and 0x26 gives 19. The sizes include these two bytes, so the
    // slice has 9998 bytes to split.
    rtptest::AppendNal(f, {0x40, 0x01}, 24);
    rtptest::AppendNal(f, {0x42, 0x01}, 40);
    rtptest::AppendNal(f, {0x44, 0x01}, 8);
    rtptest::AppendNal(f, {0x26, 0x01}, 10000);
    return f;
}

// Without a prefix, H.265 units carry no length field, so the RTP packet may use the full 1000
// bytes. Ten fragments of 985 take 9850 bytes and the eleventh the last 148, which with the three
// parameter sets makes 14 packets.
TEST(RtpH265, LargeSliceGoesInFragmentationUnitsWithoutLengthField) {
    RtpHandle r;
    std::vector<uint8_t> frame = H265Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H265, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    const std::vector<Unit> u = Units(r.log, 0, false);
    // Parameter sets whole, then 9998 payload bytes in fragments of 1000 - 12 - 3 = 985.
    ASSERT_EQ(u.size(), 3u + 11u);
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_LE(r.log.deliveries()[i].size, 1000u) << i;
        EXPECT_EQ(u[i].rtp.marker, i + 1 == u.size()) << i;
    }
    EXPECT_EQ(r.log.deliveries()[3].size, 1000u);
    // Payload header: type 49 with F, layer and TID of the slice; FU header: S / E and 19.
    EXPECT_EQ(u[3].rtp.payload[0], 0x62);
    // Type 49 shifted into place is 0x62, and the second byte is the slice's own 0x01. The real
    // type, 19, survives only in the third byte, next to the start and end bits.
    EXPECT_EQ(u[3].rtp.payload[1], 0x01);
    EXPECT_EQ(u[3].rtp.payload[2], 0x80 | 19);
    EXPECT_EQ(u[4].rtp.payload[2], 19);
    EXPECT_EQ(u.back().rtp.payload[2], 0x40 | 19);
    std::vector<bxtest::RtpPacketView> packets;
    for (const Unit& x : u) packets.push_back(x.rtp);
    std::string error;
    EXPECT_EQ(bxtest::ReassembleH265(packets, &error),
              bxtest::AnnexBUnits(frame.data(), frame.size()));
    EXPECT_EQ(error, "");
}

TEST(RtpH265, PrefixBringsTheLengthField) {
    RtpHandle r;
    // For H.265 the length field depends on the prefix: setting one adds both, and the packet
    // shrinks from 1000 to 996 bytes.
    r.SetVideoPrefix({0x24, 0x02});
    std::vector<uint8_t> frame = H265Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H265, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    for (const Unit& u : Units(r.log, 2, true)) EXPECT_LE(u.rtp.size, 996u);
}

TEST(RtpDelivery, OutputAllGivesOneCallbackPerFrameWithTheUnitsBackToBack) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    // With this flag the six units that would have been six callbacks arrive in one buffer. The
    // length fields are then the only way to find where each packet starts, which is what
    // SplitLengthFramed relies on.
    p.rtp_packet_output_all_flag = 1;
    ASSERT_EQ(r.Set(p), 0u);
    std::vector<uint8_t> frame = H264Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    ASSERT_EQ(r.Input(f), 0u);
    ASSERT_EQ(r.log.deliveries().size(), 1u);
    const bxtest::Delivery& d = r.log.deliveries()[0];
    EXPECT_EQ(d.offsetType, 1u);
    EXPECT_EQ(d.position, 0u);
    std::vector<std::vector<uint8_t>> packets;
    ASSERT_TRUE(bxtest::SplitLengthFramed(d.bytes, packets));
    ASSERT_EQ(packets.size(), 6u);
    bxtest::RtpWalker walker;
    for (const auto& packet : packets) ASSERT_TRUE(walker.Add(packet)) << walker.error();
    // One video frame gives one flow, so looking at the first is enough. No gaps means that
    // joining the units does not disturb the numbering.
    EXPECT_EQ(walker.flows().begin()->second.sequenceGaps, 0u);
}

TEST(RtpDelivery, InputDataExWritesIntoTheCallersPacket) {
    RtpHandle r;
    // InputDataEx is not part of the C interface, so the handle is cast back to the class behind
    // it. The caller owns the packet and chooses its capacity.
    auto* packager = static_cast<Orvane::Bundlex::CPackage*>(r.h);
    std::vector<uint8_t> frame = H264Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    Plinto::Memory::CPacket packet(8192);
    ASSERT_EQ(packager->InputDataEx(&f, packet), 0u);
    // SPS and PPS units (2 + 12 + 10, 2 + 12 + 4), three full units, the last fragment.
    EXPECT_EQ(packet.size(), 24u + 18 + 3 * 1000 + 2 + 12 + 49);
    ASSERT_EQ(r.log.deliveries().size(), 6u);  // the callback sees the units as well
    EXPECT_EQ(r.log.deliveries()[0].bytes,
              std::vector<uint8_t>(packet.getBuffer(), packet.getBuffer() + 24));

    // A packet too small for the frame: 4, nothing delivered, no sequence number used.
    r.log.clear();
    // The frame needs 3105 bytes. The first four units take 2042 and would fit in 3000, the fifth
    // would not. The refusal covers the whole frame: those four must not stay in the packet, reach
    // the callback or use up sequence numbers.
    Plinto::Memory::CPacket small(3000);
    SGFrameInfo g = rtptest::Video(SG_VIDEO_H264, frame, 40);
    EXPECT_EQ(packager->InputDataEx(&g, small), 4u);
    EXPECT_EQ(small.size(), 0u);
    EXPECT_TRUE(r.log.deliveries().empty());
    // A frame of no kind the packager takes leaves the packet empty too.
    Plinto::Memory::CPacket other(3000);
    SGFrameInfo data = bxtest::MakeFrame(SG_FRAME_DATA, 0, frame.data(), 100);
    EXPECT_EQ(packager->InputDataEx(&data, other), 5u);
    EXPECT_EQ(other.size(), 0u);
    SGFrameInfo h = rtptest::Video(SG_VIDEO_H264, frame, 80);
    ASSERT_EQ(r.Input(h), 0u);
    // The first frame used numbers 1 to 6. Getting 7 here proves that neither refused frame in
    // between moved the counter, and that InputDataEx and the ordinary input share it.
    EXPECT_EQ(Units(r.log, 0, true)[0].rtp.sequence, 7u);
}

TEST(RtpDelivery, FrameLargerThanTheOutputAreaIsRefusedWhole) {
    RtpHandle r;
    std::vector<uint8_t> frame;
    // The frame itself is still below 3 MiB (3145728 bytes); the framing takes it over. Its
    // 3145719 bytes after the NAL header need 3197 fragments, and each adds 16 bytes of length
    // field, RTP header and FU bytes, about 51 KB in all.
    rtptest::AppendNal(frame, {0x65}, 3145728 - 8);  // with the headers, past 3 MiB
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    EXPECT_EQ(r.Input(f), 4u);
    EXPECT_TRUE(r.log.deliveries().empty());
}

void* RefusingAlloc(uint32_t) { return nullptr; }
void NoFree(void*) {}

// The handle is created even though the allocator gives nothing; the failure shows only when a
// frame is put in, as status 4. The test makes the handle by hand to pass its own allocator, so it
// must also destroy it, and does so while the log it was created with still exists.
TEST(RtpDelivery, NoOutputAreaMeansNoMemory) {
    bxtest::DeliveryLog log;
    SGCreateParam p = log.CreateParam();
    p.alloc_func = &RefusingAlloc;
    p.free_func = &NoFree;
    SGHandle h = SG_CreateHandle(SG_STREAM_RTP, &p);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> frame = H264Idr();
    SGFrameInfo f = rtptest::Video(SG_VIDEO_H264, frame, 0);
    EXPECT_EQ(SG_InputFrame(h, &f), 4u);
    SG_DestroyHandle(h);
}

// One refused frame and the status expected for it: 3 for data or a packet limit that cannot be
// used, 4 for a frame that is too large, 5 for a kind the packager does not take. maxPacket is
// written to max_rtp_packet_length before the frame goes in.
struct BadFrameCase {
    const char* name;
    uint32_t frameType, encodeType;
    std::vector<uint8_t> data;
    uint32_t maxPacket;
    uint32_t status;
};
// GoogleTest finds this through the namespace of the type and prints the case name on failure,
// instead of a dump of the raw bytes of the struct.
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

// Builds a frame of a single unit; size includes the header bytes, so Nal({0x26, 0x01}, 2) is a
// unit with a header and nothing after it.
std::vector<uint8_t> Nal(std::vector<uint8_t> header, size_t size) {
    std::vector<uint8_t> f;
    rtptest::AppendNal(f, header, size);
    return f;
}
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RtpRefusal : public ::testing::TestWithParam<BadFrameCase> {};

// Each case gets a fresh handle whose counters start at 0. As a number is raised before it is
// sent, finding 0 afterwards proves that none was used. Both counters are checked because the
// cases mix video and audio.
TEST_P(RtpRefusal, NothingIsDeliveredAndNoSequenceNumberIsUsed) {
    const BadFrameCase& c = GetParam();
    RtpHandle r;
    SGRtpParam p = r.Param();
    p.max_rtp_packet_length = c.maxPacket;
    p.rtp_audio_sample = 48000;
    ASSERT_EQ(r.Set(p), 0u);
    std::vector<uint8_t> data = c.data;
    SGFrameInfo f = bxtest::MakeFrame(c.frameType, c.encodeType, data.data(),
                                      static_cast<uint32_t>(data.size()));
    f.sample_rate = 48000;
    // Two channels of 16 bits make 4 bytes for each sampling instant, so the 301-byte PCM case
    // ends in the middle of a sample. The video cases get these fields too.
    f.channels = 2;
    f.bits_per_sample = 16;
    EXPECT_EQ(r.Input(f), c.status);
    EXPECT_TRUE(r.log.deliveries().empty());
    SGRtpParam after = r.Param();
    EXPECT_EQ(uint32_t{after.rtp_sequence_number}, 0u);
    EXPECT_EQ(uint32_t{after.rtp_audio_sequence_number}, 0u);
}

// The small limits sit where no payload byte is left. H.264 at 16 keeps 2 bytes after length field
// and header, just the FU bytes. H.265 at 15 has no length field and keeps 3, again only its FU
// bytes. MPEG-4 and G.711 at 14 keep none, and a limit of 1 is below the length field itself,
// where an unsigned subtraction would wrap. In H265UnitShorterThanItsHeader a good 100-byte unit
// comes first, so units must be checked before one is sent.
INSTANTIATE_TEST_SUITE_P(
    BadInput, RtpRefusal,
    ::testing::Values(
        BadFrameCase{"H264OneByte", SG_FRAME_VIDEO, SG_VIDEO_H264, {0x65}, 0, 3},
        BadFrameCase{"H264ThreeBytes", SG_FRAME_VIDEO, SG_VIDEO_H264, {0, 0, 1}, 0, 3},
        BadFrameCase{"H264OnlyAStartCode", SG_FRAME_VIDEO, SG_VIDEO_H264, {0, 0, 0, 1}, 0, 3},
        BadFrameCase{"H265TwoBytes", SG_FRAME_VIDEO, SG_VIDEO_H265, {0x26, 0x01}, 0, 3},
        BadFrameCase{"H265WithoutStartCode", SG_FRAME_VIDEO, SG_VIDEO_H265,
                     std::vector<uint8_t>(50, 7), 0, 3},
        BadFrameCase{"H265UnitShorterThanItsHeader", SG_FRAME_VIDEO, SG_VIDEO_H265,
                     Cat(Nal({0x26, 0x01}, 100), {0, 0, 1, 0x26}), 0, 3},
        BadFrameCase{"H265OnlyHeaders", SG_FRAME_VIDEO, SG_VIDEO_H265,
                     Cat(Nal({0x26, 0x01}, 2), Nal({0x26, 0x01}, 2)), 0, 3},
        // Room of 14: 2 payload bytes after the header leave no FU-A byte.
        BadFrameCase{"H264RoomForNoFragment", SG_FRAME_VIDEO, SG_VIDEO_H264, Nal({0x65}, 100), 16,
                     3},
        BadFrameCase{"H265RoomForNoFragment", SG_FRAME_VIDEO, SG_VIDEO_H265, Nal({0x26, 0x01}, 100),
                     15, 3},
        BadFrameCase{"Mpeg4NoPayloadRoom", SG_FRAME_VIDEO, SG_VIDEO_MPEG4,
                     std::vector<uint8_t>(40, 1), 14, 3},
        BadFrameCase{"Mpeg4RoomBelowTheFraming", SG_FRAME_VIDEO, SG_VIDEO_MPEG4,
                     std::vector<uint8_t>(40, 1), 1, 3},
        BadFrameCase{
            "AacSixBytes", SG_FRAME_AUDIO, SG_AUDIO_AAC, {0xFF, 0xF1, 0x50, 0x80, 0, 0}, 0, 3},
        BadFrameCase{"AacHeaderOnly", SG_FRAME_AUDIO, SG_AUDIO_AAC, rtptest::AdtsFrame(7), 0, 3},
        BadFrameCase{"AacCrcHeaderOnly", SG_FRAME_AUDIO, SG_AUDIO_AAC, rtptest::AdtsFrame(9, true),
                     0, 3},
        BadFrameCase{"Aac1500Bytes", SG_FRAME_AUDIO, SG_AUDIO_AAC, rtptest::AdtsFrame(1500), 0, 4},
        BadFrameCase{"Mpa1496Bytes", SG_FRAME_AUDIO, SG_AUDIO_MPA, std::vector<uint8_t>(1496, 1), 0,
                     4},
        BadFrameCase{"OddPcm16", SG_FRAME_AUDIO, SG_AUDIO_PCM, std::vector<uint8_t>(301, 1), 0, 3},
        BadFrameCase{"G711NoPayloadRoom", SG_FRAME_AUDIO, SG_AUDIO_ALAW,
                     std::vector<uint8_t>(40, 1), 14, 3},
        BadFrameCase{"Mpeg2Video", SG_FRAME_VIDEO, SG_VIDEO_MPEG2, std::vector<uint8_t>(40, 1), 0,
                     5},
        BadFrameCase{"PrivateData", SG_FRAME_DATA, 0, std::vector<uint8_t>(40, 1), 0, 5}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) {
        // The name becomes part of the test name, where GoogleTest accepts only letters, digits
        // and underscores and wants no duplicates. A new case needs a name of that form.
        return std::string(info.param.name);
    });

// Three separate ways to have no data: a valid pointer with size 0, a size with a null pointer,
// and no frame record at all.
TEST(RtpBadFrame, NullAndEmptyFrames) {
    RtpHandle r;
    uint8_t byte = 0;
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, &byte, 0);
    EXPECT_EQ(r.Input(f), 3u);
    f.frame_size = 1;
    f.frame_pointer = nullptr;
    EXPECT_EQ(r.Input(f), 3u);
    EXPECT_EQ(SG_InputFrame(r.h, nullptr), 3u);
}

TEST(RtpParam, RecordRoundTripAndDefaults) {
    RtpHandle r;
    SGRtpParam p = r.Param();
    // The braces copy the field into a temporary, so EXPECT_EQ binds its reference to that copy
    // and not to the record.
    EXPECT_EQ(uint32_t{p.struct_size}, 96u);
    EXPECT_EQ(uint32_t{p.max_rtp_packet_length}, 1000u);
    EXPECT_EQ(uint32_t{p.rtp_ssrc}, 0x11110001u);
    EXPECT_EQ(uint32_t{p.rtp_audio_ssrc}, 0x11110002u);
    EXPECT_EQ(uint32_t{p.rtp_payload_type}, 0u);
    EXPECT_EQ(p.rtp_extension_data, nullptr);

    // Each field gets a different value, so two fields swapped on the way in or out would show up
    // below.
    p.max_rtp_packet_length = 1400;
    p.rtp_sequence_number = 0x12345;  // 16 bits are kept
    p.rtp_timestamp = 7;
    p.rtp_ssrc = 0xCAFE;
    p.rtp_audio_sample = 16000;
    p.rtp_payload_type = 96;
    p.rtp_packet_output_all_flag = 1;
    p.rtp_audio_payload_type = 8;
    p.rtp_audio_sequence_number = 9;
    p.rtp_audio_timestamp = 10;
    p.rtp_audio_ssrc = 0xBEEF;
    ASSERT_EQ(r.Set(p), 0u);
    const SGRtpParam q = r.Param();
    EXPECT_EQ(uint32_t{q.max_rtp_packet_length}, 1400u);
    EXPECT_EQ(uint32_t{q.rtp_sequence_number}, 0x2345u);
    EXPECT_EQ(uint32_t{q.rtp_timestamp}, 7u);
    EXPECT_EQ(uint32_t{q.rtp_ssrc}, 0xCAFEu);
    EXPECT_EQ(uint32_t{q.rtp_audio_sample}, 16000u);
    EXPECT_EQ(uint32_t{q.rtp_payload_type}, 96u);
    EXPECT_EQ(uint32_t{q.rtp_packet_output_all_flag}, 1u);
    EXPECT_EQ(uint32_t{q.rtp_audio_payload_type}, 8u);
    EXPECT_EQ(uint32_t{q.rtp_audio_sequence_number}, 9u);
    EXPECT_EQ(uint32_t{q.rtp_audio_timestamp}, 10u);
    EXPECT_EQ(uint32_t{q.rtp_audio_ssrc}, 0xBEEFu);

    // The record is 96 bytes, and one byte less is refused in both directions. For reading, size
    // is passed by pointer because the call also writes to it.
    uint32_t size = 95;
    SGRtpParam s{};
    EXPECT_EQ(SG_GetParam(r.h, 0, &s, &size), 3u);
    EXPECT_EQ(SG_SetParam(r.h, 0, &p, 95), 3u);
    size = 96;
    // An unknown parameter type is not an error on reading: the status is 0 and only the size of 0
    // tells the caller that nothing was written.
    EXPECT_EQ(SG_GetParam(r.h, 1, &s, &size), 0u);  // another parameter type: nothing
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(SG_CreateHeader(r.h, nullptr), 3u);
    SGHeaderParam header{};
    header.struct_size = sizeof header;
    EXPECT_EQ(SG_CreateHeader(r.h, &header), 0u);
    EXPECT_EQ(SG_CreateTailer(r.h), 3u);  // the tail wants a record the C interface never has
}

TEST(RtpParam, BlocksBeyondTheirLimitsChangeNothing) {
    RtpHandle r;
    uint8_t bytes[200] = {0x24, 0x01};
    SGRtpParam good = r.Param();
    good.rtp_custom_data = bytes;
    good.rtp_custom_data_len = 2;
    // The refused records below ask for 1200. Reading 500 afterwards shows that a record is taken
    // whole or not at all, even in a field that was valid by itself.
    good.max_rtp_packet_length = 500;
    ASSERT_EQ(r.Set(good), 0u);
    struct Case {
        const char* name;
        uint32_t video, audio, extension;
    };
    // The extension length is a 16-bit count of words, so 65535 * 4 = 262140 bytes is the most it
    // can express. The case uses 262141, which pads to 65536 words, one too many.
    std::vector<uint8_t> big(65536 * 4, 1);
    // The length must be judged at full width and before copying. 256 cut to eight bits would be 0
    // and pass for no prefix, and it is also more than the 200 bytes the array holds.
    const Case cases[] = {{"video prefix of 128", 128, 0, 0},
                          {"video prefix of 256 (not taken modulo 256)", 256, 0, 0},
                          {"audio prefix of 5", 0, 5, 0},
                          {"extension too long for its word count", 0, 0, 65536 * 4 - 3}};
    for (const Case& c : cases) {
        SGRtpParam bad = r.Param();
        bad.max_rtp_packet_length = 1200;
        bad.rtp_custom_data = c.video ? bytes : bad.rtp_custom_data;
        bad.rtp_custom_data_len = c.video ? c.video : bad.rtp_custom_data_len;
        bad.rtp_audio_custom_data = c.audio ? bytes : nullptr;
        bad.rtp_audio_custom_data_len = c.audio;
        bad.rtp_extension_data = c.extension ? big.data() : nullptr;
        bad.rtp_extension_data_len = c.extension;
        EXPECT_EQ(r.Set(bad), 3u) << c.name;
        const SGRtpParam now = r.Param();
        EXPECT_EQ(uint32_t{now.max_rtp_packet_length}, 500u) << c.name;
    }
    // Handing back the packager's own copy keeps it, whatever length comes with it.
    SGRtpParam back = r.Param();
    uint8_t ask = 0;
    back.rtp_custom_data = &ask;
    uint32_t size = sizeof back;
    ASSERT_EQ(SG_GetParam(r.h, 0, &back, &size), 0u);
    // The pointer is the packager's own, fetched just above, so the 200 is ignored and the block
    // stays at 2 bytes. Copying by that length would read far past the stored prefix.
    back.rtp_custom_data_len = 200;
    ASSERT_EQ(r.Set(back), 0u);
    back.rtp_custom_data = &ask;
    ASSERT_EQ(SG_GetParam(r.h, 0, &back, &size), 0u);
    EXPECT_EQ(uint32_t{back.rtp_custom_data_len}, 2u);
    // A null pointer clears the block.
    back.rtp_custom_data = nullptr;
    back.rtp_custom_data_len = 2;
    ASSERT_EQ(r.Set(back), 0u);
    // The pointer must be non-null again to count as a request. Only then does the null that comes
    // back mean that no prefix is set.
    back.rtp_custom_data = &ask;
    ASSERT_EQ(SG_GetParam(r.h, 0, &back, &size), 0u);
    EXPECT_EQ(back.rtp_custom_data, nullptr);
    EXPECT_EQ(uint32_t{back.rtp_custom_data_len}, 0u);
}

TEST(RtpParam, CapabilityTables) {
    RtpHandle r;
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(SG_GetPacketCapacity(r.h, SG_CAPACITY_VIDEO, &table, &count), 0u);
    // The count has to be right before the table is indexed, hence ASSERT. The order of the
    // entries is checked too, so moving one in the table fails the test.
    ASSERT_EQ(count, 4u);
    const uint32_t video[] = {4, 12, 1, 3};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(uint32_t{table[i].encode_type}, video[i]);
    ASSERT_EQ(SG_GetPacketCapacity(r.h, SG_CAPACITY_AUDIO, &table, &count), 0u);
    ASSERT_EQ(count, 5u);
    const uint32_t audio[] = {14, 22, 26, 31, 7};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(uint32_t{table[i].encode_type}, audio[i]);
    // The capture has to exist before the call that logs. The message is matched as it is spelled,
    // so changing its text means changing this line.
    bxtest::LogCapture capture;
    EXPECT_EQ(SG_GetPacketCapacity(r.h, 2, &table, &count), 3u);
    EXPECT_TRUE(capture.Contains("Unknow capacity type."));
}

// Each handle is destroyed before the next is created, so this also checks that a number is not
// given out again once its handle is gone. Video and audio numbers go into one list: 50 handles
// give 100 values, all different.
TEST(RtpSsrc, HandlesCreatedTogetherNeverShareAnSsrc) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < 50; ++i) {
        SGHandle h = SG_CreateHandle(SG_STREAM_RTP, nullptr);
        ASSERT_NE(h, nullptr);
        SGRtpParam p{};
        uint32_t size = sizeof p;
        ASSERT_EQ(SG_GetParam(h, 0, &p, &size), 0u);
        seen.push_back(p.rtp_ssrc);
        seen.push_back(p.rtp_audio_ssrc);
        SG_DestroyHandle(h);
    }
    std::vector<uint32_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal values side by side, so finding no equal neighbours means there are no
    // duplicates anywhere.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
