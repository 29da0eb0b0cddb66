#pragma once
// One fuzz target per source file. Built with libFuzzer (-DBUNDLEX_BUILD_FUZZERS=ON, clang)
// each file becomes its own program; in the ordinary test build all of them are linked into
// one replay program that runs every committed corpus file through its target, so each seed
// and each past finding stays a regression case under every compiler and sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
