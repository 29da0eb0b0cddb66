// Staging and delivery costs that every packager pays per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"
#include "core/grow_buffer.h"

namespace {

using Orvane::Bundlex::ByteOrder;
using Orvane::Bundlex::CByteWriter;
using Orvane::Bundlex::CGrowBuffer;

// Steady state: the buffer is reused across frames, so no allocation after the first.
void BM_GrowBufferStageFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x5A);
    CGrowBuffer b;
    for (auto _ : state) {
        b.Clear();
        b.AppendGrow(frame.data(), static_cast<uint32_t>(frame.size()));
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GrowBufferStageFrame)->Arg(320)->Arg(16 << 10)->Arg(1 << 20);

// A header of small fields through the writer kit, as box and chunk headers are written: a
// length filled in afterwards, a code, then `range(0)` 32-bit fields, into a reused buffer.
void BM_ByteWriterFields(benchmark::State& state) {
    CGrowBuffer b;
    const uint32_t fields = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        b.Clear();
        CByteWriter w(&b);
        const CByteWriter::Length size = w.BeginLength(4, ByteOrder::kBig, 0);
        w.fourcc("stsz");
        for (uint32_t i = 0; i < fields; ++i) w.be32(i);
        w.EndLength(size);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (8 + 4 * state.range(0)));
}
BENCHMARK(BM_ByteWriterFields)->Arg(8)->Arg(1024);

void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

// A WAV packager fed 40 ms G.711 frames: the per-frame cost of the C interface path.
void BM_WavInputFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &bytes;
    p.output_callback = &CountOnly;
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    SG_CreateHeader(h, nullptr);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xD5);
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = SG_AUDIO_ALAW;
    f.sample_rate = 8000;
    f.bits_per_sample = 8;
    f.channels = 1;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    for (auto _ : state) benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    SG_CreateTailer(h);
    SG_DestroyHandle(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WavInputFrame)->Arg(320)->Arg(7680);

}  // namespace
