// AVI packager scenarios: the deliveries of a small file, which frames are stored, the ADTS
// rules, OpenDML parts closed at a small part limit, the full super index, and the statuses
// of a short take by the output.
#include "avi/avi_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/avi_walker.h"
#include "common/delivery_log.h"

namespace {

using namespace Orvane::Bundlex;
using bxtest::DeliveryLog;
using Bytes = std::vector<uint8_t>;

// Reads four bytes with no bounds check, so a test must first know that the buffer reaches at + 4,
// as the ASSERT on the file size does below.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
std::string Cc(const Bytes& b, size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}

// A packager driven directly, so that tests can lower the part limit.
struct Avi {
    // The packager delivers through the callback and user pointer taken from the log. Every test
    // declares its log before the Avi, so the packager is destroyed first and does not outlive the
    // object it delivers to.
    explicit Avi(DeliveryLog& log) {
        const SGCreateParam p = log.CreateParam();
        const SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback, nullptr};
        packet.reset(new CAviPacket(SG_STREAM_AVI, &block));
    }
    // Opens the packager before each header, so calling it again on the same object begins a new
    // file. Only the status of CreateHeader() comes back; a failed Open() is recorded as a test
    // failure and does not stop the call.
    uint32_t Header(const SGHeaderParam* param = nullptr) {
        EXPECT_EQ(packet->Open(), 0u);
        return packet->CreateHeader(param, nullptr);
    }
    // Takes the frame by value because InputData() wants a pointer to a modifiable struct, while
    // the tests pass the temporaries made by Video() and Audio().
    uint32_t Input(SGFrameInfo f) { return packet->InputData(&f, nullptr); }
    uint32_t Tail() { return packet->CreateTailer(nullptr, nullptr); }
    std::unique_ptr<CAviPacket> packet;
};

// The frame refers to the bytes of `data` and does not own them, so the vector must stay alive and
// keep its size until the frame has been given to Input().
SGFrameInfo Video(Bytes& data, uint32_t subType, uint32_t enc = SG_VIDEO_H264) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, enc, data.data(), uint32_t(data.size()));
    f.frame_sub_type = subType;
    f.width = 640;
    f.height = 480;
    f.frame_rate = 25;
    return f;
}

// Channels are 1 for every codec, AAC included. The stereo configuration that the AAC tests find
// in the file therefore comes from the ADTS header and not from this struct.
SGFrameInfo Audio(Bytes& data, uint32_t enc = SG_AUDIO_ALAW, uint32_t rate = 8000) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), uint32_t(data.size()));
    f.sample_rate = rate;
    f.bits_per_sample = enc == SG_AUDIO_PCM ? 16 : 8;
    f.channels = 1;
    return f;
}

// An ADTS frame: AAC LC, 48 kHz, stereo, `payload` bytes of raw data; `b1` is the second
// byte (0xF1 MPEG-4 without CRC, 0xF9 MPEG-2, 0xF0/0xF8 with CRC).
Bytes Adts(uint32_t payload, uint8_t b1 = 0xF1) {
    // The lowest bit of the second byte means "no CRC". Set, as in 0xF1, it gives a 7-byte header;
    // clear, as in 0xF0, two CRC bytes follow and the header has 9.
    const uint32_t header = (b1 & 1) ? 7 : 9;
    // The ADTS length counts header and payload together and is split over three bytes of the
    // header: the top 2 bits, the middle 8, the low 3. For Adts(100) it is 107, giving 0x80, 0x0D
    // and 0x7F. The field has 13 bits, so a frame must stay below 8192 bytes.
    const uint32_t length = header + payload;
    // profile 1 (LC), sampling index 3 (48 kHz), channel configuration 2
    const uint8_t head[9] = {0xFF,
                             b1,
                             0x4C,
                             uint8_t(0x80 | length >> 11),
                             uint8_t(length >> 3),
                             uint8_t((length & 7) << 5 | 0x1F),
                             0xFC,
                             0xAB,
                             0xCD};  // CRC last
    Bytes f(length);
    // The payload counts up from 1, so a chunk cut at the wrong offset differs from the expected
    // bytes; a constant fill would hide such a shift.
    for (uint32_t i = 0; i < length; ++i) f[i] = i < header ? head[i] : uint8_t(i - header + 1);
    return f;
}

