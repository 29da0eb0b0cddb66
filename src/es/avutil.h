#pragma once
// One-call probe of the sample aspect ratio of a video frame, whatever its codec.
#include <cstdint>

#include "es/aspect_ratio.h"

namespace Orvane {
namespace Bundlex {

class CAvutil {
public:
    virtual ~CAvutil() = default;

    /// The sample aspect ratio signalled by `frame` of encode type `encodeType`: from the SPS
    /// for H.264 (2, 4, 8) and H.265 (12), from the VOL header for MPEG-4 Visual (1). An unknown
    /// ratio, and every other encode type, give 0:1. Always returns 0.
    static int32_t GetAspectRatio(uint32_t encodeType, const uint8_t* frame, uint32_t length,
                                  VideoAspectRatio* out);
};

}  // namespace Bundlex
}  // namespace Orvane
