#include "es/start_code.h"

// The vector scans are built for x86 with GCC or clang, whose target attributes compile them
// without raising the baseline of the rest of the library; other CPUs get the scalar scan.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define BX_START_CODE_X86 1
#include <immintrin.h>
#endif

namespace Orvane {
namespace Bundlex {

namespace {

// Every start code contains the three-byte prefix 00 00 01: the three-byte form is that prefix
// at its own position p, the four-byte form is a zero byte followed by it at p + 1. So the scan
// looks only for the prefix, and the first start code at or after `from` is the four-byte one
// just in front of the first prefix q found at or after `from` (when q - 1 >= from holds a
// zero), or else the three-byte one at q. A prefix at q = length - 3 is not a start code of its
// own (the last three bytes never begin one) but still ends a four-byte code at q - 1.
constexpr size_t kNone = ~size_t(0);

// The first q in [from, length - 3] with 00 00 01 at q, or kNone; needs from <= length - 3.
size_t FindPrefixScalar(const uint8_t* data, size_t length, size_t from) {
    const size_t last = length - 3;
    size_t q = from;
    while (q <= last) {
        const uint8_t third = data[q + 2];
        // A prefix at q, q + 1 or q + 2 needs data[q + 2] to be 1, 0 or 0.
        if (third > 1) {
            q += 3;
        } else if (third == 1 && data[q + 1] == 0 && data[q] == 0) {
            return q;
        } else {
            ++q;
        }
    }
    return kNone;
}

bool Resolve(const uint8_t* data, size_t length, size_t from, size_t q, StartCode* found) {
    if (q == kNone) return false;
    if (q > from && data[q - 1] == 0) {
        *found = {q - 1, 4};
        return true;
    }
    if (q + 3 < length) {
        *found = {q, 3};
        return true;
    }
    return false;
}

using PrefixScan = size_t (*)(const uint8_t* data, size_t length, size_t from);

#ifdef BX_START_CODE_X86
// The mask of bits k >= n of a 32-bit word.
inline uint32_t BitsFrom(size_t n) { return n >= 32 ? 0 : ~0u << n; }

// Bit k of the result is set when data[at + k ...] begins with 00 00 01, for k < 16; reads
// data[at] to data[at + 17]. Tested as (a | b | (c ^ 1)) == 0 over three overlapping loads.
__attribute__((target("sse2"))) inline uint32_t PrefixMask16(const uint8_t* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const __m128i t = _mm_or_si128(_mm_or_si128(a, b), _mm_xor_si128(c, _mm_set1_epi8(1)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(t, _mm_setzero_si128())));
}

__attribute__((target("sse2"))) size_t FindPrefixSse2(const uint8_t* data, size_t length,
                                                      size_t from) {
    constexpr size_t kSpan = 16 + 2;  // bytes one mask reads
    if (length - from < kSpan) return FindPrefixScalar(data, length, from);
    size_t q = from;
    // Two blocks per step with one test: prefixes are rare in coded pictures.
    for (; length - q >= kSpan + 16; q += 32) {
        const uint32_t m = PrefixMask16(data + q) | PrefixMask16(data + q + 16) << 16;
        if (m) return q + __builtin_ctz(m);
    }
    for (; length - q >= kSpan; q += 16)
        if (const uint32_t m = PrefixMask16(data + q)) return q + __builtin_ctz(m);
    // The positions left, up to length - 3: one block that ends with the buffer, without the
    // positions below q that were tested already.
    const size_t base = length - kSpan;
    const uint32_t m = PrefixMask16(data + base) & BitsFrom(q - base);
    return m ? base + __builtin_ctz(m) : kNone;
}

// As PrefixMask16 for 32 positions; reads data[at] to data[at + 33].
__attribute__((target("avx2"))) inline uint32_t PrefixMask32(const uint8_t* at) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    const __m256i t =
        _mm256_or_si256(_mm256_or_si256(a, b), _mm256_xor_si256(c, _mm256_set1_epi8(1)));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(t, _mm256_setzero_si256())));
}

// a | b of the bytes at `at` and the bytes one further on: zero where two zero bytes begin.
__attribute__((target("avx2"))) inline __m256i ZeroPairs32(const uint8_t* at) {
    return _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)));
}

