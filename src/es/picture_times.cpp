#include "es/picture_times.h"

#include <algorithm>

namespace Orvane {
namespace Bundlex {

int64_t CDtsFromPts::Next(int64_t pts, uint32_t delay, int64_t frameDuration, bool* ordered) {
    delay = std::min(delay, kMaxDelay);
    if (m_count == kMaxDelay + 2) {  // only after the delay was lowered: forget the earliest
        std::copy(m_pending + 1, m_pending + m_count, m_pending);
        --m_count;
    }
    // Insertion into the short ascending list.
    uint32_t at = m_count;
    while (at > 0 && m_pending[at - 1] > pts) {
        m_pending[at] = m_pending[at - 1];
        --at;
    }
    m_pending[at] = pts;
    ++m_count;

    int64_t dts;
    if (m_count > delay) {
        // The earliest PTS still waiting belongs to the picture shown `delay` pictures before
        // this one is decoded (C.4.5.3 bumping, run backwards).
        dts = m_pending[0];
        std::copy(m_pending + 1, m_pending + m_count, m_pending);
        --m_count;
        m_matched = true;
    } else if (!m_matched) {
        // The first pictures, before any PTS is matched: one frame apart, ending where the
        // first PTS will be.
        dts = m_pending[0] - int64_t(delay + 1 - m_count) * frameDuration;
    } else {
        // The delay grew: the DTS waits, as little as the times allow, until the pictures
        // held back fill the new depth.
        dts = m_last + 1;
    }
    bool inOrder = true;
    if (m_haveLast && dts <= m_last) dts = m_last + 1;
    if (dts > pts) {
        dts = pts;
        inOrder = !m_haveLast || dts > m_last;
    }
    m_last = dts;
    m_haveLast = true;
    if (ordered) *ordered = inOrder;
    return dts;
}

void CPictureTimes::Reset() {
    const int64_t duration = m_duration;
    *this = CPictureTimes{};
    m_duration = duration;
}

void CPictureTimes::Observe(int64_t stamp, const PictureOrder& order) {
    if (order.issues & kOrderUnplaced) return;
    const int64_t position = order.decodePosition + order.reorder;
    if (m_havePrevious) {
        const int64_t d = position - m_prevPosition;
        const int64_t delta = stamp - m_prevStamp;
        // Pictures shown one after the other are one frame apart in either style.
        if (d == 1 && delta > 0 && (m_learntDuration == 0 || delta < m_learntDuration))
            m_learntDuration = delta;
        if (m_style == StampStyle::kUndecided && d != 1) {
            const int64_t duration = frameDuration();
            if (d < 1) {
                if (delta < 0) m_style = StampStyle::kPresentation;
                if (delta > 0) m_style = StampStyle::kDecodeOrder;
            } else if (duration > 0 && delta > 0) {
                m_style = 2 * delta > (d + 1) * duration ? StampStyle::kPresentation
                                                         : StampStyle::kDecodeOrder;
            }
        }
    }
    m_prevStamp = stamp;
    m_prevPosition = position;
    m_havePrevious = true;
}

CPictureTimes::Times CPictureTimes::Next(int64_t stamp, const PictureOrder& order) {
    if (order.secondField) return m_last;
    Observe(stamp, order);
    Times t;
    // A picture without an order is taken to be shown where it is decoded.
    const int64_t reorder = (order.issues & kOrderUnplaced) ? 0 : order.reorder;
    t.pts = m_style == StampStyle::kPresentation ? stamp : stamp + reorder * frameDuration();
    t.dts = m_dts.Next(t.pts, order.delay, frameDuration(), &t.ordered);
    m_last = t;
    return t;
}

}  // namespace Bundlex
}  // namespace Orvane
