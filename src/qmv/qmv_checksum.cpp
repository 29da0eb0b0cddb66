#include "qmv/qmv_checksum.h"

#include <array>
#include <cstring>

// The vector kernels are built for x86 with GCC or clang, whose target attributes compile them
// without raising the baseline of the rest of the library; other CPUs get the scalar ones.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define BX_CHECKSUM_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Orvane {
namespace Bundlex {

// What one implementation does. The word kernels take `words` whole little-endian words and
// fold them into `acc`; the CRC kernels advance the reflected CRC register (no complement) over
// n bytes. The copying forms also write what they read to `to`.
struct CQmvChecksum::Kernels {
    uint32_t (*sum)(uint32_t acc, uint8_t* to, const uint8_t* from, size_t words);
    uint32_t (*sumCopy)(uint32_t acc, uint8_t* to, const uint8_t* from, size_t words);
    uint32_t (*xr)(uint32_t acc, uint8_t* to, const uint8_t* from, size_t words);
    uint32_t (*xrCopy)(uint32_t acc, uint8_t* to, const uint8_t* from, size_t words);
    uint32_t (*crc)(uint32_t reg, uint8_t* to, const uint8_t* from, size_t n);
    uint32_t (*crcCopy)(uint32_t reg, uint8_t* to, const uint8_t* from, size_t n);
};

namespace {

using Kernels = CQmvChecksum::Kernels;

// Slicing-by-8 tables for the reflected CRC, built at compile time: table[0] is the classic
// byte table, table[k][b] advances table[k-1][b] by one more zero byte.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

uint32_t LoadLe32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <bool kXor>
uint32_t Combine(uint32_t a, uint32_t b) {
    return kXor ? a ^ b : a + b;
}

// `to` is null unless kCopy.
template <bool kXor, bool kCopy>
uint32_t WordsScalar(uint32_t acc, uint8_t* to, const uint8_t* from, size_t words) {
    if (kCopy) std::memcpy(to, from, 4 * words);
    for (size_t i = 0; i < words; ++i) acc = Combine<kXor>(acc, LoadLe32(from + 4 * i));
    return acc;
}

template <bool kCopy>
uint32_t CrcScalar(uint32_t c, uint8_t* to, const uint8_t* from, size_t n) {
    if (kCopy) std::memcpy(to, from, n);
    while (n >= 8) {
        const uint32_t lo = LoadLe32(from) ^ c;
        const uint32_t hi = LoadLe32(from + 4);
        c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^
            kCrc[4][lo >> 24] ^ kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^
            kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
        from += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ kCrc[0][(c ^ *from++) & 0xFF];
    return c;
}

#ifdef BX_CHECKSUM_X86
// Words are summed (or xored) lane by lane: addition modulo 2^32 and exclusive or do not care
// in which order the words come, so the lanes are combined at the end.
template <bool kXor>
__attribute__((target("sse2"))) inline __m128i Lanes128(__m128i a, __m128i b) {
    return kXor ? _mm_xor_si128(a, b) : _mm_add_epi32(a, b);
}

template <bool kXor>
__attribute__((target("sse2"))) inline uint32_t Fold128(__m128i a) {
    a = Lanes128<kXor>(a, _mm_shuffle_epi32(a, 0x4E));  // lanes 2 3 0 1
    a = Lanes128<kXor>(a, _mm_shuffle_epi32(a, 0xB1));  // lanes 1 0 3 2
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
}

template <bool kXor, bool kCopy>
__attribute__((target("sse2"))) uint32_t WordsSse2(uint32_t acc, uint8_t* to, const uint8_t* from,
                                                   size_t words) {
    __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= words; i += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i + 16));
        if (kCopy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i + 16), v1);
        }
        a0 = Lanes128<kXor>(a0, v0);
        a1 = Lanes128<kXor>(a1, v1);
    }
    acc = Combine<kXor>(acc, Fold128<kXor>(Lanes128<kXor>(a0, a1)));
    return WordsScalar<kXor, kCopy>(acc, kCopy ? to + 4 * i : to, from + 4 * i, words - i);
}

