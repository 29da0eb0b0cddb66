// H.265 sequence parameter sets: the hvcC fields and the VUI aspect ratio of any bytes.
#include <cstring>
#include <vector>

#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(hevc_sps) {
    using namespace Orvane::Bundlex;
    // The bytes as a NAL unit from its header on, and behind an SPS header.
    std::vector<uint8_t> nal = {0x42, 0x01};
    nal.insert(nal.end(), data, data + size);
    for (size_t start : {size_t(0), size_t(2)}) {
        std::vector<uint8_t> unit(nal.begin() + static_cast<std::ptrdiff_t>(start), nal.end());
        HvcConfigRecord r;
        const HvcConfigRecord before = r;
        const uint32_t result = CH265ESParser::parseSPSForHvcC(
            unit.empty() ? nullptr : unit.data(), static_cast<int32_t>(unit.size()), &r);
        BX_FUZZ_CHECK(result == 0 || result == 0xFFFFFFFFu);
        if (result != 0) BX_FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
        BX_FUZZ_CHECK((r.chromaFormat & 0xFC) == 0xFC);
        BX_FUZZ_CHECK((r.bitDepthLumaMinus8 & 0xF8) == 0xF8);
        BX_FUZZ_CHECK((r.bitDepthChromaMinus8 & 0xF8) == 0xF8);
    }
    // Behind a start code, as FindAndParseSPS hands it on.
    std::vector<uint8_t> coded = {0x00, 0x00, 0x01};
    coded.insert(coded.end(), nal.begin(), nal.end());
    VideoAspectRatio sar{0, 0};
    const int32_t walked =
        CHvcConvert().ParseSPS(coded.data(), static_cast<uint32_t>(coded.size()), &sar);
    BX_FUZZ_CHECK(walked == 0 || walked == -1);
    BX_FUZZ_CHECK((sar.sar_width == 0) == (sar.sar_height == 0));
    return 0;
}
