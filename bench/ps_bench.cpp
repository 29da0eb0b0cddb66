// Program stream packaging costs: one frame through the C interface, and whole streams of
// growing length (the time per frame must stay flat: no work that grows with the stream).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

using bxbench::AccessUnit;
using bxbench::VideoFrame;

SGHandle Open(uint32_t streamType, uint64_t* bytes) {
    return bxbench::OpenCounting(streamType, bytes);
}

// One video frame of the given size after a key frame; steady state.
void BM_PsVideoFrame(benchmark::State& state) { bxbench::SteadyVideoFrames(state); }
BENCHMARK(BM_PsVideoFrame)
    ->Args({8 << 10, SG_STREAM_PS})
    ->Args({256 << 10, SG_STREAM_PS})
    ->Args({256 << 10, SG_STREAM_XR_PS})
    ->Args({1 << 20, SG_STREAM_PS});

// The same over real pictures, whose zero bytes and short NAL units the start-code scan meets.
void BM_PsFixtureFrames(benchmark::State& state) {
    bxbench::FixtureVideoFrames(state, "video/h264-ip.h264");
}
BENCHMARK(BM_PsFixtureFrames)->Arg(SG_STREAM_PS)->Arg(SG_STREAM_XR_PS);

void BM_PsAudioFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = Open(SG_STREAM_VESK_PS, &bytes);
    std::vector<uint8_t> data(320, 0xD5);
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = SG_AUDIO_ALAW;
    f.sample_rate = 8000;
    f.channels = 1;
    f.bits_per_sample = 8;
    f.frame_pointer = data.data();
    f.frame_size = 320;
    uint32_t ts = 0;
    for (auto _ : state) {
        f.timestamp = ts;
        ts += 40;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
}
BENCHMARK(BM_PsAudioFrame);

// A whole stream of N frames (GOP 25, 16 KiB frames): time per frame against N.
void BM_PsStreamLength(benchmark::State& state) {
    const int64_t frames = state.range(0);
    std::vector<uint8_t> key = AccessUnit(64 << 10, true);
    std::vector<uint8_t> p = AccessUnit(16 << 10, false);
    for (auto _ : state) {
        uint64_t bytes = 0;
        SGHandle h = Open(SG_STREAM_PS, &bytes);
        for (int64_t k = 0; k < frames; ++k) {
            const bool isKey = k % 25 == 0;
            SGFrameInfo f = VideoFrame(isKey ? key : p, isKey, static_cast<uint32_t>(k * 40));
            SG_InputFrame(h, &f);
        }
        SG_DestroyHandle(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_PsStreamLength)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
