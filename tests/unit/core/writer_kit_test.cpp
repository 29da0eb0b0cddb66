// The writer kit: CByteWriter over a growth buffer, a fixed area and a counter, with length
// fields filled in after their content, and CBitWriter for bit-laid headers. Compared byte for
// byte with annotated layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "core/bit_writer.h"
#include "core/byte_writer.h"
#include "core/grow_buffer.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Content(const CGrowBuffer& b) { return Bytes(b.data(), b.data() + b.length()); }

// {75B22630-668E-11CF-A6D9-00AA0062CE6C}: the ASF Header Object.
constexpr Guid kAsfHeader = {
    0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};

// Every field kind once, as the same writer code writes it into all three places.
void WriteEveryField(CByteWriter& w) {
    w.u8(0xA5);
    w.be16(0x1234);
    w.be24(0xABCDEF);
    w.be32(0x01020304);
    w.be64(0x0102030405060708ull);
    w.le16(0x1234);
    w.le24(0xABCDEF);
    w.le32(0x01020304);
    w.le64(0x0102030405060708ull);
    w.be_double(1.0);
    w.fourcc("moov");
    w.fourcc(FourCC("RIFF"));
    w.guid(kAsfHeader);
    w.zeros(2);
    w.fill(0xFF, 3);
    const uint8_t raw[] = {0xDE, 0xAD};
    w.bytes(raw, 2);
}

const Bytes kEveryField = {
    0xA5,                                            // u8
    0x12, 0x34,                                      // be16
    0xAB, 0xCD, 0xEF,                                // be24
    0x01, 0x02, 0x03, 0x04,                          // be32
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // be64
    0x34, 0x12,                                      // le16
    0xEF, 0xCD, 0xAB,                                // le24
    0x04, 0x03, 0x02, 0x01,                          // le32
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // le64
    0x3F, 0xF0, 0,    0,    0,    0,    0,    0,     // 1.0 as an IEEE-754 double
    'm',  'o',  'o',  'v',                           // fourcc as text
    'R',  'I',  'F',  'F',                           // fourcc as a value
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,  // GUID: data1..data3 little-endian
    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,  //       data4 as it is
    0x00, 0x00,                                      // zeros
    0xFF, 0xFF, 0xFF,                                // fill
    0xDE, 0xAD,                                      // bytes
};
constexpr size_t kGuidAt = 51;

TEST(ByteWriter, EveryFieldInEveryMode) {
    CGrowBuffer buffer;
    CByteWriter grow(&buffer);
    WriteEveryField(grow);
    EXPECT_TRUE(grow.ok());
    EXPECT_EQ(Content(buffer), kEveryField);
    EXPECT_EQ(grow.position(), kEveryField.size());

    Bytes area(kEveryField.size(), 0x55);
    CByteWriter fixed(area.data(), uint32_t(area.size()));
    WriteEveryField(fixed);
    EXPECT_TRUE(fixed.ok());
    EXPECT_EQ(area, kEveryField);

    CByteWriter counter = CByteWriter::Counter();
    WriteEveryField(counter);
    EXPECT_TRUE(counter.ok());
    EXPECT_EQ(counter.position(), kEveryField.size());
    EXPECT_EQ(counter.Claim(4), nullptr);  // counted, nowhere to write
    EXPECT_EQ(counter.position(), kEveryField.size() + 4);

    uint8_t g[16];
    EXPECT_EQ(put_guid(g, kAsfHeader), 16u);
    EXPECT_EQ(Bytes(g, g + 16),
              Bytes(kEveryField.begin() + kGuidAt, kEveryField.begin() + kGuidAt + 16));
    uint8_t f[4];
    EXPECT_EQ(put_fourcc(f, FourCC("ZUDA")), 4u);
    EXPECT_EQ(Bytes(f, f + 4), (Bytes{'Z', 'U', 'D', 'A'}));
    static_assert(FourCC("moov") == 0x6D6F6F76, "first character in the top byte");
}

// A RIFF chunk (length after the field, little-endian) inside an MP4-style box (length from
// its own first byte, big-endian) inside an ASF-style object (GUID, then a 64-bit size that
// counts the GUID too).
void WriteNested(CByteWriter& w) {
    const uint32_t object = w.position();
    w.guid(kAsfHeader);
    const CByteWriter::Length objectSize = w.BeginLength(8, ByteOrder::kLittle, object);
    const uint32_t box = w.position();
    const CByteWriter::Length boxSize = w.BeginLength(4, ByteOrder::kBig, box);
    w.fourcc("free");
    w.fourcc("fmt ");
    const CByteWriter::Length chunkSize = w.BeginLength(4, ByteOrder::kLittle);
    w.le16(1);
    w.le16(2);
    w.EndLength(chunkSize);
    w.EndLength(boxSize);
    w.EndLength(objectSize);
}

