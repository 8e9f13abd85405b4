/*
 * Turns the cursor position and the upcoming clicks into opacity keyframes for the camera bubble.
 * step cycles through clear, fadingOut, held and fadingIn, moving at most one phase per call, and
 * reads its result from the keyframes laid down so far, some of which lie ahead of the current
 * time. Times must not run backwards, because appendKeyframe drops anything before the last
 * keyframe. degrade ends the cycle for good and leaves the bubble opaque.
 */
#include "camera/CameraOcclusionPlanner.h"

#include <algorithm>
#include <limits>

namespace orvel {

namespace {
constexpr double kEpsilon = 0.000001;
}

bool CameraOcclusionPlanner::rectContains(const QRectF& rect, const QPointF& p)
{
    const QRectF r = rect.normalized();
    if (r.width() <= 0 || r.height() <= 0)
        return false;
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

void CameraOcclusionPlanner::appendKeyframe(double t, double opacity)
{
    if (!m_frames.empty()) {
        if (t < m_frames.back().t)
            return;
        if (t == m_frames.back().t) {
            m_frames.back() = { t, opacity };
            return;
        }
    }
    m_frames.push_back({ t, opacity });
}

double CameraOcclusionPlanner::step(std::optional<QPointF> cursor, const std::vector<InboundClick>& clicks,
    const QRectF& clickRect, const QRectF& exitRect, double now)
{
    if (m_degraded)
        return 1;
    int c = 0;
    double d = 0;
    for (const InboundClick& click : clicks) {
        if (!rectContains(clickRect, click.point))
            continue;
        d = c == 0 ? click.t : std::min(d, click.t);
        ++c;
    }
    switch (m_phase.kind) {
    case PhaseKind::clear:
        if (c > 0) {
            const double last
                = m_frames.empty() ? -std::numeric_limits<double>::infinity() : m_frames.back().t + kEpsilon;
            // The bubble should be gone by the earliest click: with a 0.15 s fade and a click at
            // 10.0, keyframes go to 9.85 (opacity 1) and 10.0 (opacity 0). An earlier keyframe at
            // 9.9 would move the start to 9.900001.
            const double start = std::max(d - m_params.fadeDuration, last);
            appendKeyframe(start, opacityAt(start));
            const double end = std::max(d, start + kEpsilon);
            appendKeyframe(end, 0);
            m_phase = { PhaseKind::fadingOut, end };
        }
        break;
    case PhaseKind::fadingOut:
        if (now >= m_phase.t)
            m_phase = { PhaseKind::held, m_phase.t };
        break;
    case PhaseKind::held:
        // The hold counts from the end of the fade-out: with 0.4 s and an end at 10.0, the return
        // starts no sooner than 10.4, and waits while a click is due inside clickRect or the
        // cursor is still within exitRect.
        if (c == 0 && now >= m_phase.t + m_params.minHold && (!cursor || !rectContains(exitRect, *cursor))) {
            appendKeyframe(now, 0);
            appendKeyframe(now + m_params.fadeDuration, 1);
            m_phase = { PhaseKind::fadingIn, now + m_params.fadeDuration };
        }
        break;
    case PhaseKind::fadingIn:
        if (c > 0) {
            const double o = opacityAt(now);
            // The opacity was read before the fade-in's end is erased, so a turn halfway starts
            // from 0.5 instead of jumping.
            m_frames.erase(
                std::remove_if(m_frames.begin(), m_frames.end(), [now](const auto& k) { return k.t > now; }),
                m_frames.end());
            appendKeyframe(now, o);
            const double end = std::max(d, now + kEpsilon);
            appendKeyframe(end, 0);
            m_phase = { PhaseKind::fadingOut, end };
        } else if (now >= m_phase.t) {
            m_phase = { PhaseKind::clear, 0 };
        }
        break;
    }
    m_lastFrameTime = now;
    m_currentOpacity = opacityAt(now);
    return m_currentOpacity;
}

void CameraOcclusionPlanner::degrade(double at)
{
    if (m_degraded)
        return;
    m_degraded = true;
    m_phase = { PhaseKind::clear, 0 };
    m_currentOpacity = 1;
    // Cutting no earlier than the last stepped frame leaves the opacity already returned for it
    // unchanged. A half-faded bubble then returns within kEpsilon, without a fade.
    const double T = m_lastFrameTime ? std::max(at, *m_lastFrameTime) : at;
    const double o = opacityAt(T);
    m_frames.erase(std::remove_if(m_frames.begin(), m_frames.end(), [T](const auto& k) { return k.t > T; }),
        m_frames.end());
    if (o < 1) {
        appendKeyframe(T, o);
        appendKeyframe(T + kEpsilon, 1);
    }
}

CameraOcclusionTimeline CameraOcclusionPlanner::timeline() const
{
    CameraOcclusionTimeline t { m_frames };
    std::stable_sort(
        t.keyframes.begin(), t.keyframes.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    return t;
}

} // namespace orvel
