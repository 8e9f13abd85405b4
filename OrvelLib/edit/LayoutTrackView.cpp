/*
 * Draws the layout lane and turns pointer input into edits of the model's segment list. A
 * segment's start time goes through the effective domain to an x, cellFrame and boundaryHitFrame
 * build rectangles from it, and both painting and hit testing use those rectangles, so what is
 * seen is what is hit. Edits run the other way: a change is made on a separate list and handed
 * over with setSegments, and the model's signals schedule the repaint. A boundary drag lives in
 * m_dragGrabOffset and m_draggedID, which the first dragBoundary call sets and endBoundaryDrag
 * must clear.
 */
#include "edit/LayoutTrackView.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"
#include "design/ReadableInk.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "edit/LayoutSegmentOperations.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// A rectangle whose leading and trailing corners are rounded only where asked.
QPainterPath sideRoundedPath(const QRectF& r, double radius, bool roundLeading, bool roundTrailing)
{
    // Half the shorter side caps the radius, so the arcs of a narrow bar cannot overlap. The
    // narrowest cell is 14 px and its bar 8 px, where the cap of 4 still allows the full bar
    // radius.
    const double rl = roundLeading ? std::min(radius, std::min(r.width(), r.height()) / 2) : 0;
    const double rt = roundTrailing ? std::min(radius, std::min(r.width(), r.height()) / 2) : 0;
    QPainterPath p;
    p.moveTo(r.left() + rl, r.top());
    p.lineTo(r.right() - rt, r.top());
    // Qt angles run counter-clockwise from three o'clock, so 90 with a sweep of -90 turns
    // clockwise from the top to the right side. With a zero radius the lines already meet in the
    // corner and the arc is skipped.
    if (rt > 0)
        p.arcTo(QRectF(r.right() - 2 * rt, r.top(), 2 * rt, 2 * rt), 90, -90);
    p.lineTo(r.right(), r.bottom() - rt);
    if (rt > 0)
        p.arcTo(QRectF(r.right() - 2 * rt, r.bottom() - 2 * rt, 2 * rt, 2 * rt), 0, -90);
    p.lineTo(r.left() + rl, r.bottom());
    if (rl > 0)
        p.arcTo(QRectF(r.left(), r.bottom() - 2 * rl, 2 * rl, 2 * rl), 270, -90);
    p.lineTo(r.left(), r.top() + rl);
    if (rl > 0)
        p.arcTo(QRectF(r.left(), r.top(), 2 * rl, 2 * rl), 180, -90);
    p.closeSubpath();
    return p;
}

QRectF qrect(const RectD& r) { return { r.x, r.y, r.width, r.height }; }

} // namespace

