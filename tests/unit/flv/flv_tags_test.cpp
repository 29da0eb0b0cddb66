// FLV byte layouts against annotated bytes: file header, tag frame, onMetaData and the AVC
// tag prefix.
#include "flv/flv_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/flv_walker.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

// Runs the FLV writing functions on a CByteWriter and compares the result with byte vectors
// spelled out by hand, which these two helpers build from raw values or from text without its
// terminating zero. The tests share no state. A tag takes three steps in order: begin, payload,
// end, with the Length from the first step handed to the last. Errors are read from the writer
// once the steps are done, not after each write.
void Add(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
void Add(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

TEST(FlvTags, FileHeader) {
    // The spare byte gives an overlong header room to land, so the exact position check below is
    // what would report it.
    uint8_t h[kFlvHeaderSize + 1] = {};
    CByteWriter w(h, sizeof h);
    WriteFlvHeader(w, kFlvFlagAudio | kFlvFlagVideo);
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.position(), 13u);
    // DataOffset counts the nine header bytes only; the four bytes of PreviousTagSize0 follow it,
    // which gives the 13 checked above.
    const Bytes expected = {'F',  'L',  'V',          // Signature
                            0x01,                     // Version
                            0x05,                     // TypeFlagsAudio | TypeFlagsVideo
                            0x00, 0x00, 0x00, 0x09,   // DataOffset
                            0x00, 0x00, 0x00, 0x00};  // PreviousTagSize0
    EXPECT_EQ(Bytes(h, h + 13), expected);
}

TEST(FlvTags, TagFrameCarriesTheTopByteOfTheTimeInTimestampExtended) {
    // An 11-byte tag header, the data and the 4-byte trailing size. The three bytes of 0x012345
    // all differ, so a swapped or dropped length byte would show.
    Bytes t(11 + 0x012345 + 4);
    CByteWriter w(t.data(), static_cast<uint32_t>(t.size()));
    const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagVideo, 0x89ABCDEF);
    w.fill(0x77, 0x012345);
    EndFlvTag(w, tag);
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.position(), t.size());
    const Bytes expected = {0x09,               // TagType video
                            0x01, 0x23, 0x45,   // DataSize
                            0xAB, 0xCD, 0xEF,   // Timestamp, bits 0..23
                            0x89,               // TimestampExtended, bits 24..31
                            0x00, 0x00, 0x00};  // StreamID
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 11), expected);
    // The trailing size covers header and data but not its own four bytes: 0x012345 + 0x0B =
    // 0x012350.
    EXPECT_EQ(Bytes(t.end() - 4, t.end()), (Bytes{0x00, 0x01, 0x23, 0x50}));  // 11 + DataSize

    // 16777216 ms is the first time that needs the extended byte.
    uint8_t a[16];
    // Exactly 11 + 1 + 4 bytes, so ok() also shows that a one-byte tag needs no more room than
    // this.
    CByteWriter audio(a, sizeof a);
    // 16777216 is 0x01000000: the low 24 bits are zero and the extended byte is 1.
    const CByteWriter::Length one = BeginFlvTag(audio, kFlvTagAudio, 16777216);
    audio.u8(0x70);
    EndFlvTag(audio, one);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(Bytes(a, a + 16), (Bytes{0x08, 0x00, 0x00, 0x01,  // audio, 1 byte
                                       0x00, 0x00, 0x00, 0x01,  // 16777216 ms
                                       0x00, 0x00, 0x00, 0x70,  // StreamID, the data
                                       0x00, 0x00, 0x00, 0x0C}));
}

TEST(FlvTags, DataLongerThanDataSizeCanSayFailsTheWriter) {
    // This writer is given no buffer, so the test needs no memory of its own for the oversized
    // payload.
    CByteWriter w = CByteWriter::Counter();
    const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagVideo, 0);
    w.zeros(kFlvMaxDataSize + 1);
    EndFlvTag(w, tag);
    // Pins the exact status, so failing for another reason would not pass.
    EXPECT_EQ(w.status(), 3u);
}

