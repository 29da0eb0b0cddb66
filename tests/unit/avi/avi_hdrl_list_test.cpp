// The AVI header list serialised alone and compared field by field with the AVI 1.0 and
// OpenDML 1.02 layouts: main header, stream headers and formats of every codec, super index.
#include "avi/avi_hdrl_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

// Builds expected bytes field by field.
struct Le {
    // The methods return the builder by reference, so a chain started on a temporary Le() ends in
    // an lvalue and reading .b copies the bytes out before the temporary dies at the end of the
    // statement.
    Bytes b;
    // Takes exactly four characters and no terminator, so s must point to at least four readable
    // bytes. A shorter string would be read past its end.
    Le& cc(const char* s) {
        b.insert(b.end(), s, s + 4);
        return *this;
    }
    // Least significant byte first, the order RIFF uses: 1024 becomes 00 04 00 00. The
    // multiplication binds tighter than the shift, so the shifts are 0, 8, 16 and 24, and the cast
    // keeps the low eight bits of each.
    Le& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> 8 * i));
        return *this;
    }
    Le& u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    // Taking the argument by value keeps the inserted range separate from b, as vector::insert may
    // not be given iterators into the vector it grows.
    Le& bytes(Bytes more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Le& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// Reads back what Le::u32 writes; at + 3 must lie inside b, as nothing is checked here. The upper
// bytes are widened to uint32_t before the shift because a plain uint8_t would be promoted to int,
// where a top byte of 0x80 or more does not fit after << 24.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Stands in for the file: the list serialises through Put, and the tests look at the bytes
// afterwards. Write() takes no argument, so the list holds on to the output given to Init; each
// test therefore declares the Capture before the list, which makes it outlive the list.
class Capture : public IAviOutput {
public:
    bool Put(uint8_t* data, uint32_t size, uint64_t position) override {
        positions.push_back(position);
        // Copies the data, replacing that of the call before, while positions gathers one entry
        // per call. A test that serialises twice thus sees only the newer bytes in last.
        last.assign(data, data + size);
        return true;
    }
    std::vector<uint64_t> positions;
    Bytes last;
};

// Checks what holds for each write, whatever the streams: the full fixed size is written in one
// piece, and it goes to position 12, right behind the 12 bytes of "RIFF", size and form type. The
// size is constant because a JUNK chunk fills whatever the streams leave over.
Bytes Serialise(CAviHdrlList& list, Capture& out) {
    EXPECT_EQ(list.Write(), CAviHdrlList::kListBytes);
    EXPECT_EQ(out.last.size(), CAviHdrlList::kListBytes);
    EXPECT_EQ(out.positions.back(), 12u);
    return out.last;
}

// The range at to at + n must lie within b; iterators past its end would be undefined behaviour,
// not a test failure.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// "" when equal, else where the two first differ (byte dumps of kilobytes say nothing).
std::string Diff(const Bytes& got, const Bytes& want) {
    // With equal vectors out of the way, the loop below must stop either at a differing byte or at
    // the end of the shorter vector.
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // One vector is a prefix of the other, so only the lengths differ and there is no byte to
    // index. Without this case the last return would read past the shorter one.
    if (i == got.size() || i == want.size())
        return "lengths " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    // to_string has no uint8_t overload, so the bytes are promoted to int and show as decimal
    // numbers, not characters.
    return "first difference at byte " + std::to_string(i) + ": " + std::to_string(got[i]) +
           " instead of " + std::to_string(want[i]);
}

// A super index still without entries: a JUNK chunk of the same size.
Bytes EmptySuperIndex(const char* chunkId) {
    // The payload is a 24-byte head (2 + 2 + 4 + 4 + 12) and 1000 bytes of entry space, together
    // the 1024 declared. At 16 bytes an entry that holds 62 entries, 992 bytes, with 8 left over.
    // With the chunk header it takes 1032 bytes in the stream list.
    return Le().cc("JUNK").u32(1024).u16(4).zeros(2).u32(0).cc(chunkId).zeros(12 + 1000).b;
}

TEST(AviHdrlList, WithoutStreamsIsMainHeaderAndJunk) {
    bxtest::LogCapture logs;
    Capture out;
    CAviHdrlList list;
    ASSERT_EQ(list.Init(&out, nullptr, nullptr), 0u);
    const Bytes b = Serialise(list, out);
    // The list size leaves out its own 8-byte header: 4 for "hdrl", 64 for the avih chunk, 8 for
    // the JUNK header and 4020 of padding make 4096, so 4104 bytes are written in all.
    const Bytes expected = Le().cc("LIST")
                               .u32(4096)
                               .cc("hdrl")
                               .cc("avih")
                               .u32(56)
                               .u32(0)      // dwMicroSecPerFrame: no video
                               .u32(0)      // dwMaxBytesPerSec
                               .u32(0)      // dwPaddingGranularity
                               .u32(0x810)  // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
                               .u32(0)      // dwTotalFrames
                               .u32(0)      // dwInitialFrames
                               .u32(0)      // dwStreams
                               .u32(0)      // dwSuggestedBufferSize
                               .u32(0)
                               .u32(0)     // dwWidth, dwHeight
                               .zeros(16)  // dwReserved
                               .cc("JUNK")
                               .u32(4020)
                               .zeros(4020)
                               .b;
    EXPECT_EQ(Diff(b, expected), "");
    EXPECT_TRUE(logs.lines().empty());
}

TEST(AviHdrlList, H264WithALawEveryField) {
    bxtest::LogCapture logs;
    Capture out;
    CAviHdrlList list;
    const AviVideoDesc video{1, SG_VIDEO_H264, 640, 480, 25};
    const AviAudioDesc audio{1, SG_AUDIO_ALAW, 1, 8, 8000};
    ASSERT_EQ(list.Init(&out, &video, &audio), 0u);
    // Sizes go in one call per chunk. The video calls give 2 frames, 40000 bytes and a largest
    // chunk of 30000; the audio calls give 800 bytes, which at one byte a block are 800 samples,
    // and a largest chunk of 320.
    list.UpdateStatistics(CAviHdrlList::kVideo, 30000);
    list.UpdateStatistics(CAviHdrlList::kVideo, 10000);
    list.UpdateStatistics(CAviHdrlList::kAudio, 320);
    list.UpdateStatistics(CAviHdrlList::kAudio, 320);
    list.UpdateStatistics(CAviHdrlList::kAudio, 160);
    const Bytes b = Serialise(list, out);

    // The main header starts at 12, after "LIST", the size and "hdrl", and is 8 + 56 = 64 bytes
    // long, so the first stream list begins at 76. Its byte rate and frame count come from the
    // video alone: the 800 audio bytes change neither.
    const Bytes avih = Le().cc("avih")
                           .u32(56)
                           .u32(40000)   // dwMicroSecPerFrame = 1000000 / 25
                           .u32(500000)  // dwMaxBytesPerSec = 40000 bytes * 25 / 2 frames
                           .u32(0)
                           .u32(0x810)
                           .u32(2)      // dwTotalFrames
                           .u32(0)      // dwInitialFrames
                           .u32(2)      // dwStreams
                           .u32(30000)  // dwSuggestedBufferSize: the largest chunk
                           .u32(640)
                           .u32(480)
                           .zeros(16)
                           .b;
    EXPECT_EQ(Diff(Slice(b, 12, 64), avih), "");

    // The whole list is 1156 bytes: 12 of list header, 64 of strh, 48 of strf and 1032 of super
    // index. The declared 1148 leaves out the first 8.
    const Bytes videoList = Le().cc("LIST")
                                .u32(1148)
                                .cc("strl")
                                .cc("strh")
                                .u32(56)
                                .cc("vids")
                                .cc("H264")
                                .u32(0)  // dwFlags
                                .u16(0)
                                .u16(0)  // wPriority, wLanguage
                                .u32(0)  // dwInitialFrames
                                .u32(1)
                                .u32(25)          // dwScale, dwRate
                                .u32(0)           // dwStart
                                .u32(2)           // dwLength: frames
                                .u32(30000)       // dwSuggestedBufferSize
                                .u32(0xFFFFFFFF)  // dwQuality
                                .u32(0)           // dwSampleSize: frames vary
                                .u16(0)
                                .u16(0)
                                .u16(640)
                                .u16(480)  // rcFrame
                                .cc("strf")
                                .u32(40)
                                .u32(40)
                                .u32(640)
                                .u32(480)  // biSize, biWidth, biHeight
                                .u16(1)
                                .u16(24)      // biPlanes, biBitCount
                                .cc("H264")   // biCompression
                                .u32(921600)  // biSizeImage = 640 * 480 * 3
                                .zeros(16)
                                .bytes(EmptySuperIndex("00dc"))
                                .b;
    EXPECT_EQ(Diff(Slice(b, 76, 1156), videoList), "");

    // Follows the video list directly, at 76 + 1156 = 1232. Its strf is 26 bytes instead of 48,
    // which gives 1134 in all and 1126 declared. rcFrame repeats the video size although the
    // stream is audio.
    const Bytes audioList = Le().cc("LIST")
                                .u32(1126)
                                .cc("strl")
                                .cc("strh")
                                .u32(56)
                                .cc("auds")
                                .u32(1)
                                .u32(0)
                                .u16(0)
                                .u16(0)
                                .u32(0)
                                .u32(1)
                                .u32(8000)  // dwScale, dwRate: a sample a tick
                                .u32(0)
                                .u32(800)  // dwLength: samples
                                .u32(320)  // dwSuggestedBufferSize
                                .u32(0xFFFFFFFF)
                                .u32(1)  // dwSampleSize = nBlockAlign
                                .u16(0)
                                .u16(0)
                                .u16(640)
                                .u16(480)
                                .cc("strf")
                                .u32(18)
                                .u16(6)     // wFormatTag: A-law
                                .u16(1)     // nChannels
                                .u32(8000)  // nSamplesPerSec
                                .u32(8000)  // nAvgBytesPerSec
                                .u16(1)     // nBlockAlign
                                .u16(8)     // wBitsPerSample
                                .u16(0)     // cbSize
                                .bytes(EmptySuperIndex("01wb"))
                                .b;
    EXPECT_EQ(Diff(Slice(b, 1232, 1134), audioList), "");
    // The padding begins where the audio list ends, 1232 + 1134 = 2366, and runs to the fixed end:
    // 4104 - 2366 - 8 = 1730.
    EXPECT_EQ(Slice(b, 2366, 8), Le().cc("JUNK").u32(1730).b);
    EXPECT_TRUE(logs.lines().empty());
}

// The stream handler and compression code of every video codec.
struct VideoCase {
    const char* name;
    // The handler goes into the stream header and the compression into the format; they are kept
    // apart here because they can differ for one codec.
    uint32_t encodeType;
    const char* handler;
    const char* compression;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VideoCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class AviVideoCodecs : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AviVideoCodecs, HandlerAndCompression) {
    const VideoCase& c = GetParam();
    Capture out;
    CAviHdrlList list;
    const AviVideoDesc video{1, c.encodeType, 320, 240, 30};
    ASSERT_EQ(list.Init(&out, &video, nullptr), 0u);
    const Bytes b = Serialise(list, out);
    // The list starts at 76, and 12 bytes of list header and 8 of chunk header put the strh fields
    // at 96: type at 96, handler at 100, dwRate 24 bytes in at 120. The strf chunk starts at 152
    // and its fields at 160, so biCompression, 16 bytes in, is at 176.
    EXPECT_EQ(std::string(b.begin() + 96, b.begin() + 100), "vids");
    EXPECT_EQ(std::string(b.begin() + 100, b.begin() + 104), c.handler);
    EXPECT_EQ(Le32(b, 120), 30u);  // dwRate
    EXPECT_EQ(std::string(b.begin() + 176, b.begin() + 180), c.compression);
}

// The name function turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, AviVideoCodecs,
                         ::testing::Values(VideoCase{"h264", SG_VIDEO_H264, "H264", "H264"},
                                           VideoCase{"h264_2", SG_VIDEO_H264_ALT, "H264", "H264"},
                                           VideoCase{"mpeg4", SG_VIDEO_MPEG4, "XVID", "XVID"},
                                           VideoCase{"jpeg", SG_VIDEO_JPEG, "MJPG", "MJPG"},
                                           // AVI readers know H.265 as "H265" in the format.
                                           VideoCase{"h265", SG_VIDEO_H265, "hev1", "H265"}),
                         [](const ::testing::TestParamInfo<VideoCase>& i) { return i.param.name; });

