/*
 * Looks up a video sample aspect ratio by its coded index in a constant table.
 */
#include "es/aspect_ratio.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Table E-1, aspect_ratio_idc 1..16.
constexpr VideoAspectRatio kTableE1[16] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};

}  // namespace

bool AspectRatioFromIdc(uint32_t aspectRatioIdc, VideoAspectRatio* out) {
    // The table has no entry for 0, so indexes shift down by one: 16 reads entry 15, which is 2:1.
    if (aspectRatioIdc < 1 || aspectRatioIdc > 16 || out == nullptr) return false;
    *out = kTableE1[aspectRatioIdc - 1];
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
