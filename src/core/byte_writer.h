#pragma once
// Byte writers. The put_* functions each take a destination and a value, write nothing and
// return 0 for a null destination, and otherwise return the number of bytes written.
// CByteWriter writes a run of fields into a growth buffer, a fixed area or nowhere (counting),
// with four-character codes, GUIDs and length fields filled in after their content.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

class CGrowBuffer;

/// A four-character code (an MP4 box type, a RIFF chunk id, a QMV magic) as the 32-bit value
/// whose big-endian bytes are its characters: FourCC("moov") == 0x6D6F6F76.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

/// A GUID as its text form reads ({data1-data2-data3-data4[0..1]-data4[2..7]}). Written the way
/// ASF and Windows store it: the first three fields little-endian, data4 as it is.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

enum class ByteOrder { kBig, kLittle };

namespace detail {

// N bytes of v at dst, most significant first (PutBe) or least significant first (PutLe);
// inline, so that a field store in a per-packet loop is a move, not a call.
template <int N>
inline uint32_t PutBe(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    for (int i = N - 1; i >= 0; --i) {
        dst[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return N;
}

template <int N>
inline uint32_t PutLe(uint8_t* dst, uint64_t v) {
    if (!dst) return 0;
    for (int i = 0; i < N; ++i) {
        dst[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return N;
}

}  // namespace detail

inline uint32_t put_be8(uint8_t* dst, uint8_t v) { return detail::PutBe<1>(dst, v); }
inline uint32_t put_be16(uint8_t* dst, uint16_t v) { return detail::PutBe<2>(dst, v); }
inline uint32_t put_be24(uint8_t* dst, uint32_t v) { return detail::PutBe<3>(dst, v); }
inline uint32_t put_be32(uint8_t* dst, uint32_t v) { return detail::PutBe<4>(dst, v); }
inline uint32_t put_be64(uint8_t* dst, uint64_t v) { return detail::PutBe<8>(dst, v); }
uint32_t put_be_double(uint8_t* dst, double v);
inline uint32_t put_le16(uint8_t* dst, uint16_t v) { return detail::PutLe<2>(dst, v); }
inline uint32_t put_le32(uint8_t* dst, uint32_t v) { return detail::PutLe<4>(dst, v); }
inline uint32_t put_le64(uint8_t* dst, uint64_t v) { return detail::PutLe<8>(dst, v); }
/// Copies a 16-byte GUID as it is (nothing when either pointer is null).
uint32_t put_guid(uint8_t* dst, const uint8_t* guid);
/// The 16 bytes of `guid` in its stored order.
uint32_t put_guid(uint8_t* dst, const Guid& guid);
/// The four characters of a FourCC value, first character first.
inline uint32_t put_fourcc(uint8_t* dst, uint32_t code) { return put_be32(dst, code); }
/// Size of an MPEG-4 expandable length (ISO/IEC 14496-1 8.3.3): 1 to 4 bytes.
uint32_t descr_len_size(uint32_t v);
/// MPEG-4 expandable length: 7-bit groups, most significant first, continuation bit on every
/// byte but the last.
uint32_t put_descr_len(uint8_t* dst, uint32_t v);

uint16_t swap16(uint16_t v);
uint32_t swap32(uint32_t v);
/// Number of significant bits; 1 for 0. One count-leading-zeros instruction: every ue(v) code
/// of a slice header is measured with it.
inline uint32_t bit_length(uint64_t v) { return v ? 64 - uint32_t(__builtin_clzll(v)) : 1; }

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t get_be64(const uint8_t* p) { return uint64_t(get_be32(p)) << 32 | get_be32(p + 4); }
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/// Writes fields one after another into one of three places:
///   - a CGrowBuffer, appending and growing it along its growth sequence. Positions count from
///     the buffer's length when the writer was made, and bytes that others append to the same
///     buffer meanwhile (a nested writer, a child box writing itself) are part of them;
///   - a fixed area of `capacity` bytes;
///   - nowhere: a counter, whose positions advance as if the bytes were written, to size a
///     structure with the code that writes it.
/// The first failure is kept and ends all writing: SG_NO_MEMORY when bytes do not fit (the
/// buffer cannot grow, the area is full), SG_FAILED for a length field that cannot hold its
/// length, an announced length that was not met, or a patch outside what was written. Callers
/// write everything, then look at ok() or status() once.
class CByteWriter {
public:
    explicit CByteWriter(CGrowBuffer* out);
    CByteWriter(uint8_t* area, uint32_t capacity);
    /// A writer that writes nothing and counts.
    static CByteWriter Counter() { return CByteWriter(); }

    void u8(uint8_t v);
    void be16(uint16_t v);
    void be24(uint32_t v);
    void be32(uint32_t v);
    void be64(uint64_t v);
    void le16(uint16_t v);
    void le24(uint32_t v);
    void le32(uint32_t v);
    void le64(uint64_t v);
    void be_double(double v);
    /// `code` given as text or as a FourCC value; either way its characters in order.
    void fourcc(const char (&code)[5]) { fourcc(FourCC(code)); }
    void fourcc(uint32_t code) { be32(code); }
    void guid(const Guid& g);
    void bytes(const void* p, uint32_t n);
    void zeros(uint32_t n) { fill(0, n); }
    void fill(uint8_t value, uint32_t n);
    /// `n` bytes of room at the current position, for a function that writes into a buffer
    /// (a configuration record, a header built in place); their content is not set. Null after
    /// a failure and in counting mode (where the bytes are counted all the same).
    uint8_t* Claim(uint32_t n);

    /// A length field whose value is known only after its content: BeginLength writes it as
    /// zeros, EndLength fills it with the number of bytes from `from` up to that moment.
    struct Length {
        uint32_t at;
        uint32_t from;
        uint8_t size;
        ByteOrder order;
    };
    /// A `size`-byte field (1 to 8) here; counting starts right after it (a RIFF chunk, an EBML
    /// element, an FLV tag's data size).
    Length BeginLength(uint8_t size, ByteOrder order);
    /// The same counting from an earlier position `from` (an MP4 box or ASF object size, which
    /// counts its own header).
    Length BeginLength(uint8_t size, ByteOrder order, uint32_t from);
    void EndLength(const Length& field);
    /// Writes `value` into `size` bytes at the earlier position `at`.
    void Patch(uint32_t at, uint8_t size, ByteOrder order, uint64_t value);

    /// A length computed before its content is written (an MP4 box size, known bottom-up).
    struct Announced {
        uint32_t from;
        uint32_t length;
    };
    /// Announces that `length` bytes follow from here.
    Announced Announce(uint32_t length) const { return Announced{position(), length}; }
    /// True when exactly the announced bytes were written since; otherwise the writer fails
    /// (SG_FAILED, unless it failed before) and the result is false.
    bool Check(const Announced& announced);

    /// Bytes written (or counted) so far.
    uint32_t position() const;
    bool ok() const { return m_status == 0; }
    /// 0, or the first failure.
    uint32_t status() const { return m_status; }
    /// Takes an outside failure (a nested writer's) as this writer's, unless it failed before.
    void Fail(uint32_t status);
    /// The growth buffer written to; null for an area or a counter.
    CGrowBuffer* buffer() const { return m_out; }

private:
    CByteWriter() = default;
    // The bytes of a field: big- or little-endian, `size` of them.
    void Put(uint64_t v, uint8_t size, ByteOrder order);

    CGrowBuffer* m_out = nullptr;
    uint32_t m_base = 0;  // buffer length at construction
    uint8_t* m_area = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;  // area and counting modes
    uint32_t m_status = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
