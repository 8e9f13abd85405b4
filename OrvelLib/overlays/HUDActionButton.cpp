/*
 * Paints a round icon button from its enabled state and an eased hover value, and runs a callback
 * on click. paintEvent reads the hover progress once and passes it to the virtual scale and circle
 * hooks, then asks the symbol hooks, so a subclass changes the look without painting anything
 * itself.
 */
#include "overlays/HUDActionButton.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTokens.h"

#include <QPainter>

namespace orvel {

HUDActionButton::HUDActionButton(QString icon, QString tooltip, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
    , m_hover(new HoverMotion(this))
{
    setToolTip(tooltip);
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Calling an empty std::function throws, so a button without an action gets no connection.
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

bool HUDActionButton::isHovered() const
{
    return m_hover->isHovered();
}

double HUDActionButton::hoverProgress() const
{
    // Hover shows only while the control can act.
    return isEnabled() ? m_hover->value() : 0.0;
}

QColor HUDActionButton::circleColor(double hover) const
{
    // At hover 0 the opacity is 0, which paintEvent takes as no circle to draw.
    return OrvelColors::withOpacity(OrvelColors::textPrimary(), OrvelHighlight::hoverOnOrvel * hover);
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
    const double hover = hoverProgress();
    const QPointF centre = QRectF(rect()).center();
    // Moving the centre to the origin and back keeps (20, 20) fixed; scaling alone would push the
    // button away from its top-left corner.
    if (const double scale = scaleFor(hover); scale != 1) {
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
    }
    const QColor circle = circleColor(hover);
    if (circle.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(circle);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Multiplied, not set, so the 0.4 of a disabled button still counts: a symbolOpacity of 0.5
    // then gives 0.2.
    p.setOpacity(p.opacity() * symbolOpacity());
    const double s = symbolSize();
    OrvelIcons::paint(p, m_icon, QRectF(centre.x() - s / 2, centre.y() - s / 2, s, s), symbolColor());
}

} // namespace orvel