LayoutTrackView::LayoutTrackView(LayoutSegmentsModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover cursor
    // would not change.
    setMouseTracking(true);
    setFixedHeight(int(laneHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(model, &LayoutSegmentsModel::segmentsChanged, this, qOverload<>(&QWidget::update));
    connect(model, &LayoutSegmentsModel::selectedIDChanged, this, qOverload<>(&QWidget::update));
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, qOverload<>(&QWidget::update));
}

void LayoutTrackView::setDuration(double duration)
{
    m_duration = duration;
    update();
}

void LayoutTrackView::setPlaybackPosition(double seconds)
{
    // No repaint is asked for because the position is not drawn; it only steers addLayoutTime.
    m_playbackPosition = seconds;
}

void LayoutTrackView::setDomain(std::optional<TimelineDomain> domain)
{
    m_domain = std::move(domain);
    update();
}

QSize LayoutTrackView::sizeHint() const { return { 400, int(laneHeight) }; }
QSize LayoutTrackView::minimumSizeHint() const { return { 40, int(laneHeight) }; }

TimelineDomain LayoutTrackView::effectiveDomain() const
{
    return m_domain ? *m_domain : TimelineDomain(0, m_duration);
}

double LayoutTrackView::xForTime(double t) const
{
    // Clamping first meets collapsedOffset's precondition, and a NaN, which passes through the
    // clamp, lands at the start. At width 400 with domain 0 to 10 and a gap from 4 to 6, time 7
    // has 5 of the 8 kept seconds before it and gives x 250.
    const TimelineDomain d = effectiveDomain();
    const double clamped = std::clamp(t, d.start, d.end);
    return double(width()) * d.collapsedOffset(std::isnan(clamped) ? d.start : clamped);
}

std::optional<double> LayoutTrackView::segmentEnd(size_t index) const
{
    const auto& segments = m_model->segments();
    if (index >= segments.size())
        return std::nullopt;
    // Segments store only a start, so each one ends where the next begins and the last at the
    // duration. This relies on the list being ordered by start time.
    return index + 1 < segments.size() ? segments[index + 1].startTime : m_duration;
}

RectD LayoutTrackView::cellFrame(size_t index) const
{
    const auto& segments = m_model->segments();
    if (index >= segments.size())
        return {};
    // The 14 px minimum keeps a very short segment visible and clickable, but its cell may then
    // cover part of the next one; cellAt's search order settles who gets the click.
    const double x0 = xForTime(segments[index].startTime);
    const double x1 = xForTime(*segmentEnd(index));
    return { x0, 0, std::max(x1 - x0, 2 * barHorizontalInset + 8), laneHeight };
}

RectD LayoutTrackView::boundaryHitFrame(size_t index) const
{
    const auto& segments = m_model->segments();
    // The first segment has no boundary before it, so index 0 yields an empty rectangle and its
    // start cannot be dragged.
    if (index == 0 || index >= segments.size())
        return {};
    return { xForTime(segments[index].startTime) - boundaryHitWidth / 2, 0, boundaryHitWidth, laneHeight };
}

std::optional<double> LayoutTrackView::addLayoutTime(size_t index) const
{
    const auto& segments = m_model->segments();
    if (index >= segments.size())
        return std::nullopt;
    // The midpoint is the default, and the playback position replaces it when it lies strictly
    // inside the segment and a boundary is allowed there. For a segment from 2 to 6 that means 4,
    // or 5 with playback at 5. The midpoint can be refused too, which disables the menu item.
    const double start = segments[index].startTime, end = *segmentEnd(index);
    double t = (start + end) / 2;
    if (start < m_playbackPosition && m_playbackPosition < end
        && canAddLayoutBoundary(m_playbackPosition, segments, m_duration))
        t = m_playbackPosition;
    if (!canAddLayoutBoundary(t, segments, m_duration))
        return std::nullopt;
    return t;
}

void LayoutTrackView::addLayout(double t)
{
    auto added = addLayoutSegment(t, m_model->segments(), m_duration);
    if (!added)
        return;
    // The list goes in before the selection, so the new id already exists in the model when the
    // selection changes.
    m_model->setSegments(std::move(added->segments));
    m_model->setSelectedID(added->id);
}

void LayoutTrackView::dragBoundary(const std::string& id, double locationX)
{
    const auto& current = m_model->segments();
    // The first call of a drag records how far from the boundary the pointer grabbed it, so the
    // boundary does not jump to the pointer. Grabbed at 103 with the boundary at 100, the offset
    // is 3, and moving to 113 puts the boundary at 110.
    if (!m_dragGrabOffset) {
        auto it = std::find_if(current.begin(), current.end(), [&](const auto& s) { return s.id == id; });
        const double boundaryX = it == current.end() ? locationX : xForTime(it->startTime);
        m_dragGrabOffset = locationX - boundaryX;
        m_draggedID = id;
        m_model->setSelectedID(id);
        if (onBoundaryDragBegan)
            onBoundaryDragBegan();
    }
    // The width is held to at least 1 to avoid dividing by zero. The result may lie outside the
    // domain, so the neighbour limits below do the clamping.
    const double t = effectiveDomain().time((locationX - *m_dragGrabOffset) / std::max(1.0, double(width())));
    std::vector<EditorLayoutSegment> list = m_model->segments();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
    if (it == list.end() || it == list.begin())
        return;
    const size_t k = size_t(it - list.begin());
    // A boundary stays at least 0.1 s from both neighbours, which keeps the list in order: between
    // starts at 2 and 5 it can move from 2.1 to 4.9. Neighbours too close to leave such a range
    // block the move, as does a NaN limit.
    const double lower = list[k - 1].startTime + 0.1;
    const double upper = (k + 1 < list.size() ? list[k + 1].startTime : m_duration) - 0.1;
    if (!(lower <= upper))
        return;
    list[k].startTime = std::min(std::max(t, lower), upper);
    m_model->setSegments(std::move(list));
}

void LayoutTrackView::endBoundaryDrag()
{
    m_draggedID.reset();
    // The offset marks a drag that really began, so the ended callback runs once for each began
    // callback and a repeated call does nothing.
    if (!m_dragGrabOffset)
        return;
    m_dragGrabOffset.reset();
    if (onBoundaryDragEnded)
        onBoundaryDragEnded();
}

QPainterPath LayoutTrackView::openEdgeBorder(const QRectF& rect, double radius, double lineWidth, bool leadingOpen,
    bool trailingOpen)
{
    // The path is inset by half the line width so that a stroke of that width stays inside rect,
    // and the radius shrinks with it: radius 4 and width 2 give 3.
    const QRectF r = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    const double rr = std::max(radius - lineWidth / 2, 0.0);
    QPainterPath p;
    if (leadingOpen) {
        p.moveTo(r.topLeft());
    } else {
        p.moveTo(r.left(), r.top() + rr);
        p.arcTo(QRectF(r.left(), r.top(), 2 * rr, 2 * rr), 180, -90);
    }
    if (trailingOpen) {
        p.lineTo(r.right(), r.top());
        // Moving instead of drawing leaves the right side open and starts a second subpath for the
        // bottom edge.
        p.moveTo(r.right(), r.bottom());
    } else {
        p.lineTo(r.right() - rr, r.top());
        p.arcTo(QRectF(r.right() - 2 * rr, r.top(), 2 * rr, 2 * rr), 90, -90);
        p.lineTo(r.right(), r.bottom() - rr);
        p.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
    }
    if (leadingOpen) {
        p.lineTo(r.left(), r.bottom());
    } else {
        p.lineTo(r.left() + rr, r.bottom());
        p.arcTo(QRectF(r.left(), r.bottom() - 2 * rr, 2 * rr, 2 * rr), 270, -90);
        p.lineTo(r.left(), r.top() + rr);
    }
    // The path is not closed, since closing it would draw a line across an open side.
    return p;
}

void LayoutTrackView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& segments = m_model->segments();
    const auto& selected = m_model->selectedID();
    const QColor accent = OrvelColors::layoutAccent();
    const size_t n = segments.size();

    for (size_t i = 0; i < n; ++i) {
        const EditorLayoutSegment& seg = segments[i];
        const QRectF cell = qrect(cellFrame(i));
        // Only the outer ends of the strip are rounded; sides facing a neighbour stay square and,
        // in the border, open.
        const bool first = i == 0, last = i + 1 == n;
        const bool isSelected = selected && *selected == seg.id;

        p.fillPath(sideRoundedPath(cell, haloCornerRadius, first, last), OrvelColors::withOpacity(accent, 0.18));

        const QRectF bar(cell.left() + barHorizontalInset, cell.top() + (laneHeight - barHeight) / 2,
            cell.width() - 2 * barHorizontalInset, barHeight);
        const QPainterPath barPath = sideRoundedPath(bar, barCornerRadius, first, last);
        const QPainterPath border = openEdgeBorder(bar, barCornerRadius, isSelected ? 2 : 1.5, !first, !last);
        if (isSelected) {
            // A soft glow around the selected bar.
            for (int k = 4; k >= 1; --k) {
                // Four strokes from wide and faint to narrow and strong: k = 4 is 10.5 px at
                // opacity 0.108, k = 1 is 4.5 px at 0.432. They go down before the fill, which
                // then covers their inner half.
                QPen glow(OrvelColors::withOpacity(accent, 0.6 * 0.18 * (5 - k)), 2.5 + 2 * k);
                glow.setJoinStyle(Qt::RoundJoin);
                p.strokePath(border, glow);
            }
        }
        // The pointer over a bar changes only the cursor (the pointing hand), not the bar.
        const QColor fill = isSelected ? OrvelColors::layoutFillSelected() : OrvelColors::layoutFill();
        p.fillPath(barPath, fill);
        // What the bar's label and edge sit on: its fill over the halo over the window. The selected
        // edge and every label are held to 3:1 and 4.5:1 on it (the dark fills are translucent).
        const QColor halo = ReadableInk::over(accent, OrvelColors::windowBackground(), 0.18);
        const QColor ground = ReadableInk::over(fill, halo, fill.alphaF());
        QPen pen(isSelected ? ReadableInk::on(ground, accent, 3.0) : accent, isSelected ? 2.5 : 1.5, Qt::SolidLine,
                 Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(border, pen);

        // Badge and label, clipped to the cell.
        p.save();
        // The clip keeps the fixed-size badge inside a narrow bar; restore lifts it before the
        // next cell is drawn.
        p.setClipRect(bar.adjusted(1, 0, -1, 0));
        const double lx = cell.left() + barHorizontalInset + 7;
        const QRectF badge(lx, cell.center().y() - 5.5, 11, 11);
        QPainterPath badgePath;
        badgePath.addRoundedRect(badge, 2, 2);
        p.fillPath(badgePath, accent);
        OrvelIcons::paint(p, layouttype::laneSymbol(seg.type), badge.adjusted(2, 2, -2, -2), Qt::white);
        QFont font = OrvelTypography::weighted(OrvelTypography::editor().captionSmall, QFont::DemiBold);
        p.setFont(font);
        p.setPen(ReadableInk::on(ground, OrvelColors::layoutAccentText()));
        // The label starts 5 px after the badge and stops 4 px short of the bar's end. In a 100 px
        // cell at x 0 it runs from 26 to 93; in the narrowest cell the width would be negative and
        // is held at 0.
        const QRectF text(badge.right() + 5, cell.top(), std::max(0.0, bar.right() - badge.right() - 9), laneHeight);
        const QString label
            = QFontMetricsF(font).elidedText(layouttype::laneLabel(seg.type), Qt::ElideRight, text.width());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
        p.restore();
    }

    // Boundary marks get a pass of their own so that no later cell paints over them.
    for (size_t i = 1; i < n; ++i) {
        const QRectF hit = qrect(boundaryHitFrame(i));
        const QRectF mark(hit.center().x() - 1.5, (laneHeight - barHeight) / 2, 3, barHeight);
        const bool isSelected = selected && *selected == segments[i].id;
        // Full strength when its segment is selected; the pointer over it shows the resize cursor.
        QPainterPath markPath;
        markPath.addRoundedRect(mark, 1, 1);
        p.fillPath(markPath, OrvelColors::withOpacity(accent, isSelected ? 1.0 : 0.75));
    }
}

std::optional<size_t> LayoutTrackView::boundaryAt(QPointF pt) const
{
    const size_t n = m_model->segments().size();
    // Searching backwards matches the paint order, so where frames overlap the one drawn on top
    // wins. The loop stops before index 0, which has no boundary.
    for (size_t i = n; i-- > 1;) {
        if (qrect(boundaryHitFrame(i)).contains(pt))
            return i;
    }
    return std::nullopt;
}

std::optional<size_t> LayoutTrackView::cellAt(QPointF pt) const
{
    const size_t n = m_model->segments().size();
    for (size_t i = n; i-- > 0;) {
        if (qrect(cellFrame(i)).contains(pt))
            return i;
    }
    return std::nullopt;
}

void LayoutTrackView::updateHover(QPointF pt)
{
    const auto& segments = m_model->segments();
    const auto boundary = boundaryAt(pt);
    // A boundary hides the cell beneath it, so at most one of the two hovered ids is set.
    const auto cell = boundary ? std::nullopt : cellAt(pt);
    m_hoveredBoundaryID = boundary ? std::optional(segments[*boundary].id) : std::nullopt;
    m_hoveredSegmentID = cell ? std::optional(segments[*cell].id) : std::nullopt;
    if (m_dragGrabOffset || boundary)
        setCursor(Qt::SizeHorCursor);
    else if (cell)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void LayoutTrackView::tap(size_t index)
{
    const auto& segments = m_model->segments();
    if (index >= segments.size())
        return;
    const std::string& id = segments[index].id;
    if (m_model->selectedID() == id)
        m_model->setSelectedID(std::nullopt);
    else
        m_model->setSelectedID(id);
}

void LayoutTrackView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pt = event->position();
    // Handles are tested first because each reaches 5 px into the cells on both sides. The press
    // itself begins the drag, so the began and ended callbacks run even if the pointer never
    // moves.
    if (auto b = boundaryAt(pt)) {
        dragBoundary(m_model->segments()[*b].id, pt.x());
        return;
    }
    m_pressedCell = cellAt(pt);
}

void LayoutTrackView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_draggedID && (event->buttons() & Qt::LeftButton)) {
        dragBoundary(*m_draggedID, event->position().x());
        return;
    }
    updateHover(event->position());
}