TEST(AviPacket, OneKeyFrameFileDeliveriesAndSizes) {
    DeliveryLog log;
    Avi avi(log);
    ASSERT_EQ(avi.Header(), 0u);
    Bytes frame(1001, 0x5A);
    ASSERT_EQ(avi.Input(Video(frame, SG_PICTURE_I)), 0u);
    ASSERT_EQ(avi.Tail(), 0u);

    struct Piece {
        uint64_t position;
        uint32_t size;
    };
    // The first five pieces are contiguous: RIFF header, header list, "movi" list header, the
    // frame and idx1. The frame takes 8 + 1001 + 1 pad = 1010 bytes, idx1 takes 8 + 16 = 24. The
    // last three go back over positions already written, with the same sizes, because the RIFF
    // size, the "movi" size and the stream totals are known only at the tail.
    const Piece expected[] = {{0, 12},    {12, 4104}, {4116, 12}, {4128, 1010},
                              {5138, 24}, {0, 12},    {4116, 12}, {12, 4104}};
    const auto& d = log.deliveries();
    ASSERT_EQ(d.size(), 8u);
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].position, expected[i].position) << i;
        EXPECT_EQ(d[i].size, expected[i].size) << i;
    }
    const Bytes& file = log.file();
    ASSERT_EQ(file.size(), 5162u);
    EXPECT_EQ(Cc(file, 0), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 5162 - 8 = 5154.
    EXPECT_EQ(Le32(file, 4), 5154u);  // 4104 + 16 + 1010 + 8 + 16
    EXPECT_EQ(Cc(file, 8), "AVI ");
    EXPECT_EQ(Cc(file, 4116), "LIST");
    // The list size counts the "movi" type and the padded chunk: 4 + 1010.
    EXPECT_EQ(Le32(file, 4120), 1014u);
    EXPECT_EQ(Cc(file, 4124), "movi");
    EXPECT_EQ(Cc(file, 4128), "00dc");
    // The chunk size is the data alone. The pad byte is not counted here or in idx1, though it
    // does move the next chunk to an even position.
    EXPECT_EQ(Le32(file, 4132), 1001u);
    EXPECT_EQ(file[4136], 0x5A);
    EXPECT_EQ(file[4137 + 1000 - 1], 0x5A);
    EXPECT_EQ(file[5137], 0);  // pad byte
    EXPECT_EQ(Cc(file, 5138), "idx1");
    EXPECT_EQ(Le32(file, 5142), 16u);
    EXPECT_EQ(Cc(file, 5146), "00dc");
    EXPECT_EQ(Le32(file, 5150), 0x10u);  // AVIIF_KEYFRAME
    EXPECT_EQ(Le32(file, 5154), 4u);     // from the "movi" list type
    EXPECT_EQ(Le32(file, 5158), 1001u);

    const bxtest::AviFile walked = bxtest::ReadAvi(file);
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    // A small file is plain AVI 1.0: no standard indexes, its super indexes stay JUNK.
    ASSERT_EQ(walked.streamList.size(), 1u);
    EXPECT_EQ(walked.streamList[0].superFourcc, "JUNK");
    EXPECT_FALSE(walked.hasOdml);
    EXPECT_EQ(walked.totalFrames, 1u);
    EXPECT_EQ(walked.suggestedBuffer, 1001u);
}

