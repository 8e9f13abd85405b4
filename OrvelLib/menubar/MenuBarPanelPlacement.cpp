/*
 * Works out the top-left corner for a panel from screen rectangles and a size, holding no state
 * between calls. origin, clearOf and clampToNearestScreen each pick candidate points by their own
 * rule and pass them through clamp, which pulls the panel back onto one visible frame. A result is
 * empty, or the point comes back unchanged, when there is no screen to work with.
 */
#include "menubar/MenuBarPanelPlacement.h"

#include <algorithm>
#include <array>

namespace orvel {

// The far edges are left + width and top + height, so a frame at 0 that is 1920 wide also holds x
// = 1920. Two screens side by side therefore share that edge, and the callers' loops take the
// earlier one in the list.
bool MenuBarPanelPlacement::containsInclusive(const QRectF& f, const QPointF& p)
{
    return f.left() <= p.x() && p.x() <= f.left() + f.width() && f.top() <= p.y() && p.y() <= f.top() + f.height();
}

QPointF MenuBarPanelPlacement::clamp(const QPointF& topLeft, const QRectF& f, const QSizeF& size)
{
    const double minX = f.left(), maxX = f.left() + f.width();
    const double minY = f.top(), maxY = f.top() + f.height();
    // In a frame from 0 to 1920 a 300 px panel asked for at 1800 lands at min(1620, 1800) = 1620.
    // The max around the upper bound matters for a panel wider than the frame: at 2000 px the
    // bound would be -80, and is raised to 0.
    const double x = std::min(std::max(minX, maxX - size.width()), std::max(topLeft.x(), minX));
    // The top stays at or below the frame's top and high enough for the bottom to stay on it;
    // when the panel is taller than the frame the top wins.
    const double y = std::max(minY, std::min(topLeft.y(), std::max(maxY - size.height(), minY)));
    return {x, y};
}

std::optional<QPointF> MenuBarPanelPlacement::origin(const std::optional<QPointF>& remembered,
                                                     const std::vector<ScreenInfo>& screens, const QSizeF& size)
{
    if (screens.empty())
        return std::nullopt;
    if (remembered) {
        // Only the corner is tested, so a remembered point close to the right or bottom edge still
        // counts and clamp then moves the whole panel in.
        for (const ScreenInfo& s : screens)
            if (containsInclusive(s.visibleFrame, *remembered))
                return clamp(*remembered, s.visibleFrame, size);
    }
    auto target = std::find_if(screens.begin(), screens.end(), [](const ScreenInfo& s) { return s.isMain; });
    if (target == screens.end())
        target = screens.begin();
    const QRectF& f = target->visibleFrame;
    const QPointF candidate(f.left() + f.width() - size.width() - edgeInset, f.top() + edgeInset);
    return clamp(candidate, f, size);
}

std::optional<QPointF> MenuBarPanelPlacement::clearOf(const QPointF& topLeft, const QSizeF& size, const QRectF& obstacle,
                                                      const QRectF& f)
{
    // Overlap of areas, not of edges: a panel that only touches the window is clear of it.
    auto overlaps = [&](const QPointF& p) { return !QRectF(p, size).intersected(obstacle).isEmpty(); };
    if (!overlaps(topLeft))
        return topLeft;
    // Each candidate moves along one axis and keeps the other coordinate, so the panel is shifted
    // no more than needed to pass that side.
    const std::array<QPointF, 4> candidates{
        QPointF(obstacle.left() - edgeInset - size.width(), topLeft.y()),
        QPointF(obstacle.right() + edgeInset, topLeft.y()),
        QPointF(topLeft.x(), obstacle.top() - edgeInset - size.height()),
        QPointF(topLeft.x(), obstacle.bottom() + edgeInset),
    };
    std::optional<QPointF> best;
    double bestDistance = 0;
    for (const QPointF& c : candidates) {
        const QPointF p = clamp(c, f, size);
        // clamp can push a candidate back over the obstacle: with the obstacle at x = 100 and a
        // 300 px panel, the left candidate -216 becomes 0 and overlaps again. The contains test
        // drops panels larger than the frame.
        if (overlaps(p) || !f.contains(QRectF(p, size)))
            continue;
        const QPointF d = p - topLeft;
        const double distance = d.x() * d.x() + d.y() * d.y();
        // Squared distances order the same as real ones. The strict comparison keeps the earlier
        // candidate on a tie, in the order left, right, above, below.
        if (!best || distance < bestDistance) {
            best = p;
            bestDistance = distance;
        }
    }
    return best;
}

QPointF MenuBarPanelPlacement::clampToNearestScreen(const QPointF& p, const std::vector<ScreenInfo>& screens,
                                                    const QSizeF& size)
{
    if (screens.empty())
        return p;
    const ScreenInfo* target = nullptr;
    for (const ScreenInfo& s : screens)
        if (containsInclusive(s.visibleFrame, p)) {
            target = &s;
            break;
        }
    if (!target) {
        auto distance2 = [&p](const QRectF& f) {
            // Each axis counts 0 while the point is within the frame's span. For a 1920 × 1080
            // frame at the origin, the point (2000, 500) gives dx = 80, dy = 0 and a result of
            // 6400.
            const double dx = std::max({f.left() - p.x(), p.x() - (f.left() + f.width()), 0.0});
            const double dy = std::max({f.top() - p.y(), p.y() - (f.top() + f.height()), 0.0});
            return dx * dx + dy * dy;
        };
        target = &screens.front();
        double best = distance2(target->visibleFrame);
        for (const ScreenInfo& s : screens) {
            const double d = distance2(s.visibleFrame);
            if (d < best) {
                best = d;
                target = &s;
            }
        }
    }
    return clamp(p, target->visibleFrame, size);
}

} // namespace orvel
