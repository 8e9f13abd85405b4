/*
 * Turns cursor, click and layout state into one canvas pixel space, so the planner can compare
 * positions with the bubble directly. Presses are stored as bare times; each step looks up where
 * the cursor was at those times and passes on the ones still ahead of the frame being composed.
 * The planner carries the fade's state from step to step, and is stepped even when no bubble
 * shows.
 */
#include "capture/CameraOcclusionStepper.h"

#include <algorithm>
#include <cmath>

namespace orvel {

void CameraOcclusionStepper::recordClick(double t)
{
    // Pruning happens only on a new press, so older times can linger until then; step filters by
    // time itself.
    m_clicks.erase(
        std::remove_if(m_clicks.begin(), m_clicks.end(), [t](double c) { return c < t - kClickMemory; }),
        m_clicks.end());
    m_clicks.push_back(t);
}

double CameraOcclusionStepper::pointsToRingPixels(double length, const Canvas& canvas)
{
    if (canvas.cursorRippleScale)
        return length * *canvas.cursorRippleScale;
    // Recording 1440 points wide on a 2880 pixel ring: 60 points become 120 pixels.
    if (canvas.recordingBounds.width() > 10 && canvas.ringWidth > 0 && canvas.recordingBounds.width() > 0)
        return length * canvas.ringWidth / canvas.recordingBounds.width();
    return length;
}

double CameraOcclusionStepper::step(const std::optional<CameraOverlaySettings>& settings, const Frame& frame,
    const std::optional<LetterboxPlacement>& placement, double t, const Canvas& canvas,
    const CursorHistory& cursor)
{
    const double W = canvas.width, H = canvas.height, rw = canvas.ringWidth, rh = canvas.ringHeight;
    QRectF bubble;
    if (settings && frame.layout.cameraOpacity > 0 && frame.layout.screenOpacity > 0)
        bubble = FrameClockComposer::bubbleRect(frame.layout, int(W), int(H));
    const double k = placement ? placement->scale : (rw > 0 ? W / rw : 1);
    const double radius = frame.rippleMaxRadius.value_or(kDefaultRippleRadius);
    // The margin is ripple radius plus glyph extent, both at canvas scale. With k 0.5, radius 60,
    // two ring pixels per point and glyph 40: 60 + 20 = 80.
    const double m = pointsToRingPixels(k * radius, canvas) + k * frame.glyphExtent;
    QRectF clickRect, exitRect;
    if (!bubble.isEmpty()) {
        clickRect = bubble.adjusted(-m, -m, m, m);
        const double e = m_planner.params().exitMarginFactor * m;
        exitRect = bubble.adjusted(-e, -e, e, e);
    }
    auto toCanvas = [&](QPointF uv) {
        const QPointF ring(uv.x() * rw, rh - uv.y() * rh);
        if (placement) {
            // Crop origin comes off before scaling, the offset goes on after: ring x 300, crop
            // 100, scale 0.5, offset 20 gives 120.
            return QPointF((ring.x() - placement->cropRect.x()) * placement->scale + placement->offset.x(),
                (ring.y() - placement->cropRect.y()) * placement->scale + placement->offset.y());
        }
        if (rw > 0 && rh > 0 && (rw != W || rh != H))
            return QPointF(ring.x() * W / rw, ring.y() * H / rh);
        return ring;
    };
    std::optional<QPointF> point;
    if (cursor.rawPosition) {
        if (auto uv = cursor.rawPosition(t))
            point = toCanvas(*uv);
    }
    std::vector<CameraOcclusionPlanner::InboundClick> inbound;
    const double budget = m_planner.params().lookaheadBudget;
    for (double c : m_clicks) {
        // A click at exactly t no longer counts as upcoming.
        if (!(c > t && c <= t + budget))
            continue;
        if (cursor.isHiddenAt && cursor.isHiddenAt(c))
            continue;
        std::optional<QPointF> at = cursor.rawPosition ? cursor.rawPosition(c) : std::nullopt;
        if (!at)
            continue;
        inbound.push_back({ c, toCanvas(*at) });
    }
    m_last = { clickRect, exitRect, point, inbound };
    return m_planner.step(point, inbound, clickRect, exitRect, t);
}

} // namespace orvel
