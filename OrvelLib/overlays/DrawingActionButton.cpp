#include "overlays/DrawingActionButton.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"

#include <QEnterEvent>
#include <QPainter>

namespace orvel {

DrawingActionButton::DrawingActionButton(QString help, QString icon, double iconSize, QFont::Weight,
                                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
    , m_iconSize(iconSize)
{
    setToolTip(help);
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void DrawingActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    if (m_hovered && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.14));
        p.drawEllipse(QRectF(rect()));
    }
    const double s = m_iconSize + 2;
    const QPointF c = QRectF(rect()).center();
    OrvelIcons::paint(p, m_icon, QRectF(c.x() - s / 2, c.y() - s / 2, s, s),
                      OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black));
}

void DrawingActionButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void DrawingActionButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace orvel
