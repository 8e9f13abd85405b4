/*
 * Lets the user edit a rectangle with the mouse and paints it over a dimmed screen. A left press
 * chooses between resizing, moving and drawing anew, moves rewrite the rectangle from the pointer,
 * and the release ends the drag. Mouse points are turned to y-up before they meet the rectangle,
 * while painting and reporting use its y-down copy. The static geometry functions hold no state,
 * and the outcome leaves through the completion callback, called by the control bar or the
 * keyboard.
 */
#include "overlays/AreaSelectionView.h"

#include "core/CanvasAspectRatio.h"
#include "core/SettingsManager.h"
#include "overlays/AreaSelectionControlBar.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// These four tests split a handle into its edges. A midpoint handle fails both tests of one axis,
// which centres it there in handlePoint() and leaves that axis alone in resized().
bool startsWithMinX(AreaSelectionView::Handle h)
{
    using H = AreaSelectionView::Handle;
    return h == H::minXminY || h == H::minXmidY || h == H::minXmaxY;
}
bool startsWithMaxX(AreaSelectionView::Handle h)
{
    using H = AreaSelectionView::Handle;
    return h == H::maxXminY || h == H::maxXmidY || h == H::maxXmaxY;
}
// Minimum y is the lower edge on the screen, since y grows upwards here.
bool endsWithMinY(AreaSelectionView::Handle h)
{
    using H = AreaSelectionView::Handle;
    return h == H::minXminY || h == H::midXminY || h == H::maxXminY;
}
bool endsWithMaxY(AreaSelectionView::Handle h)
{
    using H = AreaSelectionView::Handle;
    return h == H::minXmaxY || h == H::midXmaxY || h == H::maxXmaxY;
}

// The order matters only where reaches overlap: handleAt() returns the first match.
constexpr AreaSelectionView::Handle kAllHandles[] = {
    AreaSelectionView::Handle::minXminY, AreaSelectionView::Handle::minXmidY, AreaSelectionView::Handle::minXmaxY,
    AreaSelectionView::Handle::midXminY, AreaSelectionView::Handle::midXmaxY, AreaSelectionView::Handle::maxXminY,
    AreaSelectionView::Handle::maxXmidY, AreaSelectionView::Handle::maxXmaxY,
};

Qt::CursorShape cursorFor(AreaSelectionView::Handle h)
{
    using H = AreaSelectionView::Handle;
    switch (h) {
    case H::minXminY: // bottom-left
    case H::maxXmaxY: // top-right
        return Qt::SizeBDiagCursor;
    case H::minXmaxY: // top-left
    case H::maxXminY: // bottom-right
        return Qt::SizeFDiagCursor;
    case H::minXmidY:
    case H::maxXmidY:
        return Qt::SizeHorCursor;
    case H::midXminY:
    case H::midXmaxY:
        return Qt::SizeVerCursor;
    }
    return Qt::ArrowCursor;
}

QFont labelFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Set in pixels, to go with the pixel distances used around the label.
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    return f;
}

} // namespace

AreaSelectionView::AreaSelectionView(uint32_t displayID, Completion onComplete, QWidget* parent)
    : QWidget(parent)
    , m_displayID(displayID)
    , m_onComplete(std::move(onComplete))
{
    // Without tracking, moves would arrive only while a button is down and the hover cursor
    // wouldn't change.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPointer<AreaSelectionView> self(this);
    m_controlBar = new AreaSelectionControlBar(
        [self] {
            if (self)
                self->reportNothing();
        },
        [self] {
            if (self)
                self->reportSelection();
        },
        this);
}

void AreaSelectionView::setSelectionRect(const QRectF& rect)
{
    m_selectionRect = rect;
    update();
}

