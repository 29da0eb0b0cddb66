// Program stream packaging costs: one frame through the C interface, and whole streams of
// growing length (the time per frame must stay flat: no work that grows with the stream).
#include <benchmark/benchmark.h>

#include <vector>

#include "bundlex/bundlex.h"

namespace {

void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

SGHandle Open(uint32_t streamType, uint64_t* bytes) {
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = bytes;
    p.output_callback = &CountOnly;
    return SG_CreateHandle(streamType, &p);
}

// An H.264 access unit: SPS, PPS (key frames only) and one slice of `size` bytes in all.
std::vector<uint8_t> AccessUnit(size_t size, bool key) {
    static const uint8_t kParams[] = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E,
                                      0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    std::vector<uint8_t> b(size, 0x5A);
    size_t at = 0;
    if (key)
        for (uint8_t v : kParams) b[at++] = v;
    const uint8_t slice[] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    for (uint8_t v : slice) b[at++] = v;
    return b;
}

SGFrameInfo VideoFrame(std::vector<uint8_t>& data, bool key, uint32_t ts) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_VIDEO;
    f.frame_sub_type = key ? SG_PICTURE_I : SG_PICTURE_P;
    f.encode_type = SG_VIDEO_H264;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_rate = 25;
    f.width = 1920;
    f.height = 1080;
    f.timestamp = ts;
    return f;
}

// One video frame of the given size after a key frame; steady state.
void BM_PsVideoFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = Open(static_cast<uint32_t>(state.range(1)), &bytes);
    std::vector<uint8_t> key = AccessUnit(4096, true);
    std::vector<uint8_t> data = AccessUnit(static_cast<size_t>(state.range(0)), false);
    SGFrameInfo k = VideoFrame(key, true, 0);
    SG_InputFrame(h, &k);
    uint32_t ts = 40;
    for (auto _ : state) {
        SGFrameInfo f = VideoFrame(data, false, ts);
        ts += 40;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PsVideoFrame)
    ->Args({8 << 10, SG_STREAM_PS})
    ->Args({256 << 10, SG_STREAM_PS})
    ->Args({256 << 10, SG_STREAM_XR_PS})
    ->Args({1 << 20, SG_STREAM_PS});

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
