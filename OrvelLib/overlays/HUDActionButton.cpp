#include "overlays/HUDActionButton.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"

#include <QEnterEvent>
#include <QPainter>

namespace orvel {

HUDActionButton::HUDActionButton(QString icon, QString tooltip, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
{
    setToolTip(tooltip);
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void HUDActionButton::setIcon(const QString& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    update();
}

QColor HUDActionButton::circleColor() const
{
    return m_hovered ? OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.14) : QColor(Qt::transparent);
}

QColor HUDActionButton::symbolColor() const
{
    return OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
}

void HUDActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    const QPointF centre = QRectF(rect()).center();
    if (m_hovered) {
        p.translate(centre);
        p.scale(1.05, 1.05);
        p.translate(-centre);
    }
    const QColor circle = circleColor();
    if (circle.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(circle);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.setOpacity(p.opacity() * symbolOpacity());
    OrvelIcons::paint(p, m_icon,
                      QRectF(centre.x() - symbolSide / 2, centre.y() - symbolSide / 2, symbolSide, symbolSide),
                      symbolColor());
}

void HUDActionButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // Hover shows only while the control can act.
    m_hovered = isEnabled();
    update();
}

void HUDActionButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void HUDActionButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_hovered = false;
}

} // namespace orvel
