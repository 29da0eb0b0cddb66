// Matroska writer costs: per frame by frame size, per frame against the length of the recording
// (the cue table must not make later frames dearer), and writing the cues at the tail.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

struct Recorder {
    Recorder() {
        h = bxbench::OpenCounting(SG_STREAM_MKV, &bytes);
        SG_CreateHeader(h, nullptr);
    }
    ~Recorder() {
        SG_CreateTailer(h);
        SG_DestroyHandle(h);
    }
    uint64_t bytes = 0;
    SGHandle h;
};

// An AAC LC frame in ADTS, 48 kHz stereo, of `size` bytes with its header.
std::vector<uint8_t> AdtsFrame(uint32_t size) {
    std::vector<uint8_t> f = {0xFF,
                              0xF1,
                              0x4C,
                              static_cast<uint8_t>(0x80 | size >> 11),
                              static_cast<uint8_t>(size >> 3),
                              static_cast<uint8_t>((size & 7) << 5 | 0x1F),
                              0xFC};
    f.resize(size, 0x11);
    return f;
}

SGFrameInfo AudioFrame(std::vector<uint8_t>& data) {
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

// P frames of range(0) bytes behind one key frame.
void BM_MkvInputVideoFrame(benchmark::State& state) {
    Recorder r;
    std::vector<uint8_t> key = bxbench::AccessUnit(4096, true);
    std::vector<uint8_t> data = bxbench::AccessUnit(static_cast<size_t>(state.range(0)), false);
    SGFrameInfo k = bxbench::VideoFrame(key, true, 0);
    SG_InputFrame(r.h, &k);
    for (auto _ : state) {
        SGFrameInfo f = bxbench::VideoFrame(data, false, 0);
        benchmark::DoNotOptimize(SG_InputFrame(r.h, &f));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MkvInputVideoFrame)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A video and an audio frame once the file already holds range(0) of each, a key frame every 25.
void BM_MkvFrameAfterLongRecording(benchmark::State& state) {
    Recorder r;
    std::vector<uint8_t> key = bxbench::AccessUnit(256, true);
    std::vector<uint8_t> p = bxbench::AccessUnit(256, false);
    std::vector<uint8_t> aac = AdtsFrame(64);
    SGFrameInfo a = AudioFrame(aac);
    int64_t n = 0;
    const auto pair = [&] {
        SGFrameInfo v = bxbench::VideoFrame(n % 25 == 0 ? key : p, n % 25 == 0, 0);
        ++n;
        benchmark::DoNotOptimize(SG_InputFrame(r.h, &v));
        benchmark::DoNotOptimize(SG_InputFrame(r.h, &a));
    };
    for (int64_t i = 0; i < state.range(0); ++i) pair();
    for (auto _ : state) pair();
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_MkvFrameAfterLongRecording)->Arg(1000)->Arg(100000)->Arg(1000000);

// The tail of a recording of range(0) key frames: its cues.
void BM_MkvTail(benchmark::State& state) {
    std::vector<uint8_t> key = bxbench::AccessUnit(64, true);
    for (auto _ : state) {
        state.PauseTiming();
        Recorder* r = new Recorder;
        for (int64_t i = 0; i < state.range(0); ++i) {
            SGFrameInfo k = bxbench::VideoFrame(key, true, 0);
            SG_InputFrame(r->h, &k);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(SG_CreateTailer(r->h));
        state.PauseTiming();
        delete r;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MkvTail)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
