// Start-code scans, each implementation on its own: the whole chain of codes of committed
// encoder output walked as the converters walk it, and a synthetic 1 MiB picture that holds no
// zero byte (the best case of every scan).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "es/start_code.h"

namespace {

using Orvane::Bundlex::StartCode;
using Orvane::Bundlex::StartCodeScan;

const char* const kContent[] = {"video/h264-ip.h264", "video/h264-ipb-sar16x11.h264",
                                "video/h265-ip.hevc", "synthetic 1 MiB"};
const char* const kScanNames[] = {"scalar", "sse2", "avx2", "avx512"};

// range(0): StartCodeScan; range(1): index into kContent.
void BM_StartCodeScan(benchmark::State& state) {
    const auto scan = static_cast<StartCodeScan>(state.range(0));
    if (!Orvane::Bundlex::StartCodeScanAvailable(scan)) {
        state.SkipWithError("this CPU cannot run the scan");
        return;
    }
    const size_t which = static_cast<size_t>(state.range(1));
    const std::vector<uint8_t> b =
        which < 3 ? bxbench::Fixture(kContent[which]) : bxbench::AccessUnit(1 << 20, true);
    if (b.empty()) {
        state.SkipWithError("cannot read the fixture");
        return;
    }
    int64_t codes = 0;
    for (auto _ : state) {
        StartCode sc{};
        size_t from = 0;
        while (Orvane::Bundlex::FindStartCodeWith(scan, b.data(), b.size(), from, &sc)) {
            from = sc.position + sc.size;
            ++codes;
        }
        benchmark::DoNotOptimize(from);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
    state.counters["codes"] = benchmark::Counter(double(codes), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(kScanNames[state.range(0)]) + ", " + kContent[which]);
}
BENCHMARK(BM_StartCodeScan)
    ->ArgNames({"scan", "content"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}});

}  // namespace
