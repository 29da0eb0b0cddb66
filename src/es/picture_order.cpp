#include "es/picture_order.h"

#include <cstdlib>
#include <utility>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Greatest common divisor of two values >= 0, by halving (Stein): no division.
int64_t Gcd(int64_t a, int64_t b) {
    uint64_t x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
    if (x == 0) return b;
    if (y == 0) return a;
    const int shift = __builtin_ctzll(x | y);
    x >>= __builtin_ctzll(x);
    do {
        y >>= __builtin_ctzll(y);
        if (x > y) std::swap(x, y);
        y -= x;
    } while (y != 0);
    return static_cast<int64_t>(x << shift);
}

bool PowerOfTwo(int64_t b) { return b > 0 && (b & (b - 1)) == 0; }

// Division rounding down, for order values below the origin; b > 0. The step is 1 or 2 in
// nearly every stream: a shift then does it.
int64_t FloorDiv(int64_t a, int64_t b) {
    if (PowerOfTwo(b)) return a >> __builtin_ctzll(static_cast<uint64_t>(b));
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// a mod b for a >= 0 and b > 0.
int64_t Remainder(int64_t a, int64_t b) { return PowerOfTwo(b) ? a & (b - 1) : a % b; }

}  // namespace

bool PictureCodecOf(uint32_t encodeType, PictureCodec* codec) {
    switch (encodeType) {
        case SG_VIDEO_H264:
        case SG_VIDEO_H264_ALT:
        case SG_VIDEO_H264_ALT2:
            *codec = PictureCodec::kH264;
            return true;
        case SG_VIDEO_H265:
            *codec = PictureCodec::kH265;
            return true;
        case SG_VIDEO_MPEG2:
            *codec = PictureCodec::kMpeg2;
            return true;
        case SG_VIDEO_MPEG4:
            *codec = PictureCodec::kMpeg4;
            return true;
        default:
            return false;
    }
}

const char* PictureOrderIssueText(uint32_t issue) {
    switch (issue) {
        case kOrderUnparsed:
            return "picture header unreadable or its parameter set missing; picture shown in "
                   "decoding order";
        case kOrderJump:
            return "picture order jumps; picture shown in decoding order";
        case kOrderUndecodable:
            return "picture needs pictures from before the start of the stream; shown in "
                   "decoding order";
        case kOrderDepthTooLarge:
            return "reorder depth above 16; pictures shown in decoding order";
        case kOrderDelayRaised:
            return "stream reorders deeper than it announced; decode delay raised";
        case kOrderStepChanged:
            return "picture order advances by another step than before";
        default:
            return "";
    }
}

void CPictureOrder::Reset() {
    const PictureCodec codec = m_codec;
    // The MPEG-4 reader keeps the frame rate it was told.
    CMpeg4PictureReader mpeg4 = m_mpeg4;
    mpeg4.Reset();
    m_avc.Reset();
    m_hevc.Reset();
    m_mpeg2.Reset();
    m_mpeg4 = mpeg4;
    m_codec = codec;
    m_decoded = 0;
    m_haveSegment = false;
    m_base = m_origin = 0;
    m_step = 0;
    m_stepFixed = m_stepGuessed = false;
    m_segmentGcd = 0;
    m_segmentSpread = 0;
    m_segmentShift = 0;
    m_maxPosition = -1;
    m_delay = 0;
    m_delayAnnounced = m_depthTooLarge = false;
    m_haveLast = false;
    m_last = PictureOrder{};
}

PictureOrder CPictureOrder::Feed(const uint8_t* frame, uint32_t size) {
    PictureFacts facts;
    if (frame != nullptr && size != 0) {
        switch (m_codec) {
            case PictureCodec::kH264:
                m_avc.Read(frame, size, &facts);
                break;
            case PictureCodec::kH265:
                m_hevc.Read(frame, size, &facts);
                break;
            case PictureCodec::kMpeg2:
                m_mpeg2.Read(frame, size, &facts);
                break;
            case PictureCodec::kMpeg4:
                m_mpeg4.Read(frame, size, &facts);
                break;
        }
    }
    return Place(facts);
}

void CPictureOrder::StartSegment(int64_t decodePosition, int64_t origin) {
    // A run that advanced by a multiple of the step throughout (every other count unused)
    // teaches the step for the runs after it.
    if (!m_stepFixed && m_segmentSpread >= 3 && m_step > 0 && m_segmentGcd > m_step &&
        m_segmentGcd % m_step == 0)
        m_step = m_segmentGcd;
    m_haveSegment = true;
    m_base = decodePosition;
    m_origin = origin;
    m_segmentGcd = 0;
    m_segmentSpread = 0;
    m_segmentShift = 0;
}