TEST(ByteWriter, LengthFieldsAreFilledInAfterTheirContent) {
    const Bytes expected = [] {
        Bytes b(kEveryField.begin() + kGuidAt, kEveryField.begin() + kGuidAt + 16);  // the GUID
        const Bytes rest = {
            44,  0,   0,   0,   0, 0, 0, 0,  // object size: GUID 16 + 8 + box 20
            0,   0,   0,   20,               // box size: header 8 + chunk 12
            'f', 'r', 'e', 'e',              //
            'f', 'm', 't', ' ',              //
            4,   0,   0,   0,                // chunk size: what follows the field
            1,   0,   2,   0,                //
        };
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }();
    CGrowBuffer buffer;
    buffer.AppendGrow("xyz", 3);  // a writer starts where the buffer ends
    CByteWriter grow(&buffer);
    WriteNested(grow);
    EXPECT_TRUE(grow.ok());
    Bytes after = {'x', 'y', 'z'};
    after.insert(after.end(), expected.begin(), expected.end());
    EXPECT_EQ(Content(buffer), after);

    Bytes area(expected.size());
    CByteWriter fixed(area.data(), uint32_t(area.size()));
    WriteNested(fixed);
    EXPECT_TRUE(fixed.ok());
    EXPECT_EQ(area, expected);

    CByteWriter counter = CByteWriter::Counter();
    WriteNested(counter);
    EXPECT_TRUE(counter.ok());
    EXPECT_EQ(counter.position(), expected.size());
}

TEST(ByteWriter, NestedWritersOverOneBufferCountTowardTheOuterOne) {
    CGrowBuffer buffer;
    CByteWriter outer(&buffer);
    const CByteWriter::Announced content = outer.Announce(8);
    outer.be32(1);
    {
        CByteWriter inner(&buffer);  // a child writing itself
        inner.be32(2);
        EXPECT_EQ(inner.position(), 4u);
    }
    EXPECT_EQ(outer.position(), 8u);
    EXPECT_TRUE(outer.Check(content));
    EXPECT_EQ(Content(buffer), (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST(ByteWriter, TheFirstFailureIsKeptAndEndsTheWriting) {
    {
        // An area too small: the field that does not fit is not begun, nothing follows.
        uint8_t area[5] = {0, 0, 0, 0, 0xEE};
        CByteWriter w(area, 4);
        w.be24(0x010203);
        w.be16(0x0405);
        w.u8(0x06);
        EXPECT_EQ(w.status(), uint32_t(SG_NO_MEMORY));
        EXPECT_EQ(w.position(), 3u);
        EXPECT_EQ(Bytes(area, area + 5), (Bytes{1, 2, 3, 0, 0xEE}));
        w.Fail(SG_FAILED);
        EXPECT_EQ(w.status(), uint32_t(SG_NO_MEMORY));
    }
    {
        // An announced length that was not met; later fields are not written.
        CGrowBuffer buffer;
        CByteWriter w(&buffer);
        const CByteWriter::Announced content = w.Announce(3);
        w.be16(0x0102);
        EXPECT_FALSE(w.Check(content));
        EXPECT_EQ(w.status(), uint32_t(SG_FAILED));
        w.be16(0x0304);
        EXPECT_EQ(Content(buffer), (Bytes{1, 2}));
    }
    struct Case {
        const char* name;
        void (*write)(CByteWriter&);
    };
    const Case refused[] = {
        {"a length its field cannot hold",
         [](CByteWriter& w) {
             const CByteWriter::Length n = w.BeginLength(1, ByteOrder::kBig);
             w.zeros(256);
             w.EndLength(n);
         }},
        {"a patch past what was written",
         [](CByteWriter& w) {
             w.be32(0);
             w.Patch(2, 4, ByteOrder::kBig, 1);
         }},
        {"a field of 9 bytes", [](CByteWriter& w) { w.BeginLength(9, ByteOrder::kBig); }},
        {"a length that counts from ahead",
         [](CByteWriter& w) { w.EndLength(w.BeginLength(2, ByteOrder::kBig, 100)); }},
        {"bytes from nowhere", [](CByteWriter& w) { w.bytes(nullptr, 3); }},
    };
    for (const Case& c : refused) {
        CGrowBuffer buffer;
        CByteWriter w(&buffer);
        c.write(w);
        EXPECT_FALSE(w.ok()) << c.name;
        const uint32_t at = w.position();
        w.u8(1);
        EXPECT_EQ(w.position(), at) << c.name;
    }
    CByteWriter none(static_cast<CGrowBuffer*>(nullptr));
    none.u8(1);
    EXPECT_EQ(none.status(), uint32_t(SG_NULL_POINTER));
    EXPECT_EQ(none.position(), 0u);
}

TEST(ByteWriter, ClaimedRoomIsFilledInPlace) {
    CGrowBuffer buffer;
    CByteWriter w(&buffer);
    w.u8(9);
    uint8_t* p = w.Claim(3);
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
    EXPECT_EQ(w.position(), 4u);
    EXPECT_EQ(Content(buffer), (Bytes{9, 1, 2, 3}));
    EXPECT_EQ(w.Claim(0), nullptr);
    EXPECT_TRUE(w.ok());
}

// CBitWriter

TEST(BitWriter, PesTimeStampsMatchTheByteForm) {
    for (uint64_t t : {uint64_t(0), uint64_t(1), uint64_t(90000), uint64_t(0x123456789),
                       (uint64_t(1) << 33) - 1}) {
        uint8_t bytes[5], bits[5];
        put_pes_timestamp(bytes, 0x3, t);
        CBitWriter b(bits, sizeof bits);
        b.Bits(4, 0x3);  // '0011': the PTS of a PTS/DTS pair
        b.Bits(3, t >> 30);
        b.Marker();
        b.Bits(15, (t >> 15) & 0x7FFF);
        b.Marker();
        b.Bits(15, t & 0x7FFF);
        b.Marker();
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b.bytes(), 5u);
        EXPECT_EQ(Bytes(bits, bits + 5), Bytes(bytes, bytes + 5)) << t;
    }
}

TEST(BitWriter, PackHeaderAndRtpHeader) {
    // ISO/IEC 13818-1 2.5.3.3 pack header after its start code: SCR 0x1_2345_6789, extension 0,
    // program_mux_rate 6150, no stuffing.
    const uint64_t scr = 0x123456789;
    uint8_t pack[10];
    std::memset(pack, 0xEE, sizeof pack);  // the writer sets every byte it enters
    CBitWriter p(pack, sizeof pack);
    p.Bits(2, 1);  // '01'
    p.Bits(3, scr >> 30);
    p.Marker();
    p.Bits(15, (scr >> 15) & 0x7FFF);
    p.Marker();
    p.Bits(15, scr & 0x7FFF);
    p.Marker();
    p.Bits(9, 0);  // system_clock_reference_extension
    p.Marker();
    p.Bits(22, 6150);  // program_mux_rate
    p.Marker();
    p.Marker();
    p.Reserved(5);
    p.Bits(3, 0);  // pack_stuffing_length
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.aligned());
    // The same bytes as the program stream writer's pack header (tests/unit/ps).
    EXPECT_EQ(Bytes(pack, pack + 10), (Bytes{0x66,        // '01', SCR[32..30], marker, SCR[29..28]
                                             0x34,        // SCR[27..20]
                                             0x57,        // SCR[19..15], marker, SCR[14..13]
                                             0x3C,        // SCR[12..5]
                                             0x4C,        // SCR[4..0], marker, extension[8..7]
                                             0x01,        // extension[6..0], marker
                                             0x00, 0x60,  // program_mux_rate[21..6]
                                             0x1B,        // program_mux_rate[5..0], markers
                                             0xF8}));     // reserved, pack_stuffing_length 0
    // RFC 3550 5.1: V=2, no padding or extension, no CSRC, M=1, PT 96, sequence 1, time 9000,
    // SSRC 0x11223344.
    uint8_t rtp[12];
    CBitWriter r(rtp, sizeof rtp);
    r.Bits(2, 2);
    r.Flag(false);
    r.Flag(false);
    r.Bits(4, 0);
    r.Flag(true);
    r.Bits(7, 96);
    r.Bits(16, 1);
    r.Bits(32, 9000);
    r.Bits(32, 0x11223344);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Bytes(rtp, rtp + 12),
              (Bytes{0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x23, 0x28, 0x11, 0x22, 0x33, 0x44}));
}

