#pragma once

#include "edit/LayoutSegmentsModel.h"
#include "edit/TimelineDomain.h"
#include "platform/Geometry.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace orvel {

// The layout lane of the editor's timeline: one labelled bar per layout segment along the
// (collapsed) timeline. A click selects or deselects a bar, a boundary handle drags the start of
// the segment after it, and a context menu adds or deletes a layout. The lane writes the model's
// list and selection; deleting goes through onDelete, the owner's call.
class LayoutTrackView : public QWidget {
    Q_OBJECT
public:
    static constexpr double laneHeight = 30;
    static constexpr double boundaryHitWidth = 10;
    static constexpr double barHeight = 24;
    static constexpr double barCornerRadius = 4;
    static constexpr double haloCornerRadius = 4;
    static constexpr double barHorizontalInset = 3;

    explicit LayoutTrackView(LayoutSegmentsModel* model, QWidget* parent = nullptr);

    void setDuration(double duration);
    double duration() const { return m_duration; }
    void setPlaybackPosition(double seconds);
    double playbackPosition() const { return m_playbackPosition; }
    // None: 0 to the duration without gaps.
    void setDomain(std::optional<TimelineDomain> domain);

    std::function<void()> onBoundaryDragBegan;
    std::function<void()> onBoundaryDragEnded;
    std::function<void(const std::string& id)> onDelete;

    // Geometry, in the lane's own coordinates.
    TimelineDomain effectiveDomain() const;
    double xForTime(double t) const;
    RectD cellFrame(size_t index) const;
    RectD boundaryHitFrame(size_t index) const;

    // Where "Add layout" of segment i would start the new segment; none when the item is disabled.
    std::optional<double> addLayoutTime(size_t index) const;
    // Appends a segment at t continuing the look in force there, selects it.
    void addLayout(double t);

    // A boundary drag, as the pointer drives it: begin (first change), each change, end.
    void dragBoundary(const std::string& id, double locationX);
    void endBoundaryDrag();

    // The outline of a bar whose inner sides are open, so neighbours read as one strip.
    static QPainterPath openEdgeBorder(const QRectF& rect, double radius, double lineWidth, bool leadingOpen,
        bool trailingOpen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Hover state, for tests and the cursor.
    const std::optional<std::string>& hoveredSegmentID() const { return m_hoveredSegmentID; }
    const std::optional<std::string>& hoveredBoundaryID() const { return m_hoveredBoundaryID; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<size_t> cellAt(QPointF p) const;
    std::optional<size_t> boundaryAt(QPointF p) const;
    std::optional<double> segmentEnd(size_t index) const;
    void updateHover(QPointF p);
    void tap(size_t index);

    QPointer<LayoutSegmentsModel> m_model;
    double m_duration = 0;
    double m_playbackPosition = 0;
    std::optional<TimelineDomain> m_domain;
    std::optional<double> m_dragGrabOffset;
    std::optional<std::string> m_draggedID;
    std::optional<size_t> m_pressedCell;
    std::optional<std::string> m_hoveredSegmentID;
    std::optional<std::string> m_hoveredBoundaryID;
};

} // namespace orvel
