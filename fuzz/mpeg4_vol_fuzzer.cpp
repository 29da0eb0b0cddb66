// MPEG-4 Visual VOL headers: the scan and the header reader on any bytes.
#include <vector>

#include "bundlex/bundlex.h"
#include "es/avutil.h"
#include "es/mpeg4_es_parser.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(mpeg4_vol) {
    using namespace Orvane::Bundlex;
    // The bytes as they are, and behind a VOL start code so the header reader sees them.
    std::vector<uint8_t> vol = {0x00, 0x00, 0x01, 0x20};
    vol.insert(vol.end(), data, data + size);
    for (size_t start : {size_t(4), size_t(0)}) {
        const std::vector<uint8_t> frame(vol.begin() + static_cast<std::ptrdiff_t>(start),
                                         vol.end());
        const uint8_t* p = frame.empty() ? nullptr : frame.data();
        CMPEG4ESParser parser;
        VideoAspectRatio sar{0, 0};
        const bool read = parser.Mpeg4ESParser(p, static_cast<uint32_t>(frame.size()), &sar);
        if (!read) BX_FUZZ_CHECK(parser.m_volWidth == 0 && parser.m_volHeight == 0);
        BX_FUZZ_CHECK(parser.m_volWidth < 8192 && parser.m_volHeight < 8192);
        VideoAspectRatio probe{0, 0};
        CAvutil::GetAspectRatio(SG_VIDEO_MPEG4, p, static_cast<uint32_t>(frame.size()), &probe);
        BX_FUZZ_CHECK(probe.sar_height != 0);
    }
    return 0;
}
