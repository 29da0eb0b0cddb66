#pragma once
// The checksums a QMV frame can carry over its data (record 0x88) and the 8-bit sum that
// guards its header. Every one of them returns 0 for a null buffer or a length <= 0.
#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// CRC-32 of ISO-HDLC / IEEE 802.3: reflected polynomial 0xEDB88320, initial value
/// 0xFFFFFFFF, result complemented (the value zlib's crc32 gives).
uint32_t crc32_ieee(const uint8_t* data, int64_t n);
/// Sum modulo 2^32 of the little-endian 32-bit words, plus the 1 to 3 trailing bytes read as
/// a zero-extended little-endian value.
uint32_t sum32_words(const uint8_t* data, int64_t n);
/// Exclusive or of the same words and the same trailing value.
uint32_t xor32_words(const uint8_t* data, int64_t n);
/// Sum modulo 256 of the bytes.
uint8_t sum8_bytes(const uint8_t* data, int64_t n);

/// The implementations of the data checksums. All give the same value on every input; they
/// differ in how many bytes one step takes.
enum class ChecksumKernel {
    kScalar,    ///< one word (sums) or eight bytes through lookup tables (CRC); every CPU
    kSse2,      ///< sums 16 bytes at a time (x86 with SSE2); CRC as kScalar
    kAvx2,      ///< sums 32 bytes at a time (x86 with AVX2); CRC as kScalar
    kClmul,     ///< CRC folded 64 bytes at a time by carry-less multiplication (x86 with
                ///< PCLMULQDQ); sums as kSse2
    kClmul256,  ///< CRC folded 128 bytes at a time, two blocks per multiplication (x86 with
                ///< AVX2 and VPCLMULQDQ); sums as kAvx2
};

/// Whether this build and this CPU can run `kernel` (kScalar always).
bool ChecksumKernelAvailable(ChecksumKernel kernel);

/// The checksum of record 0x88 over a frame's data taken in consecutive pieces of any length,
/// optionally while the pieces are copied, so that the bytes are read once. Method 0 is
/// sum32_words, 1 xor32_words, 2 crc32_ieee; any other method gives 0 (and a copy still
/// copies). The value after all pieces equals the one-shot function over their concatenation.
class CQmvChecksum {
public:
    /// With the fastest kernel this CPU runs for `method`.
    explicit CQmvChecksum(uint8_t method);
    /// With `kernel`, or kScalar when it is not available, so tests can compare them.
    CQmvChecksum(uint8_t method, ChecksumKernel kernel);

    /// Takes the next n bytes.
    void Add(const uint8_t* data, size_t n);
    /// Copies the next n bytes to `to` (which must not overlap them) and takes them.
    void CopyAdd(uint8_t* to, const uint8_t* from, size_t n);
    uint32_t value() const;

    struct Kernels;

private:
    const Kernels* m_kernels;
    uint8_t m_method;
    uint32_t m_state;  // the running sum or xor, or the CRC register
    uint32_t m_phase;  // bytes taken, modulo 4: where the next byte sits in its word
};

}  // namespace Bundlex
}  // namespace Orvane
