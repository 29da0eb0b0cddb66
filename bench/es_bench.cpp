// Elementary-stream analysis costs: start-code conversion of H.264 frames, SPS parsing, and the
// audio split loop and counters over buffers of growing size (the time per byte or per frame
// must stay flat: every function is one linear pass).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bundlex/bundlex.h"
#include "es/audio_tool.h"
#include "es/avc_convert.h"

namespace {

using namespace Orvane::Bundlex;

// An access unit of `size` bytes: NAL units of about 1400 bytes behind four-byte start codes,
// with payload bytes that never form 00 00 (as after emulation prevention).
std::vector<uint8_t> AccessUnit(size_t size, size_t nalSize) {
    std::mt19937 rng(1);
    std::vector<uint8_t> au;
    au.reserve(size);
    while (au.size() < size) {
        au.insert(au.end(), {0, 0, 0, 1, 0x41});
        for (size_t i = 0; i < nalSize && au.size() < size; ++i) {
            uint8_t b = static_cast<uint8_t>(rng());
            if (b == 0 && au.back() == 0) b = 0x80;
            au.push_back(b);
        }
    }
    return au;
}

void BM_ConvertToLengthPrefixed(benchmark::State& state) {
    const std::vector<uint8_t> au =
        AccessUnit(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<uint8_t> dst(au.size() * 2);
    CAvcConvert avc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            avc.ConvertToLengthPrefixed(au.data(), static_cast<uint32_t>(au.size()), dst.data(),
                                        static_cast<uint32_t>(dst.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(au.size()));
}
BENCHMARK(BM_ConvertToLengthPrefixed)
    ->Args({4 << 10, 1400})
    ->Args({64 << 10, 1400})
    ->Args({1 << 20, 1400})
    ->Args({1 << 20, 1 << 20});  // one large slice

void BM_ParseSps(benchmark::State& state) {
    const std::vector<uint8_t> sps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9,
                                      0x41, 0x41, 0xfb, 0x04, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10,
                                      0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60};
    CAvcConvert avc;
    VideoAspectRatio sar{};
    for (auto _ : state) {
        avc.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &sar);
        benchmark::DoNotOptimize(sar);
    }
}
BENCHMARK(BM_ParseSps);

// `frames` ADTS frames of 371 bytes, or MPEG-1 Layer II frames of 384 bytes (128 kbit/s,
// 48 kHz), each holding a sync pattern in its payload.
std::vector<uint8_t> AudioBuffer(uint32_t encodeType, int64_t frames) {
    std::vector<uint8_t> b;
    for (int64_t i = 0; i < frames; ++i) {
        size_t start = b.size();
        if (encodeType == SG_AUDIO_AAC) {
            const uint32_t n = 371;
            b.insert(b.end(),
                     {0xFF, 0xF1, 0x4C, static_cast<uint8_t>(0x80 | (n >> 11)),
                      static_cast<uint8_t>(n >> 3), static_cast<uint8_t>((n & 7) << 5), 0x0C});
            b.resize(start + n, 0x5A);
        } else {
            b.insert(b.end(), {0xFF, 0xFD, 0x84, 0xC4});
            b.resize(start + 384, 0x5A);
            b[start + 200] = 0xFF;
            b[start + 201] = 0xF4;
        }
    }
    return b;
}

void BM_SplitAudioLoop(benchmark::State& state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> b = AudioBuffer(type, state.range(1));
    const int32_t size = static_cast<int32_t>(b.size());
    for (auto _ : state) {
        int64_t frames = 0;
        for (int32_t at = 0; at < size;) {
            const uint8_t* frame = nullptr;
            uint32_t length = 0;
            at += split_audio_frame(b.data() + at, size - at, type, &frame, &length);
            frames += frame != nullptr;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_SplitAudioLoop)->ArgsProduct({{SG_AUDIO_AAC, SG_AUDIO_MPA}, {1, 64, 4096}});

void BM_AudioDuration(benchmark::State& state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> b = AudioBuffer(type, state.range(1));
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = type;
    f.frame_pointer = b.data();
    f.frame_size = static_cast<uint32_t>(b.size());
    f.sample_rate = 48000;
    for (auto _ : state) benchmark::DoNotOptimize(audio_frame_duration_ms(&f));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_AudioDuration)->ArgsProduct({{SG_AUDIO_AAC, SG_AUDIO_MPA}, {1, 64, 4096}});

}  // namespace
