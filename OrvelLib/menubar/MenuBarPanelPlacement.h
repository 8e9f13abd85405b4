#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace orvel {

// Where the panel opens, as pure functions over screen descriptions. Coordinates are Qt's
// global ones (origin at the primary screen's top-left, y downwards); a panel position is its
// top-left corner, which is also what a window is moved to.
struct MenuBarPanelPlacement {
    static constexpr double edgeInset = 16;

    struct ScreenInfo {
        QRectF visibleFrame; // available geometry: the screen without panels and docks
        bool isMain = false;
        friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
    };

    // The top-left at which to show a panel of the given size: the remembered point when it lies
    // on a screen (edges included), else 16 px in from the top-right corner of the main screen
    // (the first screen when none is main); kept on that screen's visible frame. None without
    // screens.
    static std::optional<QPointF> origin(const std::optional<QPointF>& rememberedTopLeft,
                                         const std::vector<ScreenInfo>& screens, const QSizeF& panelSize);

    // A dragged top-left moved onto the screen that holds it, or onto the nearest screen (the
    // earlier one of equally near screens). Unchanged without screens.
    static QPointF clampToNearestScreen(const QPointF& topLeft, const std::vector<ScreenInfo>& screens,
                                        const QSizeF& panelSize);

    // A top-left clamped into one visible frame: the whole panel on it when it fits; a wider
    // panel at the left edge, a taller one with its top at the top edge.
    static QPointF clamp(const QPointF& topLeft, const QRectF& visibleFrame, const QSizeF& panelSize);

    // A top-left that keeps a panel clear of another window (the camera bubble's) on the same
    // visible frame: the given one when they do not overlap; else the nearest place left of,
    // right of, above or below that window, 16 px from it, where the whole panel fits; none when
    // no such place exists.
    static std::optional<QPointF> clearOf(const QPointF& topLeft, const QSizeF& panelSize, const QRectF& obstacle,
                                          const QRectF& visibleFrame);

    // Whether a point lies on a frame, right and bottom edges included (QRectF::contains leaves
    // them out for the far edges of a rectangle of real extent).
    static bool containsInclusive(const QRectF& frame, const QPointF& point);
};

} // namespace orvel
