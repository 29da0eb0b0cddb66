#pragma once
// MSB-first bit reader with Exp-Golomb decoding (ITU-T H.264 9.1), shared by the parameter-set
// parsers of this folder.
#include <cstdint>

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

/// Reads a byte buffer bit by bit, most significant bit first. The buffer is presented as its
/// own bits followed by an unending run of 1 bits: bytes at or past the length read as 0xFF, so
/// a parser that runs off the end sees values that end its loops (ReadUE returns 0 there).
/// The reader never touches memory outside the buffer it was given.
///
/// Two 32-bit words are cached; the buffer is touched only when the position crosses a word
/// boundary. The reads are defined here so that the parsers' many small reads compile inline.
/// A plain value object: create it on the stack and Init it.
class CBitReader {
public:
    CBitReader() = default;

    /// Attaches the reader to `length` bytes at `buffer` (null reads as an empty buffer) and
    /// rewinds it to the first bit.
    void Init(const uint8_t* buffer, uint32_t length) {
        m_start = buffer;
        m_length = buffer ? length : 0;
        m_wordOffset = 0;
        m_bitPos = 0;
        m_valid = true;
        if (m_length >= 8) {
            m_current = get_be32(buffer);
            m_next = get_be32(buffer + 4);
        } else {
            m_current = WordAt(0);
            m_next = WordAt(4);
        }
    }

    /// The next n bits (1..32) as an unsigned number without consuming them; 0 for n = 0, and
    /// n above 32 shows 32 bits.
    uint32_t ShowBits(uint32_t n) const {
        if (n == 0) return 0;
        if (n > 32) n = 32;
        // Join the two cached words; m_bitPos <= 31 and n >= 1 keep both shifts in range.
        const uint64_t both = uint64_t(m_current) << 32 | m_next;
        return static_cast<uint32_t>((both << m_bitPos) >> (64 - n));
    }
    /// Consumes n bits, any number of them.
    void SkipBits(uint32_t n) {
        const uint64_t pos = uint64_t(m_bitPos) + n;
        if (pos < 32) {
            m_bitPos = static_cast<uint32_t>(pos);
            return;
        }
        Advance(pos);
    }
    /// ShowBits then SkipBits; a 32-bit read returns the raw 32 bits.
    int32_t ReadBits(uint32_t n) {
        const uint32_t v = ShowBits(n);
        SkipBits(n > 32 ? 32 : n);
        return static_cast<int32_t>(v);
    }
    int32_t ReadBit() { return ReadBits(1); }

    /// Unsigned Exp-Golomb code ue(v). Values up to 2^32 - 2 are returned as their 32-bit
    /// pattern: compare them as uint32_t. A code of 32 or more leading zero bits is not a valid
    /// ue(v): the reader is marked invalid (see IsValid) and the result is -1 (0xFFFFFFFF).
    int32_t ReadUE() {
        const uint32_t window = ShowBits(32);
        if (window == 0) return InvalidUE();
        const uint32_t zeros = 32 - bit_length(window);
        if (zeros < 16) {
            // The whole code, zeros, the 1 and as many suffix bits, lies in the window.
            const uint32_t length = 2 * zeros + 1;
            SkipBits(length);
            return static_cast<int32_t>((window >> (32 - length)) - 1);
        }
        SkipBits(zeros + 1);
        const uint32_t suffix = ShowBits(zeros);
        SkipBits(zeros);
        return static_cast<int32_t>((uint32_t(1) << zeros) - 1 + suffix);
    }
    /// Signed Exp-Golomb code se(v); 0 for an invalid code (the reader is then marked invalid).
    int32_t ReadSE() {
        const uint32_t k = static_cast<uint32_t>(ReadUE());
        if (k == 0xFFFFFFFFu) return 0;  // not a valid code
        // k <= 2^32 - 2, so (k + 1) / 2 <= 2^31 - 1 fits either sign.
        const int32_t magnitude = static_cast<int32_t>((uint64_t(k) + 1) / 2);
        return (k & 1) ? magnitude : -magnitude;
    }

    /// Skips to the next byte boundary, if not already on one.
    void AlignToByte();
    /// Exact number of bits consumed since Init, including bits read past the end.
    uint64_t BitsConsumed() const { return m_bitPos + 8 * m_wordOffset; }
    /// Whether every bit consumed so far lay inside the buffer.
    bool InsideData() const { return BitsConsumed() <= 8ull * m_length; }
    /// False once an invalid Exp-Golomb code was read; stays false until the next Init.
    bool IsValid() const { return m_valid; }
    uint32_t Length() const { return m_length; }
    /// Forgets the buffer; every later read yields 1 bits.
    void Detach() {
        m_start = nullptr;
        m_wordOffset = 0;
        m_bitPos = 0;
        m_current = m_next = 0xFFFFFFFFu;
    }

private:
    /// SkipBits past the current word: `pos` (32 or more) bits from its boundary.
    void Advance(uint64_t pos);
    /// ReadUE of 32 or more leading zero bits.
    int32_t InvalidUE();
    /// The big-endian word at byte `offset`, with bytes at or past the end read as 0xFF.
    uint32_t WordAt(uint64_t offset) const;

    uint32_t m_current = 0;     // the 32 bits from the current word boundary
    uint32_t m_next = 0;        // the 32 bits after them
    uint32_t m_bitPos = 0;      // bits consumed of the current word, 0..31
    uint64_t m_wordOffset = 0;  // byte offset of the current word; grows past the end too
    const uint8_t* m_start = nullptr;
    uint32_t m_length = 0;
    bool m_valid = true;
};

}  // namespace Bundlex
}  // namespace Orvane
