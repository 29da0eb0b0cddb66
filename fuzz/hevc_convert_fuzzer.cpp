// H.265 access units: start-code conversion, parameter-set extraction and the aspect-ratio
// probe on any bytes.
#include <vector>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"
#include "es/avutil.h"
#include "es/hvc_convert.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(hevc_convert) {
    using namespace Orvane::Bundlex;
    if (size < 1) return 0;
    // The first byte sets the room given to the outputs, the rest is the frame, in an
    // allocation of its own.
    const uint32_t room = data[0] * 8u + 1;
    const std::vector<uint8_t> frame(data + 1, data + size);
    const uint8_t* src = frame.empty() ? nullptr : frame.data();
    const uint32_t n = static_cast<uint32_t>(frame.size());
    CHvcConvert c;

    std::vector<uint8_t> dst(room);
    const int32_t written = c.ConvertToLengthPrefixed(src, n, dst.data(), room);
    BX_FUZZ_CHECK(written >= 0 && static_cast<uint32_t>(written) <= room);
    // The output is a run of length-prefixed units that fills exactly what was written.
    for (int32_t at = 0; at < written;) {
        BX_FUZZ_CHECK(at + 4 <= written);
        at += 4 + static_cast<int32_t>(get_be32(dst.data() + at));
        BX_FUZZ_CHECK(at <= written);
    }
    for (auto extract :
         {&CHvcConvert::ExtractVPS, &CHvcConvert::ExtractSPS, &CHvcConvert::ExtractPPS}) {
        std::vector<uint8_t> ps(room);
        const int32_t got = (c.*extract)(src, n, ps.data(), room);
        BX_FUZZ_CHECK(got == 0 || (got > 2 && static_cast<uint32_t>(got) <= room &&
                                   get_be16(ps.data()) + 2 == got));
    }
    VideoAspectRatio sar{1, 1};
    CAvutil::GetAspectRatio(SG_VIDEO_H265, src, n, &sar);
    // Unknown is 0:1; a known ratio has no zero term.
    BX_FUZZ_CHECK(sar.sar_height != 0);
    if (sar.sar_width == 0) BX_FUZZ_CHECK(sar.sar_height == 1);
    return 0;
}