void LayoutTrackView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A finished drag returns before the click handling, which could otherwise toggle off the
    // selection the drag made.
    if (m_draggedID) {
        endBoundaryDrag();
        updateHover(event->position());
        return;
    }
    const auto cell = cellAt(event->position());
    // A click counts only when press and release fall on the same cell.
    if (cell && cell == m_pressedCell)
        tap(*cell);
    m_pressedCell.reset();
}

void LayoutTrackView::leaveEvent(QEvent*)
{
    m_hoveredSegmentID.reset();
    m_hoveredBoundaryID.reset();
    // During a drag the pointer may leave the lane, and the resize cursor stays until the release.
    if (!m_dragGrabOffset)
        unsetCursor();
}

void LayoutTrackView::contextMenuEvent(QContextMenuEvent* event)
{
    const auto cell = cellAt(event->pos());
    if (!cell)
        return;
    // The id is copied because exec runs a nested event loop, during which the model's list may
    // change.
    const std::string id = m_model->segments()[*cell].id;
    QMenu menu(this);
    QAction* add = menu.addAction(QStringLiteral("Add layout"));
    // The time is fixed before the menu opens, so playback moving on meanwhile does not shift the
    // new segment.
    const auto t = addLayoutTime(*cell);
    add->setEnabled(t.has_value());
    QAction* remove = menu.addAction(QStringLiteral("Delete layout"));
    remove->setEnabled(*cell != 0);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == add && t)
        addLayout(*t);
    else if (chosen == remove && onDelete)
        onDelete(id);
}

bool LayoutTrackView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto cell = cellAt(help->pos()); cell && !boundaryAt(help->pos())) {
            QToolTip::showText(help->globalPos(),
                layouttype::displayName(m_model->segments()[*cell].type) + QStringLiteral(" layout"), this);
        } else {
            QToolTip::hideText();
            // Ignoring the event tells Qt that no tooltip was shown here.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace orvel