template <bool kXor>
__attribute__((target("avx2"))) inline __m256i Lanes256(__m256i a, __m256i b) {
    return kXor ? _mm256_xor_si256(a, b) : _mm256_add_epi32(a, b);
}

template <bool kXor, bool kCopy>
__attribute__((target("avx2"))) uint32_t WordsAvx2(uint32_t acc, uint8_t* to, const uint8_t* from,
                                                   size_t words) {
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 16 <= words; i += 16) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * i + 32));
        if (kCopy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i), v0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i + 32), v1);
        }
        a0 = Lanes256<kXor>(a0, v0);
        a1 = Lanes256<kXor>(a1, v1);
    }
    a0 = Lanes256<kXor>(a0, a1);
    const __m128i half = _mm256_extracti128_si256(a0, 1);
    acc = Combine<kXor>(acc, Fold128<kXor>(Lanes128<kXor>(_mm256_castsi256_si128(a0), half)));
    // Fewer than 16 words remain.
    return WordsSse2<kXor, kCopy>(acc, kCopy ? to + 4 * i : to, from + 4 * i, words - i);
}

// CRC by folding (carry-less multiplication). In the reflected bit order a 16-byte block is a
// polynomial A of degree below 128 whose first byte holds the highest coefficients, so its low
// quadword holds A_hi and its high quadword A_lo in A = A_hi x^64 + A_lo. Moving the block D
// bits further along the message multiplies it by x^D, and modulo the generator
// A x^D = A_hi (x^(D+64) mod P) + A_lo (x^D mod P), a value of at most 96 bits that is added
// into the block D bits later without changing the remainder. The product of two reflected
// quadwords comes out one bit short of the reflected 128-bit place, so each constant is taken
// one power lower.
constexpr uint64_t XPowMod(unsigned n) {
    uint64_t v = 1;  // x^0, coefficients in natural order, degree below 32
    for (unsigned i = 0; i < n; ++i) {
        v <<= 1;
        if (v & 0x100000000u) v ^= 0x104C11DB7u;  // the generator of CRC-32, natural order
    }
    return v;
}

constexpr uint64_t Reflect64(uint64_t v) {
    uint64_t r = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (v >> i & 1) r |= uint64_t(1) << (63 - i);
    return r;
}

// Multipliers of the low and high quadwords of a block moved D bits along.
struct FoldStep {
    uint64_t lo, hi;
};
constexpr FoldStep FoldBy(unsigned bits) {
    return {Reflect64(XPowMod(bits + 63)), Reflect64(XPowMod(bits - 1))};
}
constexpr FoldStep kFold512 = FoldBy(512);
constexpr FoldStep kFold128 = FoldBy(128);

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