QRectF AreaSelectionView::flipped(const QRectF& rect, double height)
{
    // The corner with the smallest y changes sides, so the height is subtracted too: in a view 900
    // high, y 100 with height 200 becomes 600, and 600 becomes 100 again.
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF AreaSelectionView::flipped(const QPointF& point, double height)
{
    return QPointF(point.x(), height - point.y());
}

QRectF AreaSelectionView::defaultRect(const QSizeF& bounds)
{
    const double W = bounds.width();
    const double H = bounds.height();
    // Written as a negated test so that NaN is turned away too; the result is a null rectangle.
    if (!(W > 0) || !(H > 0))
        return {};
    const double w = std::max(W * 0.45, minimumWidth);
    const double h = std::max(w * 9.0 / 16.0, minimumHeight);
    // For 1440 × 900 the size is 648 × 364.5 at x 396, y 240.75. With y upwards, subtracting 3 %
    // of the height (27) lowers it.
    return QRectF(W / 2 - w / 2, H / 2 - h / 2 - 0.03 * H, w, h);
}

QPointF AreaSelectionView::handlePoint(const QRectF& r, Handle h)
{
    const double x = startsWithMinX(h) ? r.left() : startsWithMaxX(h) ? r.right() : r.center().x();
    // y-up: the rectangle's minimum y is its top() in QRectF terms.
    const double y = endsWithMinY(h) ? r.top() : endsWithMaxY(h) ? r.bottom() : r.center().y();
    return {x, y};
}

std::optional<AreaSelectionView::Handle> AreaSelectionView::handleAt(const QRectF& rect, const QPointF& point)
{
    for (Handle h : kAllHandles) {
        const QPointF hp = handlePoint(rect, h);
        // The reach is a square, edges included. At the minimum size of 100 × 70 the nearest
        // handles are 35 apart, more than two reaches (24), so they don't overlap.
        if (std::abs(point.x() - hp.x()) <= handleReach && std::abs(point.y() - hp.y()) <= handleReach)
            return h;
    }
    return std::nullopt;
}

QRectF AreaSelectionView::resized(const QRectF& rect, Handle h, const QPointF& p)
{
    double minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    if (startsWithMinX(h))
        minX = p.x();
    else if (startsWithMaxX(h))
        maxX = p.x();
    if (endsWithMinY(h))
        minY = p.y();
    else if (endsWithMaxY(h))
        maxY = p.y();
    // Keeps the minimum size when a handle is dragged too far. With edges at 100 and 300, dragging
    // the left one to 250 stops it at 200. Dragging the right one to 150 puts the left one at 50,
    // so there the opposite edge gives way.
    const double originX = std::min(maxX - minimumWidth, minX);
    const double originY = std::min(maxY - minimumHeight, minY);
    const double highX = std::max(maxX, originX + minimumWidth);
    const double highY = std::max(maxY, originY + minimumHeight);
    return QRectF(QPointF(originX, originY), QPointF(highX, highY));
}

QRectF AreaSelectionView::moved(const QRectF& rect, const QPointF& offset, const QPointF& point, const QSizeF& bounds)
{
    // The offset keeps the grabbed spot under the pointer. In bounds 1000 wide a rectangle 300
    // wide stops at x 700. The inner max matters when the rectangle is larger than the bounds:
    // std::clamp needs an upper limit no lower than the lower one.
    const double x = std::clamp(point.x() - offset.x(), 0.0, std::max(0.0, bounds.width() - rect.width()));
    const double y = std::clamp(point.y() - offset.y(), 0.0, std::max(0.0, bounds.height() - rect.height()));
    return QRectF(QPointF(x, y), rect.size());
}

QRectF AreaSelectionView::globalRect(const QRectF& visibleRect, const QPointF& screenOrigin)
{
    return visibleRect.translated(screenOrigin);
}

QString AreaSelectionView::sizeText(const QRectF& rect)
{
    // Fractions are dropped, not rounded: 364.5 shows as 364.
    return QStringLiteral("%1 \u00D7 %2").arg(qint64(std::trunc(rect.width()))).arg(qint64(std::trunc(rect.height())));
}

void AreaSelectionView::reportSelection()
{
    if (!m_onComplete)
        return;
    const QRectF visible = visibleSelectionRect();
    // The window's corner serves as the view's origin, which holds as long as the view fills its
    // window from the top left.
    const QPointF origin = window() ? QPointF(window()->geometry().topLeft()) : QPointF();
    m_onComplete(AreaSelection{m_displayID, globalRect(visible, origin)});
}

void AreaSelectionView::reportNothing()
{
    if (m_onComplete)
        m_onComplete(std::nullopt);
}

QPointF AreaSelectionView::designPoint(const QPointF& widgetPoint) const
{
    return flipped(widgetPoint, height());
}

QPointF AreaSelectionView::clamped(const QPointF& p) const
{
    // The far edges are included, so a rectangle can reach the full width and height.
    return QPointF(std::clamp(p.x(), 0.0, double(width())), std::clamp(p.y(), 0.0, double(height())));
}

void AreaSelectionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only an empty rectangle gets the default, so one set earlier or edited by the user survives
    // a resize.
    if (m_selectionRect.isNull() || m_selectionRect.isEmpty())
        m_selectionRect = defaultRect(QSizeF(size()));
    // The bar's size must be settled before it is used to centre the bar.
    m_controlBar->adjustSize();
    const QSize bar = m_controlBar->size();
    m_controlBar->move(int(std::round(width() / 2.0 - bar.width() / 2.0)), 40);
}

void AreaSelectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    activateWindow();
    const QPointF p = designPoint(event->position());
    // Handles are tested before the inside, because their reach extends into the rectangle and a
    // press there would otherwise move it.
    if (const auto handle = handleAt(m_selectionRect, p)) {
        m_dragMode = DragMode::resize;
        m_resizeHandle = *handle;
    } else if (m_selectionRect.contains(p)) {
        m_dragMode = DragMode::move;
        // Distance from the corner with the smallest x and y to the pointer, which moved() takes
        // off again.
        m_moveOffset = p - m_selectionRect.topLeft();
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_dragMode = DragMode::fresh;
        m_freshStart = p;
        // Kept so that the release can undo a rectangle drawn too small.
        m_freshPrevious = m_selectionRect;
    }
}

void AreaSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF raw = designPoint(event->position());
    // With no drag under way, or the left button no longer down, a move only updates the cursor.
    if (m_dragMode == DragMode::none || !(event->buttons() & Qt::LeftButton)) {
        updateCursor(raw);
        return;
    }
    // During a drag the pointer can leave the widget and moves still arrive, so the point is held
    // to its bounds.
    const QPointF p = clamped(raw);
    switch (m_dragMode) {
    case DragMode::move:
        m_selectionRect = moved(m_selectionRect, m_moveOffset, p, QSizeF(size()));
        break;
    case DragMode::resize:
        m_selectionRect = resized(m_selectionRect, m_resizeHandle, p);
        break;
    case DragMode::fresh:
        // Works in whichever direction the user draws: from (300, 200) to (100, 250) gives the
        // corner (100, 200) and size 200 × 50. The minimum size isn't applied until the release.
        m_selectionRect = QRectF(QPointF(std::min(m_freshStart.x(), p.x()), std::min(m_freshStart.y(), p.y())),
                                 QSizeF(std::abs(p.x() - m_freshStart.x()), std::abs(p.y() - m_freshStart.y())));
        break;
    case DragMode::none:
        break;
    }
    update();
}

void AreaSelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // One side too short is enough to restore the old rectangle: 150 × 40 fails on the height of
    // 70. A click without a drag changes nothing either.
    if (m_dragMode == DragMode::fresh
        && (m_selectionRect.width() < minimumWidth || m_selectionRect.height() < minimumHeight))
        m_selectionRect = m_freshPrevious;
    m_dragMode = DragMode::none;
    ++m_releasedPresses;
    update();
    updateCursor(designPoint(event->position()));
}

