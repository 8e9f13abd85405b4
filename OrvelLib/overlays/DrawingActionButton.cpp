/*
 * Draws a fixed-size icon button whose hover circle follows the value of a HoverMotion and whose
 * click runs the action given at construction.
 */
#include "overlays/DrawingActionButton.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"

#include <QPainter>

namespace orvel {

DrawingActionButton::DrawingActionButton(QString help, QString icon, double iconSize, QFont::Weight,
                                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
    , m_iconSize(iconSize)
    , m_hover(new HoverMotion(this))
{
    setToolTip(help);
    setFixedSize(side, side);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Calling an empty std::function throws, so without an action nothing is connected.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

bool DrawingActionButton::isHovered() const
{
    return m_hover->isHovered();
}

void DrawingActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    // The hover circle eases in and out with the design system's hover.
    if (const double hover = m_hover->value(); hover > 0 && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.14 * hover));
        p.drawEllipse(QRectF(rect()));
    }
    const double s = m_iconSize + 2;
    // QRectF gives the true centre (16, 16), where the integer QRect would give (15, 15). An icon
    // size of 14 thus fills a 16-pixel box from 8 to 24.
    const QPointF c = QRectF(rect()).center();
    OrvelIcons::paint(p, m_icon, QRectF(c.x() - s / 2, c.y() - s / 2, s, s),
                      OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black));
}

} // namespace orvel
