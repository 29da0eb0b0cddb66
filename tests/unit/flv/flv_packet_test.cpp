// FLV packager scenarios: what opens the stream, the sequence headers, the tag times of every
// codec, the tail of both forms, and refused input that must leave nothing behind.
#include "flv/flv_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/flv_walker.h"
#include "core/handle_factory.h"
#include "es_reader.h"

namespace {

using bxtest::DeliveryLog;
using bxtest::FlvFile;
using bxtest::FlvTag;
using Bytes = std::vector<uint8_t>;

// Fixed length that the tests use as an offset: a file starts with 13 bytes (9 of header, 4 of
// PreviousTagSize0), this tag follows, and the first sequence header therefore starts at 13 + 283
// = 296. The tail rewrites the tag in place, so its length must stay the same whatever the values
// are, or the rewrite would run into the tags behind it.
constexpr uint32_t kMetaTag = 283;  // the onMetaData tag, trailer included

// SPS and PPS of the key frames below (only their first bytes matter to FLV).
const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9};
// Six and four bytes long. These lengths are built into the size sums and hex dumps below, so
// changing either array means recomputing those.
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};

// A key frame: SPS and PPS behind four-byte start codes, then a slice behind a three-byte one.
Bytes KeyFrame(size_t sliceSize = 4) {
    // The mix of start code lengths is deliberate: the packager must find both kinds and replace
    // each with a four-byte length. With the default slice the input is 4 + 6 + 4 + 4 + 3 + 4 = 25
    // bytes, and the tag body carries 26 bytes of NAL units, because the three-byte start code
    // grows by one.
    Bytes f = {0, 0, 0, 1};
    f.insert(f.end(), kSps.begin(), kSps.end());
    f.insert(f.end(), {0, 0, 0, 1});
    f.insert(f.end(), kPps.begin(), kPps.end());
    f.insert(f.end(), {0, 0, 1, 0x65});
    // sliceSize counts the 0x65 byte already written, hence the minus one. It must be at least 1:
    // zero would cut that byte off again.
    f.resize(f.size() + sliceSize - 1, 0x88);
    return f;
}

// Three bytes of NAL unit behind the start code, so its tag takes 11 + 5 + 4 + 3 + 4 = 27 bytes,
// the figure the short-take test looks for in the log.
Bytes PFrame() { return {0, 0, 0, 1, 0x41, 0x9A, 0x02}; }

// The frame only points into data, so the vector must outlive every use of the frame and must not
// be resized in between. Taking a non-const reference keeps a temporary from being passed by
// mistake.
SGFrameInfo Video(Bytes& data, uint32_t subType, uint32_t fps = 25) {
    SGFrameInfo f =
        bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, data.data(), uint32_t(data.size()));
    f.frame_sub_type = subType;
    f.frame_rate = fps;
    f.width = 320;
    f.height = 240;
    return f;
}

// Borrows data just as Video does. The rate, bits and channels are what the caller declares and
// may disagree with the bytes, which some tests use: a rate of 0, or 8 bits for AAC.
SGFrameInfo Audio(uint32_t enc, Bytes& data, uint32_t rate, uint32_t bits, uint32_t channels) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), uint32_t(data.size()));
    f.sample_rate = rate;
    f.bits_per_sample = bits;
    f.channels = channels;
    return f;
}

// One ADTS frame of AAC LC (ISO/IEC 13818-7 6.2): 48 kHz stereo, `payload` bytes of raw data,
// with or without CRC.
Bytes Adts(uint32_t payload, bool crc = false) {
    const uint32_t header = crc ? 9 : 7;
    // The ADTS length counts the header too and is a 13-bit field spread over three bytes. For a
    // payload of 10 without CRC it is 17: the fourth byte stays 0x80, the fifth is 17 >> 3 = 2 and
    // the sixth is 1 << 5 | 0x1F = 0x3F. Header and payload together must stay below 8192, or the
    // top bits would spill into the channel field.
    const uint32_t length = header + payload;
    Bytes f = {0xFF,
               static_cast<uint8_t>(crc ? 0xF0 : 0xF1),  // MPEG-4, protection_absent
               0x4C,  // profile 1 (LC), sampling index 3 (48000), channel config high bit 0
               static_cast<uint8_t>(0x80 | length >> 11),  // channel config 2
               static_cast<uint8_t>(length >> 3),
               static_cast<uint8_t>((length & 7) << 5 | 0x1F),
               0xFC};
    // Placeholder CRC bytes, not computed from the data. They only have to be recognisable if they
    // slip into the output.
    if (crc) f.insert(f.end(), {0xC1, 0xC2});
    // Counting up from 0x20 makes a payload cut at the wrong offset visible: the first byte of a
    // correct tag body behind the two AAC bytes is 0x20.
    for (uint32_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0x20 + i));
    return f;
}

// A packager of one of the two forms whose deliveries are logged.
struct Flv {
    // Creates the handle and opens it, so a test can feed frames straight away. The checks are
    // EXPECT because ASSERT returns from the function and cannot be used in a constructor. An
    // object must not be copied, since both copies would destroy the same handle.
    explicit Flv(uint32_t streamType = SG_STREAM_FLV_FILE, const SGHeaderParam* header = nullptr,
                 SGAllocFunc alloc = nullptr, SGFreeFunc release = nullptr) {
        SGCreateParam p = log.CreateParam();
        p.alloc_func = alloc;
        p.free_func = release;
        h = SG_CreateHandle(streamType, &p);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(SG_CreateHeader(h, header), 0u);
    }
    // Runs before the members are destroyed, so the log is still alive should the packager deliver
    // anything while it is being torn down.
    ~Flv() { SG_DestroyHandle(h); }
    // Takes the frame by value, so whatever the packager might write into the record stays in this
    // copy and a test can pass the same frame again.
    uint32_t Input(SGFrameInfo f) { return SG_InputFrame(h, &f); }
    // Parses everything delivered so far, also in the middle of a stream. A malformed file fails
    // the test here but does not stop it, so tests check the number of tags before indexing.
    FlvFile File() const {
        FlvFile f = bxtest::ReadFlv(log.file());
        EXPECT_EQ(f.errors, std::vector<std::string>{});
        return f;
    }
    DeliveryLog log;
    SGHandle h = nullptr;
};

