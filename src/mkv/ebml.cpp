/*
 * Turns numbers into EBML bytes: a size carries a marker bit that tells its own length, and
 * integers go out most significant byte first. Element calls write ID, size and content in that
 * order through the inherited writer, and a size with no valid form fails it.
 */
#include "mkv/ebml.h"

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

EbmlSize ebml_encode_size(uint64_t v) {
    EbmlSize s{};
    // Length n has 7n value bits behind a marker bit at position 8 - n of the first byte.
    uint32_t n;
    if (v < 127)
        n = 1;
    else if (v < 16383)
        n = 2;
    else if (v < 0x1FFFFF)
        n = 3;
    else if (v < 0xFFFFFFF)
        n = 4;
    else if (v < (uint64_t(1) << 35) - 1)
        n = 5;
    else
        return s;
    // For v = 300, n is 2 and coded is 0x4000 | 0x12C = 0x412C, stored as 41 2C.
    const uint64_t coded = v | uint64_t(1) << (7 * n);
    for (uint32_t i = 0; i < n; ++i) s.bytes[i] = static_cast<uint8_t>(coded >> (8 * (n - 1 - i)));
    s.length = n;
    return s;
}

uint32_t ebml_size8(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    // The mask protects the marker byte but drops bits above 56, so the range check belongs before
    // the call, as in size8.
    put_be64(dst, (v & 0x00FFFFFFFFFFFFFFull) | 0x0100000000000000ull);
    return 8;
}

void CEbmlWriter::beN(uint64_t v, uint32_t width) {
    if (width < 1 || width > 8) {
        Fail(SG_FAILED);
        return;
    }
    if (uint8_t* p = Claim(width))
        for (uint32_t i = 0; i < width; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

void CEbmlWriter::size(uint64_t v) {
    const EbmlSize s = ebml_encode_size(v);
    if (s.length == 0) {
        Fail(SG_FAILED);
        return;
    }
    bytes(s.bytes, s.length);
}

void CEbmlWriter::size8(uint64_t v) {
    if (v > kEbmlMaxSize8) {
        Fail(SG_FAILED);
        return;
    }
    if (uint8_t* p = Claim(8)) ebml_size8(p, v);
}

CByteWriter::Length CEbmlWriter::BeginSize8() {
    // The length marker of the 8-byte form, then the value in 7 bytes.
    u8(0x01);
    // The marker byte is already written, so only the 7 value bytes are left to patch.
    return BeginLength(7, ByteOrder::kBig);
}

void CEbmlWriter::uint(uint32_t elementId, uint64_t v, uint32_t width) {
    id(elementId);
    // One size byte is enough, as beN refuses widths above 8. A v wider than `width` loses its
    // high bytes.
    u8(static_cast<uint8_t>(0x80 | width));
    beN(v, width);
}

void CEbmlWriter::binary(uint32_t elementId, const void* p, uint32_t n) {
    id(elementId);
    size(n);
    bytes(p, n);
}

}  // namespace Bundlex
}  // namespace Orvane
