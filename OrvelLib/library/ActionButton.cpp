#include "library/ActionButton.h"

#include "library/RecordingsListStyle.h"

#include <QPainter>

namespace orvel {

ActionButton::ActionButton(const QString& icon, const QColor& color, const QString& help, QWidget* parent)
    : QAbstractButton(parent)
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
    if (m_hovered) {
        QColor disc = m_color;
        disc.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(rect());
    }
    QColor tint = m_color;
    if (!m_hovered)
        tint.setAlphaF(0.6);
    const QRect box(6, 6, 12, 12);
    RecordingsListStyle::symbol(m_icon, tint, 12).paint(&p, box);
}

void ActionButton::enterEvent(QEnterEvent* e)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void ActionButton::leaveEvent(QEvent* e)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}

} // namespace orvel