// Returns the tag times in file order and includes sequence headers and the end-of-sequence tag.
// That is why most expected lists begin with 0 twice: once for the sequence header and once for
// the first frame.
std::vector<uint32_t> Times(const FlvFile& f, uint8_t type) {
    std::vector<uint32_t> t;
    for (const FlvTag& tag : f.tags)
        if (tag.type == type) t.push_back(tag.timestamp);
    return t;
}

std::vector<bxtest::AmfEntry> Meta(const std::vector<uint8_t>& bytes, size_t at = 13) {
    // Cuts off the 11-byte tag header in front and the 4-byte PreviousTagSize behind, leaving
    // bytes 24 to 291 by default. The input must hold at least at + 283 bytes, because the
    // iterators are not checked.
    return bxtest::ReadMetaData(Bytes(bytes.begin() + at + 11, bytes.begin() + at + kMetaTag - 4));
}

// Fills in both codecs even for a stream that is not present, so the present flags alone decide
// what the header declares.
SGHeaderParam Declared(bool video, bool audio) {
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.video.present = video;
    hp.video.encode_type = SG_VIDEO_H264;
    hp.audio.present = audio;
    hp.audio.encode_type = SG_AUDIO_AAC;
    return hp;
}

TEST(FlvPacket, FirstKeyFrameOpensTheFileInOneDelivery) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    const auto& d = flv.log.deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].position, 0u);
    EXPECT_EQ(d[0].offsetType, 0u);
    // Tag header 11, AVC prefix 5, fixed bytes of the decoder configuration record 11, SPS 6, PPS
    // 4, trailer 4: 41 bytes. The trailer holds the size without itself, 37.
    const uint32_t seqTag = 11 + 5 + 11 + 6 + 4 + 4;
    // The parameter sets appear again inside the frame: tag header 11, AVC prefix 5, then each NAL
    // unit with its four-byte length (4 + 6, 4 + 4, 4 + 4) and the trailer 4, 46 in all. The whole
    // delivery is 13 + 283 + 41 + 46 = 383 bytes.
    const uint32_t frameTag = 11 + 5 + 4 + 6 + 4 + 4 + 4 + 4 + 4;
    ASSERT_EQ(d[0].size, 13 + kMetaTag + seqTag + frameTag);
    EXPECT_EQ(d[0].bytes[4], 0x01);  // video only: no audio yet

    const Bytes seq = {0x09, 0x00, 0x00, 0x1A, 0,    0,    0,    0,
                       0,    0,    0,                 // video tag, 26 bytes, time 0
                       0x17, 0x00, 0x00, 0x00, 0x00,  // key frame AVC, sequence header, CTS 0
                       0x01, 0x64, 0x00, 0x1F,        // version, profile, compatibility, level
                       0xFF, 0xE1,                    // 4-byte lengths, 1 SPS
                       0x00, 0x06, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9,  // the SPS
                       0x01, 0x00, 0x04, 0x68, 0xEB, 0xE3, 0xCB,        // 1 PPS
                       0x00, 0x00, 0x00, 0x25};                         // PreviousTagSize 37
    EXPECT_EQ(
        Bytes(d[0].bytes.begin() + 13 + kMetaTag, d[0].bytes.begin() + 13 + kMetaTag + seqTag),
        seq);
    const Bytes frame = {
        0x09, 0x00, 0x00, 0x1F, 0,    0,    0,    0,    0,    0,
        0,                                                           // video tag, 31 bytes, time 0
        0x17, 0x01, 0x00, 0x00, 0x00,                                // key frame AVC, NALU, CTS 0
        0x00, 0x00, 0x00, 0x06, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9,  // SPS
        0x00, 0x00, 0x00, 0x04, 0x68, 0xEB, 0xE3, 0xCB,              // PPS
        0x00, 0x00, 0x00, 0x04, 0x65, 0x88, 0x88, 0x88,              // the slice behind 00 00 01
        0x00, 0x00, 0x00, 0x2A};                                     // PreviousTagSize 42
    EXPECT_EQ(Bytes(d[0].bytes.end() - frameTag, d[0].bytes.end()), frame);

    const auto meta = Meta(d[0].bytes);
    ASSERT_EQ(meta.size(), 12u);
    EXPECT_EQ(bxtest::MetaValue(meta, "videocodecid"), 7);
    EXPECT_EQ(bxtest::MetaValue(meta, "framerate"), 25);
    EXPECT_EQ(bxtest::MetaValue(meta, "width"), 320);
    EXPECT_EQ(bxtest::MetaValue(meta, "height"), 240);
    // Neither value can be known when the stream opens. They stay zero until the tail rewrites
    // this block.
    EXPECT_EQ(bxtest::MetaValue(meta, "duration"), 0);
    EXPECT_EQ(bxtest::MetaValue(meta, "filesize"), 0);
}

