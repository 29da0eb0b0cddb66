// WAV packager: the header deliveries, frame placement and the sizes of the final header.
#include <gtest/gtest.h>

#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "core/byte_writer.h"

namespace {

using bxtest::DeliveryLog;
using Orvane::Bundlex::get_le16;
using Orvane::Bundlex::get_le32;

// Keeps one WAV handle for the length of a test and destroys it at the end. The log goes first in
// each test that uses this, so it is destroyed after the handle that delivers into it.
struct WavHandle {
    explicit WavHandle(DeliveryLog& log) {
        const SGCreateParam p = log.CreateParam();
        h = SG_CreateHandle(SG_STREAM_WAV, &p);
    }
    ~WavHandle() { SG_DestroyHandle(h); }
    SGHandle h;
};

// Fields of the 44-byte header that the tests compare. ParseHeader fills them by position, so the
// order here and the order of its return list must change together.
struct Fmt {
    uint32_t riffSize, dataSize, sampleRate, byteRate;
    uint16_t tag, channels, blockAlign, bits;
};

// Checks the fixed parts of the header and reads the rest at fixed offsets. EXPECT is used because
// ASSERT needs a function returning void; the reads therefore go on after a mismatch, and callers
// must pass a full 44-byte header.
Fmt ParseHeader(const std::vector<uint8_t>& h) {
    EXPECT_EQ(h.size(), 44u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(get_le32(&h[16]), 16u);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    // In the order of Fmt: RIFF size at 4, data size at 40, sample rate at 24, byte rate at 28,
    // then tag at 20, channels at 22, block align at 32 and bits at 34.
    return {get_le32(&h[4]),  get_le32(&h[40]), get_le32(&h[24]), get_le32(&h[28]),
            get_le16(&h[20]), get_le16(&h[22]), get_le16(&h[32]), get_le16(&h[34])};
}

// The vector comes by reference because the frame is built on its data() pointer: it has to stay
// alive and keep its size until the frame has been put in.
SGFrameInfo AudioFrame(uint32_t enc, std::vector<uint8_t>& data, uint32_t rate, uint32_t bits,
                       uint32_t channels) {
    SGFrameInfo f =
        bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), static_cast<uint32_t>(data.size()));
    f.sample_rate = rate;
    f.bits_per_sample = bits;
    f.channels = channels;
    return f;
}

TEST(WavPacket, ThreeG711FramesAreAllWrittenAfterTheCorrectedHeader) {
    DeliveryLog log;
    WavHandle w(log);
    ASSERT_NE(w.h, nullptr);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    std::vector<uint8_t> frames[3] = {std::vector<uint8_t>(320, 0x11),
                                      std::vector<uint8_t>(320, 0x22),
                                      std::vector<uint8_t>(320, 0x33)};
    for (auto& data : frames) {
        SGFrameInfo f = AudioFrame(SG_AUDIO_ALAW, data, 8000, 8, 1);
        ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
    }
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);

    const auto& d = log.deliveries();
    // Position and size of each delivery: the provisional header, the corrected header that the
    // first frame triggers, three frames at 44, 44 + 320 = 364 and 364 + 320 = 684, and the final
    // header back at 0.
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {{0, 44},    {0, 44},    {44, 320},
                                                                 {364, 320}, {684, 320}, {0, 44}};
    ASSERT_EQ(d.size(), expected.size());
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].position, expected[i].first) << i;
        EXPECT_EQ(d[i].size, expected[i].second) << i;
        EXPECT_EQ(d[i].offsetType, 0u) << i;
    }
    // Deliveries 2 and 4 are the first and third frames, so the payload must arrive unchanged and
    // in input order.
    EXPECT_EQ(d[2].bytes[0], 0x11);
    EXPECT_EQ(d[4].bytes[319], 0x33);

    // Provisional header: sizes of an empty total, modulo 2^32; nothing known yet.
    const Fmt first = ParseHeader(d[0].bytes);
    // With a running total of 0 the fields are 0 - 8 = 0xFFFFFFF8 and 0 - 44 = 0xFFFFFFD4.
    EXPECT_EQ(first.riffSize, 0xFFFFFFF8u);
    EXPECT_EQ(first.dataSize, 0xFFFFFFD4u);
    EXPECT_EQ(first.tag, 0);
    EXPECT_EQ(first.channels, 1);
    EXPECT_EQ(first.blockAlign, 0);
    EXPECT_EQ(first.bits, 16);

    // By now the 44 header bytes are counted but no samples are: 44 - 8 = 36 and 44 - 44 = 0. The
    // codec fields come from the first frame, with a byte rate of 8000 * 1 * 8 / 8 = 8000.
    const Fmt fixed = ParseHeader(d[1].bytes);
    EXPECT_EQ(fixed.riffSize, 36u);
    EXPECT_EQ(fixed.dataSize, 0u);
    EXPECT_EQ(fixed.tag, 6);
    EXPECT_EQ(fixed.sampleRate, 8000u);
    EXPECT_EQ(fixed.byteRate, 8000u);
    EXPECT_EQ(fixed.blockAlign, 1);
    EXPECT_EQ(fixed.bits, 8);

    // The total is 44 + 3 * 320 = 1004 bytes, so the RIFF size is 1004 - 8 = 996 and the data size
    // 1004 - 44 = 960.
    const Fmt last = ParseHeader(d[5].bytes);
    EXPECT_EQ(last.riffSize, 996u);
    EXPECT_EQ(last.dataSize, 960u);
    EXPECT_EQ(log.file().size(), 1004u);
}

