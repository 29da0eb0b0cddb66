// FLV packaging costs: one video frame by size in both forms, one AAC and one G.711 frame, the
// key frame that opens the stream, and whole recordings of growing length (the time per frame
// must stay flat: nothing grows with the stream).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

using bxbench::AccessUnit;
using bxbench::VideoFrame;

// One video frame of the given size after a key frame; steady state.
void BM_FlvVideoFrame(benchmark::State& state) { bxbench::SteadyVideoFrames(state); }
BENCHMARK(BM_FlvVideoFrame)
    ->ArgsProduct({{8 << 10, 256 << 10, 1 << 20}, {SG_STREAM_FLV_FILE, SG_STREAM_FLV_STREAM}});

SGFrameInfo AudioFrame(std::vector<uint8_t>& data, uint32_t enc, uint32_t rate, uint32_t channels) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = enc;
    f.sample_rate = rate;
    f.channels = channels;
    f.bits_per_sample = enc == SG_AUDIO_AAC ? 16 : 8;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    return f;
}

// An ADTS frame of AAC LC, 48 kHz stereo, of `size` bytes.
std::vector<uint8_t> AdtsFrame(uint32_t size) {
    std::vector<uint8_t> f = {0xFF,
                              0xF1,
                              0x4C,
                              static_cast<uint8_t>(0x80 | size >> 11),
                              static_cast<uint8_t>(size >> 3),
                              static_cast<uint8_t>((size & 7) << 5 | 0x1F),
                              0xFC};
    f.resize(size, 0x21);
    return f;
}

// One audio frame after the key frame: AAC (range 0 = 0) or G.711 A-law (1).
void BM_FlvAudioFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = bxbench::OpenCounting(SG_STREAM_FLV_FILE, &bytes);
    std::vector<uint8_t> key = AccessUnit(4096, true);
    SGFrameInfo k = VideoFrame(key, true, 0);
    SG_InputFrame(h, &k);
    const bool aac = state.range(0) == 0;
    std::vector<uint8_t> data = aac ? AdtsFrame(400) : std::vector<uint8_t>(320, 0xD5);
    SGFrameInfo f =
        aac ? AudioFrame(data, SG_AUDIO_AAC, 48000, 2) : AudioFrame(data, SG_AUDIO_ALAW, 8000, 1);
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    SG_DestroyHandle(h);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FlvAudioFrame)->Arg(0)->Arg(1);

// The first key frame: header, metadata, sequence header and the frame in one delivery.
void BM_FlvOpeningKeyFrame(benchmark::State& state) {
    std::vector<uint8_t> key = AccessUnit(64 << 10, true);
    for (auto _ : state) {
        uint64_t bytes = 0;
        SGHandle h = bxbench::OpenCounting(SG_STREAM_FLV_FILE, &bytes);
        SGFrameInfo k = VideoFrame(key, true, 0);
        benchmark::DoNotOptimize(SG_InputFrame(h, &k));
        SG_CreateTailer(h);
        SG_DestroyHandle(h);
    }
}
BENCHMARK(BM_FlvOpeningKeyFrame);

// A whole recording of N video frames (GOP 25, 16 KiB frames) with an AAC frame beside each:
// time per frame against N.
void BM_FlvRecordingLength(benchmark::State& state) {
    const int64_t frames = state.range(0);
    std::vector<uint8_t> key = AccessUnit(64 << 10, true);
    std::vector<uint8_t> p = AccessUnit(16 << 10, false);
    std::vector<uint8_t> adts = AdtsFrame(400);
    for (auto _ : state) {
        uint64_t bytes = 0;
        SGHandle h = bxbench::OpenCounting(SG_STREAM_FLV_FILE, &bytes);
        SGFrameInfo a = AudioFrame(adts, SG_AUDIO_AAC, 48000, 2);
        for (int64_t n = 0; n < frames; ++n) {
            const bool isKey = n % 25 == 0;
            SGFrameInfo f = VideoFrame(isKey ? key : p, isKey, static_cast<uint32_t>(n * 40));
            SG_InputFrame(h, &f);
            SG_InputFrame(h, &a);
        }
        SG_CreateTailer(h);
        SG_DestroyHandle(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_FlvRecordingLength)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
