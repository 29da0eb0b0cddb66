#pragma once
// EBML (RFC 8794) as this library's Matroska writer (RFC 9559) uses it: element IDs written as
// their full byte sequences, data sizes in the shortest form or in the fixed 8-byte form that is
// patched once the content is known, and the writer that lays elements into a fixed area.
#include <cstdint>

#include "core/byte_writer.h"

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

/// The core byte writer with the EBML pieces on top: element IDs, data sizes and whole
/// unsigned-integer and binary elements. Like CByteWriter it writes into a fixed area or only
/// counts, so one piece of code both sizes and writes an element, and its first failure (a field
/// that does not fit, a size with no form) ends all writing.
class CEbmlWriter : public CByteWriter {
public:
    CEbmlWriter(uint8_t* area, uint32_t capacity) : CByteWriter(area, capacity) {}
    /// A writer that writes nothing and counts.
    static CEbmlWriter Counter() { return CEbmlWriter(CByteWriter::Counter()); }

    /// The low `width` bytes of v, most significant first (width 1 to 8).
    void beN(uint64_t v, uint32_t width);
    /// An element ID.
    void id(uint32_t id) { beN(id, EbmlIdLength(id)); }
    /// A data size in the shortest form (ebml_encode_size).
    void size(uint64_t v);
    /// A data size in the fixed 8-byte form.
    void size8(uint64_t v);
    /// The 8-byte "unknown" size: 0x01 and seven 0xFF bytes (RFC 8794 6.2).
    void unknownSize8() { be64(0x01FFFFFFFFFFFFFFull); }
    /// An 8-byte size filled in by EndLength with the bytes written after it.
    Length BeginSize8();
    /// A whole unsigned-integer element of `width` bytes (RFC 8794 7.2).
    void uint(uint32_t elementId, uint64_t v, uint32_t width);
    /// A whole string or binary element with a size in the shortest form.
    void binary(uint32_t elementId, const void* p, uint32_t n);

private:
    explicit CEbmlWriter(const CByteWriter& counter) : CByteWriter(counter) {}
};

}  // namespace Bundlex
}  // namespace Orvane
