// Audio frame helpers: ADTS and MPEG audio splitting and counting, and frame durations.
#include "es/audio_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/delivery_log.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

// One ADTS frame of `length` bytes in all (AAC LC, 48 kHz index 3, stereo), with a CRC field
// when `crc` is set. Payload bytes count up from 0x10; the buffer fullness bits are chosen so
// that no header byte pair looks like a sync.
Bytes Adts(uint32_t length, bool crc = false, uint32_t lengthField = 0) {
    const uint32_t field = lengthField ? lengthField : length;
    Bytes f = {0xFF,
               static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
               0x4C,
               static_cast<uint8_t>(0x80 | (field >> 11 & 3)),
               static_cast<uint8_t>(field >> 3),
               static_cast<uint8_t>((field & 7) << 5 | 0x0A),
               0x0C};
    if (crc) {
        f.push_back(0xAB);
        f.push_back(0xCD);
    }
    for (uint8_t v = 0x10; f.size() < length; ++v) f.push_back(v);
    return f;
}

// One MPEG audio frame: header bytes 1 and 2 as given, then payload to `length` bytes. The
// payload holds the pattern FF E5 (an 11-bit sync) when `falseSync` is set.
Bytes Mpa(uint8_t b1, uint8_t b2, uint32_t length, bool falseSync = false) {
    Bytes f = {0xFF, b1, b2, 0xC4};
    while (f.size() < length) f.push_back(0x55);
    if (falseSync) {
        f[length / 3] = 0xFF;
        f[length / 3 + 1] = 0xE5;
        f[2 * length / 3] = 0xFF;
        f[2 * length / 3 + 1] = 0xFD;  // looks like a whole MPEG-1 Layer II header
        f[2 * length / 3 + 2] = 0x84;
    }
    return f;
}
constexpr uint8_t kMpeg1Layer2 = 0xFD;  // version 3, layer bits 2, no CRC
constexpr uint8_t kMpeg2Layer2 = 0xF5;  // version 2
constexpr uint8_t kMpeg1Layer3 = 0xFB;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Piece {
    int32_t offset;  // where the frame starts in the buffer, -1 when the call gave none
    uint32_t length;
    int32_t consumed;
};

// The MP4 writer's loop: call on the rest while bytes remain, advance by the result.
std::vector<Piece> SplitAll(const Bytes& b, uint32_t encodeType) {
    std::vector<Piece> out;
    int32_t at = 0;
    const int32_t size = static_cast<int32_t>(b.size());
    while (at < size) {
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        const int32_t used =
            split_audio_frame(b.data() + at, size - at, encodeType, &frame, &length);
        EXPECT_GT(used, 0);
        EXPECT_LE(used, size - at);
        if (used <= 0) break;
        out.push_back({frame ? static_cast<int32_t>(frame - b.data()) : -1, length, used});
        if (frame) {
            EXPECT_LE(frame + length, b.data() + at + used);
        }
        at += used;
    }
    return out;
}

TEST(AudioSplit, AdtsFramesOneAtATime) {
    const Bytes b = Cat({Adts(100), Adts(7 + 200), Adts(64)});
    const auto pieces = SplitAll(b, SG_AUDIO_AAC);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].offset, 0);
    EXPECT_EQ(pieces[0].length, 100u);
    EXPECT_EQ(pieces[0].consumed, 100);
    EXPECT_EQ(pieces[1].offset, 100);
    EXPECT_EQ(pieces[1].length, 207u);
    EXPECT_EQ(pieces[2].offset, 307);
    EXPECT_EQ(pieces[2].length, 64u);
    EXPECT_EQ(count_adts_frames(b.data(), static_cast<uint32_t>(b.size())), 3);
}

TEST(AudioSplit, AdtsWithCrcIsRecognised) {
    const Bytes b = Cat({Adts(50, true), Adts(60, false), Adts(70, true)});
    const auto pieces = SplitAll(b, SG_AUDIO_AAC);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].length, 50u);
    EXPECT_EQ(pieces[2].offset, 110);
    EXPECT_EQ(pieces[2].length, 70u);
    EXPECT_EQ(count_adts_frames(b.data(), static_cast<uint32_t>(b.size())), 3);
    EXPECT_EQ(adts_header_length(b.data()), 9u);
    EXPECT_EQ(adts_header_length(b.data() + 50), 7u);
}