// Stream header and WAVEFORMATEX of every audio codec.
struct AudioCase {
    const char* name;
    AviAudioDesc desc;
    // Codec configuration that follows the 18 bytes of WAVEFORMATEX. Its size counts in cbSize, in
    // the strf and strl sizes, and against the padding.
    Bytes extra;
    // The cases fill this struct by position, so reordering the fields would move values silently
    // between those of the same type.
    uint32_t scale, rate, sampleSize, length;  // strh, after 3 chunks of 960 bytes
    uint16_t tag, channels;
    uint32_t avgBytes;
    uint16_t blockAlign, bits;
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AviAudioCodecs : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AviAudioCodecs, StreamHeaderAndFormat) {
    const AudioCase& c = GetParam();
    Capture out;
    CAviHdrlList list;
    // Init gets no streams here, so the audio stream is added through SetAudioStream, whose return
    // value and extra bytes can then be checked directly.
    ASSERT_EQ(list.Init(&out, nullptr, nullptr), 0u);
    const int32_t length = list.SetAudioStream(c.desc, c.extra.data(), uint32_t(c.extra.size()));
    // The return value is the length of the whole stream list including its 8-byte header, hence
    // 1134 here against the 1126 in the size field below.
    ASSERT_EQ(length, int32_t(1134 + c.extra.size()));
    for (int i = 0; i < 3; ++i) list.UpdateStatistics(CAviHdrlList::kAudio, 960);
    const Bytes b = Serialise(list, out);
    const size_t strl = 76;
    EXPECT_EQ(Le32(b, strl + 4), 1126 + c.extra.size());
    // The eight zeros at the end are rcFrame: with no video stream there is no picture size to put
    // in it.
    const Bytes strh = Le().cc("strh")
                           .u32(56)
                           .cc("auds")
                           .u32(1)
                           .u32(0)
                           .u16(0)
                           .u16(0)
                           .u32(0)
                           .u32(c.scale)
                           .u32(c.rate)
                           .u32(0)
                           .u32(c.length)
                           .u32(960)
                           .u32(0xFFFFFFFF)
                           .u32(c.sampleSize)
                           .zeros(8)
                           .b;
    EXPECT_EQ(Diff(Slice(b, strl + 12, 64), strh), "");
    const Bytes strf = Le().cc("strf")
                           .u32(uint32_t(18 + c.extra.size()))
                           .u16(c.tag)
                           .u16(c.channels)
                           .u32(c.desc.sampleRate)
                           .u32(c.avgBytes)
                           .u16(c.blockAlign)
                           .u16(c.bits)
                           .u16(uint16_t(c.extra.size()))
                           .bytes(c.extra)
                           .b;
    EXPECT_EQ(Diff(Slice(b, strl + 76, strf.size()), strf), "");
    // 4084 is the room behind the 12-byte list header once the 8-byte JUNK header is taken off:
    // 4104 - 12 - 8. The main header and the stream list come out of that, which leaves 2886 for a
    // stream without extra bytes.
    EXPECT_EQ(list.junkBytes(), 4084 - 64 - 1134 - c.extra.size());
}