TEST(AviPacket, FramesThatCannotBeStoredAreRefusedAndWriteNothing) {
    DeliveryLog log;
    Avi avi(log);
    Bytes v(100, 1), a(160, 0xD5);
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 3u);  // before the header
    EXPECT_TRUE(log.deliveries().empty());
    ASSERT_EQ(avi.Header(), 0u);
    const size_t afterHeader = log.deliveries().size();

    // Status 3 is for a frame that comes at the wrong moment or does not fit the stream, 5 for a
    // kind or codec that AVI cannot take. The codec is judged before the wait for a key frame:
    // A-law here gives 3, while MPEG audio below gives 5 in the same state.
    EXPECT_EQ(avi.Input(Audio(a)), 3u);                // audio before the first key frame
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_P)), 3u);  // P before it
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_B)), 3u);
    SGFrameInfo data = Video(v, 0);
    data.frame_type = SG_FRAME_DATA;
    EXPECT_EQ(avi.Input(data), 5u);
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I, SG_VIDEO_MPEG2)), 5u);
    EXPECT_EQ(avi.Input(Audio(a, SG_AUDIO_MPA)), 5u);
    EXPECT_EQ(avi.Input(Audio(a, 12)), 5u);  // H.265's code, as audio
    SGFrameInfo empty = Video(v, SG_PICTURE_I);
    empty.frame_size = 0;
    EXPECT_EQ(avi.Input(empty), 3u);
    // The refusals above must leave no trace: no delivery, and no stream fixed to a refused codec,
    // since the H.264 and A-law frames that follow are accepted.
    EXPECT_EQ(log.deliveries().size(), afterHeader);

    ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 0u);
    ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_P)), 0u);
    // Another codec than the stream's, in either stream.
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I, SG_VIDEO_H265)), 3u);
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I, SG_VIDEO_H264_ALT)), 0u);  // also H.264
    ASSERT_EQ(avi.Input(Audio(a)), 0u);
    EXPECT_EQ(avi.Input(Audio(a, SG_AUDIO_PCM)), 3u);
    const size_t stored = log.deliveries().size();
    ASSERT_EQ(avi.Tail(), 0u);
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 3u);  // after the tail
    EXPECT_EQ(avi.Tail(), 3u);
    EXPECT_EQ(stored, afterHeader + 4);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    EXPECT_EQ(bxtest::MediaChunks(walked, "00dc").size(), 3u);
    EXPECT_EQ(bxtest::MediaChunks(walked, "01wb").size(), 1u);
}

TEST(AviPacket, FramesAboveTheStagingBlockAreRefused) {
    DeliveryLog log(false);
    Avi avi(log);
    ASSERT_EQ(avi.Header(), 0u);
    Bytes big(CAviPacket::kMaxFrameBytes + 1, 0);
    Bytes small(10, 0);
    ASSERT_EQ(avi.Input(Video(small, SG_PICTURE_I)), 0u);
    const size_t before = log.deliveries().size();
    // One byte above the limit is refused with 4, for audio as for video, and the packager stays
    // usable: the frame of exactly the limit is accepted afterwards.
    EXPECT_EQ(avi.Input(Video(big, SG_PICTURE_I)), 4u);
    EXPECT_EQ(avi.Input(Audio(big, SG_AUDIO_PCM)), 4u);
    EXPECT_EQ(log.deliveries().size(), before);
    big.pop_back();
    EXPECT_EQ(avi.Input(Video(big, SG_PICTURE_I)), 0u);
    // Only the 8-byte chunk header is added, with no pad byte, so this check also relies on the
    // limit being even.
    EXPECT_EQ(log.deliveries().back().size, CAviPacket::kMaxFrameBytes + 8);
}

// Which ADTS frames are stored, and how many bytes of header they lose.
struct AdtsCase {
    const char* name;
    Bytes frame;
    uint32_t status;
    uint32_t stored;  // chunk data size
};
// GoogleTest finds this overload by argument lookup and prints the case name in its messages
// instead of a dump of the struct.
void PrintTo(const AdtsCase& c, std::ostream* os) { *os << c.name; }

class AviAdts : public ::testing::TestWithParam<AdtsCase> {};

TEST_P(AviAdts, StoredWithoutItsHeaderOrRefused) {
    const AdtsCase& c = GetParam();
    DeliveryLog log;
    Avi avi(log);
    ASSERT_EQ(avi.Header(), 0u);
    Bytes v(50, 1);
    ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 0u);
    // The parameter is const and Audio() needs a modifiable vector, so the test works on a copy.
    Bytes frame = c.frame;
    const size_t before = log.deliveries().size();
    EXPECT_EQ(avi.Input(Audio(frame, SG_AUDIO_AAC, 48000)), c.status);
    if (c.status != 0) {
        EXPECT_EQ(log.deliveries().size(), before);
        return;
    }
    // This refers into the log, so it is read before Tail() adds further deliveries, which could
    // move the entry.
    const Bytes& chunk = log.deliveries().back().bytes;
    EXPECT_EQ(Cc(chunk, 0), "01wb");
    EXPECT_EQ(Le32(chunk, 4), c.stored);
    // The expected bytes are counted from the end of the frame, so the same comparison serves
    // headers of 7 and 9 bytes. Only `stored` bytes are compared, as an odd chunk such as one_byte
    // also carries a pad.
    EXPECT_TRUE(
        std::equal(chunk.begin() + 8, chunk.begin() + 8 + c.stored, frame.end() - c.stored));
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    ASSERT_EQ(walked.streamList.size(), 2u);
    // AudioSpecificConfig of AAC LC, 48 kHz, stereo.
    const Bytes& strf = walked.streamList[1].strf;
    // The format is the 18-byte WAVEFORMATEX and two bytes of configuration. Bytes 16 and 17 hold
    // the size of that extra part, hence the 2.
    ASSERT_EQ(strf.size(), 20u);
    EXPECT_EQ(strf[16], 2);
    // The configuration packs object type 2 in five bits, sampling index 3 in four and channel
    // configuration 2 in four: 00010 0011 0010 000 is 0x11 0x90.
    EXPECT_EQ(strf[18], 0x11);
    EXPECT_EQ(strf[19], 0x90);
    EXPECT_EQ(walked.streamList[1].suggestedBuffer, c.stored);
}