void AreaSelectionView::updateCursor(const QPointF& p)
{
    // Tests in the same order as mousePressEvent(), so the cursor shows what a press would do.
    if (const auto handle = handleAt(m_selectionRect, p))
        setCursor(cursorFor(*handle));
    else if (m_selectionRect.contains(p))
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void AreaSelectionView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        reportSelection();
        return;
    case Qt::Key_Escape:
        reportNothing();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AreaSelectionView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // From here on y runs downwards, so top() is the upper edge on the screen.
    const QRectF r = visibleSelectionRect();
    const bool hasRect = r.width() > 0 && r.height() > 0;
    const QColor dim(0, 0, 0, int(std::round(0.4 * 255)));

    if (!m_backdrop.isNull()) {
        // No compositing manager: what lies beneath, dimmed outside the rectangle.
        p.drawImage(bounds, m_backdrop);
        QPainterPath outside;
        outside.addRect(bounds);
        if (hasRect)
            outside.addRect(r);
        // The rectangle lies inside both shapes, so the odd-even rule leaves it out and only the
        // surroundings are dimmed.
        outside.setFillRule(Qt::OddEvenFill);
        p.fillPath(outside, dim);
    } else {
        p.fillRect(bounds, dim);
        if (hasRect) {
            // Looks clear, yet the window still takes the clicks there.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(r, QColor(0, 0, 0, 3));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    }
    if (!hasRect)
        return;

    p.setPen(QPen(QColor(255, 255, 255, int(0.9 * 255)), 2));
    p.setBrush(Qt::NoBrush);
    // Half of the 2 px pen falls on each side of its path, so moving the path out by 1 keeps the
    // line off the selected area.
    p.drawRect(r.adjusted(-1, -1, 1, 1));

    if (const auto guide = frameRect(SettingsManager::shared().canvasAspectRatio(), r)) {
        QPen dashed(QColor(255, 255, 255, int(0.55 * 255)), 1);
        // Dash lengths count in pen widths, here 5 px on and 4 px off.
        dashed.setDashPattern({5, 4});
        p.setPen(dashed);
        p.drawRect(*guide);
    }

    // Handles: pills on the edge midpoints, brackets on the corners.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF top(r.center().x(), r.top()), bottom(r.center().x(), r.bottom());
    const QPointF left(r.left(), r.center().y()), right(r.right(), r.center().y());
    for (const QPointF& c : {top, bottom})
        p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 2.5, 18, 5), 2.5, 2.5);
    for (const QPointF& c : {left, right})
        p.drawRoundedRect(QRectF(c.x() - 2.5, c.y() - 9, 5, 18), 2.5, 2.5);
    // The handles are grabbed within handleReach of their point, wider than they are drawn.
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Each corner with the direction of its two arms, which point inwards: the upper left goes
    // right and down by 16.
    const struct {
        QPointF corner;
        double dx, dy;
    } corners[] = {{r.bottomLeft(), 16, -16}, {r.topLeft(), 16, 16}, {r.bottomRight(), -16, -16}, {r.topRight(), -16, 16}};
    for (const auto& c : corners) {
        QPainterPath bracket;
        bracket.moveTo(c.corner + QPointF(c.dx, 0));
        bracket.lineTo(c.corner);
        bracket.lineTo(c.corner + QPointF(0, c.dy));
        p.drawPath(bracket);
    }

    // Size label, 10 px above the rectangle but never off the top.
    const QString text = sizeText(m_selectionRect);
    const QFont font = labelFont();
    const QFontMetricsF m(font);
    const double textW = m.horizontalAdvance(text);
    const double textH = m.height();
    const double boxX = r.center().x() - textW / 2 - 6;
    // With text 14 high the box is 20 high: a rectangle at y 100 puts it at 70, while one at y 20
    // would give -10, so it stays at 4 and overlaps the rectangle.
    const double boxY = std::max(r.top() - 10 - (textH + 6), 10.0 - 6);
    const QRectF box(boxX, boxY, textW + 12, textH + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.65 * 255)));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(font);
    p.setPen(Qt::white);
    // Drawing at a point sets the baseline, hence the ascent below the padding of 3.
    p.drawText(QPointF(box.left() + 6, box.top() + 3 + m.ascent()), text);
}

} // namespace orvel