// Each case sees 3 * 960 = 2880 bytes. Streams with a sample size count blocks: 16-bit stereo PCM
// has 4-byte blocks, so 2880 / 4 = 720, and rate over scale, 64000 / 4, gives 16000 blocks a
// second. With sample size 0, as for AAC, the length is the number of chunks, 3. The µ-law stereo
// case asks for 16 bits but is written with 8, so its block is 2 bytes and its length 1440.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AviAudioCodecs,
    ::testing::Values(
        // PCM: a block is a sample of every channel; the stream counts blocks.
        AudioCase{"pcm_16k_stereo",
                  {1, SG_AUDIO_PCM, 2, 16, 16000},
                  {},
                  4,
                  64000,
                  4,
                  720,
                  1,
                  2,
                  64000,
                  4,
                  16},
        AudioCase{"pcm_8k_mono_8bit",
                  {1, SG_AUDIO_PCM, 1, 8, 8000},
                  {},
                  1,
                  8000,
                  1,
                  2880,
                  1,
                  1,
                  8000,
                  1,
                  8},
        // A sample size the format cannot carry is taken as 16 bits.
        AudioCase{
            "pcm_bits_0", {1, SG_AUDIO_PCM, 1, 0, 8000}, {}, 2, 16000, 2, 1440, 1, 1, 16000, 2, 16},
        AudioCase{"mulaw", {1, SG_AUDIO_MULAW, 1, 8, 8000}, {}, 1, 8000, 1, 2880, 7, 1, 8000, 1, 8},
        AudioCase{"mulaw_22_stereo",
                  {1, SG_AUDIO_MULAW_ALT, 2, 16, 8000},
                  {},
                  1,
                  8000,
                  2,
                  1440,
                  7,
                  2,
                  16000,
                  2,
                  8},
        // AAC: a frame a tick, frames vary in size.
        AudioCase{"aac_48k_stereo",
                  {1, SG_AUDIO_AAC, 2, 16, 48000},
                  {0x11, 0x90},
                  1024,
                  48000,
                  0,
                  3,
                  0xFF,
                  2,
                  96000,
                  1536,
                  16}),
    [](const ::testing::TestParamInfo<AudioCase>& i) { return i.param.name; });

