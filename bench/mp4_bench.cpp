// MP4 writer costs: per frame by frame size, per frame against the length of the recording
// (the index must not make later frames dearer), and serialising the index at the tail or as
// a backup.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

struct Recorder {
    explicit Recorder(uint32_t streamType) {
        SGCreateParam p{};
        p.struct_size = sizeof p;
        p.user = &bytes;
        p.output_callback = &CountOnly;
        h = SG_CreateHandle(streamType, &p);
        SG_CreateHeader(h, nullptr);
    }
    ~Recorder() {
        SG_CreateTailer(h);
        SG_DestroyHandle(h);
    }
    uint64_t bytes = 0;
    SGHandle h;
};

// An H.264 access unit of about `size` bytes: SPS, PPS and one slice.
std::vector<uint8_t> H264Frame(size_t size) {
    std::vector<uint8_t> f = {0, 0, 0, 1,    0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0,
                              0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65};
    f.resize(size, 0x5A);
    return f;
}

SGFrameInfo VideoFrame(std::vector<uint8_t>& data, uint32_t subType) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_VIDEO;
    f.encode_type = SG_VIDEO_H264;
    f.frame_sub_type = subType;
    f.width = 1920;
    f.height = 1080;
    f.frame_rate = 30;  // the stts run pattern of 30 fps is the busiest
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    return f;
}

void BM_Mp4InputVideoFrame(benchmark::State& state) {
    Recorder r(static_cast<uint32_t>(state.range(1)));
    std::vector<uint8_t> data = H264Frame(static_cast<size_t>(state.range(0)));
    SGFrameInfo key = VideoFrame(data, SG_PICTURE_I);
    SG_InputFrame(r.h, &key);
    SGFrameInfo p = VideoFrame(data, SG_PICTURE_P);
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(r.h, &p));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Mp4InputVideoFrame)
    ->ArgsProduct({{1 << 10, 64 << 10, 1 << 20}, {SG_STREAM_MP4, SG_STREAM_MP4_NOSEEK}});

// The access units of real encoder output, one per iteration.
void BM_Mp4FixtureFrames(benchmark::State& state) {
    bxbench::FixtureVideoFrames(state, "video/h264-ip.h264");
}
BENCHMARK(BM_Mp4FixtureFrames)->Arg(SG_STREAM_MP4)->Arg(SG_STREAM_MP4_NOSEEK);

// Per-frame cost once the index already holds `range(0)` samples of video and audio.
void BM_Mp4FrameAfterLongRecording(benchmark::State& state) {
    Recorder r(SG_STREAM_MP4_64);
    std::vector<uint8_t> data = H264Frame(256);
    std::vector<uint8_t> aac = {0xFF, 0xF1, 0x4C, 0x80, 0x04, 0x1F, 0xFC};
    aac.resize(32, 0x11);
    SGFrameInfo key = VideoFrame(data, SG_PICTURE_I);
    SGFrameInfo p = VideoFrame(data, SG_PICTURE_P);
    SGFrameInfo a{};
    a.struct_size = sizeof a;
    a.frame_type = SG_FRAME_AUDIO;
    a.encode_type = SG_AUDIO_AAC;
    a.sample_rate = 48000;
    a.channels = 2;
    a.bits_per_sample = 16;
    a.frame_pointer = aac.data();
    a.frame_size = static_cast<uint32_t>(aac.size());
    SG_InputFrame(r.h, &key);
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
BENCHMARK(BM_Mp4FrameAfterLongRecording)->Arg(1000)->Arg(100000)->Arg(1000000);

// Serialising the index of `range(0)` video samples, as GetBackup does.
void BM_Mp4Backup(benchmark::State& state) {
    Recorder r(SG_STREAM_MP4);
    std::vector<uint8_t> data = H264Frame(256);
    SGFrameInfo key = VideoFrame(data, SG_PICTURE_I);
    SGFrameInfo p = VideoFrame(data, SG_PICTURE_P);
    SG_InputFrame(r.h, &key);
    for (int64_t i = 1; i < state.range(0); ++i) SG_InputFrame(r.h, &p);
    SGOutputInfo b{};
    for (auto _ : state) benchmark::DoNotOptimize(SG_GetBackup(r.h, &b));
    state.SetBytesProcessed(int64_t(state.iterations()) * b.data_size);
}
BENCHMARK(BM_Mp4Backup)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace
