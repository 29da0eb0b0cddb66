#include "crypto/aes_ni.h"

// The target attributes compile the instructions into these functions alone, so the rest of
// the library keeps the baseline instruction set and runs on CPUs without them.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define BX_AES_NI_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Orvane {
namespace Bundlex {
namespace AesNi {

#ifdef BX_AES_NI_X86
#define BX_AES_TARGET __attribute__((target("sse2,aes")))

namespace {

BX_AES_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

BX_AES_TARGET inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The instruction pairs of the cipher and of the equivalent inverse cipher.
struct Cipher {
    BX_AES_TARGET static __m128i Round(__m128i b, __m128i k) { return _mm_aesenc_si128(b, k); }
    BX_AES_TARGET static __m128i Last(__m128i b, __m128i k) { return _mm_aesenclast_si128(b, k); }
};
struct InverseCipher {
    BX_AES_TARGET static __m128i Round(__m128i b, __m128i k) { return _mm_aesdec_si128(b, k); }
    BX_AES_TARGET static __m128i Last(__m128i b, __m128i k) { return _mm_aesdeclast_si128(b, k); }
};

// Blocks are enciphered side by side: each instruction takes several cycles but a new one
// starts every cycle or two, so independent blocks fill the pipeline. `blocks` blocks go eight
// at a time and then one at a time through the rounds of AES-128, -192 or -256; `keys` holds
// rounds + 1 round keys. The unrolled loops keep the eight blocks in registers.
template <typename Op>
BX_AES_TARGET inline void Blocks(const uint8_t* keys, uint32_t rounds, const uint8_t* in,
                                 uint8_t* out, size_t blocks) {
    __m128i k[15];
    for (uint32_t r = 0; r <= rounds; ++r) k[r] = Load(keys + 16 * r);
    size_t i = 0;
    for (; blocks - i >= 8; i += 8) {
        __m128i b[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) b[j] = _mm_xor_si128(Load(in + 16 * (i + j)), k[0]);
        for (uint32_t r = 1; r < rounds; ++r) {
            const __m128i key = k[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) b[j] = Op::Round(b[j], key);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) Store(out + 16 * (i + j), Op::Last(b[j], k[rounds]));
    }
    for (; i < blocks; ++i) {
        __m128i b = _mm_xor_si128(Load(in + 16 * i), k[0]);
        for (uint32_t r = 1; r < rounds; ++r) b = Op::Round(b, k[r]);
        Store(out + 16 * i, Op::Last(b, k[rounds]));
    }
}

#define BX_VAES_TARGET __attribute__((target("avx2,vaes,aes")))

// The instruction pairs on two blocks, one in each 128-bit half.
struct WideCipher {
    BX_VAES_TARGET static __m256i Round(__m256i b, __m256i k) { return _mm256_aesenc_epi128(b, k); }
    BX_VAES_TARGET static __m256i Last(__m256i b, __m256i k) {
        return _mm256_aesenclast_epi128(b, k);
    }
};
struct WideInverseCipher {
    BX_VAES_TARGET static __m256i Round(__m256i b, __m256i k) { return _mm256_aesdec_epi128(b, k); }
    BX_VAES_TARGET static __m256i Last(__m256i b, __m256i k) {
        return _mm256_aesdeclast_epi128(b, k);
    }
};

// As Blocks, sixteen blocks at a time in eight 256-bit registers; the rest through `Narrow`.
template <typename Op, typename Narrow>
BX_VAES_TARGET inline void WideBlocks(const uint8_t* keys, uint32_t rounds, const uint8_t* in,
                                      uint8_t* out, size_t blocks) {
    __m256i k[15];
    for (uint32_t r = 0; r <= rounds; ++r) k[r] = _mm256_broadcastsi128_si256(Load(keys + 16 * r));
    size_t i = 0;
    for (; blocks - i >= 16; i += 16) {
        const auto* src = reinterpret_cast<const __m256i*>(in + 16 * i);
        auto* dst = reinterpret_cast<__m256i*>(out + 16 * i);
        __m256i b[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) b[j] = _mm256_xor_si256(_mm256_loadu_si256(src + j), k[0]);
        for (uint32_t r = 1; r < rounds; ++r) {
            const __m256i key = k[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) b[j] = Op::Round(b[j], key);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) _mm256_storeu_si256(dst + j, Op::Last(b[j], k[rounds]));
    }
    Blocks<Narrow>(keys, rounds, in + 16 * i, out + 16 * i, blocks - i);
}

}  // namespace

bool Available() {
    // The CPU's features do not change while the process runs; the initialisation of a
    // function-local static is thread-safe.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("aes");
    }();
    return available;
}

bool WideAvailable() {
    static const bool available = [] {
        if (!Available() || !__builtin_cpu_supports("avx2")) return false;
        // CPUID leaf 7, ECX bit 9: VAES (asked directly: not every compiler's
        // __builtin_cpu_supports knows it). The AVX2 answer covers the YMM state being saved.
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
    }();
    return available;
}

BX_AES_TARGET uint32_t SubWord(uint32_t w) {
    // With the word in all four columns every row holds one byte value, so ShiftRows moves
    // nothing and AESENCLAST with a zero round key is SubBytes alone.
    const __m128i x =
        _mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(w)), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

BX_AES_TARGET void RoundKeys(const uint32_t* rk, uint32_t rounds, uint8_t* enc, uint8_t* dec) {
    // The state's byte 4c + r is row r of column c, so each word goes out big-endian.
    for (uint32_t i = 0; i < 4 * (rounds + 1); ++i) StoreBe32(enc + 4 * i, rk[i]);
    // The equivalent inverse cipher runs the round keys backwards, InvMixColumns applied to
    // all but the first and the last.
    Store(dec, Load(enc + 16 * rounds));
    for (uint32_t r = 1; r < rounds; ++r)
        Store(dec + 16 * r, _mm_aesimc_si128(Load(enc + 16 * (rounds - r))));
    Store(dec + 16 * rounds, Load(enc));
}

BX_AES_TARGET void Encrypt(const uint8_t* enc, uint32_t rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
    Blocks<Cipher>(enc, rounds, in, out, blocks);
}

BX_AES_TARGET void Decrypt(const uint8_t* dec, uint32_t rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
    Blocks<InverseCipher>(dec, rounds, in, out, blocks);
}

BX_VAES_TARGET void EncryptWide(const uint8_t* enc, uint32_t rounds, const uint8_t* in,
                                uint8_t* out, size_t blocks) {
    WideBlocks<WideCipher, Cipher>(enc, rounds, in, out, blocks);
}

BX_VAES_TARGET void DecryptWide(const uint8_t* dec, uint32_t rounds, const uint8_t* in,
                                uint8_t* out, size_t blocks) {
    WideBlocks<WideInverseCipher, InverseCipher>(dec, rounds, in, out, blocks);
}

#else
// No AES instructions in this build: nothing here is ever called.
bool Available() { return false; }
bool WideAvailable() { return false; }
uint32_t SubWord(uint32_t) { return 0; }
void RoundKeys(const uint32_t*, uint32_t, uint8_t*, uint8_t*) {}
void Encrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void Decrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void EncryptWide(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void DecryptWide(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
#endif

}  // namespace AesNi
}  // namespace Bundlex
}  // namespace Orvane