// Two outcomes are told apart: 0 for an encode type that has no format tag, and -1 for a
// description whose first member is 0. Neither may leave traces, so the padding is still the 4020
// of a list without streams.
TEST(AviHdrlList, AudioWithoutFormatTagSetsNothingUp) {
    Capture out;
    CAviHdrlList list;
    ASSERT_EQ(list.Init(&out, nullptr, nullptr), 0u);
    EXPECT_EQ(list.SetAudioStream({1, 9, 1, 16, 8000}, nullptr, 0), 0);
    EXPECT_EQ(list.SetAudioStream({0, SG_AUDIO_PCM, 1, 16, 8000}, nullptr, 0), -1);
    EXPECT_EQ(list.SetVideoStream({0, SG_VIDEO_H264, 1, 1, 1}), -1);
    EXPECT_FALSE(list.hasAudio());
    EXPECT_EQ(list.junkBytes(), 4020u);
}

TEST(AviHdrlList, FirstAacFrameGivesADeclaredStreamItsConfig) {
    Capture out;
    CAviHdrlList list;
    // Declared without channels or sample rate: the stream takes its place in the list at once,
    // and CompleteAudio supplies the missing values.
    const AviAudioDesc audio{1, SG_AUDIO_AAC, 0, 16, 0};
    ASSERT_EQ(list.Init(&out, nullptr, &audio), 0u);
    EXPECT_EQ(list.audioExtraLength(), 0u);
    const uint8_t config[2] = {0x11, 0x90};
    // The two config bytes make the strf chunk longer, so the stream list grows from 1134 to 1136
    // bytes and the padding gives up the same two. Everything serialised below must come from this
    // call, not from the second one.
    list.CompleteAudio(config, 2, 48000, 2);
    const uint8_t other[2] = {0x12, 0x10};
    list.CompleteAudio(other, 2, 44100, 1);  // the first one stays
    const Bytes b = Serialise(list, out);
    EXPECT_EQ(Le32(b, 76 + 4), 1128u);             // strl size: 1126 + 2
    EXPECT_EQ(Le32(b, 76 + 12 + 8 + 24), 48000u);  // dwRate
    // The strf chunk begins 76 bytes into the stream list and its fields 8 further: tag at 8,
    // sample rate at 12, cbSize at 24 and the config directly behind it at 26.
    EXPECT_EQ(Slice(b, 76 + 76 + 8, 2), (Bytes{0xFF, 0}));
    EXPECT_EQ(Le32(b, 76 + 76 + 12), 48000u);                         // nSamplesPerSec
    EXPECT_EQ(Slice(b, 76 + 76 + 24, 4), (Bytes{2, 0, 0x11, 0x90}));  // cbSize, config
    EXPECT_EQ(list.junkBytes(), 4084u - 64 - 1136);
}

