/*
 * Turns each picture of one stream, fed in decoding order, into a display order and a PTS/DTS
 * pair. Start resets all state, Read stores the picture's order in m_order, and Stamp, Offset and
 * Lead then answer from that stored order, so Read must come first. One flag, set at the first
 * reordered picture and kept until the next Start, switches the decode delay on.
 */
#include "es/video_timing.h"

#include <new>

#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Logged once, like an issue bit: stamps so far off the order that PTS and DTS could not both
// stay in order.
constexpr uint32_t kStampsContradict = 1u << kOrderIssueCount;

}  // namespace

void CVideoTiming::Start(uint32_t encodeType, int64_t frameDuration) {
    PictureCodec codec = PictureCodec::kH264;
    m_ordered = PictureCodecOf(encodeType, &codec);
    if (m_reader.codec() != codec) {
        // The reader is rebuilt in place when the codec changes; otherwise a reset is enough.
        m_reader.~CPictureOrder();
        new (&m_reader) CPictureOrder(codec);
    } else {
        m_reader.Reset();
    }
    m_times.Reset();
    m_times.SetFrameDuration(frameDuration);
    m_order = PictureOrder{};
    m_started = true;
    m_encodeType = encodeType;
    m_reordered = m_shownBefore = m_havePosition = false;
    m_lastPosition = 0;
    m_logged = 0;
}

void CVideoTiming::SetFrameDuration(int64_t frameDuration) {
    m_times.SetFrameDuration(frameDuration);
}

const PictureOrder& CVideoTiming::Read(const uint8_t* frame, uint32_t size, const char* source,
                                       const char* function) {
    // Kept for Stamp, which logs without caller arguments; only the pointers are stored, so the
    // strings must outlive that call.
    m_source = source;
    m_function = function;
    if (!m_ordered) {
        // Shown as they come: every picture in its own decoding position.
        const int64_t n = m_order.decodePosition + (m_havePosition ? 1 : 0);
        // Clearing the order also wipes decodePosition, so n is taken first; the first picture
        // gets 0, the next 1.
        m_order = PictureOrder{};
        m_order.decodePosition = n;
        m_havePosition = true;
        m_shownBefore = false;
        return m_order;
    }
    m_order = m_reader.Feed(frame, size);
    LogIssues(m_order.issues, source, function);
    m_shownBefore = false;
    // Unplaced pictures and second fields leave the last position alone, so the next comparison is
    // against a placed picture.
    if (!(m_order.issues & kOrderUnplaced) && !m_order.secondField) {
        const int64_t position = m_order.decodePosition + m_order.reorder;
        if (m_order.reorder != 0) m_reordered = true;
        // For example, a P at 1 + 2 = 3 followed by a B at 2 - 1 = 1 sets the flag; the next B, at
        // 3 - 1 = 2, does not.
        if (m_havePosition) m_shownBefore = position < m_lastPosition;
        m_lastPosition = position;
        m_havePosition = true;
    }
    return m_order;
}

CVideoTiming::Times CVideoTiming::Stamp(int64_t stamp) {
    // Works on a copy, so Offset still sees the announced values.
    PictureOrder order = m_order;
    if (!m_reordered) {
        // Shown in decoding order so far: no delay yet (see the header).
        order.delay = 0;
        order.offset = 0;
        order.reorder = 0;
    }
    const CPictureTimes::Times t = m_times.Next(stamp, order);
    if (!t.ordered) LogIssues(kStampsContradict, m_source, m_function);
    return Times{t.pts, t.dts};
}

int64_t CVideoTiming::Lead() const {
    return m_reordered ? int64_t(m_order.delay) * m_times.frameDuration() : 0;
}

void CVideoTiming::LogIssues(uint32_t issues, const char* source, const char* function) {
    const uint32_t fresh = issues & ~m_logged;
    if (fresh == 0) return;
    m_logged |= fresh;
    // The bound is inclusive because kStampsContradict sits one bit above the order issues.
    for (uint32_t bit = 0; bit <= kOrderIssueCount; ++bit) {
        const uint32_t issue = 1u << bit;
        if (!(fresh & issue)) continue;
        const bool notice = issue == kOrderDelayRaised || issue == kOrderStepChanged;
        const char* text = issue == kStampsContradict
                               ? "video timestamps contradict the picture order; PTS = DTS"
                               : PictureOrderIssueText(issue);
        BX_LOG_AT(notice ? Plinto::kLogNotice : Plinto::kLogError, source, function, __LINE__,
                  "%s (encode type %d); logged once per stream.\n", text,
                  static_cast<int>(m_encodeType));
    }
}

}  // namespace Bundlex
}  // namespace Orvane