TEST(BitWriter, RefusedFieldsStopTheWriting) {
    struct Case {
        const char* name;
        uint32_t status;
        void (*write)(CBitWriter&);
    };
    const Case cases[] = {
        {"a value wider than its field", SG_FAILED, [](CBitWriter& b) { b.Bits(3, 8); }},
        {"a field of 65 bits", SG_FAILED, [](CBitWriter& b) { b.Bits(65, 0); }},
        {"past the area", SG_NO_MEMORY, [](CBitWriter& b) { b.Zeros(17); }},
    };
    for (const Case& c : cases) {
        uint8_t area[2] = {0xAB, 0xCD};
        CBitWriter b(area, sizeof area);
        b.Bits(4, 0xF);
        c.write(b);
        EXPECT_EQ(b.status(), c.status) << c.name;
        EXPECT_EQ(b.bitPosition(), 4u) << c.name;
        b.Marker();
        EXPECT_EQ(b.bitPosition(), 4u) << c.name;
        EXPECT_EQ(area[0], 0xF0) << c.name;
        EXPECT_EQ(area[1], 0xCD) << c.name;  // never entered
    }
    uint8_t area[9];
    CBitWriter b(area, sizeof area);
    b.Bits(64, ~uint64_t(0));
    b.Marker();
    b.AlignZeros();
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(b.bytes(), 9u);
    EXPECT_EQ(area[8], 0x80);
    CBitWriter none(nullptr, 4);
    none.Marker();
    EXPECT_EQ(none.status(), uint32_t(SG_NULL_POINTER));
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