TEST(AviHdrlList, SuperIndexEntriesBringInTheOdmlHeader) {
    Capture out;
    CAviHdrlList list;
    const AviVideoDesc video{1, SG_VIDEO_H264, 640, 480, 25};
    ASSERT_EQ(list.Init(&out, &video, nullptr), 0u);
    const uint32_t junk = list.junkBytes();
    // The first entry turns the index chunk from JUNK into "indx" at an unchanged 1024 bytes, so
    // what follows in the list stays where it was. The second offset needs more than 32 bits, to
    // show both halves being written, low half first.
    ASSERT_TRUE(list.AddSuperIndexEntry(CAviHdrlList::kVideo, 0x40001000ull, 8032, 1000));
    ASSERT_TRUE(list.AddSuperIndexEntry(CAviHdrlList::kVideo, 0x1234567890ull, 432, 50));
    const Bytes b = Serialise(list, out);
    // Entries start 24 bytes into the payload. 0x1234567890 is split into 0x34567890 and then
    // 0x12. Only the 64 bytes up to the end of the second entry are compared.
    const Bytes indx = Le().cc("indx")
                           .u32(1024)
                           .u16(4)    // wLongsPerEntry
                           .zeros(1)  // bIndexSubType
                           .zeros(1)  // bIndexType: AVI_INDEX_OF_INDEXES
                           .u32(2)    // nEntriesInUse
                           .cc("00dc")
                           .zeros(12)
                           .u32(0x40001000)
                           .u32(0)
                           .u32(8032)
                           .u32(1000)  // qwOffset, dwSize, dwDuration
                           .u32(0x34567890)
                           .u32(0x12)
                           .u32(432)
                           .u32(50)
                           .b;
    EXPECT_EQ(Diff(Slice(b, 76 + 124, indx.size()), indx), "");
    // The frame total is the sum of the entry durations, 1000 + 50; no frame was passed to
    // UpdateStatistics. The list takes 8 + 4 + 8 + 248 = 268 bytes, of which 260 are declared.
    const Bytes odml =
        Le().cc("LIST").u32(260).cc("odml").cc("dmlh").u32(248).u32(1050).zeros(244).b;
    EXPECT_EQ(Diff(Slice(b, 76 + 1156, 268), odml), "");
    // The new list is paid for out of the padding, 2864 - 268 = 2596, which keeps the total size
    // and so the position of whatever follows the header list.
    EXPECT_EQ(list.junkBytes(), junk - 268);
    EXPECT_EQ(Slice(b, 76 + 1156 + 268, 8), Le().cc("JUNK").u32(junk - 268).b);
}

TEST(AviHdrlList, The63rdSuperIndexEntryIsLeftOutAndLogged) {
    bxtest::LogCapture logs;
    Capture out;
    CAviHdrlList list;
    const AviVideoDesc video{1, SG_VIDEO_H264, 640, 480, 25};
    const AviAudioDesc audio{1, SG_AUDIO_ALAW, 1, 8, 8000};
    ASSERT_EQ(list.Init(&out, &video, &audio), 0u);
    for (uint32_t i = 0; i < 62; ++i)
        ASSERT_TRUE(list.AddSuperIndexEntry(CAviHdrlList::kVideo, 1000 + i, 40, 1)) << i;
    EXPECT_TRUE(list.superIndex(CAviHdrlList::kVideo).full());
    // Taken with the index exactly full, so the refused entry can be shown to change not one byte
    // of the output.
    const Bytes before = Serialise(list, out);
    EXPECT_FALSE(list.AddSuperIndexEntry(CAviHdrlList::kVideo, 5000, 40, 1));
    EXPECT_EQ(list.superIndex(CAviHdrlList::kVideo).entries(), 62u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, 3);
    // Nothing written past the video super index: the audio stream list is intact.
    EXPECT_EQ(Serialise(list, out), before);
    // The length 8 is given because the size field ends in zero bytes, at which a string built
    // from the literal alone would stop. 0x466 is 1126, the declared size of the audio list.
    EXPECT_EQ(std::string(before.begin() + 76 + 1156, before.begin() + 76 + 1164),
              std::string("LIST\x66\x04\0\0", 8));
}