TEST(WavPacket, HeaderFieldsPerCodec) {
    // The first line holds what goes into the frame, the other two what the header must say. Rate
    // and channels have no expected twin because they must come out as they went in.
    struct Case {
        uint32_t enc, rate, bits, channels;
        uint16_t tag, blockAlign, bitsOut;
        uint32_t byteRate;
    };
    // For PCM, 48000 Hz * 2 channels * 2 bytes gives 192000 with a block align of 4. Stereo G.711
    // doubles the byte rate to 16000 but keeps block align 1. For AAC, 64 * 44100 / 1024 =
    // 2756.25, cut to 2756.
    const Case cases[] = {
        {SG_AUDIO_MULAW, 8000, 8, 1, 7, 1, 8, 8000},
        {SG_AUDIO_MULAW_ALT, 8000, 8, 2, 7, 1, 8, 16000},
        {SG_AUDIO_ALAW, 16000, 8, 1, 6, 1, 8, 16000},
        {SG_AUDIO_PCM, 48000, 16, 2, 1, 4, 16, 192000},
        // 8-bit PCM is declared as 8-bit, so its byte rate and block align follow.
        {SG_AUDIO_PCM, 8000, 8, 1, 1, 1, 8, 8000},
        // Sizes other than 8 and 16 fall back to 16-bit.
        {SG_AUDIO_PCM, 8000, 24, 1, 1, 2, 16, 16000},
        // AAC: the average byte rate of the frames so far (64 bytes for one 1024-sample block
        // here, as the buffer has no ADTS header), block align 1.
        {SG_AUDIO_AAC, 44100, 16, 2, 0xFF, 1, 16, 2756},
    };
    // A fresh log and handle per case keep one codec's parameters out of the next, and keep the
    // corrected header at index 1.
    for (const Case& c : cases) {
        DeliveryLog log;
        WavHandle w(log);
        ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
        std::vector<uint8_t> data(64, 0);
        SGFrameInfo f = AudioFrame(c.enc, data, c.rate, c.bits, c.channels);
        ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
        // Delivery 0 is the provisional header, written before the codec is known; delivery 1 is
        // the one rewritten from this frame.
        const Fmt h = ParseHeader(log.deliveries()[1].bytes);
        EXPECT_EQ(h.tag, c.tag) << c.enc;
        EXPECT_EQ(h.channels, c.channels) << c.enc;
        EXPECT_EQ(h.sampleRate, c.rate) << c.enc;
        EXPECT_EQ(h.byteRate, c.byteRate) << c.enc << "/" << c.bits;
        EXPECT_EQ(h.blockAlign, c.blockAlign) << c.enc << "/" << c.bits;
        EXPECT_EQ(h.bits, c.bitsOut) << c.enc << "/" << c.bits;
    }
}

