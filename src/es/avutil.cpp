#include "es/avutil.h"

#include "core/media_codes.h"
#include "es/avc_convert.h"
#include "es/hvc_convert.h"
#include "es/mpeg4_es_parser.h"

namespace Orvane {
namespace Bundlex {

int32_t CAvutil::GetAspectRatio(uint32_t encodeType, const uint8_t* frame, uint32_t length,
                                VideoAspectRatio* out) {
    VideoAspectRatio sar{0, 0};
    switch (VideoCodecOf(encodeType)) {
        case Codec::kH264:
            CAvcConvert().FindAndParseSPS(frame, length, &sar);
            break;
        case Codec::kH265:
            CHvcConvert().FindAndParseSPS(frame, length, &sar);
            break;
        case Codec::kMpeg4Visual:
            CMPEG4ESParser().Mpeg4ESParser(frame, length, &sar);
            break;
        default:
            break;
    }
    // A ratio with a zero term is not a ratio (ISO/IEC 14496-2 forbids a zero par_width or
    // par_height): report it as unknown rather than hand a zero divisor on.
    if (sar.sar_height == 0 || sar.sar_width == 0) sar = {0, 1};
    if (out) *out = sar;
    return 0;
}

}  // namespace Bundlex
}  // namespace Orvane
