#pragma once
// Sample aspect ratios of video parameter sets.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// Sample aspect ratio, width over height. Zero in both means unknown.
struct VideoAspectRatio {
    uint32_t sar_width;
    uint32_t sar_height;
};

/// aspect_ratio_idc value that announces an explicit sar_width and sar_height (Extended_SAR).
constexpr uint32_t kExtendedSar = 255;

/// The sample aspect ratio of a table value of aspect_ratio_idc (Table E-1 of ITU-T H.264 and
/// H.265: 1 is 1:1, 4 is 16:11, 14 is 4:3, ...). Returns false and leaves `out` alone for 0
/// (unspecified), for 255 (Extended_SAR, read from the stream instead) and for reserved values.
bool AspectRatioFromIdc(uint32_t aspectRatioIdc, VideoAspectRatio* out);

}  // namespace Bundlex
}  // namespace Orvane
