// RTP packaging costs: H.264 and H.265 frames cut into FU-A/FU packets, per packet and per
// frame delivery, a JPEG picture, and AAC frames; the time per frame must not depend on how
// many came before.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"

namespace {

SGHandle OpenRtp(uint64_t* bytes, uint32_t outputAll) {
    SGHandle h = bxbench::OpenCounting(SG_STREAM_RTP, bytes);
    SGRtpParam p{};
    uint32_t size = sizeof p;
    SG_GetParam(h, 0, &p, &size);
    p.rtp_payload_type = 96;
    p.rtp_audio_payload_type = 97;
    p.rtp_audio_sample = 48000;
    p.rtp_packet_output_all_flag = outputAll;
    SG_SetParam(h, 0, &p, sizeof p);
    return h;
}

// The same video frame of `encodeType` over and over, 40 ms apart.
void RepeatVideoFrame(benchmark::State& state, std::vector<uint8_t>& data, uint32_t encodeType,
                      uint32_t outputAll) {
    uint64_t bytes = 0;
    SGHandle h = OpenRtp(&bytes, outputAll);
    uint32_t ts = 0;
    for (auto _ : state) {
        SGFrameInfo f = bxbench::VideoFrame(data, encodeType == SG_VIDEO_JPEG, ts);
        f.encode_type = encodeType;
        ts += 40;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// P frames of state.range(0) bytes, delivered per packet (range(1) 0) or per frame (1).
void BM_RtpH264Frame(benchmark::State& state) {
    std::vector<uint8_t> data = bxbench::AccessUnit(static_cast<size_t>(state.range(0)), false);
    RepeatVideoFrame(state, data, SG_VIDEO_H264, static_cast<uint32_t>(state.range(1)));
}
BENCHMARK(BM_RtpH264Frame)
    ->Args({8 << 10, 0})
    ->Args({256 << 10, 0})
    ->Args({256 << 10, 1})
    ->Args({1 << 20, 0});

void BM_RtpH265Frame(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    const uint8_t start[] = {0, 0, 0, 1, 0x02, 0x01};  // TRAIL_R slice
    std::copy(start, start + sizeof start, data.begin());
    RepeatVideoFrame(state, data, SG_VIDEO_H265, 0);
}
BENCHMARK(BM_RtpH265Frame)->Arg(256 << 10);

// A baseline JPEG of state.range(0) scan bytes: SOI, DQT with two tables, SOF0, SOS, data.
void BM_RtpJpegFrame(benchmark::State& state) {
    std::vector<uint8_t> data = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
    data.resize(data.size() + 64, 1);
    data.push_back(0x01);
    data.resize(data.size() + 64, 2);
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 8,    0x04, 0x38, 0x07, 0x80, 3,
                           1,    0x22, 0,    2,    0x11, 1,    3,    0x11, 1};
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    data.insert(data.end(), sof, sof + sizeof sof);
    data.insert(data.end(), sos, sos + sizeof sos);
    data.resize(data.size() + static_cast<size_t>(state.range(0)), 0x5A);
    data.push_back(0xFF);
    data.push_back(0xD9);
    RepeatVideoFrame(state, data, SG_VIDEO_JPEG, 0);
}

BENCHMARK(BM_RtpJpegFrame)->Arg(200 << 10);

void BM_RtpAacFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = OpenRtp(&bytes, 0);
    std::vector<uint8_t> data(400, 0x21);
    const uint8_t adts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x32, 0x1F, 0xFC};
    std::copy(adts, adts + sizeof adts, data.begin());
    uint32_t ts = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        SGFrameInfo f = bxbench::AudioFrame(data, SG_AUDIO_AAC, 48000, 2, ts);
        samples += 1024;
        ts = static_cast<uint32_t>(samples * 1000 / 48000);
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
}
BENCHMARK(BM_RtpAacFrame);

// Whole streams of growing length: the time per frame stays flat.
void BM_RtpStream(benchmark::State& state) {
    std::vector<uint8_t> data = bxbench::AccessUnit(32 << 10, false);
    for (auto _ : state) {
        uint64_t bytes = 0;
        SGHandle h = OpenRtp(&bytes, 0);
        for (int64_t i = 0; i < state.range(0); ++i) {
            SGFrameInfo f = bxbench::VideoFrame(data, false, static_cast<uint32_t>(i * 40));
            SG_InputFrame(h, &f);
        }
        SG_DestroyHandle(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RtpStream)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
