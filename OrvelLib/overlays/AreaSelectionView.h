#pragma once

#include "capture/ScreenShareSelection.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel {

// The editable rectangle of an area pick on one screen: move it, resize it by eight handles or
// draw a new one; its size and the recording canvas around it are shown. Return or keypad Enter
// report it, Escape reports nothing. The rectangle is kept as the selection's geometry has it (y
// upwards from the screen's bottom edge); flipped() is the one conversion to the widget's y-down
// coordinates.
class AreaSelectionView : public QWidget {
    Q_OBJECT
public:
    enum class Handle { minXminY, minXmidY, minXmaxY, midXminY, midXmaxY, maxXminY, maxXmidY, maxXmaxY };
    static constexpr double minimumWidth = 100;
    static constexpr double minimumHeight = 70;
    static constexpr double handleReach = 12;

    using Completion = std::function<void(std::optional<AreaSelection>)>;

    AreaSelectionView(uint32_t displayID, Completion onComplete, QWidget* parent = nullptr);

    uint32_t displayID() const { return m_displayID; }
    // In y-up coordinates of the view.
    QRectF selectionRect() const { return m_selectionRect; }
    void setSelectionRect(const QRectF& rect);
    // The same rectangle in the widget's coordinates.
    QRectF visibleSelectionRect() const { return flipped(m_selectionRect, height()); }
    QWidget* controlBar() const { return m_controlBar; }
    // How many presses of the button have been released on the view so far.
    int releasedPresses() const { return m_releasedPresses; }
    // What lies beneath, painted dimmed when no compositing manager can blend the window.
    void setBackdrop(const QImage& image) { m_backdrop = image; }

    // Reports the rectangle (in global coordinates) or nothing.
    void reportSelection();
    void reportNothing();

    // --- the geometry rules ---
    // y-up <-> y-down within a view of the given height (its own inverse).
    static QRectF flipped(const QRectF& rect, double height);
    static QPointF flipped(const QPointF& point, double height);
    // 45 % of the width (at least 100), 16:9 (at least 70 high), centred and lowered by 3 %.
    static QRectF defaultRect(const QSizeF& bounds);
    static std::optional<Handle> handleAt(const QRectF& rect, const QPointF& point);
    static QPointF handlePoint(const QRectF& rect, Handle handle);
    // The rectangle after dragging a handle to a point (already clamped into the bounds).
    static QRectF resized(const QRectF& rect, Handle handle, const QPointF& point);
    static QRectF moved(const QRectF& rect, const QPointF& offset, const QPointF& point, const QSizeF& bounds);
    // A rectangle of the view (y-down) on a screen whose top-left corner is at origin.
    static QRectF globalRect(const QRectF& visibleRect, const QPointF& screenOrigin);
    // "648 × 364"
    static QString sizeText(const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class DragMode { none, move, resize, fresh };
    QPointF designPoint(const QPointF& widgetPoint) const;
    QPointF clamped(const QPointF& point) const;
    void updateCursor(const QPointF& designPoint);

    uint32_t m_displayID;
    Completion m_onComplete;
    QRectF m_selectionRect;
    QWidget* m_controlBar = nullptr;
    DragMode m_dragMode = DragMode::none;
    QPointF m_moveOffset;
    Handle m_resizeHandle = Handle::minXminY;
    QPointF m_freshStart;
    QRectF m_freshPrevious;
    QImage m_backdrop;
    int m_releasedPresses = 0;
};

} // namespace orvel
