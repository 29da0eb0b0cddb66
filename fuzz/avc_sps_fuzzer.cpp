// H.264 sequence parameter set parsing: any bytes behind a start code.
#include <vector>

#include "es/avc_convert.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(avc_sps) {
    // Behind the start code and NAL header the parser would find in a frame.
    std::vector<uint8_t> nal = {0x00, 0x00, 0x00, 0x01, 0x67};
    nal.insert(nal.end(), data, data + size);
    Orvane::Bundlex::CAvcConvert avc;
    for (size_t start : {size_t(0), size_t(4)}) {
        Orvane::Bundlex::VideoAspectRatio sar{1, 1};
        // The bare bytes as well, which reach the parser in their own allocation.
        std::vector<uint8_t> bytes(nal.begin() + static_cast<std::ptrdiff_t>(start), nal.end());
        BX_FUZZ_CHECK(avc.ParseSPS(bytes.data(), static_cast<uint32_t>(bytes.size()), &sar) == 0);
        BX_FUZZ_CHECK((sar.sar_width == 0) == (sar.sar_height == 0));
    }
    std::vector<uint8_t> bare(data, data + size);
    Orvane::Bundlex::VideoAspectRatio sar{1, 1};
    const int32_t r = avc.ParseSPS(bare.empty() ? nullptr : bare.data(),
                                   static_cast<uint32_t>(bare.size()), &sar);
    BX_FUZZ_CHECK(r == (size == 0 ? -1 : 0));
    return 0;
}