// Cuts the buffer but leaves the header as it was, so the length field still claims the whole
// frame: 107 bytes for Adts(100), of which two_bytes keeps 2.
Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// The refused cases each break one condition: no data after the header, fewer bytes than a header
// needs, no sync word, layer bits that are not zero (0xF3), or a sampling index of 15 (0x7C). The
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, AviAdts,
    ::testing::Values(
        AdtsCase{"mpeg4", Adts(100), 0, 100}, AdtsCase{"mpeg2", Adts(100, 0xF9), 0, 100},
        AdtsCase{"one_byte", Adts(1), 0, 1}, AdtsCase{"crc_mpeg4", Adts(100, 0xF0), 0, 100},
        AdtsCase{"crc_mpeg2", Adts(100, 0xF8), 0, 100}, AdtsCase{"header_only", Adts(0), 3, 0},
        AdtsCase{"crc_header_only", Adts(0, 0xF0), 3, 0},
        AdtsCase{"two_bytes", Truncated(Adts(100), 2), 3, 0},
        AdtsCase{"six_bytes", Truncated(Adts(100), 6), 3, 0},
        AdtsCase{"one_byte_frame", Truncated(Adts(100), 1), 3, 0},
        AdtsCase{"no_sync", Bytes(20, 0x11), 3, 0},
        AdtsCase{"layer_bits", Bytes{0xFF, 0xF3, 0x4C, 0x80, 0x20, 0x1F, 0xFC, 1}, 3, 0},
        AdtsCase{"reserved_rate", Bytes{0xFF, 0xF1, 0x7C, 0x80, 0x20, 0x1F, 0xFC, 1}, 3, 0}),
    [](const ::testing::TestParamInfo<AdtsCase>& i) { return i.param.name; });

TEST(AviPacket, AacDeclaredInTheHeaderGetsTheConfigOfItsFirstFrame) {
    DeliveryLog log;
    Avi avi(log);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.video = {1, SG_VIDEO_H264, {}, {}};
    hp.video.params.video = {640, 480, 25};
    hp.audio = {1, SG_AUDIO_AAC, {}, {}};
    hp.audio.params.audio = {2, 16, 48000};
    // When this header goes out no AAC frame has been seen, so the configuration checked below can
    // only have reached the file later.
    ASSERT_EQ(avi.Header(&hp), 0u);
    Bytes v(50, 1);
    Bytes a = Adts(40);
    ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 0u);
    ASSERT_EQ(avi.Input(Audio(a, SG_AUDIO_AAC, 48000)), 0u);
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    ASSERT_EQ(walked.streamList.size(), 2u);
    const Bytes& strf = walked.streamList[1].strf;
    ASSERT_EQ(strf.size(), 20u);
    EXPECT_EQ(strf[18], 0x11);
    EXPECT_EQ(strf[19], 0x90);
    // The header list is always filled up to 4096 bytes. Without the "hdrl" type and the JUNK
    // chunk's own header, 4084 remain; avih takes 64, the video stream list 1156 and the audio one
    // 1136, which leaves 1728 of JUNK. Each stream list includes 1032 bytes kept for a super index
    // of 62 entries: 8 + 24 + 62 x 16.
    EXPECT_EQ(walked.junkSize, 4084u - 64 - 1156 - 1136);
    EXPECT_EQ(walked.hdrlSize, 4096u);
}