template <bool kCopy>
__attribute__((target("sse2,pclmul"))) inline __m128i LoadBlock(uint8_t* to, const uint8_t* from,
                                                                size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    if (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
    return v;
}

template <bool kCopy>
__attribute__((target("sse2,pclmul"))) uint32_t CrcClmul(uint32_t c, uint8_t* to,
                                                         const uint8_t* from, size_t n) {
    if (n < 64) return CrcScalar<kCopy>(c, to, from, n);
    // The register joins the first four bytes; from then on the message is folded from 0.
    __m128i x0 = _mm_xor_si128(LoadBlock<kCopy>(to, from, 0), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = LoadBlock<kCopy>(to, from, 16);
    __m128i x2 = LoadBlock<kCopy>(to, from, 32);
    __m128i x3 = LoadBlock<kCopy>(to, from, 48);
    size_t at = 64;
    const __m128i k4 = _mm_set_epi64x(int64_t(kFold512.hi), int64_t(kFold512.lo));
    for (; n - at >= 64; at += 64) {
        x0 = _mm_xor_si128(Fold(x0, k4), LoadBlock<kCopy>(to, from, at));
        x1 = _mm_xor_si128(Fold(x1, k4), LoadBlock<kCopy>(to, from, at + 16));
        x2 = _mm_xor_si128(Fold(x2, k4), LoadBlock<kCopy>(to, from, at + 32));
        x3 = _mm_xor_si128(Fold(x3, k4), LoadBlock<kCopy>(to, from, at + 48));
    }
    const __m128i k1 = _mm_set_epi64x(int64_t(kFold128.hi), int64_t(kFold128.lo));
    __m128i x = _mm_xor_si128(Fold(x0, k1), x1);
    x = _mm_xor_si128(Fold(x, k1), x2);
    x = _mm_xor_si128(Fold(x, k1), x3);
    for (; n - at >= 16; at += 16) x = _mm_xor_si128(Fold(x, k1), LoadBlock<kCopy>(to, from, at));
    // The folded block stands for everything before `at`: its remainder is the register.
    uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
    c = CrcScalar<false>(0, nullptr, block, sizeof block);
    return CrcScalar<kCopy>(c, kCopy ? to + at : to, from + at, n - at);
}

#define BX_CLMUL256_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq")))

BX_CLMUL256_TARGET inline __m256i Fold256(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                            _mm256_clmulepi64_epi128(x, k, 0x11));
}

template <bool kCopy>
BX_CLMUL256_TARGET inline __m256i LoadPair(uint8_t* to, const uint8_t* from, size_t at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
    if (kCopy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), v);
    return v;
}

// As CrcClmul with two blocks in each 256-bit register: eight blocks in flight, each moved
// 1024 bits along per step. The registers are then folded into one another (256 bits apart),
// the two halves of the last into one block, and what is left goes through CrcClmul's tail.
template <bool kCopy>
BX_CLMUL256_TARGET uint32_t CrcClmul256(uint32_t c, uint8_t* to, const uint8_t* from, size_t n) {
    if (n < 256) return CrcClmul<kCopy>(c, to, from, n);
    __m256i x0 = _mm256_xor_si256(LoadPair<kCopy>(to, from, 0),
                                  _mm256_setr_epi32(int(c), 0, 0, 0, 0, 0, 0, 0));
    __m256i x1 = LoadPair<kCopy>(to, from, 32);
    __m256i x2 = LoadPair<kCopy>(to, from, 64);
    __m256i x3 = LoadPair<kCopy>(to, from, 96);
    size_t at = 128;
    constexpr FoldStep kFold1024 = FoldBy(1024);
    constexpr FoldStep kFold256 = FoldBy(256);
    const __m256i k8 = _mm256_set_epi64x(int64_t(kFold1024.hi), int64_t(kFold1024.lo),
                                         int64_t(kFold1024.hi), int64_t(kFold1024.lo));
    for (; n - at >= 128; at += 128) {
        x0 = _mm256_xor_si256(Fold256(x0, k8), LoadPair<kCopy>(to, from, at));
        x1 = _mm256_xor_si256(Fold256(x1, k8), LoadPair<kCopy>(to, from, at + 32));
        x2 = _mm256_xor_si256(Fold256(x2, k8), LoadPair<kCopy>(to, from, at + 64));
        x3 = _mm256_xor_si256(Fold256(x3, k8), LoadPair<kCopy>(to, from, at + 96));
    }
    const __m256i k2 = _mm256_set_epi64x(int64_t(kFold256.hi), int64_t(kFold256.lo),
                                         int64_t(kFold256.hi), int64_t(kFold256.lo));
    __m256i x = _mm256_xor_si256(Fold256(x0, k2), x1);
    x = _mm256_xor_si256(Fold256(x, k2), x2);
    x = _mm256_xor_si256(Fold256(x, k2), x3);
    const __m128i k1 = _mm_set_epi64x(int64_t(kFold128.hi), int64_t(kFold128.lo));
    __m128i y = _mm_xor_si128(Fold(_mm256_castsi256_si128(x), k1), _mm256_extracti128_si256(x, 1));
    for (; n - at >= 16; at += 16) y = _mm_xor_si128(Fold(y, k1), LoadBlock<kCopy>(to, from, at));
    uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), y);
    c = CrcScalar<false>(0, nullptr, block, sizeof block);
    return CrcScalar<kCopy>(c, kCopy ? to + at : to, from + at, n - at);
}

