#include "library/ActionButton.h"

#include "design/OrvelMotion.h"
#include "library/RecordingsListStyle.h"

#include <QPainter>

namespace orvel {

ActionButton::ActionButton(const QString& icon, const QColor& color, const QString& help, QWidget* parent)
    : QAbstractButton(parent), m_hover(new HoverMotion(this))
{
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSymbol(icon, color, help);
}

void ActionButton::setSymbol(const QString& icon, const QColor& color, const QString& help)
{
    m_icon = icon;
    m_color = color;
    m_help = help;
    setToolTip(help);
    setAccessibleName(help);
    update();
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double hover = m_hover->value();
    if (hover > 0) {
        QColor disc = m_color;
        disc.setAlphaF(0.1 * hover);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(rect());
    }
    QColor tint = m_color;
    tint.setAlphaF(0.6 + 0.4 * hover);
    const QRect box(6, 6, 12, 12);
    RecordingsListStyle::symbol(m_icon, tint, 12).paint(&p, box);
}

} // namespace orvel
