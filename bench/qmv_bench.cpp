// QMV packaging throughput: frames per second for video frames of typical sizes and for the
// 1080p fixture's pictures (per checksum method), in clear and with an AES span, and the cipher
// (each engine) and checksums (each kernel, taking and copying) on their own.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "bundlex/bundlex.h"
#include "crypto/aes.h"
#include "qmv/qmv_checksum.h"

namespace {

void CountOnly(SGOutputInfo* info, void* user) { *static_cast<uint64_t*>(user) += info->data_size; }

// range(0): frame size; range(1): encrypted span (0 = in clear); range(2): checksum_type.
void BM_QmvVideoFrame(benchmark::State& state) {
    uint64_t bytes = 0;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &bytes;
    p.output_callback = &CountOnly;
    SGHandle h = SG_CreateHandle(SG_STREAM_QMV_STREAM, &p);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.checksum_type = static_cast<uint8_t>(state.range(2));
    SG_CreateHeader(h, &hp);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (state.range(1)) SG_SetEncryptType(h, 0, key, sizeof key);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_VIDEO;
    f.encode_type = SG_VIDEO_H264;
    f.width = 1920;
    f.height = 1080;
    f.frame_rate = 25;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    f.encrypt_length = static_cast<uint32_t>(state.range(1));
    uint64_t n = 0;
    for (auto _ : state) {
        // A key frame every 25, as a camera sends them.
        f.frame_sub_type = n++ % 25 == 0 ? SG_PICTURE_I : SG_PICTURE_P;
        benchmark::DoNotOptimize(SG_InputFrame(h, &f));
    }
    SG_DestroyHandle(h);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_QmvVideoFrame)
    ->ArgNames({"size", "span", "checksum"})
    ->Args({1 << 10, 0, 0})
    ->Args({1 << 10, 1 << 10, 0})
    ->Args({64 << 10, 0, 0})
    ->Args({64 << 10, 0, 3})
    ->Args({64 << 10, 4 << 10, 0})
    ->Args({64 << 10, 0xFFFF, 0})
    ->Args({1 << 20, 0, 0})
    ->Args({1 << 20, 0xFFFF, 0});

// The access units of the 1080p H.264 fixture, looped, one per iteration. range(0):
// checksum_type of the header (0 and 1 sum32, 2 xor32, 3 CRC-32, 4 a method that writes 0;
// 5 no checksum record); range(1): encrypted span from byte 0 (0 = in clear, 0xFFFF = the
// whole of every picture of this fixture).
void BM_QmvFixture(benchmark::State& state) {
    const bxbench::FixtureStream s = bxbench::H264Fixture("video/h264-1080p.h264");
    if (s.units.empty()) {
        state.SkipWithError("cannot read tests/data/video/h264-1080p.h264");
        return;
    }
    uint64_t bytes = 0;
    SGHandle h = bxbench::OpenCounting(SG_STREAM_QMV_STREAM, &bytes);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    if (state.range(0) == 5)
        hp.no_checksum = 1;
    else
        hp.checksum_type = static_cast<uint8_t>(state.range(0));
    SG_CreateHeader(h, &hp);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (state.range(1)) SG_SetEncryptType(h, 0, key, sizeof key);
    uint32_t ts = 0;
    size_t next = 0;
    int64_t consumed = 0;
    uint32_t failed = 0;
    for (auto _ : state) {
        const esreader::Unit& u = s.units[next];
        next = next + 1 < s.units.size() ? next + 1 : 0;
        SGFrameInfo f{};
        f.struct_size = sizeof f;
        f.frame_type = SG_FRAME_VIDEO;
        f.frame_sub_type = u.subType;
        f.encode_type = SG_VIDEO_H264;
        f.frame_pointer = const_cast<uint8_t*>(s.bytes.data()) + u.offset;
        f.frame_size = u.size;
        f.frame_rate = 25;
        f.width = s.info.width;
        f.height = s.info.height;
        f.timestamp = ts;
        f.encrypt_length = static_cast<uint32_t>(state.range(1));
        ts += 40;
        consumed += u.size;
        failed |= SG_InputFrame(h, &f);
    }
    SG_DestroyHandle(h);
    if (failed) state.SkipWithError("the packager refused a frame");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(consumed);
}
BENCHMARK(BM_QmvFixture)
    ->ArgNames({"checksum", "span"})
    ->ArgsProduct({{1, 2, 3, 4, 5}, {0, 0xFFFF}});

// range(0): key length; range(1): engine, 0 lookup tables, 1 AES-NI, 2 VAES.
template <bool kEncrypt>
void BM_Aes(benchmark::State& state) {
    using Orvane::Bundlex::CAes;
    const CAes::Engine engines[] = {CAes::Engine::kTables, CAes::Engine::kAesNi,
                                    CAes::Engine::kWide};
    const CAes::Engine engine = engines[state.range(1)];
    if (!CAes::Available(engine)) {
        state.SkipWithError("this CPU cannot run the engine");
        return;
    }
    CAes aes(engine);
    std::vector<uint8_t> key(static_cast<size_t>(state.range(0)), 0x11);
    aes.SetKey(key.data(), static_cast<uint32_t>(key.size()));
    std::vector<uint8_t> buf(64 << 10, 0x5A);
    for (auto _ : state) {
        uint32_t n = static_cast<uint32_t>(buf.size());
        if (kEncrypt)
            aes.Encrypt(buf.data(), n, buf.data(), &n);
        else
            aes.Decrypt(buf.data(), n, buf.data(), &n);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Aes<true>)
    ->Name("BM_AesEncrypt")
    ->ArgNames({"key", "engine"})
    ->ArgsProduct({{16, 24, 32}, {0, 1, 2}});
BENCHMARK(BM_Aes<false>)
    ->Name("BM_AesDecrypt")
    ->ArgNames({"key", "engine"})
    ->ArgsProduct({{16, 32}, {0, 1, 2}});

template <uint32_t (*Sum)(const uint8_t*, int64_t)>
void BM_Checksum(benchmark::State& state) {
    std::vector<uint8_t> buf(64 << 10, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(Sum(buf.data(), int64_t(buf.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
// range(0): method (0 sum32, 1 xor32, 2 CRC-32); range(1): kernel; range(2): 1 copies while
// it sums, as the packager does.
void BM_ChecksumKernel(benchmark::State& state) {
    using Orvane::Bundlex::ChecksumKernel;
    const auto kernel = static_cast<ChecksumKernel>(state.range(1));
    if (!Orvane::Bundlex::ChecksumKernelAvailable(kernel)) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    std::vector<uint8_t> buf(64 << 10, 0x5A), to(buf.size());
    for (auto _ : state) {
        Orvane::Bundlex::CQmvChecksum sum(static_cast<uint8_t>(state.range(0)), kernel);
        if (state.range(2))
            sum.CopyAdd(to.data(), buf.data(), buf.size());
        else
            sum.Add(buf.data(), buf.size());
        benchmark::DoNotOptimize(sum.value());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_ChecksumKernel)
    ->ArgNames({"method", "kernel", "copy"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}, {0, 1}});

BENCHMARK(BM_Checksum<Orvane::Bundlex::crc32_ieee>);
BENCHMARK(BM_Checksum<Orvane::Bundlex::sum32_words>);
BENCHMARK(BM_Checksum<Orvane::Bundlex::xor32_words>);

}  // namespace