// CPUID leaf 7, ECX bit 10: VPCLMULQDQ, asked directly, as not every compiler's
// __builtin_cpu_supports knows it.
bool CpuHasVpclmulqdq() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 10)) != 0;
}

bool CpuHas(ChecksumKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
        case ChecksumKernel::kScalar:
            return true;
        case ChecksumKernel::kSse2:
            return __builtin_cpu_supports("sse2");
        case ChecksumKernel::kAvx2:
            // The runtime's answer includes the operating system saving the YMM registers.
            return __builtin_cpu_supports("avx2");
        case ChecksumKernel::kClmul:
            return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul");
        case ChecksumKernel::kClmul256:
            // The AVX2 answer covers the operating system saving the YMM registers.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                   CpuHasVpclmulqdq();
    }
    return false;
}

constexpr Kernels kSse2Kernels = {&WordsSse2<false, false>, &WordsSse2<false, true>,
                                  &WordsSse2<true, false>,  &WordsSse2<true, true>,
                                  &CrcScalar<false>,        &CrcScalar<true>};
constexpr Kernels kAvx2Kernels = {&WordsAvx2<false, false>, &WordsAvx2<false, true>,
                                  &WordsAvx2<true, false>,  &WordsAvx2<true, true>,
                                  &CrcScalar<false>,        &CrcScalar<true>};
constexpr Kernels kClmulKernels = {&WordsSse2<false, false>, &WordsSse2<false, true>,
                                   &WordsSse2<true, false>,  &WordsSse2<true, true>,
                                   &CrcClmul<false>,         &CrcClmul<true>};
constexpr Kernels kClmul256Kernels = {&WordsAvx2<false, false>, &WordsAvx2<false, true>,
                                      &WordsAvx2<true, false>,  &WordsAvx2<true, true>,
                                      &CrcClmul256<false>,      &CrcClmul256<true>};
#else
bool CpuHas(ChecksumKernel kernel) { return kernel == ChecksumKernel::kScalar; }
#endif

constexpr Kernels kScalarKernels = {&WordsScalar<false, false>, &WordsScalar<false, true>,
                                    &WordsScalar<true, false>,  &WordsScalar<true, true>,
                                    &CrcScalar<false>,          &CrcScalar<true>};

const Kernels& KernelsOf(ChecksumKernel kernel) {
#ifdef BX_CHECKSUM_X86
    switch (kernel) {
        case ChecksumKernel::kSse2:
            return kSse2Kernels;
        case ChecksumKernel::kAvx2:
            return kAvx2Kernels;
        case ChecksumKernel::kClmul:
            return kClmulKernels;
        case ChecksumKernel::kClmul256:
            return kClmul256Kernels;
        case ChecksumKernel::kScalar:
            break;
    }
#else
    (void)kernel;
#endif
    return kScalarKernels;
}

// Which CPU features are present does not change while the process runs, so they are asked
// once; the initialisation of a function-local static is thread-safe. The word sums take the
// widest vector kernel, the CRC the carry-less one when there is one.
struct Chosen {
    bool sse2 = CpuHas(ChecksumKernel::kSse2);
    bool avx2 = CpuHas(ChecksumKernel::kAvx2);
    bool clmul = CpuHas(ChecksumKernel::kClmul);
    bool clmul256 = CpuHas(ChecksumKernel::kClmul256);
    Kernels best = Compose();

    Kernels Compose() const {
        const Kernels& words = KernelsOf(avx2   ? ChecksumKernel::kAvx2
                                         : sse2 ? ChecksumKernel::kSse2
                                                : ChecksumKernel::kScalar);
        const Kernels& crc = KernelsOf(clmul256 ? ChecksumKernel::kClmul256
                                       : clmul  ? ChecksumKernel::kClmul
                                                : ChecksumKernel::kScalar);
        Kernels k = words;
        k.crc = crc.crc;
        k.crcCopy = crc.crcCopy;
        return k;
    }
};

