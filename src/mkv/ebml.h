#pragma once
// EBML (RFC 8794) as this library's Matroska writer (RFC 9559) uses it: element IDs written as
// their full byte sequences, data sizes in the shortest form or in the fixed 8-byte form that is
// patched once the content is known, and a bounded writer that lays elements into a fixed area
// (or only counts them, so that one piece of code both sizes and writes an element).
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// The bytes of an EBML data size and how many of them there are.
struct EbmlSize {
    uint8_t bytes[8];
    uint32_t length;
};

/// The shortest size form the writer uses: 1 byte (0x80 | v) for v < 127, 2 (0x4000 | v) for
/// v < 16383, 3 (0x200000 | v) for v < 0x1FFFFF, 4 (0x10000000 | v) for v < 0xFFFFFFF, 5 (marker
/// 0x08) beyond. The limits are exclusive because a size whose value bits are all ones means
/// "unknown" (RFC 8794 6.2): 127 takes 2 bytes. Values of 2^35 - 1 and above have no 5-byte form
/// and give length 0.
EbmlSize ebml_encode_size(uint64_t v);

/// The fixed 8-byte size form: 0x01, then v in 7 bytes. Returns 8; 0 for a null destination.
uint32_t ebml_size8(uint8_t* dst, uint64_t v);

/// Largest value the 8-byte form holds; all ones (0x01 FF FF FF FF FF FF FF) is "unknown".
constexpr uint64_t kEbmlMaxSize8 = (uint64_t(1) << 56) - 2;

/// Bytes of an element ID given as the number its bytes spell (0x1A45DFA3 is 4 bytes, 0xA3 one).
constexpr uint32_t EbmlIdLength(uint32_t id) {
    return id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
}

/// Width of an unsigned integer element: `min` bytes (2, 4 or 8) while the value fits, else the
/// next of 4 and 8 that holds it. The writer keeps the widths that readers of earlier files saw
/// and widens only where a value outgrows them.
constexpr uint32_t EbmlUintWidth(uint64_t v, uint32_t min) {
    if (min <= 2 && v <= 0xFFFF) return 2;
    if (min <= 4 && v <= 0xFFFFFFFFu) return 4;
    return 8;
}

/// Writes fields one after another into a fixed area of `capacity` bytes, or, without an area,
/// counts them. A field that does not fit ends all writing: ok() turns false and stays so, and
/// position() still counts what was asked for, so a counting pass and a writing pass agree.
class CEbmlWriter {
public:
    CEbmlWriter(uint8_t* area, uint32_t capacity) : m_area(area), m_capacity(capacity) {}
    /// A writer that writes nothing and counts.
    static CEbmlWriter Counter() { return CEbmlWriter(nullptr, 0); }

    void u8(uint8_t v);
    void be16(uint16_t v);
    void be24(uint32_t v);
    void be32(uint32_t v);
    void be64(uint64_t v);
    void be_double(double v);
    /// The low `width` bytes of v, most significant first (width 1 to 8).
    void beN(uint64_t v, uint32_t width);
    void bytes(const void* p, uint32_t n);
    void zeros(uint32_t n);

    /// An element ID.
    void id(uint32_t id) { beN(id, EbmlIdLength(id)); }
    /// A data size in the shortest form (ebml_encode_size).
    void size(uint64_t v);
    /// A data size in the fixed 8-byte form.
    void size8(uint64_t v);
    /// The 8-byte "unknown" size: 0x01 and seven 0xFF bytes (RFC 8794 6.2).
    void unknownSize8() { be64(0x01FFFFFFFFFFFFFFull); }
    /// A whole unsigned-integer element of `width` bytes (RFC 8794 7.2).
    void uint(uint32_t elementId, uint64_t v, uint32_t width);
    /// A whole string or binary element with a size in the shortest form.
    void binary(uint32_t elementId, const void* p, uint32_t n);

    /// Bytes written, or counted, so far.
    uint32_t position() const { return m_position; }
    bool ok() const { return m_ok; }
    bool counting() const { return m_area == nullptr; }

private:
    /// Room for n more bytes: the place to write them, or null (counting, or full).
    uint8_t* Take(uint32_t n);

    uint8_t* m_area;
    uint32_t m_capacity;
    uint32_t m_position = 0;
    bool m_ok = true;
};

}  // namespace Bundlex
}  // namespace Orvane