// Result 3 answers a frame before the header, or one without size or pointer; 5 answers a frame
// kind or codec the packager does not take.
TEST(WavPacket, Refusals) {
    DeliveryLog log;
    WavHandle w(log);
    std::vector<uint8_t> data(160, 0);
    SGFrameInfo audio = AudioFrame(SG_AUDIO_ALAW, data, 8000, 8, 1);
    EXPECT_EQ(SG_InputFrame(w.h, &audio), 3u);  // before CreateHeader
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    SGFrameInfo video = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, data.data(), 160);
    EXPECT_EQ(SG_InputFrame(w.h, &video), 5u);
    SGFrameInfo pcm7 = AudioFrame(SG_AUDIO_PCM_ALT, data, 8000, 16, 1);
    EXPECT_EQ(SG_InputFrame(w.h, &pcm7), 5u);  // supported by the table, refused by the writer
    SGFrameInfo mp3 = AudioFrame(SG_AUDIO_MP3, data, 8000, 16, 1);
    EXPECT_EQ(SG_InputFrame(w.h, &mp3), 5u);
    // Copied from the frame that is otherwise fine, so the zero size alone can cause the refusal.
    SGFrameInfo empty = audio;
    empty.frame_size = 0;
    EXPECT_EQ(SG_InputFrame(w.h, &empty), 3u);
    SGFrameInfo nodata = audio;
    nodata.frame_pointer = nullptr;
    EXPECT_EQ(SG_InputFrame(w.h, &nodata), 3u);
    // The one delivery is the provisional header: a refused frame must not even trigger the
    // corrected one.
    EXPECT_EQ(log.deliveries().size(), 1u);
}

// Format fields follow the last frame, while the data size sums both: 100 + 100 = 200.
TEST(WavPacket, LastFramesParametersReachTheFinalHeader) {
    DeliveryLog log;
    WavHandle w(log);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    std::vector<uint8_t> data(100, 0);
    SGFrameInfo a = AudioFrame(SG_AUDIO_PCM, data, 8000, 16, 1);
    SGFrameInfo b = AudioFrame(SG_AUDIO_PCM, data, 16000, 16, 2);
    ASSERT_EQ(SG_InputFrame(w.h, &a), 0u);
    ASSERT_EQ(SG_InputFrame(w.h, &b), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const Fmt h = ParseHeader(log.deliveries().back().bytes);
    EXPECT_EQ(h.sampleRate, 16000u);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.dataSize, 200u);
}

TEST(WavPacket, AFrameCutShortEndsTheFile) {
    DeliveryLog log;
    WavHandle w(log);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    std::vector<uint8_t> data(100, 0);
    SGFrameInfo f = AudioFrame(SG_AUDIO_ALAW, data, 8000, 8, 1);
    // The log now takes at most 60 bytes of a delivery: the 44-byte corrected header still fits,
    // the 100-byte frame does not.
    log.takeAtMost = 60;
    // The header's sizes could no longer describe the samples: the call fails, and so does
    // every later one, with nothing more delivered.
    EXPECT_EQ(SG_InputFrame(w.h, &f), SG_FAILED);
    const size_t cut = log.deliveries().size();
    // Position 44 shows that the frame was the delivery cut short, not the header at 0.
    EXPECT_EQ(log.deliveries().back().position, 44u);
    // Zero lifts the limit, so the failures below come from the state the handle remembers and not
    // from another short write.
    log.takeAtMost = 0;
    EXPECT_EQ(SG_InputFrame(w.h, &f), SG_FAILED);
    EXPECT_EQ(SG_CreateTailer(w.h), SG_FAILED);
    EXPECT_EQ(log.deliveries().size(), cut);
    // A new header starts a new file.
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    EXPECT_EQ(SG_InputFrame(w.h, &f), SG_OK);
}

TEST(WavPacket, NothingFollowsTheTail) {
    DeliveryLog log;
    WavHandle w(log);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    std::vector<uint8_t> data(100, 0);
    SGFrameInfo f = AudioFrame(SG_AUDIO_ALAW, data, 8000, 8, 1);
    ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    // Counted after the tail, so the last check proves that the refused calls delivered nothing.
    const size_t done = log.deliveries().size();
    // The final header already stands at 0: a frame or a tail after it would be left out of
    // the sizes it gives.
    EXPECT_EQ(SG_InputFrame(w.h, &f), SG_FAILED);
    EXPECT_EQ(SG_CreateTailer(w.h), SG_FAILED);
    EXPECT_EQ(log.deliveries().size(), done);
}