__attribute__((target("avx2"))) size_t FindPrefixAvx2(const uint8_t* data, size_t length,
                                                      size_t from) {
    constexpr size_t kSpan = 32 + 2;
    if (length - from < kSpan) return FindPrefixSse2(data, length, from);
    size_t q = from;
    // Every prefix begins with two zero bytes, which coded pictures seldom hold: 128 positions
    // at a time are tested for them on two loads a block (the smallest byte of a | b over the
    // blocks is zero only where some block has them), and only then for whole prefixes.
    for (; length - q >= kSpan + 96; q += 128) {
        const __m256i low = _mm256_min_epu8(
            _mm256_min_epu8(ZeroPairs32(data + q), ZeroPairs32(data + q + 32)),
            _mm256_min_epu8(ZeroPairs32(data + q + 64), ZeroPairs32(data + q + 96)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_setzero_si256())) == 0) continue;
        for (size_t block = 0; block < 128; block += 32)
            if (const uint32_t m = PrefixMask32(data + q + block))
                return q + block + __builtin_ctz(m);
    }
    for (; length - q >= kSpan + 32; q += 64) {
        const uint64_t m = PrefixMask32(data + q) | uint64_t(PrefixMask32(data + q + 32)) << 32;
        if (m) return q + __builtin_ctzll(m);
    }
    for (; length - q >= kSpan; q += 32)
        if (const uint32_t m = PrefixMask32(data + q)) return q + __builtin_ctz(m);
    const size_t base = length - kSpan;
    const uint32_t m = PrefixMask32(data + base) & BitsFrom(q - base);
    return m ? base + __builtin_ctz(m) : kNone;
}

// The mask of bits k >= n of a 64-bit word.
inline uint64_t BitsFrom64(size_t n) { return n >= 64 ? 0 : ~uint64_t(0) << n; }