TEST(FlvPacket, NothingBeforeTheFirstKeyFrame) {
    Flv flv;
    Bytes p = PFrame(), key = KeyFrame();
    Bytes aac = Adts(20);
    // Not stored: 5.
    EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P)), uint32_t(SG_NOT_SUPPORTED));
    // Audio cannot open the stream either, because no header here declares an audio-only
    // recording.
    EXPECT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), uint32_t(SG_NOT_SUPPORTED));
    // The key-frame variant 8 does not open an FLV stream.
    EXPECT_EQ(flv.Input(Video(key, SG_PICTURE_KEY_VARIANT)), uint32_t(SG_NOT_SUPPORTED));
    EXPECT_TRUE(flv.log.deliveries().empty());
    EXPECT_EQ(flv.Input(Video(key, SG_PICTURE_I_VARIANT_2)), 0u);
    EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P)), 0u);
    EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P_VARIANT)), 0u);
    const FlvFile f = flv.File();
    // The refused frames have not moved the clock: the sequence header and the key frame are both
    // at 0, and the two inter frames follow at 1000 / 25 = 40 ms steps.
    EXPECT_EQ(Times(f, 9), (std::vector<uint32_t>{0, 0, 40, 80}));
    EXPECT_EQ(f.tags.back().data[0], 0x27);  // inter frame
    EXPECT_EQ(f.tags[2].data[0], 0x17);
}

TEST(FlvPacket, FrameRateZeroCountsAs25) {
    Flv flv;
    Bytes key = KeyFrame(), p = PFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I, 0)), 0u);
    ASSERT_EQ(flv.Input(Video(p, SG_PICTURE_P, 0)), 0u);
    // The tail adds an end-of-sequence tag one frame after the last picture. Two frames at the
    // assumed 25 fps end at 80 ms, which is also the duration of 0.08 s.
    ASSERT_EQ(SG_CreateTailer(flv.h), 0u);
    const FlvFile f = flv.File();
    EXPECT_EQ(Times(f, 9), (std::vector<uint32_t>{0, 0, 40, 80}));  // the last is the end
    const auto meta = Meta(flv.log.file());
    EXPECT_EQ(bxtest::MetaValue(meta, "framerate"), 25);
    EXPECT_EQ(bxtest::MetaValue(meta, "duration"), 0.08);
}

TEST(FlvPacket, KeyFrameWithoutParameterSetsGivesAnEmptyRecord) {
    Flv flv;
    Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    ASSERT_EQ(flv.Input(Video(idr, SG_PICTURE_I)), 0u);
    const FlvFile f = flv.File();
    ASSERT_GE(f.tags.size(), 2u);
    // The record keeps its fixed 11 bytes even when there is nothing to put in it. Each missing
    // set still has its two length bytes, both zero.
    EXPECT_EQ(f.tags[1].data, (Bytes{0x17, 0x00, 0x00, 0x00, 0x00,  // sequence header
                                     0x00, 0x00, 0x00, 0x00,        // version 0, no profile bytes
                                     0xFF, 0xE0, 0x00, 0x00,        // no SPS
                                     0x00, 0x00, 0x00}));           // no PPS
}

TEST(FlvPacket, BPicturesCarryTheirCompositionTime) {
    std::string error;
    auto video = esreader::OpenReaderFile("h264", bxtest::DataPath("video/h264-ipb-sar16x11.h264"),
                                          {}, error);
    ASSERT_TRUE(video) << error;
    Flv flv;
    SGFrameInfo f;
    size_t frames = 0;
    for (; video->Next(f); ++frames) ASSERT_EQ(flv.Input(f), 0u);
    Bytes aac = Adts(10);
    // Audio comes in after all the pictures to show what time it starts from: both the AAC
    // sequence header and the first frame are expected at 80 ms, level with the earliest picture
    // shown.
    ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
    const FlvFile file = flv.File();
    std::vector<int64_t> shown;
    for (const FlvTag& t : file.tags) {
        // Keeps the tags that carry pictures: the second byte is 1 for NAL units, 0 for a sequence
        // header and 2 for the end of the sequence.
        if (t.type != 9 || t.data[1] != 1) continue;
        // Decoding times one frame apart; CompositionTime, signed, to the presentation time.
        EXPECT_EQ(t.timestamp, shown.size() * 40);
        int32_t cts = t.data[2] << 16 | t.data[3] << 8 | t.data[4];
        // CompositionTime is a signed 24-bit number, so bit 23 has to be extended by hand:
        // 0xFFFFD8 would read as -40. Without this a negative offset would look like a huge
        // positive one and pass the check below.
        if (cts & 0x800000) cts -= 0x1000000;
        EXPECT_GE(cts, 0);
        shown.push_back(int64_t(t.timestamp) + cts);
    }
    // No tail has been written, so this also shows that reordering holds no picture back: as many
    // are in the file as were put in.
    ASSERT_EQ(shown.size(), frames);
    // Every picture at its own presentation time, the first two frames after its decoding time
    // (the pyramid's depth), and the audio beginning with it.
    std::sort(shown.begin(), shown.end());
    // After sorting, the times must run 80, 120, 160 and so on. A duplicate or a gap would mean
    // two pictures were given the same place in presentation order.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], int64_t(80 + 40 * i)) << i;
    EXPECT_EQ(Times(file, 8), (std::vector<uint32_t>{80, 80}));
}

