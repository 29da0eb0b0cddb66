#pragma once
// One fuzz target per source file. Built with libFuzzer (-DBUNDLEX_BUILD_FUZZERS=ON, clang)
// each file becomes its own program; in the ordinary test build all of them are linked into
// one replay program that runs every committed corpus file through its target, so each seed
// and each past finding stays a regression case under every compiler and sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bundlex/bundlex.h"

#if defined(BUNDLEX_FUZZ_REPLAY)
namespace bxfuzz {
using Entry = int (*)(const uint8_t* data, size_t size);
struct Registrar {
    Registrar(const char* name, Entry entry);
};
}  // namespace bxfuzz
#define BX_FUZZ_TARGET(name)                                                        \
    static int bxfuzz_##name(const uint8_t* data, size_t size);                     \
    static const ::bxfuzz::Registrar bxfuzz_registrar_##name(#name, bxfuzz_##name); \
    static int bxfuzz_##name(const uint8_t* data, size_t size)
#else
#define BX_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif

/// A property every input must keep; a violation is a finding.
#define BX_FUZZ_CHECK(cond)                                                               \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace bxfuzz {

/// One frame of the packager targets' input: a 7-byte record (frame kind in the top two bits
/// and sub type in the low five of byte 0, a codec index, a 16-bit big-endian length, three
/// bytes each target reads its own way) followed by up to that many bytes of frame.
struct RecordFrame {
    const uint8_t* record;
    std::vector<uint8_t> bytes;  // its own allocation, so that a read past the frame is caught
};

/// Takes the next frame from data[at...]; false when no whole record is left.
inline bool NextRecordFrame(const uint8_t* data, size_t size, size_t& at, RecordFrame& out) {
    if (size - at < 7) return false;
    out.record = data + at;
    at += 7;
    const size_t n = static_cast<size_t>(out.record[2] << 8 | out.record[3]);
    const size_t take = n < size - at ? n : size - at;
    out.bytes.assign(data + at, data + at + take);
    at += take;
    return true;
}

/// The frame descriptor fields every packager target fills the same way.
inline SGFrameInfo RecordFrameInfo(RecordFrame& frame, const uint32_t* codes, size_t codeCount) {
    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = frame.record[0] >> 6;
    f.frame_sub_type = frame.record[0] & 0x1F;
    f.encode_type = codes[frame.record[1] % codeCount];
    f.frame_pointer = frame.bytes.empty() ? nullptr : frame.bytes.data();
    f.frame_size = static_cast<uint32_t>(frame.bytes.size());
    return f;
}

}  // namespace bxfuzz
