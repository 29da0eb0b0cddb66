// Start-code scanning and conversion of H.264 access units: ConvertToLengthPrefixed against a
// plain byte-by-byte reading of the same rules, ExtractSPS/ExtractPPS and FindAndParseSPS.
#include <algorithm>
#include <vector>

#include "es/avc_convert.h"
#include "fuzz_target.h"

namespace {

using Orvane::Bundlex::CAvcConvert;
using Orvane::Bundlex::VideoAspectRatio;

// Start code at i (four-byte form first) for positions i with i + 3 < n; 0 when none.
size_t ModelStartCode(const uint8_t* p, size_t n, size_t i) {
    if (i + 3 >= n || p[i] != 0 || p[i + 1] != 0) return 0;
    if (p[i + 2] == 0 && p[i + 3] == 1) return 4;
    return p[i + 2] == 1 ? 3 : 0;
}

std::vector<uint8_t> ModelConvert(const uint8_t* p, size_t n, size_t capacity) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n && !ModelStartCode(p, n, i)) ++i;
    while (i < n) {
        const size_t begin = i + ModelStartCode(p, n, i);
        size_t j = i + 3;
        while (j < n && !ModelStartCode(p, n, j)) ++j;
        const size_t end = j < n ? j : n;
        const size_t length = end - begin;
        if (out.size() + 4 + length > capacity) break;
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(length >> s));
        out.insert(out.end(), p + begin, p + end);
        i = j;
    }
    return out;
}

}  // namespace

BX_FUZZ_TARGET(avc_convert) {
    if (size < 1) return 0;
    // First byte: how much room the destination has, from none to plenty.
    const uint32_t room = data[0];
    const uint8_t* src = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    // The source lives in its own allocation so that any read past it is caught.
    std::vector<uint8_t> frame(src, src + n);
    const uint8_t* f = frame.empty() ? nullptr : frame.data();
    const uint32_t capacity = room == 255 ? 2 * n + 8 : room * (n / 64 + 1);
    std::vector<uint8_t> dst(capacity);
    CAvcConvert avc;

    const int32_t written = avc.ConvertToLengthPrefixed(f, n, dst.data(), capacity);
    if (capacity == 0) {
        BX_FUZZ_CHECK(written == -1);
    } else {
        BX_FUZZ_CHECK(written >= 0 && uint32_t(written) <= capacity);
        const std::vector<uint8_t> expected =
            n <= 3 ? std::vector<uint8_t>() : ModelConvert(frame.data(), n, capacity);
        BX_FUZZ_CHECK(expected.size() == size_t(written));
        BX_FUZZ_CHECK(std::equal(expected.begin(), expected.end(), dst.begin()));
    }

    for (uint32_t type : {7u, 8u}) {
        const int32_t got = type == 7 ? avc.ExtractSPS(f, n, dst.data(), capacity)
                                      : avc.ExtractPPS(f, n, dst.data(), capacity);
        if (capacity == 0) {
            BX_FUZZ_CHECK(got == -1);
            continue;
        }
        BX_FUZZ_CHECK(got >= 0 && uint32_t(got) <= capacity && (got == 0 || uint32_t(got) < n));
        if (got > 0) BX_FUZZ_CHECK((dst[0] & 0x1F) == type);
    }

    VideoAspectRatio sar{1234, 5678};
    const int32_t r = avc.FindAndParseSPS(f, n, &sar);
    BX_FUZZ_CHECK(r == (n < 5 ? -1 : 0));
    const bool untouched = sar.sar_width == 1234 && sar.sar_height == 5678;
    const bool unknown = sar.sar_width == 0 && sar.sar_height == 0;
    BX_FUZZ_CHECK(untouched || unknown || (sar.sar_width != 0 && sar.sar_height != 0));
    return 0;
}
