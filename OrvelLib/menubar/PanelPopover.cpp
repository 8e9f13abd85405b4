/*
 * Opens a popup beside an anchor widget, shaped as a rounded body with an arrow. present()
 * measures the content, places the window, cuts its mask and shows it, so the content has to be in
 * the layout before that call. The placement it stores feeds outline(), the one path used for both
 * mask and painting. Hiding also closes the popover, and WA_DeleteOnClose ties the object's life
 * to that close, so holders should not rely on a raw pointer after closed().
 */
#include "menubar/PanelPopover.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace orvel {

namespace {
constexpr double radius = 12;
constexpr int arrowHalfWidth = 9;
}

PanelPopover::PanelPopover(QWidget* anchor, int width) : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), m_anchor(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_layout = new QVBoxLayout(this);
    // The top margin keeps content out of the arrow's strip; present() moves it to the bottom when
    // the popover opens above.
    m_layout->setContentsMargins(0, arrowHeight, 0, 0);
    m_layout->setSpacing(0);
    setFixedWidth(width);
    setPalette(OrvelAppearance::palette(OrvelAppearance::current()));
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
        setPalette(OrvelAppearance::palette(OrvelAppearance::current()));
        update();
    });
}

// QRect::right() and bottom() are the last pixel inside, hence the + 1 in the sums. For an anchor
// at x = 100, 40 wide, a 200 px popover starts at 20; a panel at 50 that is 300 wide allows 50 to
// 150, so x becomes 50. The anchor's centre is 119, which puts the arrow at 69.
PanelPopover::Placement PanelPopover::place(const QRect& a, const QSize& size, const QRect& within, const QRect& screen)
{
    Placement placed;
    int x = a.x() + (a.width() - size.width()) / 2;
    // Inside the panel where it fits, so nothing hangs over its sides; a wider one hangs over
    // both sides alike.
    if (within.isValid()) {
        if (size.width() <= within.width())
            x = std::clamp(x, within.left(), within.right() + 1 - size.width());
        else
            x = within.x() + (within.width() - size.width()) / 2;
    }
    // This comes after the panel's limits, so the screen has the last word. The inner max keeps
    // the bounds in order for std::clamp when the popover is wider than the screen, which then
    // starts at the left edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    int y = a.bottom() + 1;
    if (y + size.height() > screen.bottom() + 1) {
        placed.below = false;  // no room below: above, the arrow pointing down
        y = std::max(screen.top(), a.top() - size.height());
    }
    placed.topLeft = {x, y};
    const int edge = int(radius) + arrowHalfWidth;
    // The tip stays 12 + 9 = 21 px from either side, so the arrow's base does not run into a
    // rounded corner. In a popover narrower than 42 px both bounds become half the width: at 30
    // px, both are 15.
    placed.arrowX = std::clamp(a.center().x() - x, std::min(edge, size.width() / 2), std::max(size.width() / 2, size.width() - edge));
    return placed;
}

void PanelPopover::present()
{
    adjustSize();
    if (m_anchor) {
        const QRect a(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        const QWidget* panel = m_anchor->window();
        const QRect within = panel ? QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()) : QRect();
        QScreen* screen = m_anchor->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        m_placement = place(a, size(), within, available);
        // The first pass only finds the side. The arrow's strip then changes ends, and the second
        // pass places the popover with its final size.
        if (!m_placement.below) {
            m_layout->setContentsMargins(0, 0, 0, arrowHeight);
            adjustSize();
            m_placement = place(a, size(), within, available);
        }
        move(m_placement.topLeft);
    }
    // The mask is cut again here because outline() depends on the placement, and a mask made by an
    // earlier resize may have the arrow elsewhere.
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
    show();
}

QPainterPath PanelPopover::outline() const
{
    // The body, and the arrow from its edge to the anchor, as one shape.
    const QRectF r(rect());
    const bool below = m_placement.below;
    const QRectF body = below ? r.adjusted(0, arrowHeight, 0, 0) : r.adjusted(0, 0, 0, -arrowHeight);
    QPainterPath path;
    path.addRoundedRect(body, radius, radius);
    // Until place() has run arrowX is 0, and the arrow sits in the middle.
    const double x = m_placement.arrowX > 0 ? m_placement.arrowX : r.width() / 2;
    QPainterPath arrow;
    if (below) {
        // The base reaches 1 px into the body, so that united() merges the two into one outline
        // without a seam.
        arrow.moveTo(x - arrowHalfWidth, body.top() + 1);
        arrow.lineTo(x, r.top());
        arrow.lineTo(x + arrowHalfWidth, body.top() + 1);
    } else {
        arrow.moveTo(x - arrowHalfWidth, body.bottom() - 1);
        arrow.lineTo(x, r.bottom());
        arrow.lineTo(x + arrowHalfWidth, body.bottom() - 1);
    }
    arrow.closeSubpath();
    return path.united(arrow).simplified();
}

void PanelPopover::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
}

void PanelPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    p.fillPath(path, OrvelColors::windowBackground());
    // The edge's inner half, inside the mask.
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12), 2));
    p.setClipPath(path);
    p.drawPath(path);
}

void PanelPopover::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    // Listeners are told before close() is called, while the popover still exists.
    Q_EMIT closed();
    close();
}

} // namespace orvel