TEST(FlvPacket, AacTimesCarryTheFractionOfAMillisecond) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    Bytes aac = Adts(10);
    // A frame lasts 1024 / 48 = 21.33 ms, and adding a rounded 21 each time would put the eighth
    // frame at 147 instead of 149. Exact arithmetic would put the fourth and seventh frames at 64
    // and 128, but 63 and 127 are expected, so a change to how the time is summed or rounded shows
    // up here.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
    const FlvFile f = flv.File();
    // The sequence header at 0, then every frame of 1024 samples at 48 kHz.
    EXPECT_EQ(Times(f, 8), (std::vector<uint32_t>{0, 0, 21, 42, 63, 85, 106, 127, 149}));
    const auto& d = flv.log.deliveries();
    ASSERT_EQ(d.size(), 9u);
    // The first audio call carries the sequence header and the frame.
    EXPECT_EQ(d[1].size, 19u + 11 + 2 + 10 + 4);
    const FlvTag* seq = &f.tags[3];
    // 0xAF is format 10, rate code 3, 16 bits, stereo. The configuration 0x11 0x90 reads in bits
    // as 00010 (LC), 0011 (48000), 0010 (two channels) and three zero bits.
    EXPECT_EQ(seq->data, (Bytes{0xAF, 0x00, 0x11, 0x90}));  // AAC LC, 48 kHz, 2 channels
    Bytes raw = {0xAF, 0x01};
    raw.insert(raw.end(), aac.begin() + 7, aac.end());
    EXPECT_EQ(f.tags[4].data, raw);
}

TEST(FlvPacket, AacWithoutARateIsTimedByItsHeader) {
    Flv flv;
    Bytes key = KeyFrame(), aac = Adts(10);
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 0, 16, 2)), 0u);
    // The metadata went out with the key frame, before any audio arrived. Only the rewrite at the
    // tail can put the rate taken from the ADTS header into it.
    ASSERT_EQ(SG_CreateTailer(flv.h), 0u);
    EXPECT_EQ(Times(flv.File(), 8), (std::vector<uint32_t>{0, 0, 21, 42}));
    EXPECT_EQ(bxtest::MetaValue(Meta(flv.log.file()), "audiosamplerate"), 48000);
}

TEST(FlvPacket, AacWithCrcLosesItsNineHeaderBytes) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    Bytes aac = Adts(6, true);
    ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 8, 2)), 0u);
    const FlvFile f = flv.File();
    ASSERT_EQ(f.tags.size(), 5u);
    // The sound byte follows the declared 8 bits (0xAD has the sample size bit clear), while the
    // configuration bytes match those of the 16-bit case.
    EXPECT_EQ(f.tags[3].data, (Bytes{0xAD, 0x00, 0x11, 0x90}));  // 8-bit declared: 0xAD
    EXPECT_EQ(f.tags[4].data, (Bytes{0xAD, 0x01, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25}));
}

TEST(FlvPacket, PcmAndG711SoundBytesAndTimes) {
    struct Case {
        const char* name;
        uint32_t enc, rate, bits, channels, bytes;
        uint8_t sound;
        std::vector<uint32_t> times;
    };
    // The sound byte packs format, rate code, sample size and stereo. 0x36 is format 3, rate 1, 16
    // bits, mono. Times come from the byte count: 2200 bytes at 11000 Hz, 16 bits, mono are 1100
    // samples or 100 ms, and 320 G.711 bytes at 8000 Hz are 40 ms. These codecs have no sequence
    // header, so three frames give three times.
    const Case cases[] = {
        {"pcm16_mono_11000", SG_AUDIO_PCM, 11000, 16, 1, 2200, 0x36, {0, 100, 200}},
        {"pcm8_stereo_44000", SG_AUDIO_PCM_ALT, 44000, 8, 2, 8800, 0x3D, {0, 100, 200}},
        {"pcm16_stereo_5500", SG_AUDIO_PCM, 5500, 16, 2, 2200, 0x33, {0, 100, 200}},
        {"pcm8_mono_22000", SG_AUDIO_PCM, 22000, 8, 1, 2200, 0x38, {0, 100, 200}},
        {"mulaw_8000", SG_AUDIO_MULAW_ALT, 8000, 8, 1, 320, 0x80, {0, 40, 80}},
        {"alaw_8000", SG_AUDIO_ALAW, 8000, 8, 1, 160, 0x70, {0, 20, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flv flv;
        Bytes key = KeyFrame();
        ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
        Bytes samples(c.bytes, 0x55);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(flv.Input(Audio(c.enc, samples, c.rate, c.bits, c.channels)), 0u);
        const FlvFile f = flv.File();
        EXPECT_EQ(Times(f, 8), c.times);
        // One sound byte in front of the samples, which keep their number.
        ASSERT_EQ(f.tags.back().data.size(), 1 + c.bytes);
        EXPECT_EQ(f.tags.back().data[0], c.sound);
    }
}

TEST(FlvPacket, AudioOfAnotherChannelIsDropped) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    Bytes g711(320, 0xD5);
    SGFrameInfo first = Audio(SG_AUDIO_ALAW, g711, 8000, 8, 1);
    // Uses a channel other than 0 for the first frame, so the test shows that the packager keeps
    // to the channel it has begun with and does not simply prefer channel 0.
    first.ma_cur_channel = 1;
    SGFrameInfo other = first;
    other.ma_cur_channel = 0;
    EXPECT_EQ(flv.Input(first), 0u);
    EXPECT_EQ(flv.Input(other), uint32_t(SG_NOT_SUPPORTED));
    EXPECT_EQ(flv.Input(first), 0u);
    // The second accepted frame is at 40 ms, directly after the first. Had the dropped frame been
    // counted, it would be at 80.
    EXPECT_EQ(Times(flv.File(), 8), (std::vector<uint32_t>{0, 40}));
}

TEST(FlvPacket, FileTailEndsTheSequenceAndRewritesTheHeader) {
    Flv flv;
    Bytes key = KeyFrame(), p = PFrame(), aac = Adts(10);
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I, 30)), 0u);
    ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
    ASSERT_EQ(flv.Input(Video(p, SG_PICTURE_P, 30)), 0u);
    ASSERT_EQ(flv.Input(Video(p, SG_PICTURE_P, 30)), 0u);
    // The file size before the tail is both where the end tag must land and the base for the
    // filesize value.
    const uint64_t before = flv.log.file().size();
    ASSERT_EQ(SG_CreateTailer(flv.h), 0u);

    const auto& d = flv.log.deliveries();
    ASSERT_EQ(d.size(), 6u);
    // End of sequence at the time after the last frame (3 frames at 30 fps).
    EXPECT_EQ(d[4].position, before);
    // Time 100 ms is 0x64. The tag body is the five-byte AVC prefix with packet type 2 and no
    // data, which makes 16 bytes plus the trailer, 20 in all.
    EXPECT_EQ(d[4].bytes, (Bytes{0x09, 0x00, 0x00, 0x05, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
                                 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}));
    // Header and metadata again over the first ones, now announcing audio and video.
    EXPECT_EQ(d[5].position, 0u);
    ASSERT_EQ(d[5].size, 13 + kMetaTag);
    EXPECT_EQ(d[0].bytes[4], 0x01);
    EXPECT_EQ(d[5].bytes[4], 0x05);
    const auto meta = Meta(d[5].bytes);
    EXPECT_EQ(bxtest::MetaValue(meta, "duration"), 0.1);
    EXPECT_EQ(bxtest::MetaValue(meta, "filesize"), double(before + 20));
    EXPECT_EQ(bxtest::MetaValue(meta, "audiocodecid"), 10);
    EXPECT_EQ(bxtest::MetaValue(meta, "audiosamplerate"), 48000);
    EXPECT_EQ(bxtest::MetaValue(meta, "audiosamplesize"), 16);
    EXPECT_EQ(bxtest::MetaValue(meta, "stereo"), 1);
    EXPECT_EQ(bxtest::MetaValue(meta, "framerate"), 30);
    // The rewrite covers exactly the bytes it replaces, so the file has grown by the end tag
    // alone.
    EXPECT_EQ(flv.log.file().size(), before + 20);
    EXPECT_EQ(flv.File().tags.back().data, (Bytes{0x17, 0x02, 0, 0, 0}));
    // A second tail finds the file complete.
    EXPECT_EQ(SG_CreateTailer(flv.h), 0u);
    EXPECT_EQ(flv.log.deliveries().size(), 6u);
    // Once completed, the file takes no more frames until it is opened again.
    EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P, 30)), 3u);
}

