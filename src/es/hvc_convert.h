#pragma once
// H.265 (ITU-T H.265) helpers for access units in Annex B form: conversion to the length-prefixed
// sample form of MP4 (ISO/IEC 14496-15 8.3), parameter-set extraction for hvcC, and the sample
// aspect ratio of a sequence parameter set.
#include <cstdint>

#include "es/aspect_ratio.h"
#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {

/// H.265 NAL unit types used here (Table 7-1).
enum HevcNalUnitType : uint32_t { kHevcNalVps = 32, kHevcNalSps = 33, kHevcNalPps = 34 };

/// Stateless; create one on the stack for a call. No operation allocates or reads outside the
/// buffers it is given.
class CHvcConvert {
public:
    virtual ~CHvcConvert() = default;

    /// Rewrites the NAL units of `src` with a 4-byte big-endian length in place of each start
    /// code, exactly as CAvcConvert::ConvertToLengthPrefixed does.
    int32_t ConvertToLengthPrefixed(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                    uint32_t dstCapacity);

    /// Writes the first video parameter set (type 32) of `src` to `dst` as the hvcC arrays store
    /// it: a 2-byte big-endian length, then the NAL unit from its header on. Returns 2 + its
    /// length; 0 when there is none, when it does not fit `dstCapacity` (or a 16-bit length), or
    /// for a source of 3 bytes or fewer; -1 for a null `dst` or a zero capacity.
    int32_t ExtractVPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);
    /// The same for the first sequence parameter set (type 33).
    int32_t ExtractSPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);
    /// The same for the first picture parameter set (type 34).
    int32_t ExtractPPS(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);

    /// Finds the first SPS of `src` and hands it, from its start code on, to ParseSPS. Returns
    /// -1 for a null source or length 0, else 0; `out` is untouched when there is no SPS.
    int32_t FindAndParseSPS(const uint8_t* src, uint32_t srcLength, VideoAspectRatio* out);

    /// Walks an SPS given from its start code on (at most 256 bytes of it are read) up to the VUI
    /// aspect ratio. Returns 0 when the walk got to its end, -1 when it stopped early (logged at
    /// level 3 for out-of-range fields) or the input is shorter than a start code, NAL header and
    /// one payload byte. `out` receives the ratio only when the SPS signals one (a value of
    /// Table E-1 or an Extended_SAR pair); otherwise it is left as it is.
    int32_t ParseSPS(const uint8_t* data, uint32_t length, VideoAspectRatio* out);

    /// Copies `src` to `dst` dropping the emulation prevention byte of every 00 00 03 (7.4.2).
    /// Stops when `dst` is full. Returns the bytes written.
    uint32_t RemoveEmulationBytes(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                                  uint32_t dstCapacity);

private:
    int32_t ExtractNal(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t nalType);
};

}  // namespace Bundlex
}  // namespace Orvane