TEST(AviPacket, HeaderWithoutVideoLetsAudioStartAtOnce) {
    DeliveryLog log;
    Avi avi(log);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.audio = {1, SG_AUDIO_PCM, {}, {}};
    hp.audio.params.audio = {2, 16, 16000};
    ASSERT_EQ(avi.Header(&hp), 0u);
    Bytes a(640, 3), v(10, 1);
    // The header declares audio only, so there is no key frame to wait for and the first audio
    // frame is stored.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(avi.Input(Audio(a, SG_AUDIO_PCM, 16000)), 0u);
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 3u);  // the header said there is no video
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    ASSERT_EQ(walked.streamList.size(), 1u);
    EXPECT_EQ(walked.streamList[0].type, "auds");
    EXPECT_EQ(bxtest::MediaChunks(walked, "00wb").size(), 3u);  // audio is stream 0
    // The sample size follows the header's two channels of 16 bits, not the single channel that
    // Audio() puts in each frame.
    EXPECT_EQ(walked.streamList[0].length, 480u);               // 1920 bytes of 4-byte samples
    EXPECT_EQ(walked.streams, 1u);
}

// Sub types as idx1 and the standard indexes mark them: only I pictures are key frames.
TEST(AviPacket, KeyAndDeltaFlagsAgreeInBothIndexes) {
    DeliveryLog log;
    Avi avi(log);
    avi.packet->SetPartLimit(3000);
    ASSERT_EQ(avi.Header(), 0u);
    const uint32_t subTypes[] = {
        SG_PICTURE_I,           SG_PICTURE_P,           SG_PICTURE_B,          SG_PICTURE_P_VARIANT,
        SG_PICTURE_I_VARIANT_1, SG_PICTURE_I_VARIANT_2, SG_PICTURE_KEY_VARIANT};
    // Matches subTypes position by position; the checks below look a frame up as i % 7, so both
    // arrays must keep the same order and length.
    const bool key[] = {true, false, false, false, true, true, false};
    Bytes v(200, 7);
    // Twice: once in the first part (idx1 and ix00), once in an AVIX part (ix00).
    for (int round = 0; round < 2; ++round)
        for (uint32_t s : subTypes) ASSERT_EQ(avi.Input(Video(v, s)), 0u);
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    ASSERT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    ASSERT_GE(walked.parts.size(), 2u);
    std::vector<bool> inIdx1, inIx;
    for (const auto& e : walked.idx1) inIdx1.push_back(e.second.key);
    // Walks the standard indexes in part order, so inIx lists the flags of all 14 frames in the
    // order they were given.
    for (const auto& ix : walked.streamList[0].stdIndexes)
        for (const auto& e : ix.entries) inIx.push_back(e.key);
    ASSERT_EQ(inIx.size(), 14u);
    // idx1 describes the first part only. It must have as many entries as that part's ix00, and
    // the loop below stops comparing it once those run out.
    ASSERT_EQ(inIdx1.size(), walked.streamList[0].stdIndexes[0].entries.size());
    for (size_t i = 0; i < inIx.size(); ++i) {
        EXPECT_EQ(inIx[i], key[i % 7]) << i;
        if (i < inIdx1.size()) {
            EXPECT_EQ(inIdx1[i], key[i % 7]) << i;
        }
    }
}

TEST(AviPacket, PartsPastTheLimitAreAvixWithTheirOwnIndexes) {
    DeliveryLog log;
    Avi avi(log);
    const uint64_t limit = 20000;
    avi.packet->SetPartLimit(limit);
    ASSERT_EQ(avi.Header(), 0u);
    Bytes v(1499, 9), a(320, 0xD5);
    uint32_t videoFrames = 0;
    // Audio stops after the second part: later parts have no ix01.
    for (int i = 0; i < 60; ++i) {
        // Every tenth picture is a key frame. A part closes by size and not at key frames, so
        // later parts may well begin with a P picture.
        ASSERT_EQ(avi.Input(Video(v, i % 10 ? SG_PICTURE_P : SG_PICTURE_I)), 0u);
        ++videoFrames;
        // Asked after the video frame, since that frame may have closed a part and changed the
        // count.
        if (avi.packet->parts() <= 2) {
            ASSERT_EQ(avi.Input(Audio(a)), 0u);
        }
    }
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    ASSERT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    const uint32_t parts = avi.packet->parts();
    ASSERT_EQ(walked.parts.size(), parts);
    ASSERT_GE(parts, 4u);
    // The first part is closed by ix00, ix01 and idx1; each later one by its own indexes.
    const auto& first = walked.parts[0].chunks;
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[first.size() - 2].id, "ix00");
    EXPECT_EQ(first.back().id, "ix01");
    EXPECT_TRUE(walked.hasIdx1);
    for (size_t i = 1; i < walked.parts.size(); ++i) {
        const bxtest::AviPart& p = walked.parts[i];
        EXPECT_EQ(p.moviOffset, p.offset + 12);  // a 24-byte part header
        // This covers the last part too, which ends where the frames run out. Changing the number
        // or size of the frames can leave that part too short for the bound.
        EXPECT_GT(p.size, limit - 2000) << i;
        EXPECT_EQ(p.chunks.back().id, i < 2 ? "ix01" : "ix00") << i;
    }
    // A super index has one entry for each part in which its stream has an index: all parts for
    // video, the first two for audio.
    EXPECT_EQ(walked.streamList[0].super.size(), parts);
    EXPECT_EQ(walked.streamList[1].super.size(), 2u);
    EXPECT_TRUE(walked.hasOdml);
    EXPECT_EQ(walked.odmlTotalFrames, videoFrames);
    // The size is the same as in a file without OpenDML data: the super indexes and the extended
    // header use room that was kept as JUNK, so the "movi" data never has to move.
    EXPECT_EQ(walked.hdrlSize, 4096u);
}

TEST(AviPacket, AFullSuperIndexEndsTheFileAndRefusesLaterFrames) {
    bxtest::LogCapture logs;
    DeliveryLog log(false);
    Avi avi(log);
    avi.packet->SetPartLimit(1000);  // every frame closes its part
    ASSERT_EQ(avi.Header(), 0u);
    Bytes v(2000, 1);
    std::vector<uint32_t> statuses;
    for (int i = 0; i < 66; ++i) statuses.push_back(avi.Input(Video(v, SG_PICTURE_I)));
    // The 62 entries of the super index allow 62 parts, and here each frame fills one. Frame 61
    // takes the last entry and is still stored; from frame 62 on there is no entry for another
    // part and Input() returns 3.
    for (int i = 0; i < 62; ++i) ASSERT_EQ(statuses[i], 0u) << i;
    for (int i = 62; i < 66; ++i) EXPECT_EQ(statuses[i], 3u) << i;
    EXPECT_EQ(avi.packet->parts(), 62u);
    EXPECT_TRUE(avi.packet->hdrl().superIndex(CAviHdrlList::kVideo).full());
    int errors = 0;
    // Four frames are refused, yet only one line of level 3 is expected: the condition is logged
    // when it arises and not again for each later frame.
    for (const auto& l : logs.lines()) errors += l.level == 3;
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(avi.Tail(), 0u);
}

TEST(AviPacket, FullSuperIndexFileIsWhole) {
    DeliveryLog log;
    Avi avi(log);
    avi.packet->SetPartLimit(1000);
    ASSERT_EQ(avi.Header(), 0u);
    Bytes v(2000, 1);
    // The statuses are left unchecked because the last two frames are refused. The point here is
    // that the 62 stored ones still make a file that can be walked from end to end.
    for (int i = 0; i < 64; ++i) avi.Input(Video(v, SG_PICTURE_I));
    ASSERT_EQ(avi.Tail(), 0u);
    const bxtest::AviFile walked = bxtest::ReadAvi(log.file());
    EXPECT_EQ(bxtest::CheckAvi(walked), std::vector<std::string>{});
    EXPECT_EQ(walked.parts.size(), 62u);
    EXPECT_EQ(walked.streamList[0].super.size(), 62u);
}