TEST(AudioSplit, AdtsLengthFieldNotBeyondTheHeaderIsLoggedAndSkipped) {
    for (bool crc : {false, true}) {
        const uint32_t header = crc ? 9 : 7;
        const Bytes b = Cat({{0x00, 0x11}, Adts(16, crc, header), Adts(40)});
        bxtest::LogCapture log;
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        const int32_t used =
            split_aac_frame(b.data(), static_cast<int32_t>(b.size()), &frame, &length);
        EXPECT_EQ(frame, b.data() + 18);
        EXPECT_EQ(length, 40u);
        EXPECT_EQ(used, 58);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, 3);
        EXPECT_EQ(log.lines()[0].file, "Src\\tool\\AudioTool");
        EXPECT_EQ(log.lines()[0].function, "Orvane::Bundlex::split_aac_frame");
        EXPECT_NE(log.lines()[0].message.find("Find ADTS sync word, but length Field is " +
                                              std::to_string(header) + ", skip it."),
                  std::string::npos);
    }
}

TEST(AudioSplit, AdtsFrameRunningPastTheEndIsDropped) {
    const Bytes b = Adts(100);
    const uint8_t* frame = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(split_audio_frame(b.data(), 99, SG_AUDIO_AAC, &frame, &length), 99);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(split_audio_frame(b.data(), 6, SG_AUDIO_AAC, &frame, &length), 6);
}

TEST(AudioSplit, MpegAudioFramesEndAtTheirComputedLength) {
    // MPEG-1 Layer II at 128 kbit/s, 44.1 kHz: 417 bytes, 418 with the padding bit. The
    // payloads hold sync patterns, which a search for the next sync would cut at.
    const Bytes b = Cat({Mpa(kMpeg1Layer2, 0x80, 417, true), Mpa(kMpeg1Layer2, 0x82, 418, true),
                         Mpa(kMpeg1Layer2, 0x80, 417, true)});
    const auto pieces = SplitAll(b, SG_AUDIO_MPA);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].length, 417u);
    EXPECT_EQ(pieces[1].offset, 417);
    EXPECT_EQ(pieces[1].length, 418u);
    EXPECT_EQ(pieces[2].offset, 835);
    EXPECT_EQ(pieces[2].length, 417u);
    uint32_t v = 9, l = 9;
    EXPECT_EQ(count_mpa_frames(b.data(), static_cast<uint32_t>(b.size()), 44100, &v, &l), 3);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(l, 2u);
}

TEST(AudioSplit, MpegAudioWithoutAValidHeaderIsCutAtSyncs) {
    // Free-format headers (bitrate index 0) have no computable length: the frame ends at the
    // next sync, the last one runs to the end, and a last piece of 4 bytes or less is no frame.
    const Bytes two = Cat({Mpa(kMpeg1Layer2, 0x04, 30), Mpa(kMpeg1Layer2, 0x04, 20)});
    auto pieces = SplitAll(two, SG_AUDIO_MPA);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].length, 30u);
    EXPECT_EQ(pieces[1].offset, 30);
    EXPECT_EQ(pieces[1].length, 20u);
    const Bytes shortTail = Cat({Mpa(kMpeg1Layer2, 0x04, 30), Mpa(kMpeg1Layer2, 0x04, 4)});
    pieces = SplitAll(shortTail, SG_AUDIO_MPA);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].offset, -1);
    // A valid header whose frame is longer than the buffer: what is there is one frame.
    Bytes partial = Mpa(kMpeg1Layer2, 0x80, 417, true);
    partial.resize(200);
    pieces = SplitAll(Cat({{0x01, 0x02}, partial}), SG_AUDIO_MPA);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].offset, 2);
    EXPECT_EQ(pieces[0].length, 200u);
}

