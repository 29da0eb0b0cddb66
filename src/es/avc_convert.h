#pragma once
// H.264 (ITU-T H.264) helpers for access units in Annex B form: conversion to the length-prefixed
// sample form of MP4 and FLV (ISO/IEC 14496-15 5.3), parameter-set extraction for avcC, and the
// sample aspect ratio of a sequence parameter set.
#include <cstdint>

#include "es/aspect_ratio.h"

namespace Orvane {
namespace Bundlex {

/// Stateless; create one on the stack for a call. No operation allocates or reads outside the
/// buffers it is given.
class CAvcConvert {
public:
    virtual ~CAvcConvert() = default;

    /// Rewrites the NAL units of `src` with a 4-byte big-endian length in place of each start
    /// code (00 00 01 or 00 00 00 01); bytes before the first start code are dropped. Stops at
    /// the first unit that would not fit in `dstCapacity`. Returns the bytes written, -1 for a
    /// null `dst` or a zero capacity, 0 for a source of 3 bytes or fewer. `dst` may equal `src`
    /// when every start code of the source has four bytes.
    int32_t ConvertToLengthPrefixed(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                    uint32_t dstCapacity);

    /// Copies the first sequence parameter set (NAL type 7) of `src`, from its header byte on and
    /// without start code, to `dst`. Returns its length; 0 when there is none, when it does not
    /// fit or for a source of 3 bytes or fewer; -1 for a null `dst` or a zero capacity.
    int32_t ExtractSPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);
    /// The same for the first picture parameter set (NAL type 8).
    int32_t ExtractPPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);

    /// Finds the first SPS of `src` and parses it with ParseSPS. Returns -1 for a null source or
    /// one shorter than 5 bytes, else 0; `out` is untouched when there is no SPS.
    int32_t FindAndParseSPS(const uint8_t* src, uint32_t srcLength, VideoAspectRatio* out);

    /// Parses an SPS NAL unit given behind its start code (at most its first 256 bytes are read)
    /// as far as the VUI aspect ratio. `out` is zeroed first and receives the sample aspect ratio
    /// when the SPS signals one: a value of Table E-1 or an Extended_SAR pair; otherwise, and
    /// when the parse stops early (logged at level 3 for out-of-range fields), it stays 0:0.
    /// Returns -1 for null bytes or a zero length, else 0.
    int32_t ParseSPS(const uint8_t* data, uint32_t length, VideoAspectRatio* out);

private:
    int32_t ExtractNal(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t nalType);
};

}  // namespace Bundlex
}  // namespace Orvane