PictureOrder CPictureOrder::Unplaced(PictureOrder r) {
    r.delay = m_delay;
    r.reorder = -static_cast<int32_t>(m_delay);
    r.offset = 0;
    m_last = r;
    m_haveLast = true;
    return r;
}

PictureOrder CPictureOrder::Place(const PictureFacts& facts) {
    if (facts.kind == PictureFacts::kSecondField && m_haveLast) {
        PictureOrder r = m_last;
        r.secondField = true;
        r.issues = 0;
        return r;
    }
    PictureOrder r;
    r.decodePosition = m_decoded++;
    if (facts.kind != PictureFacts::kPicture) {
        r.issues = kOrderUnparsed;
        return Unplaced(r);
    }
    r.order = facts.order;
    r.randomAccess = facts.randomAccess;

    if (facts.depthAnnounced) {
        m_depthTooLarge = facts.depth > kMaxDepth;
        if (!m_depthTooLarge) {
            m_delayAnnounced = true;
            // The delay never falls: pictures already stamped with it would be overtaken.
            if (facts.depth > m_delay) m_delay = facts.depth;
        }
    }
    if (facts.orderStep > 0) {
        m_step = facts.orderStep;
        m_stepFixed = true;
    } else if (m_stepFixed || !m_stepGuessed) {
        m_step = facts.stepGuess;
        m_stepFixed = false;
    }
    m_stepGuessed = true;
    if (facts.segmentStart) StartSegment(r.decodePosition, facts.segmentOrigin);

    if (!m_haveSegment || facts.undecodable) {
        // Dropped by decoders, it still takes a decoding slot: the pictures of the run after it
        // are shown one slot later, so that none of them has to wait longer for it.
        if (m_haveSegment) ++m_segmentShift;
        r.issues |= kOrderUndecodable;
    }
    if (m_depthTooLarge) r.issues |= kOrderDepthTooLarge;
    if (r.issues != 0) return Unplaced(r);

    const int64_t n = r.decodePosition;
    int64_t position = n;
    if (!facts.inOrder) {
        const int64_t diff = facts.order - m_origin;
        if (diff != 0) {
            const int64_t distance = std::llabs(diff);
            m_segmentGcd = Gcd(m_segmentGcd, distance);
            if (m_step <= 0) {
                m_step = distance;
            } else if (Remainder(distance, m_step) != 0) {
                if (m_stepFixed) {
                    r.issues |= kOrderJump;
                } else {
                    // The step divides every difference of the run.
                    if (m_segmentSpread > 0) r.issues |= kOrderStepChanged;
                    m_step = m_segmentGcd;
                }
            }
            ++m_segmentSpread;
        }
        // Before any step is known every difference so far was 0.
        position = m_base + m_segmentShift + FloorDiv(diff, m_step > 0 ? m_step : 1);
        if (diff < 0) {
            // Shown before the picture that began its run, it would fall among the pictures
            // of the run before (a RADL picture, a picture counted below a reset). Like a
            // dropped picture it takes a decoding slot ahead of the rest of the run.
            ++m_segmentShift;
            r.issues |= kOrderJump;
        }
    }
    const int64_t reorder = position - n;
    if (reorder > int64_t(kMaxDepth) || reorder < -int64_t(kMaxDepth)) r.issues |= kOrderJump;
    if (r.issues & kOrderUnplaced) return Unplaced(r);

    if (!m_delayAnnounced && position > m_maxPosition + 1 && m_maxPosition >= 0) {
        // The positions skipped here are filled by later pictures, the first of them by the
        // next one at the earliest: the stream shows that much delay before it needs it.
        const int64_t needed = n - m_maxPosition;
        if (needed > int64_t(m_delay) && needed <= int64_t(kMaxDepth))
            m_delay = static_cast<uint32_t>(needed);
    }
    if (-reorder > int64_t(m_delay)) {
        m_delay = static_cast<uint32_t>(-reorder);
        r.issues |= kOrderDelayRaised;
    }
    if (position > m_maxPosition) m_maxPosition = position;
    r.delay = m_delay;
    r.reorder = static_cast<int32_t>(reorder);
    r.offset = static_cast<int32_t>(reorder + int64_t(m_delay));
    m_last = r;
    m_haveLast = true;
    return r;
}

}  // namespace Bundlex
}  // namespace Orvane