TEST(FlvPacket, LiveFormAnnouncesBothAndWritesNoTail) {
    Flv flv(SG_STREAM_FLV_STREAM);
    Bytes key = KeyFrame(), aac = Adts(10);
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
    ASSERT_EQ(SG_CreateTailer(flv.h), 0u);
    const auto& d = flv.log.deliveries();
    ASSERT_EQ(d.size(), 2u);
    // A live stream cannot go back to correct its header, so audio is announced in the first
    // delivery although none has arrived yet.
    EXPECT_EQ(d[0].bytes[4], 0x05);
    EXPECT_EQ(d[1].position, d[0].size);
    EXPECT_EQ(flv.File().tags.size(), 5u);
}

TEST(FlvPacket, AudioOnlyRecordingIsOpenedByItsFirstAudioFrame) {
    for (uint32_t type : {SG_STREAM_FLV_FILE, SG_STREAM_FLV_STREAM}) {
        SCOPED_TRACE(type);
        const SGHeaderParam hp = Declared(false, true);
        Flv flv(type, &hp);
        Bytes aac = Adts(10), key = KeyFrame();
        ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
        // A video frame has no place in a stream announced as audio only.
        EXPECT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 5u);
        ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
        ASSERT_EQ(SG_CreateTailer(flv.h), 0u);
        const auto& d = flv.log.deliveries();
        // The file form makes one more delivery, the rewritten header. There is no end-of-sequence
        // tag in either form, since that belongs to the video.
        ASSERT_EQ(d.size(), type == SG_STREAM_FLV_FILE ? 3u : 2u);
        EXPECT_EQ(d[0].bytes[4], 0x04);
        const FlvFile f = flv.File();
        ASSERT_EQ(f.tags.size(), 4u);  // metadata, sequence header, two frames: no video at all
        EXPECT_EQ(f.tags[0].type, 18);
        EXPECT_EQ(Times(f, 8), (std::vector<uint32_t>{0, 0, 21}));
        const auto meta = Meta(flv.log.file());
        EXPECT_EQ(bxtest::MetaValue(meta, "videocodecid"), 0);
        EXPECT_EQ(bxtest::MetaValue(meta, "audiocodecid"), 10);
        if (type == SG_STREAM_FLV_FILE) {
            EXPECT_EQ(d[2].position, 0u);
            EXPECT_EQ(d[2].bytes[4], 0x04);
            // Duration keeps the fraction that the tag times lose: two frames of 1024 samples are
            // 42.67 ms, while the second tag says 21. The tolerance allows for floating-point
            // summing.
            EXPECT_NEAR(bxtest::MetaValue(meta, "duration"), 2048.0 / 48000, 1e-9);
        }
    }
}

