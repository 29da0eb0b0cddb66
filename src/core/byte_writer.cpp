/*
 * Stores numbers, GUIDs and byte runs in a chosen byte order, either directly at a pointer or
 * through a writer that tracks its position and its first failure. The writer's fields obtain room
 * from Claim, which also does the counting when there is no memory to fill. Length fields are
 * reserved as zeros, then overwritten through Patch once their content has been written, so each
 * BeginLength needs a matching EndLength on the same writer.
 */
#include "core/byte_writer.h"

#include <cstring>

#include "bundlex/bundlex.h"
#include "core/grow_buffer.h"

namespace Orvane {
namespace Bundlex {
namespace {

// `size` bytes of v at p, most significant first for kBig.
void StoreField(uint8_t* p, uint64_t v, uint8_t size, ByteOrder order) {
    for (uint8_t i = 0; i < size; ++i) {
        // Picks which byte of v goes to position i: for a 3-byte big-endian field, i = 0 takes
        // byte 2, the top one.
        const uint32_t byte = order == ByteOrder::kBig ? uint32_t(size - 1 - i) : i;
        p[i] = static_cast<uint8_t>(v >> (8 * byte));
    }
}

}  // namespace

uint32_t put_be_double(uint8_t* dst, double v) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof v, "IEEE-754 double expected");
    std::memcpy(&bits, &v, sizeof bits);
    return detail::PutBe<8>(dst, bits);
}

uint32_t put_guid(uint8_t* dst, const uint8_t* guid) {
    if (!dst || !guid) return 0;
    std::memcpy(dst, guid, 16);
    return 16;
}

uint32_t put_guid(uint8_t* dst, const Guid& guid) {
    if (!dst) return 0;
    uint8_t* p = dst;
    p += put_le32(p, guid.data1);
    p += put_le16(p, guid.data2);
    p += put_le16(p, guid.data3);
    std::memcpy(p, guid.data4, sizeof guid.data4);
    return 16;
}

uint32_t descr_len_size(uint32_t v) {
    if (v <= 0x7F) return 1;
    if (v <= 0x3FFF) return 2;
    if (v <= 0x1FFFFF) return 3;
    return 4;
}

uint32_t put_descr_len(uint8_t* dst, uint32_t v) {
    if (!dst) return 0;
    const uint32_t n = descr_len_size(v);
    for (uint32_t i = 0; i < n; ++i) {
        // With v = 300, n is 2: the first byte is 300 >> 7 = 2 with the continuation bit, 0x82,
        // and the second is 300 & 0x7F = 0x2C.
        const uint32_t shift = 7 * (n - 1 - i);
        const uint8_t more = i + 1 < n ? 0x80 : 0x00;
        dst[i] = static_cast<uint8_t>(((v >> shift) & 0x7F) | more);
    }
    return n;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

uint32_t swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// CByteWriter

CByteWriter::CByteWriter(CGrowBuffer* out) : m_out(out), m_base(out ? out->length() : 0) {
    if (!out) m_status = SG_NULL_POINTER;
}

CByteWriter::CByteWriter(uint8_t* area, uint32_t capacity) : m_area(area), m_capacity(capacity) {
    if (!area) m_status = SG_NULL_POINTER;
}

uint32_t CByteWriter::position() const {
    // Relative to the length at construction; a buffer since cut below that length reads as
    // position 0 instead of wrapping.
    if (m_out) return m_out->length() > m_base ? m_out->length() - m_base : 0;
    return m_count;
}

void CByteWriter::Fail(uint32_t status) {
    if (m_status == SG_OK) m_status = status;
}

uint8_t* CByteWriter::Claim(uint32_t n) {
    if (m_status != SG_OK || n == 0) return nullptr;
    if (m_out) {
        uint8_t* p = m_out->Extend(n);
        if (!p) Fail(SG_NO_MEMORY);
        return p;
    }
    const uint64_t end = uint64_t(m_count) + n;
    // The end is computed in 64 bits so that it cannot wrap. An area is bounded by its capacity, a
    // counter by what a 32-bit position can express.
    if (m_area ? end > m_capacity : end > UINT32_MAX) {
        Fail(SG_NO_MEMORY);
        return nullptr;
    }
    uint8_t* p = m_area ? m_area + m_count : nullptr;
    m_count = static_cast<uint32_t>(end);
    return p;
}

void CByteWriter::Put(uint64_t v, uint8_t size, ByteOrder order) {
    uint8_t* p = Claim(size);
    // Null means either a failure or counting mode; in the latter Claim has already advanced the
    // position.
    if (!p) return;
    StoreField(p, v, size, order);
}

void CByteWriter::u8(uint8_t v) { Put(v, 1, ByteOrder::kBig); }
void CByteWriter::be16(uint16_t v) { Put(v, 2, ByteOrder::kBig); }
void CByteWriter::be24(uint32_t v) { Put(v, 3, ByteOrder::kBig); }
void CByteWriter::be32(uint32_t v) { Put(v, 4, ByteOrder::kBig); }
void CByteWriter::be64(uint64_t v) { Put(v, 8, ByteOrder::kBig); }
void CByteWriter::le16(uint16_t v) { Put(v, 2, ByteOrder::kLittle); }
void CByteWriter::le24(uint32_t v) { Put(v, 3, ByteOrder::kLittle); }
void CByteWriter::le32(uint32_t v) { Put(v, 4, ByteOrder::kLittle); }
void CByteWriter::le64(uint64_t v) { Put(v, 8, ByteOrder::kLittle); }

void CByteWriter::be_double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    be64(bits);
}

