// AVI writer costs: per frame by frame size (the chunk is staged once), and per frame against
// the length of the recording (idx1 and the standard indexes must not make later frames
// dearer; OpenDML parts close every 1 GiB on the way).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

struct Recorder {
    Recorder() {
        h = bxbench::OpenCounting(SG_STREAM_AVI, &bytes);
        SG_CreateHeader(h, nullptr);
    }
    ~Recorder() {
        SG_CreateTailer(h);
        SG_DestroyHandle(h);
    }
    uint64_t bytes = 0;
    SGHandle h;
};

SGFrameInfo AacFrame(std::vector<uint8_t>& data) {
    SGFrameInfo a{};
    a.struct_size = sizeof a;
    a.frame_type = SG_FRAME_AUDIO;
    a.encode_type = SG_AUDIO_AAC;
    a.sample_rate = 48000;
    a.channels = 2;
    a.bits_per_sample = 16;
    a.frame_pointer = data.data();
    a.frame_size = static_cast<uint32_t>(data.size());
    return a;
}

std::vector<uint8_t> Adts(uint32_t size) {
    std::vector<uint8_t> f = {0xFF,
                              0xF1,
                              0x4C,
                              uint8_t(0x80 | size >> 11),
                              uint8_t(size >> 3),
                              uint8_t((size & 7) << 5 | 0x1F),
                              0xFC};
    f.resize(size, 0x11);
    return f;
}

void BM_AviInputVideoFrame(benchmark::State& state) {
    Recorder r;
    std::vector<uint8_t> key = bxbench::AccessUnit(4096, true);
    std::vector<uint8_t> data = bxbench::AccessUnit(static_cast<size_t>(state.range(0)), false);
    SGFrameInfo k = bxbench::VideoFrame(key, true, 0);
    SG_InputFrame(r.h, &k);
    SGFrameInfo p = bxbench::VideoFrame(data, false, 40);
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(r.h, &p));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AviInputVideoFrame)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Per-frame cost once the recording holds `range(0)` video and audio frames.
void BM_AviFrameAfterLongRecording(benchmark::State& state) {
    Recorder r;
    std::vector<uint8_t> key = bxbench::AccessUnit(4096, true);
    std::vector<uint8_t> data = bxbench::AccessUnit(256, false);
    std::vector<uint8_t> aac = Adts(32);
    SGFrameInfo k = bxbench::VideoFrame(key, true, 0);
    SGFrameInfo p = bxbench::VideoFrame(data, false, 40);
    SGFrameInfo a = AacFrame(aac);
    SG_InputFrame(r.h, &k);
    for (int64_t i = 0; i < state.range(0); ++i) {
        SG_InputFrame(r.h, &p);
        SG_InputFrame(r.h, &a);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SG_InputFrame(r.h, &p));
        benchmark::DoNotOptimize(SG_InputFrame(r.h, &a));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_AviFrameAfterLongRecording)->Arg(1000)->Arg(100000)->Arg(1000000);

// Closing a recording of `range(0)` video frames: idx1 and the header list at the tail.
void BM_AviTail(benchmark::State& state) {
    std::vector<uint8_t> key = bxbench::AccessUnit(4096, true);
    std::vector<uint8_t> data = bxbench::AccessUnit(256, false);
    SGFrameInfo k = bxbench::VideoFrame(key, true, 0);
    SGFrameInfo p = bxbench::VideoFrame(data, false, 40);
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t bytes = 0;
        SGHandle h = bxbench::OpenCounting(SG_STREAM_AVI, &bytes);
        SG_CreateHeader(h, nullptr);
        SG_InputFrame(h, &k);
        for (int64_t i = 1; i < state.range(0); ++i) SG_InputFrame(h, &p);
        state.ResumeTiming();
        benchmark::DoNotOptimize(SG_CreateTailer(h));
        state.PauseTiming();
        SG_DestroyHandle(h);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AviTail)->Arg(1000)->Arg(100000)->Iterations(200);

}  // namespace