TEST(FlvPacket, HeaderDeclaringVideoOrNothingWaitsForTheKeyFrame) {
    // Declaring neither stream behaves like passing no header at all: audio is turned away until a
    // key frame has opened the stream.
    for (const SGHeaderParam& hp : {Declared(true, true), Declared(false, false)}) {
        Flv flv(SG_STREAM_FLV_FILE, &hp);
        Bytes aac = Adts(10);
        EXPECT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), uint32_t(SG_NOT_SUPPORTED));
        EXPECT_TRUE(flv.log.deliveries().empty());
    }
    // A record too short to hold the stream descriptions is refused by the C interface.
    SGHeaderParam shortRecord = Declared(false, true);
    shortRecord.struct_size = 132;
    DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_FLV_FILE, &p);
    EXPECT_EQ(SG_CreateHeader(h, &shortRecord), SG_FAILED);
    EXPECT_TRUE(log.deliveries().empty());
    SG_DestroyHandle(h);
}

TEST(FlvPacket, RefusedFramesLeaveNothingBehind) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t frameType, enc, status;
    };
    // Status 3 is for data that is malformed, 5 for a codec or frame type the packager does not
    // take. In the first two cases the ADTS length equals the header size (7, and 9 with CRC),
    // leaving no payload. In the reserved-rate case 0x74 holds sampling index 13, which stands for
    // no rate.
    const Case cases[] = {
        {"aac_shorter_than_its_header",
         {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xFF, 0xFC},
         2,
         SG_AUDIO_AAC,
         3},
        {"aac_crc_header_only",
         {0xFF, 0xF0, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x01, 0x02},
         2,
         SG_AUDIO_AAC,
         3},
        {"aac_without_sync",
         {0x12, 0x34, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x01, 0x02},
         2,
         SG_AUDIO_AAC,
         3},
        {"aac_reserved_rate", {0xFF, 0xF1, 0x74, 0x80, 0x01, 0x1F, 0xFC, 0x01}, 2, SG_AUDIO_AAC, 3},
        {"video_without_start_code", {0x65, 0x88, 0x84, 0x21, 0x00}, 1, SG_VIDEO_H264, 3},
        {"mpeg_audio", {0xFF, 0xFB, 0x90, 0x00}, 2, SG_AUDIO_MPA, 5},
        {"h265", {0, 0, 0, 1, 0x26, 0x01}, 1, SG_VIDEO_H265, 5},
        {"data_frame", {1, 2, 3}, 3, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flv flv;
        Bytes key = KeyFrame();
        ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
        const size_t before = flv.log.deliveries().size();
        Bytes b = c.bytes;
        SGFrameInfo f = bxtest::MakeFrame(c.frameType, c.enc, b.data(), uint32_t(b.size()));
        // Plausible values for every case, so a refusal comes from the bytes or the codec and not
        // from an empty field.
        f.sample_rate = 48000;
        f.channels = 2;
        f.frame_rate = 25;
        EXPECT_EQ(flv.Input(f), c.status);
        EXPECT_EQ(flv.log.deliveries().size(), before);
        // The stream goes on as if the frame had never come.
        Bytes aac = Adts(10);
        ASSERT_EQ(flv.Input(Audio(SG_AUDIO_AAC, aac, 48000, 16, 2)), 0u);
        // The sequence header and frame both at 0 show that the refused frame neither moved the
        // audio clock nor used up the place of the first audio frame.
        EXPECT_EQ(Times(flv.File(), 8), (std::vector<uint32_t>{0, 0}));
    }
    Flv flv;
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, nullptr, 10);
    EXPECT_EQ(flv.Input(f), 3u);
    Bytes key = KeyFrame();
    f = Video(key, SG_PICTURE_I);
    f.frame_size = 0;
    EXPECT_EQ(flv.Input(f), 3u);
    Bytes pcm(100);
    EXPECT_EQ(flv.Input(Audio(SG_AUDIO_PCM, pcm, 16000, 16, 1)), 5u);  // no FLV rate code
    EXPECT_EQ(flv.Input(Audio(SG_AUDIO_PCM, pcm, 11000, 24, 1)), 5u);
    EXPECT_EQ(flv.Input(Audio(SG_AUDIO_PCM, pcm, 11000, 16, 3)), 5u);
    EXPECT_EQ(flv.Input(Audio(SG_AUDIO_MULAW, pcm, 8000, 8, 1)), 5u);
    EXPECT_TRUE(flv.log.deliveries().empty());
}

TEST(FlvPacket, AudioTimeThatWouldWrapIsRefused) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    // 16000 G.711 bytes at 1 Hz last 16 000 000 ms: the 269th frame would start past 2^32 ms.
    Bytes g711(16000, 0xD5);
    const SGFrameInfo f = Audio(SG_AUDIO_ALAW, g711, 1, 8, 1);
    // Frames start at i times 16 000 000 ms, so the last one accepted is at 268 times that. The
    // next would start at 4 304 000 000, above 2^32 = 4 294 967 296.
    for (int i = 0; i < 269; ++i) ASSERT_EQ(flv.Input(f), 0u) << i;
    const size_t before = flv.log.deliveries().size();
    EXPECT_EQ(flv.Input(f), 3u);
    EXPECT_EQ(flv.log.deliveries().size(), before);
    const std::vector<uint32_t> times = Times(flv.File(), 8);
    EXPECT_EQ(times.back(), 268u * 16000000);  // 4 288 000 000, TimestampExtended 0xFF
}

