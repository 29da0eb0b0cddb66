// The elementary-stream reader splits a stream in one pass: the time per frame stays flat as
// the stream grows from 100 to 10000 access units.
#include <benchmark/benchmark.h>

#include <vector>

#include "es_reader.h"

namespace {

// `count` H.264 access units: delimiter, then a P slice of about `bytes` bytes whose payload
// never forms a start code.
std::vector<uint8_t> Stream(size_t count, size_t bytes) {
    std::vector<uint8_t> s;
    s.reserve(count * (bytes + 16));
    for (size_t i = 0; i < count; ++i) {
        s.insert(s.end(), {0, 0, 0, 1, 0x09, 0x30, 0, 0, 0, 1, 0x41, 0x9A});  // AUD; first_mb 0, P
        for (size_t k = 0; k < bytes; ++k) s.push_back(static_cast<uint8_t>(0x11 + k % 200));
    }
    return s;
}

void BM_SplitH264(benchmark::State& state) {
    const std::vector<uint8_t> s = Stream(static_cast<size_t>(state.range(0)), 1400);
    for (auto _ : state) {
        std::vector<esreader::Unit> units;
        esreader::StreamInfo info;
        esreader::SplitH264(s.data(), s.size(), units, info);
        benchmark::DoNotOptimize(units.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SplitH264)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