TEST(FlvTags, OnMetaDataLayout) {
    // The two data rates stay unset, yet the expected bytes still hold them as 0.0: an entry is
    // written even when its value is zero.
    FlvMetaData m;
    m.duration = 2;
    m.width = 320;
    m.height = 240;
    m.framerate = 25;
    m.videocodecid = 7;
    m.audiosamplerate = 48000;
    m.audiosamplesize = 16;
    m.stereo = true;
    m.audiocodecid = 10;
    m.filesize = 1000;
    // 268 = 13 for the name string + 5 for the array head + 247 for the entries + 3 for the end. A
    // number entry takes 11 bytes plus its name, the boolean 4 plus its name.
    Bytes expected = {0x12,              // TagType script data
                      0x00, 0x01, 0x0C,  // DataSize 268
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Add(expected, {0x02, 0x00, 0x0A});  // AMF string of 10 bytes
    Add(expected, "onMetaData");
    // One more than the twelve named entries below.
    Add(expected, {0x08, 0x00, 0x00, 0x00, 0x0D});  // ECMA array, ECMAArrayLength 13
    struct Entry {
        const char* name;
        std::initializer_list<uint8_t> value;  // behind the AMF type marker
    };
    // Numbers are big-endian doubles. 320 is 1.25 * 2^8, so the exponent field is 1023 + 8 = 0x407
    // and the fraction starts with 4, giving 40 74.
    const Entry entries[] = {
        {"duration", {0x40, 0x00, 0, 0, 0, 0, 0, 0}},            // 2.0
        {"width", {0x40, 0x74, 0, 0, 0, 0, 0, 0}},               // 320.0
        {"height", {0x40, 0x6E, 0, 0, 0, 0, 0, 0}},              // 240.0
        {"videodatarate", {0, 0, 0, 0, 0, 0, 0, 0}},             // 0.0
        {"framerate", {0x40, 0x39, 0, 0, 0, 0, 0, 0}},           // 25.0
        {"videocodecid", {0x40, 0x1C, 0, 0, 0, 0, 0, 0}},        // 7.0
        {"audiodatarate", {0, 0, 0, 0, 0, 0, 0, 0}},             // 0.0
        {"audiosamplerate", {0x40, 0xE7, 0x70, 0, 0, 0, 0, 0}},  // 48000.0
        {"audiosamplesize", {0x40, 0x30, 0, 0, 0, 0, 0, 0}},     // 16.0
        {"stereo", {0x01}},                                      // true
        {"audiocodecid", {0x40, 0x24, 0, 0, 0, 0, 0, 0}},        // 10.0
        {"filesize", {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0}},         // 1000.0
    };
    for (const Entry& e : entries) {
        Add(expected, {0x00, static_cast<uint8_t>(std::strlen(e.name))});
        Add(expected, e.name);
        // The marker follows from the value's length: one byte means boolean, eight mean number.
        // An entry of another type would need its own case here.
        Add(expected, {static_cast<uint8_t>(e.value.size() == 1 ? 0x01 : 0x00)});  // AMF type
        Add(expected, e.value);
    }
    Add(expected, {0x00, 0x00, 0x09});        // empty name and object end marker
    Add(expected, {0x00, 0x00, 0x01, 0x17});  // PreviousTagSize 279
    ASSERT_EQ(expected.size(), kFlvMetaDataTagSize);

    // Eight filler bytes behind the tag make a write past its end visible.
    Bytes out(kFlvMetaDataTagSize + 8, 0xEE);
    CByteWriter w(out.data(), static_cast<uint32_t>(out.size()));
    WriteFlvMetaDataTag(w, m);
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.position(), kFlvMetaDataTagSize);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + kFlvMetaDataTagSize), expected);
    EXPECT_EQ(out[kFlvMetaDataTagSize], 0xEE) << "wrote past the tag";
}

TEST(FlvTags, OnMetaDataKeepsItsLengthWhateverTheValues) {
    FlvMetaData small, large;
    // Values far outside the usual range, a negative one included: numbers always take eight
    // bytes, so none of them may change the layout.
    large.duration = 1e300;
    large.filesize = 4.5e12;
    large.stereo = true;
    large.width = -1;
    Bytes a(kFlvMetaDataTagSize), b(kFlvMetaDataTagSize);
    // Both buffers have exactly the tag's size, so a longer tag would make its writer fail.
    CByteWriter wa(a.data(), kFlvMetaDataTagSize), wb(b.data(), kFlvMetaDataTagSize);
    WriteFlvMetaDataTag(wa, small);
    WriteFlvMetaDataTag(wb, large);
    EXPECT_TRUE(wa.ok() && wb.ok());
    uint32_t count = 0;
    // Drops the 11-byte tag header and the 4-byte trailing size, leaving only the script data.
    const auto entries = bxtest::ReadMetaData(Bytes(b.begin() + 11, b.end() - 4), &count);
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(bxtest::MetaValue(entries, "duration"), 1e300);
    EXPECT_EQ(bxtest::MetaValue(entries, "filesize"), 4.5e12);
}

TEST(FlvTags, AvcPrefixCarriesASigned24BitCompositionTime) {
    uint8_t p[4 * kFlvAvcPrefixSize];
    CByteWriter w(p, sizeof p);
    WriteFlvAvcPrefix(w, true, kAvcSequenceHeader, 0);
    WriteFlvAvcPrefix(w, false, kAvcNalu, 80);
    // Negative offsets are stored in two's complement over 24 bits: 0x1000000 - 40 = 0xFFFFD8.
    WriteFlvAvcPrefix(w, false, kAvcNalu, -40);
    WriteFlvAvcPrefix(w, true, kAvcEndOfSequence, 0);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(Bytes(p, p + sizeof p), (Bytes{0x17, 0x00, 0x00, 0x00, 0x00,     // sequence header
                                             0x27, 0x01, 0x00, 0x00, 0x50,     // NALU, +80 ms
                                             0x27, 0x01, 0xFF, 0xFF, 0xD8,     // NALU, -40 ms
                                             0x17, 0x02, 0x00, 0x00, 0x00}));  // end of sequence
}

}  // namespace