TEST(WavPacket, ANewHeaderStartsANewFile) {
    DeliveryLog log;
    WavHandle w(log);
    std::vector<uint8_t> data(100, 0);
    SGFrameInfo f = AudioFrame(SG_AUDIO_ALAW, data, 8000, 8, 1);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    // Emptying the log makes the indices below count from the second file's header.
    log.clear();
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
    const auto& d = log.deliveries();
    ASSERT_EQ(d.size(), 3u);
    // The running total must start again from 0: the sizes match those of a first file, and the
    // frame lands at 44 instead of following the earlier 100 bytes.
    EXPECT_EQ(ParseHeader(d[0].bytes).riffSize, 0xFFFFFFF8u);
    EXPECT_EQ(ParseHeader(d[1].bytes).riffSize, 36u);
    EXPECT_EQ(d[2].position, 44u);
}

TEST(WavPacket, PositionsStaySixtyFourBitPastFourGiB) {
    // 64 MiB frames: positions and sizes only, no bytes kept.
    DeliveryLog log(false);
    WavHandle w(log);
    ASSERT_EQ(SG_CreateHeader(w.h, nullptr), 0u);
    const uint32_t frameSize = 64u << 20;
    std::vector<uint8_t> data(frameSize, 0);
    SGFrameInfo f = AudioFrame(SG_AUDIO_PCM, data, 48000, 16, 2);
    const int frames = 65;  // 65 * 64 MiB = 4160 MiB
    for (int i = 0; i < frames; ++i) ASSERT_EQ(SG_InputFrame(w.h, &f), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const auto& d = log.deliveries();
    // The three extra deliveries are the provisional, corrected and final headers.
    ASSERT_EQ(d.size(), static_cast<size_t>(frames) + 3);
    // The cast makes the product 64-bit. The 65th frame starts at 44 + 64 * 64 MiB = 4294967340,
    // just past the 32-bit range, which is why 64 frames would not be enough here.
    const uint64_t lastFrameAt = 44 + uint64_t(frameSize) * (frames - 1);
    EXPECT_GT(lastFrameAt, 0xFFFFFFFFull);
    EXPECT_EQ(d[d.size() - 2].position, lastFrameAt);
    EXPECT_EQ(d.back().position, 0u);
}

TEST(WavPacket, SizeFieldsSaturatePastFourGiB) {
    // The final header of a file over 4 GiB: both sizes read 0xFFFFFFFF.
    const uint32_t frameSize = 64u << 20;
    std::vector<uint8_t> data(frameSize, 0);
    SGFrameInfo f = AudioFrame(SG_AUDIO_PCM, data, 48000, 16, 2);
    // Keep only the header bytes: a callback that records headers and skips frames.
    struct HeaderOnly {
        std::vector<uint8_t> last;
        static void Cb(SGOutputInfo* info, void* user) {
            // Samples start at 44, so a 44-byte delivery at 0 can be only a header. Each one
            // replaces the one before, which leaves the final header in `last`. The callback
            // leaves data_size as it came, so skipped frames still count as taken.
            if (info->file_offset64 == 0 && info->data_size == 44)
                static_cast<HeaderOnly*>(user)->last.assign(info->data, info->data + 44);
        }
    } sink;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &HeaderOnly::Cb;
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    // 64 frames of 64 MiB make exactly 4294967296 data bytes, one more than a 32-bit field can
    // hold.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(SG_InputFrame(h, &f), 0u);
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    // 44 + 4 GiB - 8 does not fit 32 bits; neither does the data size of exactly 4 GiB.
    Fmt fmt = ParseHeader(sink.last);
    EXPECT_EQ(fmt.riffSize, 0xFFFFFFFFu);
    EXPECT_EQ(fmt.dataSize, 0xFFFFFFFFu);
    SG_DestroyHandle(h);
}

}  // namespace