// Shared by the tests that pass LimitedAlloc. Each sets the limit before creating its packager,
// because a value left by another test would decide whether the first block is granted.
uint32_t g_allocLimit = 0xFFFFFFFF;
uint32_t g_allocations = 0;
// Counts refused requests as well as granted ones. The nothrow form makes a failed allocation come
// back as null, the same answer as the limit gives.
void* LimitedAlloc(uint32_t size) {
    ++g_allocations;
    return size <= g_allocLimit ? new (std::nothrow) uint8_t[size] : nullptr;
}
// Must stay the counterpart of the array new in LimitedAlloc.
void LimitedFree(void* p) { delete[] static_cast<uint8_t*>(p); }

TEST(FlvPacket, FramesLargerThanTheStagingBlockGetALargerOne) {
    g_allocLimit = 0xFFFFFFFF;
    g_allocations = 0;
    Flv flv(SG_STREAM_FLV_FILE, nullptr, &LimitedAlloc, &LimitedFree);
    EXPECT_EQ(g_allocations, 1u);
    // A slice of 3 MiB is what pushes the frame past the first block and forces the second
    // allocation.
    Bytes big = KeyFrame(3 << 20);
    ASSERT_EQ(flv.Input(Video(big, SG_PICTURE_I)), 0u);
    EXPECT_EQ(g_allocations, 2u);
    Bytes p = PFrame();
    ASSERT_EQ(flv.Input(Video(p, SG_PICTURE_P)), 0u);
    // The larger block stays: the next large frame needs no allocation.
    ASSERT_EQ(flv.Input(Video(big, SG_PICTURE_I)), 0u);
    EXPECT_EQ(g_allocations, 2u);
    const FlvFile f = flv.File();
    // Metadata, one sequence header and three frames: the second large key frame repeats the same
    // parameter sets and brings no new sequence header.
    ASSERT_EQ(f.tags.size(), 5u);
    EXPECT_EQ(f.tags[4].data.size(), 5u + 10 + 8 + (3 << 20) + 4);
    EXPECT_EQ(f.tags[4].data.back(), 0x88);

    // A frame whose tag would say more than a 24-bit DataSize can is refused.
    Bytes huge = KeyFrame(1 << 24);
    const size_t before = flv.log.deliveries().size();
    EXPECT_EQ(flv.Input(Video(huge, SG_PICTURE_I)), 3u);
    EXPECT_EQ(flv.log.deliveries().size(), before);
}

TEST(FlvPacket, RefusedAllocationGivesStatus4AndNothingElse) {
    // Lets the first staging block through and refuses anything larger.
    g_allocLimit = Orvane::Bundlex::CFlvPacket::kStagingSize;
    Flv flv(SG_STREAM_FLV_FILE, nullptr, &LimitedAlloc, &LimitedFree);
    Bytes big = KeyFrame(3 << 20);
    EXPECT_EQ(flv.Input(Video(big, SG_PICTURE_I)), 4u);
    EXPECT_TRUE(flv.log.deliveries().empty());
    // The stream has not opened: a smaller key frame opens it.
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    EXPECT_EQ(Times(flv.File(), 9), (std::vector<uint32_t>{0, 0}));

    // No staging block at all: every frame is refused, and the tail has nothing to complete.
    g_allocLimit = 0;
    // Opening still succeeds without a block, as the checks in the constructor demand. The
    // shortage is reported with the first frame.
    Flv none(SG_STREAM_FLV_FILE, nullptr, &LimitedAlloc, &LimitedFree);
    EXPECT_EQ(none.Input(Video(key, SG_PICTURE_I)), 4u);
    EXPECT_EQ(SG_CreateTailer(none.h), 0u);
    EXPECT_TRUE(none.log.deliveries().empty());
    g_allocLimit = 0xFFFFFFFF;
}

// The lines above notices: the synthetic frames here also draw a notice that their slices
// cannot be placed in presentation order.
std::vector<bxtest::LogCapture::Line> LinesAboveNotices(const bxtest::LogCapture& logs) {
    std::vector<bxtest::LogCapture::Line> found;
    for (const auto& l : logs.lines())
        if (l.level < 4) found.push_back(l);
    return found;
}

TEST(FlvPacket, ShortTakeByTheCallbackIsAFailure) {
    for (uint32_t type : {SG_STREAM_FLV_FILE, SG_STREAM_FLV_STREAM}) {
        SCOPED_TRACE(type);
        bxtest::LogCapture logs;
        Flv flv(type);
        Bytes key = KeyFrame(), p = PFrame();
        ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
        // From now on the callback reports at most 10 bytes as taken. The key frame went through
        // whole, so the hole lies in the middle of the stream.
        flv.log.takeAtMost = 10;
        EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P)), 3u);
        const std::vector<bxtest::LogCapture::Line> lines = LinesAboveNotices(logs);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 3);
        EXPECT_EQ(lines[0].file, "Src\\flvpacket\\FlvPacket");
        EXPECT_NE(lines[0].message.find("Output took 10 of 27 bytes"), std::string::npos)
            << lines[0].message;
        // Zero lifts the limit, so whatever is refused from here on is due to the packager
        // remembering the failure and not to the callback.
        flv.log.takeAtMost = 0;
        const size_t deliveries = flv.log.deliveries().size();
        if (type == SG_STREAM_FLV_FILE) {
            // A file with a hole cannot be completed: every later call says so.
            EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P)), 3u);
            EXPECT_EQ(SG_CreateTailer(flv.h), 3u);
            EXPECT_EQ(flv.log.deliveries().size(), deliveries);
        } else {
            // The live form carries on with the next frame, since it has no header to come back to
            // and no file to complete.
            EXPECT_EQ(flv.Input(Video(p, SG_PICTURE_P)), 0u);
            EXPECT_EQ(SG_CreateTailer(flv.h), 0u);
        }
        // Still one line: the later refusals of the file form return their status without logging
        // the failure again.
        EXPECT_EQ(LinesAboveNotices(logs).size(), 1u);
    }
}

