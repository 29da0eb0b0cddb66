#pragma once
// One fuzz target per source file. Built with libFuzzer (-DBUNDLEX_BUILD_FUZZERS=ON, clang)
// each file becomes its own program; in the ordinary test build all of them are linked into
// one replay program that runs every committed corpus file through its target, so each seed
// and each past finding stays a regression case under every compiler and sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/stream_check.h"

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

/// The output of a packager as a caller that writes a file has it, rebuilt delivery by
/// delivery. Every delivery must be announced where a file can take it: offset type 0 at or
/// before the end of what was written (never past it, which would leave a hole), offset type 1
/// with position 0, and file_offset the low half of file_offset64. A stream that never writes
/// back (`sequential`) must deliver exactly at the end.
struct FileSink {
    std::vector<uint8_t> file;
    uint64_t end = 0;  // where the latest delivery ended
    uint32_t deliveries = 0;
    bool sequential = false;

    void Take(const SGOutputInfo* info) {
        BX_FUZZ_CHECK(info->offset_type <= 1);
        BX_FUZZ_CHECK(info->file_offset == static_cast<uint32_t>(info->file_offset64));
        uint64_t at = info->file_offset64;
        if (info->offset_type == 1) {
            BX_FUZZ_CHECK(at == 0);
            at = end;
        }
        BX_FUZZ_CHECK(at <= file.size());
        if (sequential) BX_FUZZ_CHECK(at == file.size());
        if (file.size() < at + info->data_size) file.resize(at + info->data_size);
        if (info->data_size) std::memcpy(file.data() + at, info->data, info->data_size);
        end = at + info->data_size;
        ++deliveries;
    }
    static void Callback(SGOutputInfo* info, void* user) {
        static_cast<FileSink*>(user)->Take(info);
    }
    static void CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo*, void* user) {
        static_cast<FileSink*>(user)->Take(info);
    }
    SGCreateParam CreateParam() {
        SGCreateParam p{};
        p.struct_size = sizeof p;
        p.user = this;
        p.output_callback = &Callback;
        p.output_callback_ex = &CallbackEx;
        return p;
    }
};

/// A session that ended with status 0 wrote a stream its format's reader takes whole.
inline void CheckReadable(uint32_t streamType, const std::vector<uint8_t>& file) {
    const std::string problem = bxtest::CheckFinishedStream(streamType, file);
    if (!problem.empty()) std::fprintf(stderr, "unreadable output: %s\n", problem.c_str());
    BX_FUZZ_CHECK(problem.empty());
}

}  // namespace bxfuzz
