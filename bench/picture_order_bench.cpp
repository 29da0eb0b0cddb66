// Picture order cost per picture: each iteration hands one frame of a real encoder's stream
// (the fixtures of tests/data/video, B-frames throughout) to CPictureOrder, in decoding order
// and round again. Only the headers in front of the picture data are read, so the time does
// not grow with the frame size; the last case pads every frame to 256 KB to show it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "es/picture_order.h"
#include "es/picture_times.h"
#include "es_reader.h"

namespace {

using namespace Orvane::Bundlex;

struct Stream {
    std::vector<std::vector<uint8_t>> frames;
};

Stream Load(const char* fixture, const char* codec, size_t padTo = 0) {
    std::string error;
    auto reader =
        esreader::OpenReaderFile(codec, std::string(BUNDLEX_TEST_DATA_DIR) + "/video/" + fixture,
                                 esreader::ReaderOptions{}, error);
    Stream s;
    if (!reader) return s;
    SGFrameInfo f;
    while (reader->Next(f)) {
        std::vector<uint8_t> frame(f.frame_pointer, f.frame_pointer + f.frame_size);
        // Padding after the picture data: bytes that never form a start code.
        if (frame.size() < padTo) frame.resize(padTo, 0x5A);
        s.frames.push_back(std::move(frame));
    }
    return s;
}

void BM_PictureOrder(benchmark::State& state, PictureCodec codec, const char* fixture,
                     const char* reader, size_t padTo) {
    const Stream s = Load(fixture, reader, padTo);
    if (s.frames.empty()) {
        state.SkipWithError("fixture not found");
        return;
    }
    CPictureOrder order(codec);
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = s.frames[i];
        benchmark::DoNotOptimize(order.Feed(f.data(), static_cast<uint32_t>(f.size())));
        if (++i == s.frames.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_CAPTURE(BM_PictureOrder, h264, PictureCodec::kH264, "h264-ipb-sar16x11.h264", "h264", 0);
// The frames the comparison against libavformat (bench/peer_compare.cpp) packages.
BENCHMARK_CAPTURE(BM_PictureOrder, h264_1080p, PictureCodec::kH264, "h264-1080p.h264", "h264", 0);
BENCHMARK_CAPTURE(BM_PictureOrder, h265, PictureCodec::kH265, "h265-ipb-opengop.hevc", "h265", 0);
BENCHMARK_CAPTURE(BM_PictureOrder, mpeg2, PictureCodec::kMpeg2, "mpeg2-ipb.m2v", "mpeg2", 0);
BENCHMARK_CAPTURE(BM_PictureOrder, mpeg4, PictureCodec::kMpeg4, "mpeg4-ipb-sar64x45.m4v", "mpeg4",
                  0);
BENCHMARK_CAPTURE(BM_PictureOrder, h264_padded_256k, PictureCodec::kH264, "h264-ipb-sar16x11.h264",
                  "h264", 256 << 10);

// Both times of a picture from its stamp and order.
void BM_PictureTimes(benchmark::State& state) {
    const Stream s = Load("h264-ipb-sar16x11.h264", "h264");
    if (s.frames.empty()) {
        state.SkipWithError("fixture not found");
        return;
    }
    CPictureOrder order(PictureCodec::kH264);
    std::vector<PictureOrder> orders;
    for (const auto& f : s.frames)
        orders.push_back(order.Feed(f.data(), static_cast<uint32_t>(f.size())));
    CPictureTimes times;
    times.SetFrameDuration(40);
    int64_t stamp = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(times.Next(stamp, orders[i]));
        stamp += 40;
        if (++i == orders.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PictureTimes);

}  // namespace
