#pragma once
// Helpers shared by the benchmark programs: a packager whose output is only counted, synthetic
// H.264 frames, and the committed encoder output of tests/data. The synthetic frames hold no
// zero byte, which flatters every start-code scan; real pictures hold zeros, 00 00 03 escapes
// and short NAL units, so figures for scans and packagers are taken on the fixtures too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "es_reader.h"

namespace bxbench {

/// An output callback that adds up what it is handed (user: a uint64_t).
inline void CountOnly(SGOutputInfo* info, void* user) {
    *static_cast<uint64_t*>(user) += info->data_size;
}

/// A packager for `streamType` whose output bytes are counted into *bytes.
inline SGHandle OpenCounting(uint32_t streamType, uint64_t* bytes) {
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = bytes;
    p.output_callback = &CountOnly;
    return SG_CreateHandle(streamType, &p);
}

/// An H.264 access unit of `size` bytes: SPS and PPS (key frames only), then one slice.
inline std::vector<uint8_t> AccessUnit(size_t size, bool key) {
    static const uint8_t kParams[] = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E,
                                      0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    std::vector<uint8_t> b(size, 0x5A);
    size_t at = 0;
    if (key)
        for (uint8_t v : kParams)
            if (at < size) b[at++] = v;
    const uint8_t slice[] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    for (uint8_t v : slice)
        if (at < size) b[at++] = v;
    return b;
}

/// A 1080p, 25 fps H.264 frame over `data`.
inline SGFrameInfo VideoFrame(std::vector<uint8_t>& data, bool key, uint32_t ts) {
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

/// An audio frame of `encodeType` over `data`.
inline SGFrameInfo AudioFrame(std::vector<uint8_t>& data, uint32_t encodeType, uint32_t rate,
                              uint32_t channels, uint32_t ts) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = encodeType;
    f.sample_rate = rate;
    f.channels = channels;
    f.frame_pointer = data.data();
    f.frame_size = static_cast<uint32_t>(data.size());
    f.timestamp = ts;
    return f;
}

/// Steady state of a stream: one key frame, then P frames of state.range(0) bytes into a
/// packager for stream type state.range(1), one per iteration.
inline void SteadyVideoFrames(benchmark::State& state) {
    uint64_t bytes = 0;
    SGHandle h = OpenCounting(static_cast<uint32_t>(state.range(1)), &bytes);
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

/// The bytes of a committed fixture, `name` relative to tests/data (empty when it cannot be
/// read).
inline std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream in(std::string(BUNDLEX_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

/// A committed H.264 stream cut into the access units a camera hands over.
struct FixtureStream {
    std::vector<uint8_t> bytes;
    std::vector<esreader::Unit> units;
    esreader::StreamInfo info;
};

inline FixtureStream H264Fixture(const std::string& name) {
    FixtureStream s;
    s.bytes = Fixture(name);
    if (!s.bytes.empty()) esreader::SplitH264(s.bytes.data(), s.bytes.size(), s.units, s.info);
    return s;
}

/// Steady state over real pictures: the access units of the H.264 fixture `name`, in stream
/// order and again from the first, one per iteration, into a packager for stream type
/// state.range(0). Bytes per second count the pictures' bytes.
inline void FixtureVideoFrames(benchmark::State& state, const std::string& name) {
    FixtureStream s = H264Fixture(name);
    if (s.units.empty()) {
        state.SkipWithError(("cannot read tests/data/" + name).c_str());
        return;
    }
    uint64_t bytes = 0;
    SGHandle h = OpenCounting(static_cast<uint32_t>(state.range(0)), &bytes);
    SG_CreateHeader(h, nullptr);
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
        f.frame_pointer = s.bytes.data() + u.offset;
        f.frame_size = u.size;
        f.frame_rate = 25;
        f.width = s.info.width;
        f.height = s.info.height;
        f.timestamp = ts;
        ts += 40;
        consumed += u.size;
        failed |= SG_InputFrame(h, &f);
    }
    SG_DestroyHandle(h);
    if (failed) state.SkipWithError("the packager refused a frame");
    state.SetBytesProcessed(consumed);
    state.SetLabel(name);
}

}  // namespace bxbench