TEST(AudioSplit, OtherTypesAndDegenerateBuffers) {
    const Bytes b(10, 0x7F);
    const uint8_t* frame = b.data() + 3;
    uint32_t length = 5;
    EXPECT_EQ(split_audio_frame(b.data(), 10, SG_AUDIO_ALAW, &frame, &length), 10);
    EXPECT_EQ(frame, b.data());
    EXPECT_EQ(length, 10u);
    for (uint32_t type : {uint32_t(SG_AUDIO_AAC), uint32_t(SG_AUDIO_MPA), uint32_t(SG_AUDIO_PCM)}) {
        EXPECT_EQ(split_audio_frame(nullptr, 10, type, &frame, &length), 10);
        EXPECT_EQ(frame, nullptr);
        EXPECT_EQ(split_audio_frame(b.data(), 0, type, &frame, &length), 0);
        EXPECT_EQ(split_audio_frame(b.data(), -5, type, &frame, &length), -5);
        // Bytes without any sync are consumed whole, with no frame.
        EXPECT_EQ(split_audio_frame(b.data(), 10, type, &frame, &length), 10);
    }
    EXPECT_EQ(count_adts_frames(nullptr, 100), 0);
    EXPECT_EQ(count_adts_frames(b.data(), 5), 0);
    uint32_t v = 7, l = 7;
    EXPECT_EQ(count_mpa_frames(b.data(), 2, 48000, &v, &l), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(l, 0u);
}

TEST(AudioCount, MpegAudioLayerTwoOnly) {
    const Bytes layer3 = Cat({Mpa(kMpeg1Layer3, 0x94, 417), Mpa(kMpeg1Layer3, 0x94, 417)});
    uint32_t v = 0, l = 0;
    EXPECT_EQ(count_mpa_frames(layer3.data(), static_cast<uint32_t>(layer3.size()), 44100, &v, &l),
              0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(l, 1u);
    // MPEG-2 Layer II at 64 kbit/s (index 8), 24 kHz: 144 x 64000 / 24000 = 384 bytes, with sync
    // patterns in the second half of each frame that a half-length step would land before.
    const Bytes mpeg2 =
        Cat({Mpa(kMpeg2Layer2, 0x84, 384, true), Mpa(kMpeg2Layer2, 0x84, 384, true)});
    EXPECT_EQ(count_mpa_frames(mpeg2.data(), static_cast<uint32_t>(mpeg2.size()), 24000, &v, &l),
              2);
    EXPECT_EQ(v, 2u);
    // A garbage sample rate makes the computed length 0: the scan still moves on.
    const Bytes low = Cat({Mpa(kMpeg2Layer2, 0x10, 40), Mpa(kMpeg2Layer2, 0x10, 40)});
    EXPECT_EQ(count_mpa_frames(low.data(), static_cast<uint32_t>(low.size()), 4000000, &v, &l), 0);
    EXPECT_EQ(count_mpa_frames(low.data(), static_cast<uint32_t>(low.size()), 0, &v, &l), 0);
}

TEST(AudioCount, MpegAudioOneFrameBuffers) {
    // The usual buffer holds one frame, whole, cut short or with a few bytes after it; a
    // second header right behind it still counts.
    const Bytes mpeg1 = Mpa(kMpeg1Layer2, 0x80, 417, true);  // 128 kbit/s at 44.1 kHz
    const Bytes mpeg2 = Mpa(kMpeg2Layer2, 0x84, 384, true);  // 64 kbit/s at 24 kHz
    const Bytes tail = {0x00, 0x00, 0x00};
    const struct {
        const char* name;
        Bytes buffer;
        uint32_t sampleRate;
        int32_t frames;
        uint32_t version;
    } cases[] = {
        {"MPEG-1 whole", mpeg1, 44100, 1, 3},
        {"MPEG-2 whole", mpeg2, 24000, 1, 2},
        {"cut short", Bytes(mpeg1.begin(), mpeg1.begin() + 100), 44100, 1, 3},
        {"two bytes after", Cat({mpeg1, {0x00, 0x00}}), 44100, 1, 3},
        {"three bytes after", Cat({mpeg1, tail}), 44100, 1, 3},
        {"two frames", Cat({mpeg2, mpeg2}), 24000, 2, 2},
        {"rate that makes it longer", mpeg2, 12000, 1, 2},
        {"rate that makes it shorter", Mpa(kMpeg2Layer2, 0x84, 384), 48000, 1, 2},
    };
    for (const auto& c : cases) {
        uint32_t v = 9, l = 9;
        EXPECT_EQ(count_mpa_frames(c.buffer.data(), static_cast<uint32_t>(c.buffer.size()),
                                   c.sampleRate, &v, &l),
                  c.frames)
            << c.name;
        EXPECT_EQ(v, c.version) << c.name;
        EXPECT_EQ(l, 2u) << c.name;
    }
}

TEST(AudioCount, SamplesPerFrameAndBitrates) {
    const uint32_t spf[4][4] = {
        {0, 576, 1152, 384}, {0, 0, 0, 0}, {0, 576, 1152, 384}, {0, 1152, 1152, 384}};
    for (uint32_t version = 0; version < 4; ++version)
        for (uint32_t layer = 0; layer < 4; ++layer)
            EXPECT_EQ(mpa_samples_per_frame(version, layer), spf[version][layer])
                << version << layer;
    EXPECT_EQ(mpa_samples_per_frame(7, 2), 0u);
    const int32_t mpeg1[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int32_t mpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (uint32_t i = 1; i <= 14; ++i) {
        EXPECT_EQ(mpa_bitrate_kbps(1, 2, i), mpeg1[i - 1]);
        EXPECT_EQ(mpa_bitrate_kbps(2, 2, i), mpeg2[i - 1]);
        EXPECT_EQ(mpa_bitrate_kbps(25, 2, i), 0);
        EXPECT_EQ(mpa_bitrate_kbps(1, 3, i), 0);
        EXPECT_EQ(mpa_bitrate_kbps(1, 1, i), 0);
    }
    EXPECT_EQ(mpa_bitrate_kbps(1, 2, 0), 0);
    EXPECT_EQ(mpa_bitrate_kbps(1, 2, 15), 0);
}

TEST(AudioDuration, ByEncodeType) {
    Bytes adts2 = Cat({Adts(300), Adts(200)});
    Bytes mp2 = Cat(
        {Mpa(kMpeg1Layer2, 0x84, 384), Mpa(kMpeg1Layer2, 0x84, 384), Mpa(kMpeg1Layer2, 0x84, 384)});
    Bytes mp3 = Cat({Mpa(kMpeg1Layer3, 0x94, 417), Mpa(kMpeg1Layer3, 0x94, 417)});
    Bytes pcm(3200), g711(320);
    struct Case {
        const char* name;
        uint32_t type;
        Bytes* data;
        uint32_t size, rate, bits, channels;
        double ms;
    } cases[] = {
        {"PCM 16-bit stereo 8 kHz", SG_AUDIO_PCM, &pcm, 3200, 8000, 16, 2, 100.0},
        {"PCM code 7", SG_AUDIO_PCM_ALT, &pcm, 3200, 8000, 16, 1, 200.0},
        {"PCM over 4 MB does not wrap", SG_AUDIO_PCM, nullptr, 4300000, 48000, 16, 2,
         4300000.0 * 1000 / 192000},
        {"PCM with 0 channels", SG_AUDIO_PCM, &pcm, 3200, 8000, 16, 0, 0.0},
        {"PCM whose byte rate rounds to 0", SG_AUDIO_PCM, &pcm, 3200, 1, 4, 1, 0.0},
        {"PCM whose product wraps 32 bits", SG_AUDIO_PCM, &pcm, 3200, 1u << 27, 16, 2,
         3200.0 * 1000 / (double(1u << 27) * 4)},
        {"A-law mono 8 kHz", SG_AUDIO_ALAW, &g711, 320, 8000, 8, 1, 40.0},
        {"mu-law code 22", SG_AUDIO_MULAW_ALT, &g711, 320, 8000, 8, 1, 40.0},
        {"mu-law code 10", SG_AUDIO_MULAW, &g711, 320, 8000, 8, 1, 40.0},
        {"G.711 with 0 channels", SG_AUDIO_ALAW, &g711, 320, 8000, 8, 0, 0.0},
        {"two ADTS frames at 48 kHz", SG_AUDIO_AAC, &adts2, 500, 48000, 16, 2,
         1024000.0 * 2 / 48000},
        {"three Layer II frames at 48 kHz", SG_AUDIO_MPA, &mp2, 1152, 48000, 16, 2, 72.0},
        {"Layer III counts no frames", SG_AUDIO_MPA, &mp3, 834, 44100, 16, 2, 0.0},
        {"sample rate 0, AAC", SG_AUDIO_AAC, &adts2, 500, 0, 16, 2, 0.0},
        {"sample rate 0, MPEG audio", SG_AUDIO_MPA, &mp2, 1152, 0, 16, 2, 0.0},
        {"sample rate 0, PCM", SG_AUDIO_PCM, &pcm, 3200, 0, 16, 2, 0.0},
        {"sample rate 0, G.711", SG_AUDIO_ALAW, &g711, 320, 0, 8, 1, 0.0},
        {"MP3 code", SG_AUDIO_MP3, &mp3, 834, 44100, 16, 2, 0.0},
    };
    for (const Case& c : cases) {
        SGFrameInfo f =
            bxtest::MakeFrame(SG_FRAME_AUDIO, c.type, c.data ? c.data->data() : nullptr, c.size);
        f.sample_rate = c.rate;
        f.bits_per_sample = c.bits;
        f.channels = c.channels;
        EXPECT_DOUBLE_EQ(audio_frame_duration_ms(&f), c.ms) << c.name;
    }
    EXPECT_EQ(audio_frame_duration_ms(nullptr), 0.0);
}

TEST(AudioDuration, RememberedAnswersAgreeWithCounting) {
    // Buffers of one stream in turn: repeated one-frame buffers, and buffers with the same size
    // and first header bytes whose later bytes hold other frame counts, which must be counted.
    Bytes one = Mpa(kMpeg1Layer2, 0x84, 384);  // 128 kbit/s at 48 kHz: 24 ms
    Bytes three = Cat({one, one, one});
    Bytes oneAndFiller = Cat({one, Bytes(768, 0x55)});
    Bytes padded = Mpa(kMpeg1Layer2, 0x82, 418);  // 44.1 kHz with the padding slot
    Bytes unpadded = Mpa(kMpeg1Layer2, 0x80, 417);
    Bytes adts = Adts(300);
    const struct {
        const char* name;
        uint32_t type;
        Bytes* data;
        uint32_t rate;
        double ms;
    } cases[] = {
        {"one frame", SG_AUDIO_MPA, &one, 48000, 24.0},
        {"one frame again", SG_AUDIO_MPA, &one, 48000, 24.0},
        {"three frames", SG_AUDIO_MPA, &three, 48000, 72.0},
        {"one frame and filler of the same size", SG_AUDIO_MPA, &oneAndFiller, 48000, 24.0},
        {"three frames again", SG_AUDIO_MPA, &three, 48000, 72.0},
        {"one frame at another rate", SG_AUDIO_MPA, &one, 32000, 36.0},
        {"padded", SG_AUDIO_MPA, &padded, 44100, 1152000.0 / 44100},
        {"unpadded", SG_AUDIO_MPA, &unpadded, 44100, 1152000.0 / 44100},
        {"the same bytes as AAC", SG_AUDIO_AAC, &one, 48000, 0.0},
        {"ADTS", SG_AUDIO_AAC, &adts, 48000, 1024000.0 / 48000},
        {"one frame after the others", SG_AUDIO_MPA, &one, 48000, 24.0},
    };
    CAudioDuration durations;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases) {
            SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, c.type, c.data->data(),
                                              static_cast<uint32_t>(c.data->size()));
            f.sample_rate = c.rate;
            EXPECT_DOUBLE_EQ(durations.Ms(&f), c.ms) << c.name;
            EXPECT_DOUBLE_EQ(durations.Ms(&f), audio_frame_duration_ms(&f)) << c.name;
        }
    EXPECT_EQ(durations.Ms(nullptr), 0.0);
}

}  // namespace
