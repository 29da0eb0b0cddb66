// The PES header writer and the section writer byte for byte, and what they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/mpeg_pes.h"
#include "core/mpeg_section.h"

namespace Orvane {
namespace Bundlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Compares what a PES header call, a section writer and a section cache produce with hand-worked
// results. A PES header comes from one call that returns its size. A section is built in steps:
// bytes are appended in order, OpenLength() holds a place for a length, CloseLength() fills in the
// latest one, and Finish() closes what is still open, appends the CRC and returns the total size.
// Both writers return 0 for a refusal, and for a section a failure in an earlier step shows up at
// Finish(). The cache hands a kept section back only for equal inputs.
TEST(PesHeader, FieldsAndLengthsByteForByte) {
    const uint64_t pts = 90000;
    const uint64_t dts = 86400;
    // Time stamps are passed by pointer, so null means absent and a PTS of 0 is still written,
    // with its flag and five bytes.
    const uint64_t zero = 0;
    struct Case {
        std::string name;
        PesHeaderFields fields;
        uint64_t payload;
        Bytes expected;
    };
    // The last two rows sit on either side of the 16-bit limit. The length counts the 13 header
    // bytes after its own field, so a payload of 0xFFFF - 13 gives exactly 0xFFFF. One byte more
    // cannot be expressed and the field becomes 0, while the rest of the header stays the same.
    const Case cases[] = {
        {"video with PTS and DTS, aligned",
         {kPesVideoStreamId, true, &pts, &dts, 0},
         100,
         {
             0x00, 0x00, 0x01, 0xE0,        // packet_start_code_prefix, stream_id
             0x00, 0x71,                    // PES_packet_length 113 = 13 + 100
             0x84,                          // '10', not scrambled, data_alignment_indicator
             0xC0,                          // PTS_DTS_flags '11'
             0x0A,                          // PES_header_data_length 10
             0x31, 0x00, 0x05, 0xBF, 0x21,  // '0011', PTS 90000 with markers
             0x11, 0x00, 0x05, 0xA3, 0x01,  // '0001', DTS 86400 with markers
         }},
        {"audio with PTS only",
         {kPesAudioStreamId, false, &zero, nullptr, 0},
         2,
         {
             0x00, 0x00, 0x01, 0xC0,        // audio stream 0
             0x00, 0x0A,                    // PES_packet_length 10 = 8 + 2
             0x80,                          // '10' marker, not scrambled, not aligned
             0x80,                          // PTS_DTS_flags '10'
             0x05,                          // PES_header_data_length 5
             0x21, 0x00, 0x01, 0x00, 0x01,  // '0010', PTS 0 with markers
         }},
        {"a DTS without a PTS is not written",
         {kPesVideoStreamId, false, nullptr, &dts, 0},
         0,
         {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x80, 0x00, 0x00}},
        {"stuffing to a 4-byte multiple, no time stamps",
         {kPesVideoStreamId, false, nullptr, nullptr, 3},
         5,
         {
             0x00, 0x00, 0x01, 0xE0,  //
             0x00, 0x0B,              // PES_packet_length 11 = 3 + 3 + 5
             0x80, 0x00,              // no time stamps
             0x03,                    // PES_header_data_length: the stuffing
             0xFF, 0xFF, 0xFF,        // stuffing_byte
         }},
        {"the longest packet the field holds",
         {kPesVideoStreamId, true, &pts, &dts, 0},
         0xFFFF - 13,
         {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x84, 0xC0, 0x0A, 0x31, 0x00, 0x05, 0xBF, 0x21, 0x11,
          0x00, 0x05, 0xA3, 0x01}},
        {"one byte more is unbounded",
         {kPesVideoStreamId, true, &pts, &dts, 0},
         0xFFFF - 12,
         {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0xC0, 0x0A, 0x31, 0x00, 0x05, 0xBF, 0x21, 0x11,
          0x00, 0x05, 0xA3, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra byte keeps b[n] inside the array even for a header of kPesMaxHeaderSize bytes.
        uint8_t b[kPesMaxHeaderSize + 1];
        std::fill(b, b + sizeof b, 0xEE);
        const uint32_t n = put_pes_header(b, c.fields, c.payload);
        // The size worked out from the fields alone must match what is really written, optional
        // time stamps and stuffing included.
        EXPECT_EQ(n, pes_header_size(c.fields));
        EXPECT_EQ(Bytes(b, b + n), c.expected);
        EXPECT_EQ(b[n], 0xEE);  // nothing past the header
    }
}

TEST(PesHeader, RefusesMoreStuffingThanAllowed) {
    PesHeaderFields fields;
    fields.streamId = kPesVideoStreamId;
    fields.stuffing = kPesMaxStuffing + 1;
    uint8_t b[kPesMaxHeaderSize + 8] = {};
    EXPECT_EQ(put_pes_header(b, fields, 10), 0u);
    EXPECT_EQ(b[0], 0);
    fields.stuffing = kPesMaxStuffing;
    // The limit itself is accepted. Without time stamps the header is 9 fixed bytes, 6 up to the
    // end of the length field and 3 after it, followed by the stuffing.
    EXPECT_EQ(put_pes_header(b, fields, 10), 9 + kPesMaxStuffing);
    EXPECT_EQ(put_pes_header(nullptr, fields, 10), 0u);
}

TEST(SectionWriter, PatLengthAndCrcComeFromWhatIsWritten) {
    uint8_t b[64];
    CSectionWriter w(b, sizeof b);
    w.Byte(0x00);  // table_id
    // Flags and length share two bytes: the expected 0xB00D has the flags in the top four bits and
    // 13 below them. This length is never closed here, so Finish() does it, counting the 9 bytes
    // after the field and the 4 of the CRC.
    w.OpenLength(kPsiSectionSyntax, kPsiMaxSectionLength);
    w.Be16(0x0001);  // transport_stream_id
    w.Byte(0xC1);
    w.Byte(0);
    w.Byte(0);
    w.Be16(0x0001);  // program_number
    w.Be16(0xF000);  // program_map_PID 0x1000
    ASSERT_EQ(w.Finish(), 16u);
    const Bytes expected = {
        0x00,                    // table_id: program_association_section
        0xB0, 0x0D,              // section_syntax_indicator, '0', reserved, section_length 13
        0x00, 0x01,              // transport_stream_id
        0xC1, 0x00, 0x00,        // version 0, current_next_indicator; section 0 of 0
        0x00, 0x01,              // program_number 1
        0xF0, 0x00,              // reserved, program_map_PID 0x1000
        0x2A, 0xB1, 0x04, 0xB2,  // CRC_32
    };
    EXPECT_EQ(Bytes(b, b + 16), expected);
}

// The two inner lengths are closed by hand and the section length is left to Finish(). That makes
// 23 bytes plus the CRC, 27 in all, and a section_length of 27 - 3 = 24.
TEST(SectionWriter, NestedLengthsCloseInnermostFirst) {
    uint8_t b[64];
    CSectionWriter w(b, sizeof b);
    w.Byte(0x02);  // table_id: TS_program_map_section
    w.OpenLength(kPsiSectionSyntax, kPsiMaxSectionLength);
    w.Be16(0x0001);
    w.Byte(0xC1);
    w.Byte(0);
    w.Byte(0);
    w.Be16(0xE100);  // PCR_PID 0x0100
    // Closing at once leaves a length of 0, but the flag bits must still be written, hence 0xF000
    // in the result.
    w.OpenLength(0xF000, kPsiMaxInfoLength);
    w.CloseLength();
    w.Byte(0x24);    // stream_type: HEVC
    w.Be16(0xE100);  // elementary_PID 0x0100
    w.OpenLength(0xF000, kPsiMaxInfoLength);
    const uint8_t registration[] = {0x05, 0x04, 'H', 'E', 'V', 'C'};
    w.Bytes(registration, sizeof registration);
    // Closes the descriptor length, not the section length opened before it: 6 bytes were added
    // since, so 0xF000 becomes 0xF006.
    w.CloseLength();
    ASSERT_EQ(w.Finish(), 27u);
    const Bytes expected = {
        0x02,                              // table_id
        0xB0, 0x18,                        // section_length 24
        0x00, 0x01,                        // program_number
        0xC1, 0x00, 0x00,                  // version 0, current; section 0 of 0
        0xE1, 0x00,                        // PCR_PID
        0xF0, 0x00,                        // program_info_length 0
        0x24, 0xE1, 0x00,                  // HEVC on PID 0x0100
        0xF0, 0x06,                        // ES_info_length 6
        0x05, 0x04, 'H',  'E',  'V', 'C',  // registration_descriptor
        0xCB, 0x9E, 0x00, 0x52,            // CRC_32
    };
    EXPECT_EQ(Bytes(b, b + 27), expected);
}

// Two lengths are open when Finish() runs, and both extend to the end of the section. Of 20 bytes
// in all, the outer field ends after 6 and gets 14, and the inner one ends after 12 and gets 8.
TEST(SectionWriter, LengthsLeftOpenCountTheCrc) {
    uint8_t b[32];
    CSectionWriter w(b, sizeof b);
    w.Be32(0x000001BC);
    w.OpenLength(0, 0x3FA);  // program_stream_map_length
    w.Byte(0xE1);
    w.Byte(0xFF);
    w.OpenLength(0, 0x3FA);  // program_stream_info_length
    // Has to come before the next OpenLength(), or the stream map would be nested inside the info
    // length and counted in it.
    w.CloseLength();
    w.OpenLength(0, 0x3FA);  // elementary_stream_map_length, left open
    w.Byte(0x90);
    w.Byte(0xC0);
    w.OpenLength(0, 0x3FA);
    w.CloseLength();
    ASSERT_EQ(w.Finish(), 20u);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xBC,  // packet_start_code_prefix, map_stream_id
        0x00, 0x0E,              // program_stream_map_length 14
        0xE1, 0xFF,              //
        0x00, 0x00,              // program_stream_info_length 0
        0x00, 0x08,              // elementary_stream_map_length: the entry and the CRC_32
        0x90, 0xC0, 0x00, 0x00,  // stream_type, elementary_stream_id, no descriptors
        0x11, 0x3F, 0x1E, 0x3E,  // CRC_32
    };
    EXPECT_EQ(Bytes(b, b + 20), expected);
}

TEST(SectionWriter, RefusesWhatDoesNotFit) {
    uint8_t b[16];
    {
        CSectionWriter w(b, 16);  // 13 bytes and the CRC are one too many
        w.Byte(0);
        w.OpenLength(kPsiSectionSyntax, kPsiMaxSectionLength);
        // One byte, a two-byte length and these ten make 13, which fit in 16. Only the 4 CRC bytes
        // take the total to 17, so Finish() has to check for room as well.
        for (int k = 0; k < 10; ++k) w.Byte(0);
        EXPECT_EQ(w.Finish(), 0u);
    }
    {
        CSectionWriter w(b, 16);  // a length above its field's bound
        w.OpenLength(0, 3);
        // Four bytes against a bound of 3. The buffer has room for them, so the bound alone causes
        // the refusal.
        w.Be32(0);
        w.CloseLength();
        EXPECT_EQ(w.Finish(), 0u);
    }
    {
        CSectionWriter w(b, 16);  // a close without an open
        w.CloseLength();
        EXPECT_EQ(w.Finish(), 0u);
    }
    {
        uint8_t big[64];
        CSectionWriter w(big, 64);  // deeper nesting than kept
        // Five open lengths take only 10 bytes of the 64, so the refusal comes from the depth and
        // not from lack of space.
        for (int k = 0; k < 5; ++k) w.OpenLength(0, 0x3FF);
        EXPECT_EQ(w.Finish(), 0u);
    }
    {
        CSectionWriter w(nullptr, 16);
        w.Byte(0);
        EXPECT_EQ(w.Finish(), 0u);
    }
}

TEST(SectionCache, GivesBackOnlyWhatWasMadeFromTheSameInputs) {
    CSectionCache cache;
    // These inputs are the cache key: a list of PIDs and a list of other values, and a difference
    // in either one must miss.
    const CSectionCache::Inputs pmt = {{0x0010, 0xE012, 0x0012, 0x0013}, {0, 0x1B, 0x0F}};
    uint32_t size = 0;
    EXPECT_EQ(cache.Find(pmt, &size), nullptr);  // nothing kept yet
    const uint8_t section[] = {0x02, 0xB0, 0x12, 0x00, 0x01};
    cache.Keep(section, sizeof section, pmt);
    const uint8_t* kept = cache.Find(pmt, &size);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Bytes(kept, kept + size), Bytes(section, section + sizeof section));
    // Each changed key starts as a copy of pmt with a single element altered, so a miss can only
    // come from that element.
    CSectionCache::Inputs newVersion = pmt;
    newVersion.values[0] = 1;
    EXPECT_EQ(cache.Find(newVersion, &size), nullptr);
    CSectionCache::Inputs otherPid = pmt;
    otherPid.pids[2] = 0x0021;
    EXPECT_EQ(cache.Find(otherPid, &size), nullptr);
    // Too much to keep: the cache forgets rather than keeping part of it.
    const std::vector<uint8_t> big(CSectionCache::kCapacity + 1, 0xAB);
    // Uses the same key as the section already kept. If the oversized call were merely ignored,
    // Find() would still return the earlier five bytes as if they were current.
    cache.Keep(big.data(), static_cast<uint32_t>(big.size()), pmt);
    EXPECT_EQ(cache.Find(pmt, &size), nullptr);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
