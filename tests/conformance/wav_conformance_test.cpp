// WAV files written through the C interface from raw G.711 and PCM fixtures, read back by
// ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"

namespace {

// Each case turns a raw sample fixture into a WAV file through the SG_* calls and checks it twice,
// first byte for byte against the fixture and then through ffprobe and ffmpeg. PackageRaw runs
// create, header, frames, tailer and destroy in that order and returns what the delivery log
// collected. The case's rate, channels and sample size drive the slicing, the time stamps and the
// expected probe results, so they must match the fixture.
struct WavCase {
    const char* fixture;
    uint32_t encodeType;
    uint32_t rate, channels, bytesPerSample;
    const char* codec;  // ffprobe's codec_name
};

void PrintTo(const WavCase& c, std::ostream* os) { *os << c.codec; }

// Packages a raw fixture in 40 ms frames and returns the rebuilt file.
std::vector<uint8_t> PackageRaw(const WavCase& c, const std::vector<uint8_t>& raw) {
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    EXPECT_NE(h, nullptr);
    // ASSERT macros cannot be used in a function that returns a value, so an empty result lets the
    // caller's size check stop the test.
    if (!h) return {};
    // With no header parameters, the format is stated only in the fields set on each frame below.
    EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
    // A 25th of a second: 8000 x 1 x 1 / 25 = 320 bytes, or 16000 x 2 x 2 / 25 = 2560 for the
    // stereo PCM.
    const uint32_t frameBytes = c.rate * c.channels * c.bytesPerSample / 25;
    std::vector<uint8_t> data = raw;
    for (size_t off = 0; off < data.size(); off += frameBytes) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frameBytes, data.size() - off));
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, c.encodeType, data.data() + off, n);
        f.sample_rate = c.rate;
        f.channels = c.channels;
        f.bits_per_sample = c.bytesPerSample * 8;
        // Derived from the byte offset, so rounding does not add up: offset 640 at 8000 bytes a
        // second gives 80 ms.
        f.timestamp = static_cast<uint32_t>(off * 1000 / (c.rate * c.channels * c.bytesPerSample));
        EXPECT_EQ(SG_InputFrame(h, &f), 0u);
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    return log.file();
}

class WavConformance : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavConformance, FfprobeReadsAndFfmpegDecodes) {
    BX_REQUIRE_TOOL("ffprobe");
    const WavCase& c = GetParam();
    const std::vector<uint8_t> raw = bxtest::ReadFile(bxtest::DataPath(c.fixture));
    ASSERT_FALSE(raw.empty()) << c.fixture;
    const std::vector<uint8_t> wav = PackageRaw(c, raw);
    ASSERT_EQ(wav.size(), raw.size() + 44);  // every byte of every frame is there
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));
    const std::string path = bxtest::TempPath(std::string(c.codec) + ".wav");
    ASSERT_TRUE(bxtest::WriteFile(path, wav));

    auto s = bxtest::ProbeEntries(
        path, "stream=codec_name,sample_rate,channels,duration,duration_ts", "a:0");
    EXPECT_EQ(s["codec_name"], c.codec);
    EXPECT_EQ(s["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(s["channels"], std::to_string(c.channels));
    // Holds only for fixtures of exactly one second, such as 8000 bytes of G.711 or 64000 of the
    // PCM.
    EXPECT_EQ(s["duration"], "1.000000");
    EXPECT_EQ(s["duration_ts"], std::to_string(c.rate));  // one second of samples
    EXPECT_EQ(bxtest::DecodeMessages(path), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavConformance,
    ::testing::Values(WavCase{"audio/sine-8k.alaw", SG_AUDIO_ALAW, 8000, 1, 1, "pcm_alaw"},
                      WavCase{"audio/sine-8k.mulaw", SG_AUDIO_MULAW, 8000, 1, 1, "pcm_mulaw"},
                      WavCase{"audio/sine-16k-stereo.s16le", SG_AUDIO_PCM, 16000, 2, 2,
                              "pcm_s16le"}),
    bxtest::CaseName());

}  // namespace
