// Elementary-stream analysis on the committed encoder fixtures, checked against ffprobe: the
// H.264 sample aspect ratio and the audio frame counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/tools.h"
#include "es/audio_tool.h"
#include "es/avc_convert.h"

namespace {

using namespace Orvane::Bundlex;

// ffprobe's decoded frame count of the first audio stream.
int FfprobeAudioFrames(const std::string& path) {
    const bxtest::CommandResult r = bxtest::Run(
        "ffprobe -v error -select_streams a:0 -count_frames -show_entries "
        "stream=nb_read_frames -of default=nw=1:nk=1 " +
        bxtest::Quote(path));
    // The function returns a value, so it cannot use ASSERT. When ffprobe fails without printing a
    // number, atoi gives 0, and the caller's ASSERT_GT(expected, 0) stops the test there.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::atoi(r.out.c_str());
}

TEST(EsAnalysisConformance, H264SampleAspectRatioMatchesFfprobe) {
    BX_REQUIRE_TOOL("ffprobe");
    for (const char* name : {"video/h264-ip.h264", "video/h264-ipb-sar16x11.h264"}) {
        const std::string path = bxtest::DataPath(name);
        const std::vector<uint8_t> es = bxtest::ReadFile(path);
        ASSERT_FALSE(es.empty()) << name;
        auto probe = bxtest::ProbeEntries(path, "stream=sample_aspect_ratio", "v:0");
        const std::string expected = probe["sample_aspect_ratio"];
        ASSERT_FALSE(expected.empty()) << name;

        CAvcConvert avc;
        VideoAspectRatio found{};
        ASSERT_EQ(avc.FindAndParseSPS(es.data(), static_cast<uint32_t>(es.size()), &found), 0);
        // ffprobe prints the ratio as width:height, so the parsed pair is joined the same way; a
        // 16x11 stream has to give "16:11".
        EXPECT_EQ(std::to_string(found.sar_width) + ":" + std::to_string(found.sar_height),
                  expected)
            << name;

        // The SPS as avcC would carry it, parsed again behind a start code.
        std::vector<uint8_t> sps(4 + 256, 0);
        // Bytes 0 to 2 become the start code 00 00 01 and the extracted SPS goes in from index 3.
        // With a limit of 256 bytes it ends at index 258 at most, inside the 260 bytes allocated.
        sps[2] = 1;
        const int32_t n =
            avc.ExtractSPS(es.data(), static_cast<uint32_t>(es.size()), sps.data() + 3, 256);
        ASSERT_GT(n, 3) << name;
        VideoAspectRatio again{};
        // n covers the extracted bytes alone, so the three of the start code are added: an SPS of
        // 30 bytes is parsed as 33.
        ASSERT_EQ(avc.ParseSPS(sps.data(), static_cast<uint32_t>(n + 3), &again), 0);
        EXPECT_EQ(again.sar_width, found.sar_width) << name;
        EXPECT_EQ(again.sar_height, found.sar_height) << name;
    }
}

TEST(EsAnalysisConformance, AudioFrameCountsMatchFfprobe) {
    BX_REQUIRE_TOOL("ffprobe");
    struct Case {
        const char* name;
        uint32_t encodeType, sampleRate;
    } cases[] = {
        {"audio/aac-48k-stereo.aac", SG_AUDIO_AAC, 48000},
        {"audio/aac-44k-mono.aac", SG_AUDIO_AAC, 44100},
        {"audio/mp2-48k-stereo.mp2", SG_AUDIO_MPA, 48000},
    };
    for (const Case& c : cases) {
        const std::string path = bxtest::DataPath(c.name);
        const std::vector<uint8_t> data = bxtest::ReadFile(path);
        ASSERT_FALSE(data.empty()) << c.name;
        const int expected = FfprobeAudioFrames(path);
        ASSERT_GT(expected, 0) << c.name;
        const uint32_t size = static_cast<uint32_t>(data.size());

        if (c.encodeType == SG_AUDIO_AAC) {
            EXPECT_EQ(count_adts_frames(data.data(), size), expected) << c.name;
        } else {
            // count_mpa_frames fills in both values from the stream, so it has to run before the
            // samples-per-frame lookup below.
            uint32_t version = 0, layer = 0;
            EXPECT_EQ(count_mpa_frames(data.data(), size, c.sampleRate, &version, &layer), expected)
                << c.name;
            EXPECT_EQ(mpa_samples_per_frame(version, layer), 1152u) << c.name;
        }

        // The MP4 writer's loop: every frame comes out whole, and nothing is left over.
        int frames = 0;
        uint64_t frameBytes = 0;
        int32_t at = 0;
        const int32_t total = static_cast<int32_t>(size);
        while (at < total) {
            const uint8_t* frame = nullptr;
            uint32_t length = 0;
            const int32_t used =
                split_audio_frame(data.data() + at, total - at, c.encodeType, &frame, &length);
            // A step of zero would repeat this loop forever and a negative one would move
            // backwards, so either ends the test.
            ASSERT_GT(used, 0) << c.name;
            // Input may be consumed without a frame coming out. Such bytes advance the position
            // but not frameBytes, so the size comparison after the loop reveals them.
            if (frame && length) {
                ++frames;
                frameBytes += length;
            }
            at += used;
        }
        EXPECT_EQ(frames, expected) << c.name;
        EXPECT_EQ(frameBytes, size) << c.name;

        // One buffer's duration: frames x samples per frame at the stream's rate.
        std::vector<uint8_t> copy = data;
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, c.encodeType, copy.data(), size);
        f.sample_rate = c.sampleRate;
        const double perFrame = c.encodeType == SG_AUDIO_AAC ? 1024.0 : 1152.0;
        // A 48 kHz AAC frame lasts 1024 * 1000 / 48000 = 21.33 ms, an MP2 frame at that rate 24
        // ms. The buffer holds the whole file, so the expected duration spans all its frames.
        EXPECT_DOUBLE_EQ(audio_frame_duration_ms(&f), expected * perFrame * 1000.0 / c.sampleRate)
            << c.name;
    }
}

}  // namespace
