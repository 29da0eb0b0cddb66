#pragma once
// Presentation and decoding times of video pictures from their callers' stamps and the picture
// order of the bitstream (es/picture_order.h), for both ways a caller stamps frames.
//
// Decoding-order stamps: the frames come with times that grow by one frame duration from one
// frame to the next in the order they are decoded (what a reader of a raw stream, or an encoder
// stamping its output as it appears, gives). Each picture is shown `reorder` frames away from
// its stamp: PTS = stamp + reorder × duration.
//
// Presentation stamps: every frame carries the time it is shown at (what an encoder stamping
// its input pictures gives). The stamps then step back exactly where pictures are reordered:
// a B picture comes after the P picture it is shown before, with a smaller stamp. PTS = stamp.
//
// In both styles the DTS follow from the PTS and the decode delay (CDtsFromPts): the n-th DTS
// is the PTS of the picture shown `delay` pictures before the n-th, so DTS never decreases,
// never passes the PTS, and PTS − DTS = (presentation − decoding position + delay) × duration.
// The first `delay` DTS lie before the first PTS, by up to `delay` frame durations: a packager
// that cannot write times below its first stamp adds `delay` × duration to both times of every
// stream of the output.
//
// The rule that decides the style of a stream (CPictureTimes), applied at the first picture
// the bitstream shows out of step, that is whose presentation position is not one past that of
// the picture decoded before it (neither of the two without an order, kOrderUnplaced):
//   - shown before its predecessor (d = position difference <= 0): presentation stamps when its
//     stamp is below its predecessor's, decoding-order stamps when it is above;
//   - shown further on (d > 1, a P picture ahead of its B pictures): presentation stamps when
//     the stamps differ by more than (d + 1) / 2 frame durations (closer to d durations than to
//     one), decoding-order stamps when by less but more than nothing.
// Equal stamps, or stamps running back where the bitstream runs on, decide nothing. Until a
// picture decides, the two styles give the same times (the pictures are in order), so the
// stream is treated as decoding-order stamped; once decided the style holds for the stream.
#include <cstdint>

#include "es/picture_order.h"

namespace Orvane {
namespace Bundlex {

/// How a stream's frames are stamped.
enum class StampStyle : uint8_t {
    kUndecided,     ///< nothing has told yet; times are worked out as for kDecodeOrder
    kDecodeOrder,   ///< stamps follow decoding order
    kPresentation,  ///< stamps are presentation times
};

/// Decoding times from presentation times: the DPB output process run backwards. Holds the PTS
/// of up to delay + 1 pictures (a fixed array); no allocation. When the delay grows, DTS
/// advance by one unit a picture until the pictures held back fill the new depth.
class CDtsFromPts {
public:
    /// Holds at most this many pictures back.
    static constexpr uint32_t kMaxDelay = CPictureOrder::kMaxDepth;

    void Reset() { *this = CDtsFromPts{}; }
    /// The DTS of the next picture in decoding order, whose PTS is `pts`. `delay` is the decode
    /// delay in frames (clamped to kMaxDelay) and `frameDuration` the frame duration in the
    /// units of the times, used for the first `delay` pictures. The result never falls below the
    /// DTS before it plus one unit and never exceeds `pts`; when the two cannot both hold (a
    /// stamp at or below the previous DTS), `pts` wins and `*ordered` (when given) is false.
    int64_t Next(int64_t pts, uint32_t delay, int64_t frameDuration, bool* ordered = nullptr);

private:
    int64_t m_pending[kMaxDelay + 2] = {};  // PTS not yet matched, ascending
    uint32_t m_count = 0;
    bool m_matched = false;  // a DTS has been matched to a PTS
    bool m_haveLast = false;
    int64_t m_last = 0;
};

/// Both times of every picture of one stream. Feed each picture's stamp with the order
/// CPictureOrder gave it, in decoding order.
class CPictureTimes {
public:
    struct Times {
        int64_t pts = 0;
        int64_t dts = 0;
        /// False when the stamps contradict the order so that DTS and PTS could not both stay
        /// in order (the DTS is then the PTS).
        bool ordered = true;
    };

    void Reset();
    /// The nominal frame duration in the units of the stamps (0, the default: learnt from the
    /// stamps of pictures shown in order).
    void SetFrameDuration(int64_t duration) { m_duration = duration > 0 ? duration : 0; }
    /// The times of the next picture. A second field repeats the times of its first field.
    Times Next(int64_t stamp, const PictureOrder& order);
    StampStyle style() const { return m_style; }
    /// The frame duration in use (given or learnt), 0 while unknown.
    int64_t frameDuration() const { return m_duration > 0 ? m_duration : m_learntDuration; }

private:
    void Observe(int64_t stamp, const PictureOrder& order);

    CDtsFromPts m_dts;
    StampStyle m_style = StampStyle::kUndecided;
    int64_t m_duration = 0;
    int64_t m_learntDuration = 0;
    bool m_havePrevious = false;  // a placed picture came before
    int64_t m_prevStamp = 0;
    int64_t m_prevPosition = 0;
    Times m_last;
};

}  // namespace Bundlex
}  // namespace Orvane
