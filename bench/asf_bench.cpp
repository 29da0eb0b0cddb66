// ASF writer costs: per video frame by frame size (cut into 2076-byte packets), and per audio
// frame; the simple index must not make later frames dearer.
#include <benchmark/benchmark.h>

#include <vector>

#include "bundlex/bundlex.h"

namespace {

void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

// Opens a packager and writes its header on construction, then writes the tail and frees the
// handle on destruction. The packager is given the address of bytes, so a copied or moved Recorder
// would leave output counted in the old object.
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

// Fills video and audio fields alike, so one helper serves both kinds. The frame borrows data's
// buffer, so resizing or destroying the vector leaves frame_pointer dangling.
SGFrameInfo Frame(std::vector<uint8_t>& data, uint32_t type, uint32_t enc, uint32_t subType) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = type;
    f.encode_type = enc;
    f.frame_sub_type = subType;
    f.width = 1920;
    f.height = 1080;
    f.frame_rate = 30;
    f.sample_rate = 8000;
    f.bits_per_sample = 8;
    f.channels = 1;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    return f;
}

void BM_AsfInputVideoFrame(benchmark::State& state) {
    Recorder r(static_cast<uint32_t>(state.range(1)));
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    SGFrameInfo key = Frame(data, SG_FRAME_VIDEO, SG_VIDEO_H264, SG_PICTURE_I);
    // Sent before the timed loop, so the opening key frame is not part of the measured cost.
    SG_InputFrame(r.h, &key);
    SGFrameInfo p = Frame(data, SG_FRAME_VIDEO, SG_VIDEO_H264, SG_PICTURE_P);
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(r.h, &p));
    // Counts input bytes, not packaged output: 1000 iterations of 2000-byte frames report
    // 2,000,000.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Three sizes (range 0) times two stream types (range 1) give six runs.
BENCHMARK(BM_AsfInputVideoFrame)
    ->ArgsProduct({{2000, 50000, 500000}, {SG_STREAM_ASF_FILE, SG_STREAM_ASF_STREAM}});

void BM_AsfInputAudioFrame(benchmark::State& state) {
    Recorder r(SG_STREAM_ASF_FILE);
    // 320 A-law bytes at 8000 one-byte mono samples per second are 40 ms of sound.
    std::vector<uint8_t> video(5000, 0x5A), audio(320, 0xD5);
    SGFrameInfo key = Frame(video, SG_FRAME_VIDEO, SG_VIDEO_H264, SG_PICTURE_I);
    SG_InputFrame(r.h, &key);
    SGFrameInfo a = Frame(audio, SG_FRAME_AUDIO, SG_AUDIO_ALAW, 0);
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(r.h, &a));
}
BENCHMARK(BM_AsfInputAudioFrame);

}  // namespace