TEST(FlvPacket, ShortTakeAtTheTailIsAFailure) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    // The end tag is 20 bytes, so taking 8 cuts it short. That attempt is the second delivery in
    // the log.
    flv.log.takeAtMost = 8;
    EXPECT_EQ(SG_CreateTailer(flv.h), 3u);
    EXPECT_EQ(flv.log.deliveries().size(), 2u);  // the header is not rewritten over a hole
}

TEST(FlvPacket, OpenStartsANewFile) {
    Flv flv;
    Bytes key = KeyFrame();
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    ASSERT_EQ(SG_CreateTailer(flv.h), 0u);
    flv.log.clear();
    // Opening the same handle again resets everything: positions restart at 0 and the sequence
    // header is written again, although the parameter sets are the same as in the first file.
    ASSERT_EQ(SG_CreateHeader(flv.h, nullptr), 0u);
    ASSERT_EQ(flv.Input(Video(key, SG_PICTURE_I)), 0u);
    ASSERT_EQ(flv.log.deliveries().size(), 1u);
    EXPECT_EQ(flv.log.deliveries()[0].position, 0u);
    EXPECT_EQ(flv.File().tags.size(), 3u);
}

TEST(FlvPacket, CapacityTables) {
    Flv flv;
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(SG_GetPacketCapacity(flv.h, SG_CAPACITY_VIDEO, &table, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(table[0].encode_type, 4u);
    ASSERT_EQ(SG_GetPacketCapacity(flv.h, SG_CAPACITY_AUDIO, &table, &count), 0u);
    ASSERT_EQ(count, 5u);
    // Each row is codec, rate, bits and channels. The order of rows is checked too, so adding or
    // moving an entry in the packager's table means changing both expected arrays.
    const uint32_t expected[5][4] = {
        {26, 0, 0, 0}, {7, 11000, 8, 1}, {16, 11000, 8, 1}, {14, 0, 0, 0}, {22, 0, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i].encode_type, expected[i][0]) << i;
        EXPECT_EQ(table[i].sample_rate, expected[i][1]) << i;
        EXPECT_EQ(table[i].bits_per_sample, expected[i][2]) << i;
        EXPECT_EQ(table[i].channels, expected[i][3]) << i;
    }
    // The component interface's codes for the same entries.
    std::unique_ptr<Orvane::Bundlex::CPackage> component(Orvane::Bundlex::CreatePackager(
        SG_STREAM_FLV_STREAM, nullptr, Orvane::Bundlex::PackagerCaller::kComponent));
    // Same rows in the same order as the C interface, with only the codec numbers different. The
    // two numberings must be kept in step when a codec is added.
    ASSERT_EQ(component->GetPacketCapacityCPP(SG_CAPACITY_VIDEO, &table, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(table[0].encode_type, 2u);
    ASSERT_EQ(component->GetPacketCapacityCPP(SG_CAPACITY_AUDIO, &table, &count), 0u);
    ASSERT_EQ(count, 5u);
    const uint32_t expectedCpp[5][4] = {
        {33, 0, 0, 0}, {21, 11000, 8, 1}, {30, 11000, 8, 1}, {28, 0, 0, 0}, {31, 0, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i].encode_type, expectedCpp[i][0]) << i;
        EXPECT_EQ(table[i].sample_rate, expectedCpp[i][1]) << i;
        EXPECT_EQ(table[i].bits_per_sample, expectedCpp[i][2]) << i;
        EXPECT_EQ(table[i].channels, expectedCpp[i][3]) << i;
    }
    // Created just before the bad request, so the single line it holds can only come from that
    // call.
    bxtest::LogCapture logs;
    EXPECT_EQ(SG_GetPacketCapacity(flv.h, 2, &table, &count), 3u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, 3);
    EXPECT_EQ(logs.lines()[0].file, "Src\\flvpacket\\FlvPacket");
    EXPECT_EQ(logs.lines()[0].function, "Orvane::Bundlex::CFlvPacket::GetPacketCapacityC");
    EXPECT_TRUE(logs.Contains("Unknow capacity type."));
}

// Stands in for DeliveryLog in the test below, where storing more than four million deliveries
// would be wasteful. The user pointer must be the uint64_t counter handed over in the create
// parameters.
void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

TEST(FlvPacket, VideoTimeThatWouldWrapIsRefused) {
    uint64_t bytes = 0;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &bytes;
    p.output_callback = &CountOnly;
    SGHandle h = SG_CreateHandle(SG_STREAM_FLV_STREAM, &p);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    Bytes key = KeyFrame(), inter = PFrame();
    SGFrameInfo f = Video(key, SG_PICTURE_I, 1);
    ASSERT_EQ(SG_InputFrame(h, &f), 0u);
    // At one frame a second, frame 4 294 967 is the last whose time fits 32 bits.
    f = Video(inter, SG_PICTURE_P, 1);
    // Frame i is at i * 1000 ms, so the last is at 4 294 967 000, just under 2^32 = 4 294 967 296.
    // One more would need 4 294 968 000 and is refused without a byte being delivered.
    for (uint32_t i = 1; i <= 4294967; ++i) ASSERT_EQ(SG_InputFrame(h, &f), 0u) << i;
    const uint64_t before = bytes;
    EXPECT_EQ(SG_InputFrame(h, &f), 3u);
    EXPECT_EQ(bytes, before);
    SG_DestroyHandle(h);
}

}  // namespace
