#pragma once
// What the codec readers of the picture order learn about one picture, handed to the placement
// in CPictureOrder. Internal to this folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "es/bit_reader.h"
#include "es/hvc_convert.h"

namespace Orvane {
namespace Bundlex {

/// One picture as a codec reader saw it.
struct PictureFacts {
    enum Kind : uint8_t {
        kPicture,      ///< a picture with an order value
        kSecondField,  ///< the second field of the field pair begun by the frame before
        kUnparsed,     ///< no picture header could be read
    };
    Kind kind = kUnparsed;
    /// The order value as coded: H.264/H.265 picture order count, MPEG-2 temporal reference
    /// (unwrapped), MPEG-4 Visual VOP time in ticks.
    int64_t order = 0;
    /// The picture begins a run of order values that no earlier picture belongs to: every
    /// picture decoded before it is shown before every picture of the run.
    bool segmentStart = false;
    /// With segmentStart: the order value of the first picture of the run in presentation order.
    int64_t segmentOrigin = 0;
    /// Decoding can begin at this picture (IDR, IRAP, I picture).
    bool randomAccess = false;
    /// The picture needs pictures from before the point where the stream began (a leading
    /// picture of the first random access point, or one before any): decoders drop it.
    bool undecodable = false;
    /// The stream shows its pictures in decoding order (H.264 picture order count type 2).
    bool inOrder = false;
    /// The reorder depth the stream announces for this picture, if it announces one.
    bool depthAnnounced = false;
    uint32_t depth = 0;
    /// The difference of order values between successive pictures, when the stream fixes it
    /// (0: not fixed; the placement then learns it).
    int64_t orderStep = 0;
    /// Otherwise the difference the placement starts from before it has learnt one (0: the
    /// first difference seen).
    int64_t stepGuess = 0;
};

/// FNV-1a hash of a parameter set's bytes: a unit repeated unchanged is recognised without
/// being parsed again.
inline uint64_t ParameterSetHash(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h ^ size;
}

/// The hash of the last parameter set a reader refused (out of range, cut short): the same unit
/// repeated, before every picture say, is not parsed again only to be refused again. Refusal
/// depends on the unit's bytes alone.
struct RefusedParameterSet {
    bool have = false;
    uint64_t hash = 0;
    bool Is(uint64_t h) const { return have && hash == h; }
    void Remember(uint64_t h) {
        have = true;
        hash = h;
    }
};

/// The RBSP of the first bytes of a NAL unit payload, at most `capacity` of them, with the
/// emulation prevention bytes removed. Returns the bytes written.
inline uint32_t PayloadRbsp(const uint8_t* payload, size_t size, uint8_t* out, uint32_t capacity) {
    // Every removed byte shortens the output: 3/2 of the capacity always fills it.
    const size_t take = std::min<size_t>(size, size_t(capacity) * 3 / 2 + 3);
    return CHvcConvert().RemoveEmulationBytes(payload, static_cast<uint32_t>(take), out, capacity);
}

/// Whether the first `size` bytes of a NAL unit payload are also the first bytes of its RBSP:
/// no emulation prevention byte lies among them. When the first 00 00 03 of the payload begins
/// at t, the payload and its RBSP agree on their first t + 2 bytes.
inline bool PayloadIsRbsp(const uint8_t* payload, size_t size) {
    size_t t = 0;
    while (t + 2 < size) {
        const uint8_t third = payload[t + 2];
        // 00 00 03 at t, t + 1 or t + 2 needs payload[t + 2] to be 3, 0 or 0.
        if (third != 0 && third != 3) {
            t += 3;
        } else if (third == 3 && payload[t + 1] == 0 && payload[t] == 0) {
            return false;
        } else {
            ++t;
        }
    }
    return true;
}

/// `parse(CBitReader&)` over the RBSP of the first `kWindow` bytes of a NAL unit payload, with
/// the result it has over PayloadRbsp(payload, size, rbsp, kWindow). `parse` must depend on
/// nothing but the bits it consumes and may run twice. It reads the payload in place first:
/// when the bytes it consumed hold no emulation prevention byte (headers seldom do), what it
/// saw is the RBSP, the same length included, and nothing is copied. Otherwise it runs again
/// over a copy with the bytes removed.
template <uint32_t kWindow, class Parse>
auto ParseRbspHead(const uint8_t* payload, size_t size, Parse&& parse)
    -> decltype(parse(std::declval<CBitReader&>())) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, kWindow));
    CBitReader br;
    br.Init(payload, length);
    auto result = parse(br);
    const uint64_t used = std::min<uint64_t>((br.BitsConsumed() + 7) / 8, length);
    br.Detach();
    if (PayloadIsRbsp(payload, static_cast<size_t>(used))) return result;
    uint8_t rbsp[kWindow];
    br.Init(rbsp, PayloadRbsp(payload, size, rbsp, kWindow));
    result = parse(br);
    br.Detach();
    return result;
}

}  // namespace Bundlex
}  // namespace Orvane
