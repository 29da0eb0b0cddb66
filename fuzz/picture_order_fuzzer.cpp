// The picture order on any frames: whatever the bytes, every picture gets an offset that is
// never negative and agrees with its delay, the delay never falls nor passes 16, decoding
// positions count up one a picture, and the times worked out from stamps keep DTS <= PTS.
//
// Input: byte 0 picks the codec, byte 1 is the MPEG-4 frame rate; then frames, each a 16-bit
// big-endian length and that many bytes (less at the end of the input). The seeds hold the
// headers of the first frames of the fixtures of tests/data/video, each frame cut behind its
// first slice or VOP header.
#include <vector>

#include "es/picture_order.h"
#include "es/picture_times.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(picture_order) {
    using namespace Orvane::Bundlex;
    static constexpr PictureCodec kCodecs[] = {PictureCodec::kH264, PictureCodec::kH265,
                                               PictureCodec::kMpeg2, PictureCodec::kMpeg4};
    if (size < 2) return 0;
    CPictureOrder order(kCodecs[data[0] % 4]);
    order.SetFrameRate(data[1]);
    CPictureTimes decodeStamped, presentationStamped;
    decodeStamped.SetFrameDuration(40);
    int64_t expectedPosition = 0;
    uint32_t lastDelay = 0;
    int64_t stamp = 0;
    size_t at = 2;
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        // An allocation of its own, so that a read past the frame is caught.
        const std::vector<uint8_t> frame(data + at, data + at + take);
        at += take;
        const PictureOrder r =
            order.Feed(frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(frame.size()));
        BX_FUZZ_CHECK(r.offset >= 0);
        BX_FUZZ_CHECK(r.delay <= CPictureOrder::kMaxDepth);
        BX_FUZZ_CHECK(r.delay >= lastDelay);
        BX_FUZZ_CHECK(r.reorder >= -int32_t(CPictureOrder::kMaxDepth) &&
                      r.reorder <= int32_t(CPictureOrder::kMaxDepth));
        if (r.issues & kOrderUnplaced) {
            BX_FUZZ_CHECK(r.offset == 0 && r.reorder == -int32_t(r.delay));
        } else {
            BX_FUZZ_CHECK(r.offset == r.reorder + int32_t(r.delay));
        }
        if (r.secondField) {
            BX_FUZZ_CHECK(r.decodePosition == expectedPosition - 1);
        } else {
            BX_FUZZ_CHECK(r.decodePosition == expectedPosition);
            ++expectedPosition;
        }
        lastDelay = r.delay;
        const CPictureTimes::Times t = decodeStamped.Next(stamp, r);
        BX_FUZZ_CHECK(t.dts <= t.pts);
        const CPictureTimes::Times u = presentationStamped.Next(t.pts, r);
        BX_FUZZ_CHECK(u.dts <= u.pts);
        stamp += 40;
    }
    return 0;
}