TEST(AviHdrlList, ByteRatesAreComputedIn64Bits) {
    Capture out;
    CAviHdrlList list;
    const AviVideoDesc video{1, SG_VIDEO_H264, 640, 480, 25};
    ASSERT_EQ(list.Init(&out, &video, nullptr), 0u);
    // 1000 frames of 200000 bytes at 25 fps: 5 MB/s, where bytes * rate passes 2^32.
    for (int i = 0; i < 1000; ++i) list.UpdateStatistics(CAviHdrlList::kVideo, 200000);
    // 200000000 bytes * 25 = 5000000000, above the 4294967295 that 32 bits hold, and divided by
    // 1000 frames 5000000. dwMaxBytesPerSec is the second field of the main header, at 12 + 8 + 4.
    EXPECT_EQ(Le32(Serialise(list, out), 12 + 12), 5000000u);
    // A rate that does not fit is clamped, and the byte total passes 4 GiB unwrapped.
    CAviHdrlList big;
    const AviVideoDesc fast{1, SG_VIDEO_H264, 640, 480, 1000};
    ASSERT_EQ(big.Init(&out, &fast, nullptr), 0u);
    // Each frame is 4026531840 bytes, so at 1000 frames a second the rate is about 4 * 10^12 and
    // the 32-bit field takes its largest value instead of the low bits.
    for (int i = 0; i < 3; ++i) big.UpdateStatistics(CAviHdrlList::kVideo, 0xF0000000u);
    EXPECT_EQ(Le32(Serialise(big, out), 12 + 12), 0xFFFFFFFFu);
}

TEST(AviHdrlList, FrameRateZeroIsTakenAs25UntilAFrameSaysMore) {
    Capture out;
    CAviHdrlList list;
    // Width, height and rate are all unknown at first, yet Init accepts the stream. The fallback
    // rate gives 1000000 / 25 = 40000 microseconds a frame.
    const AviVideoDesc video{1, SG_VIDEO_H264, 0, 0, 0};
    ASSERT_EQ(list.Init(&out, &video, nullptr), 0u);
    Bytes b = Serialise(list, out);
    EXPECT_EQ(Le32(b, 20), 40000u);             // dwMicroSecPerFrame
    EXPECT_EQ(Le32(b, 76 + 12 + 8 + 24), 25u);  // dwRate
    // Replaces the fallback values in a list that has already been serialised, so the next Write
    // carries the new ones. The frame time is cut to a whole number: 1000000 / 30 = 33333.
    list.CompleteVideo(1280, 720, 30);
    b = Serialise(list, out);
    EXPECT_EQ(Le32(b, 20), 33333u);
    EXPECT_EQ(Le32(b, 76 + 12 + 8 + 24), 30u);
    EXPECT_EQ(Le32(b, 12 + 40), 1280u);  // dwWidth
}

}  // namespace