// As PrefixMask32 for 64 positions; reads data[at] to data[at + 65]. One ternary-logic
// instruction ORs the three loads and the test writes the mask register directly.
__attribute__((target("avx512f,avx512bw"))) inline uint64_t PrefixMask64(const uint8_t* at) {
    const __m512i a = _mm512_loadu_si512(at);
    const __m512i b = _mm512_loadu_si512(at + 1);
    const __m512i c = _mm512_xor_si512(_mm512_loadu_si512(at + 2), _mm512_set1_epi8(1));
    const __m512i t = _mm512_ternarylogic_epi32(a, b, c, 0xFE);  // a | b | c
    return _mm512_testn_epi8_mask(t, t);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i ZeroPairs64(const uint8_t* at) {
    return _mm512_or_si512(_mm512_loadu_si512(at), _mm512_loadu_si512(at + 1));
}

__attribute__((target("avx512f,avx512bw"))) size_t FindPrefixAvx512(const uint8_t* data,
                                                                    size_t length, size_t from) {
    constexpr size_t kSpan = 64 + 2;
    if (length - from < kSpan) return FindPrefixAvx2(data, length, from);
    size_t q = from;
    // As in FindPrefixAvx2, 256 positions at a time.
    for (; length - q >= kSpan + 192; q += 256) {
        const __m512i low = _mm512_min_epu8(
            _mm512_min_epu8(ZeroPairs64(data + q), ZeroPairs64(data + q + 64)),
            _mm512_min_epu8(ZeroPairs64(data + q + 128), ZeroPairs64(data + q + 192)));
        if (_mm512_testn_epi8_mask(low, low) == 0) continue;
        for (size_t block = 0; block < 256; block += 64)
            if (const uint64_t m = PrefixMask64(data + q + block))
                return q + block + __builtin_ctzll(m);
    }
    for (; length - q >= kSpan + 64; q += 128) {
        const uint64_t m0 = PrefixMask64(data + q);
        const uint64_t m1 = PrefixMask64(data + q + 64);
        if (m0 | m1) return m0 ? q + __builtin_ctzll(m0) : q + 64 + __builtin_ctzll(m1);
    }
    for (; length - q >= kSpan; q += 64)
        if (const uint64_t m = PrefixMask64(data + q)) return q + __builtin_ctzll(m);
    const size_t base = length - kSpan;
    const uint64_t m = PrefixMask64(data + base) & BitsFrom64(q - base);
    return m ? base + __builtin_ctzll(m) : kNone;
}

bool CpuHas(StartCodeScan scan) {
    __builtin_cpu_init();
    switch (scan) {
        case StartCodeScan::kScalar:
            return true;
        case StartCodeScan::kSse2:
            return __builtin_cpu_supports("sse2");
        case StartCodeScan::kAvx2:
            // The runtime's answer includes the operating system saving the YMM registers.
            return __builtin_cpu_supports("avx2");
        case StartCodeScan::kAvx512:
            // As for AVX2: the runtime checks that the system saves the ZMM and mask registers.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
}
#else
bool CpuHas(StartCodeScan scan) { return scan == StartCodeScan::kScalar; }
#endif

PrefixScan ScanFor(StartCodeScan scan) {
#ifdef BX_START_CODE_X86
    if (scan == StartCodeScan::kAvx512) return &FindPrefixAvx512;
    if (scan == StartCodeScan::kAvx2) return &FindPrefixAvx2;
    if (scan == StartCodeScan::kSse2) return &FindPrefixSse2;
#else
    (void)scan;
#endif
    return &FindPrefixScalar;
}

// Which CPU features are present does not change while the process runs, so they are asked
// once; the initialisation of a function-local static is thread-safe.
struct Chosen {
    bool sse2 = CpuHas(StartCodeScan::kSse2);
    bool avx2 = CpuHas(StartCodeScan::kAvx2);
    bool avx512 = CpuHas(StartCodeScan::kAvx512);
    StartCodeScan scan = avx512 ? StartCodeScan::kAvx512
                         : avx2 ? StartCodeScan::kAvx2
                         : sse2 ? StartCodeScan::kSse2
                                : StartCodeScan::kScalar;
    PrefixScan find = ScanFor(scan);
};

const Chosen& TheChosen() {
    static const Chosen chosen;
    return chosen;
}

bool Find(PrefixScan find, const uint8_t* data, size_t length, size_t from, StartCode* found) {
    // The highest position that can begin a start code is length - 4.
    if (data == nullptr || length < 4 || from > length - 4) return false;
    // A start code right at `from`, as at the head of an access unit, needs no scan: neither
    // form can begin before it, and the four-byte form has a zero where the three-byte one has
    // its 1.
    const uint8_t* at = data + from;
    if (at[0] == 0 && at[1] == 0) {
        if (at[2] == 1) {
            *found = {from, 3};
            return true;
        }
        if (at[2] == 0 && at[3] == 1) {
            *found = {from, 4};
            return true;
        }
    }
    return Resolve(data, length, from, find(data, length, from), found);
}

}  // namespace

bool StartCodeScanAvailable(StartCodeScan scan) {
    const Chosen& chosen = TheChosen();
    switch (scan) {
        case StartCodeScan::kScalar:
            return true;
        case StartCodeScan::kSse2:
            return chosen.sse2;
        case StartCodeScan::kAvx2:
            return chosen.avx2;
        case StartCodeScan::kAvx512:
            return chosen.avx512;
    }
    return false;
}

StartCodeScan ChosenStartCodeScan() { return TheChosen().scan; }

bool FindStartCodeWith(StartCodeScan scan, const uint8_t* data, size_t length, size_t from,
                       StartCode* found) {
    const PrefixScan find = StartCodeScanAvailable(scan) ? ScanFor(scan) : &FindPrefixScalar;
    return Find(find, data, length, from, found);
}

bool FindStartCode(const uint8_t* data, size_t length, size_t from, StartCode* found) {
    return Find(TheChosen().find, data, length, from, found);
}

size_t NalUnitEnd(const uint8_t* data, size_t length, size_t begin) {
    StartCode next;
    return FindStartCode(data, length, begin, &next) ? next.position : length;
}

bool FindNalUnit(const uint8_t* data, size_t length, size_t from, uint32_t (*typeOf)(uint8_t),
                 uint32_t type, NalUnitSpan* found) {
    StartCode sc;
    size_t at = from;
    while (FindStartCode(data, length, at, &sc)) {
        const size_t prefix = sc.position + sc.size - 3;
        const size_t header = sc.position + sc.size;
        if (header < length && typeOf(data[header]) == type) {
            *found = {prefix, header, NalUnitEnd(data, length, header)};
            return true;
        }
        at = sc.position + 1;
    }
    return false;
}

}  // namespace Bundlex
}  // namespace Orvane