void CByteWriter::guid(const Guid& g) { put_guid(Claim(16), g); }

void CByteWriter::bytes(const void* p, uint32_t n) {
    // Tested before the pointer, so an empty run may come with a null pointer and is not a
    // failure.
    if (n == 0) return;
    if (!p) {
        Fail(SG_NULL_POINTER);
        return;
    }
    uint8_t* dst = Claim(n);
    if (dst) std::memcpy(dst, p, n);
}

void CByteWriter::fill(uint8_t value, uint32_t n) {
    uint8_t* dst = Claim(n);
    if (dst) std::memset(dst, value, n);
}

CByteWriter::Length CByteWriter::BeginLength(uint8_t size, ByteOrder order) {
    return BeginLength(size, order, position() + size);
}

CByteWriter::Length CByteWriter::BeginLength(uint8_t size, ByteOrder order, uint32_t from) {
    // The position is taken before the zeros go out, so `at` names the field itself. For a 4-byte
    // field at 10 followed by 20 bytes, from = 10 gives 24 and from = 14 gives 20.
    const Length field{position(), from, size, order};
    if (size < 1 || size > 8) Fail(SG_FAILED);
    zeros(size);
    return field;
}

void CByteWriter::EndLength(const Length& field) {
    const uint32_t now = position();
    if (field.from > now) {
        Fail(SG_FAILED);
        return;
    }
    Patch(field.at, field.size, field.order, now - field.from);
}

void CByteWriter::Patch(uint32_t at, uint8_t size, ByteOrder order, uint64_t value) {
    if (m_status != SG_OK) return;
    // Size 8 is accepted without the shift, which would be by 64 bits and undefined. A 2-byte
    // field takes at most 0xFFFF.
    const bool fits = size >= 8 || (size >= 1 && value >> (8 * size) == 0);
    if (!fits || size > 8 || uint64_t(at) + size > position()) {
        Fail(SG_FAILED);
        return;
    }
    // The address is worked out from the offset at this moment, so a buffer that moved while
    // growing is still patched in the right place.
    uint8_t* p = m_out ? m_out->data() + m_base + at : m_area ? m_area + at : nullptr;
    if (!p) return;  // counting
    StoreField(p, value, size, order);
}

bool CByteWriter::Check(const Announced& announced) {
    // Both too few and too many bytes fail, since the announced length may already stand in the
    // output.
    const uint64_t end = uint64_t(announced.from) + announced.length;
    if (position() == end) return true;
    Fail(SG_FAILED);
    return false;
}

}  // namespace Bundlex
}  // namespace Orvane
