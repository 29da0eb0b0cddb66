// Transport stream packaging costs: one frame through the C interface by size and flavour,
// and whole streams of growing length (the time per frame must stay flat).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

using bxbench::VideoFrame;

SGHandle Open(uint32_t streamType, uint64_t* bytes) {
    return bxbench::OpenCounting(streamType, bytes);
}

std::vector<uint8_t> Picture(size_t size, bool key) { return bxbench::AccessUnit(size, key); }

SGFrameInfo AudioFrame(std::vector<uint8_t>& data, uint32_t ts) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = SG_AUDIO_AAC;
    f.sample_rate = 48000;
    f.channels = 2;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    f.timestamp = ts;
    return f;
}

// P frames of the given size after a key frame: the steady-state cost per frame.
void BM_TsVideoFrame(benchmark::State& state) { bxbench::SteadyVideoFrames(state); }
BENCHMARK(BM_TsVideoFrame)
    ->Args({8 << 10, SG_STREAM_TS})
    ->Args({256 << 10, SG_STREAM_TS})
    ->Args({256 << 10, SG_STREAM_VESK_TS})
    ->Args({256 << 10, SG_STREAM_RILO_TS})
    ->Args({1 << 20, SG_STREAM_TS});

// A key frame larger than the first output area: the area grows once and is then reused.
void BM_TsLargeKeyFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = Open(SG_STREAM_TS, &bytes);
    std::vector<uint8_t> data = Picture(static_cast<size_t>(state.range(0)), true);
    uint32_t ts = 0;
    for (auto _ : state) {
        SGFrameInfo f = VideoFrame(data, true, ts);
        ts += 40;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TsLargeKeyFrame)->Arg(6 << 20);

void BM_TsAudioFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = Open(static_cast<uint32_t>(state.range(0)), &bytes);
    std::vector<uint8_t> data(384, 0x21);
    const uint8_t adts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x30, 0x1F, 0xFC};  // 384-byte frame
    for (size_t i = 0; i < sizeof adts; ++i) data[i] = adts[i];
    uint32_t ts = 0;
    for (auto _ : state) {
        SGFrameInfo f = AudioFrame(data, ts);
        ts += 21;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TsAudioFrame)->Arg(SG_STREAM_TS)->Arg(SG_STREAM_RILO_TS);

// A whole stream of N frames (key frame every 25, AAC between): time per frame must not
// grow with N.
void BM_TsStream(benchmark::State& state) {
    const int64_t frames = state.range(0);
    std::vector<uint8_t> key = Picture(60000, true);
    std::vector<uint8_t> pic = Picture(12000, false);
    std::vector<uint8_t> aac(384, 0x21);
    const uint8_t adts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x30, 0x1F, 0xFC};
    for (size_t i = 0; i < sizeof adts; ++i) aac[i] = adts[i];
    for (auto _ : state) {
        uint64_t bytes = 0;
        SGHandle h = Open(static_cast<uint32_t>(state.range(1)), &bytes);
        for (int64_t i = 0; i < frames; ++i) {
            const uint32_t ts = static_cast<uint32_t>(i * 40);
            SGFrameInfo v = i % 25 == 0 ? VideoFrame(key, true, ts) : VideoFrame(pic, false, ts);
            SG_InputFrame(h, &v);
            SGFrameInfo a = AudioFrame(aac, ts);
            SG_InputFrame(h, &a);
        }
        SG_DestroyHandle(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames * 2);
}
BENCHMARK(BM_TsStream)
    ->Args({250, SG_STREAM_TS})
    ->Args({2500, SG_STREAM_TS})
    ->Args({25000, SG_STREAM_TS})
    ->Args({250, SG_STREAM_RILO_TS})
    ->Args({25000, SG_STREAM_RILO_TS})
    ->Unit(benchmark::kMillisecond);

}  // namespace