const Chosen& TheChosen() {
    static const Chosen chosen;
    return chosen;
}

// The word methods: the bytes of an unfinished word one by one at their place in it, whole
// words through the kernel, so pieces may end anywhere.
template <bool kXor>
void TakeWords(const Kernels& k, bool copy, uint8_t* to, const uint8_t* from, size_t n,
               uint32_t& acc, uint32_t& phase) {
    auto bytes = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (copy) *to++ = *from;
            acc = Combine<kXor>(acc, uint32_t(*from++) << (8 * phase));
            phase = (phase + 1) & 3;
        }
    };
    const size_t lead = phase ? (4 - phase < n ? 4 - phase : n) : 0;
    bytes(lead);
    n -= lead;
    const size_t words = n / 4;
    const auto kernel = kXor ? (copy ? k.xrCopy : k.xr) : (copy ? k.sumCopy : k.sum);
    acc = kernel(acc, to, from, words);
    to += copy ? 4 * words : 0;
    from += 4 * words;
    bytes(n % 4);
}

}  // namespace

bool ChecksumKernelAvailable(ChecksumKernel kernel) {
    const Chosen& chosen = TheChosen();
    switch (kernel) {
        case ChecksumKernel::kScalar:
            return true;
        case ChecksumKernel::kSse2:
            return chosen.sse2;
        case ChecksumKernel::kAvx2:
            return chosen.avx2;
        case ChecksumKernel::kClmul:
            return chosen.clmul;
        case ChecksumKernel::kClmul256:
            return chosen.clmul256;
    }
    return false;
}

CQmvChecksum::CQmvChecksum(uint8_t method)
    : m_kernels(&TheChosen().best),
      m_method(method),
      m_state(method == 2 ? 0xFFFFFFFFu : 0),
      m_phase(0) {}

CQmvChecksum::CQmvChecksum(uint8_t method, ChecksumKernel kernel) : CQmvChecksum(method) {
    m_kernels = &KernelsOf(ChecksumKernelAvailable(kernel) ? kernel : ChecksumKernel::kScalar);
}

void CQmvChecksum::Add(const uint8_t* data, size_t n) {
    if (!data || n == 0) return;
    switch (m_method) {
        case 0:
            TakeWords<false>(*m_kernels, false, nullptr, data, n, m_state, m_phase);
            break;
        case 1:
            TakeWords<true>(*m_kernels, false, nullptr, data, n, m_state, m_phase);
            break;
        case 2:
            m_state = m_kernels->crc(m_state, nullptr, data, n);
            break;
        default:
            break;
    }
}

void CQmvChecksum::CopyAdd(uint8_t* to, const uint8_t* from, size_t n) {
    if (!to || !from || n == 0) return;
    switch (m_method) {
        case 0:
            TakeWords<false>(*m_kernels, true, to, from, n, m_state, m_phase);
            break;
        case 1:
            TakeWords<true>(*m_kernels, true, to, from, n, m_state, m_phase);
            break;
        case 2:
            m_state = m_kernels->crcCopy(m_state, to, from, n);
            break;
        default:
            std::memcpy(to, from, n);
            break;
    }
}

uint32_t CQmvChecksum::value() const {
    if (m_method == 2) return ~m_state;
    return m_method < 2 ? m_state : 0;
}

uint32_t crc32_ieee(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    CQmvChecksum c(2);
    c.Add(data, static_cast<size_t>(n));
    return c.value();
}

uint32_t sum32_words(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    CQmvChecksum c(0);
    c.Add(data, static_cast<size_t>(n));
    return c.value();
}

uint32_t xor32_words(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    CQmvChecksum c(1);
    c.Add(data, static_cast<size_t>(n));
    return c.value();
}

uint8_t sum8_bytes(const uint8_t* data, int64_t n) {
    if (!data || n <= 0) return 0;
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

}  // namespace Bundlex
}  // namespace Orvane