// A callback that takes fewer bytes than offered, at each kind of delivery.
struct ShortCase {
    const char* name;
    int at;  // 0 header, 1 a frame, 2 the frame closing a part, 3 the tail
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class AviShortTake : public ::testing::TestWithParam<ShortCase> {};

TEST_P(AviShortTake, FailsOnceLoggedAndForGood) {
    const int at = GetParam().at;
    bxtest::LogCapture logs;
    DeliveryLog log;
    Avi avi(log);
    // Chunks of 18 bytes; the third one passes the part limit, and its indexes are longer.
    avi.packet->SetPartLimit(CAviRiffList::kFirstChunkPosition + 40);
    Bytes v(10, 1);
    // This has to be set before the header is made, as the header is itself the first delivery.
    if (at == 0) log.takeAtMost = 5;
    const uint32_t header = avi.Header();
    if (at == 0) {
        EXPECT_EQ(header, 3u);
    } else {
        ASSERT_EQ(header, 0u);
        ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 0u);
        ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_P)), 0u);
        if (at == 1) log.takeAtMost = 17;
        // The part's ix00 has three entries, 8 + 24 + 3 x 8 = 56 bytes, so a limit of 18 cuts the
        // index but not the chunk before it.
        if (at == 2) log.takeAtMost = 18;  // the chunk goes whole, ix00 does not
        if (at != 3) {
            EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_P)), 3u);
        }
    }
    if (at == 3) log.takeAtMost = 5;
    const size_t deliveries = log.deliveries().size();
    EXPECT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 3u);
    EXPECT_EQ(avi.Tail(), 3u);
    // In case 3 the limit is set just before the count is taken, so the first short take is itself
    // a delivery and comes after it. In the other cases the failure has already happened and the
    // count must stand still.
    if (at != 3) {
        EXPECT_EQ(log.deliveries().size(), deliveries);  // nothing more goes out
    }
    int errors = 0;
    for (const auto& l : logs.lines()) errors += l.level == 3;
    // However many calls fail after the short take, the log holds a single line of level 3.
    EXPECT_EQ(errors, 1);
    // A new header starts a new file that works.
    log.takeAtMost = 0;
    // The new file starts again at position 0, so the log is emptied first, or the bytes of the
    // broken file would remain in what is walked. A limit of 0 means that everything offered is
    // taken.
    log.clear();
    ASSERT_EQ(avi.Header(), 0u);
    ASSERT_EQ(avi.Input(Video(v, SG_PICTURE_I)), 0u);
    ASSERT_EQ(avi.Tail(), 0u);
    EXPECT_EQ(bxtest::CheckAvi(bxtest::ReadAvi(log.file())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Deliveries, AviShortTake,
                         ::testing::Values(ShortCase{"header", 0}, ShortCase{"frame", 1},
                                           ShortCase{"part_close", 2}, ShortCase{"tail", 3}),
                         [](const ::testing::TestParamInfo<ShortCase>& i) { return i.param.name; });

TEST(AviPacket, CapabilityTablesAndTheCInterface) {
    bxtest::LogCapture logs;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    SGHandle h = SG_CreateHandle(SG_STREAM_AVI, &p);
    ASSERT_NE(h, nullptr);
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_VIDEO, &table, &count), 0u);
    ASSERT_EQ(count, 4u);
    // The codes are written as numbers and not as the SG_ constants, so a changed constant or a
    // changed order of the table fails here.
    const uint32_t video[] = {4, 1, 12, 3};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(table[i].encode_type, video[i]);
    ASSERT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_AUDIO, &table, &count), 0u);
    ASSERT_EQ(count, 5u);
    const uint32_t audio[] = {14, 22, 26, 16, 10};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(table[i].encode_type, audio[i]);
    EXPECT_EQ(SG_GetPacketCapacity(h, 2, &table, &count), 3u);
    EXPECT_TRUE(logs.Contains("Unknow capacity type."));
    // Looks at the last line logged, so no call that might log can come between the refused
    // request and this check.
    EXPECT_EQ(logs.lines().back().file, "Src\\avipacket\\AviPacket");
    CAviPacket* avi = static_cast<CAviPacket*>(h);
    ASSERT_EQ(avi->GetPacketCapacityCPP(SG_CAPACITY_VIDEO, &table, &count), 0u);
    // The C++ variant gives tables of the same length with codes of another numbering, so the two
    // sets of numbers must not be mixed.
    const uint32_t videoCpp[] = {2, 1, 5, 3};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(table[i].encode_type, videoCpp[i]);
    ASSERT_EQ(avi->GetPacketCapacityCPP(SG_CAPACITY_AUDIO, &table, &count), 0u);
    const uint32_t audioCpp[] = {28, 31, 33, 30, 24};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(table[i].encode_type, audioCpp[i]);
    SG_DestroyHandle(h);
}

}  // namespace
