// Per-frame costs of the H.265 and MPEG-4 Visual parsers that run on the first frame of a
// track: the hvcC fields and aspect ratio of an x265 SPS, and the VOL scan over frames of
// growing size that carry no VOL (the scan must stay one linear pass).
#include <benchmark/benchmark.h>

#include <vector>

#include "bundlex/bundlex.h"
#include "es/avutil.h"
#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"
#include "es/mpeg4_es_parser.h"

namespace {

using namespace Orvane::Bundlex;

// The SPS of an x265 Main 4:2:0 stream (start code, NAL header, payload).
const std::vector<uint8_t> kSps = {
    0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3c, 0xa0, 0x0a, 0x08, 0x0f, 0x16, 0x5b, 0xa9, 0x24,
    0xca, 0xf0, 0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c, 0x84};

void BM_ParseSPSForHvcC(benchmark::State& state) {
    HvcConfigRecord r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CH265ESParser::parseSPSForHvcC(
            kSps.data() + 4, static_cast<int32_t>(kSps.size() - 4), &r));
    }
}
BENCHMARK(BM_ParseSPSForHvcC);

void BM_HevcAspectRatio(benchmark::State& state) {
    for (auto _ : state) {
        VideoAspectRatio sar{0, 0};
        CAvutil::GetAspectRatio(SG_VIDEO_H265, kSps.data(), static_cast<uint32_t>(kSps.size()),
                                &sar);
        benchmark::DoNotOptimize(sar);
    }
}
BENCHMARK(BM_HevcAspectRatio);

// A P-VOP of `size` bytes: the scan looks at every byte and finds no VOL.
void BM_Mpeg4ScanWithoutVol(benchmark::State& state) {
    std::vector<uint8_t> vop(static_cast<size_t>(state.range(0)), 0x5A);
    vop[0] = vop[1] = 0, vop[2] = 1, vop[3] = 0xB6;
    for (auto _ : state) {
        VideoAspectRatio sar{0, 0};
        benchmark::DoNotOptimize(
            CMPEG4ESParser().Mpeg4ESParser(vop.data(), static_cast<uint32_t>(vop.size()), &sar));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Mpeg4ScanWithoutVol)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

}  // namespace
