/*
 * Paints a flat icon button whose disc and symbol strength both come from one hover value read at
 * each paint, while setSymbol swaps icon, colour and help in one step.
 */
#include "library/ActionButton.h"

#include "design/OrvelIcons.h"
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
    // The help text doubles as the accessible name because the button draws no text of its own.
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
    // setAlphaF replaces whatever alpha the colour carried: a hover of 0.5 gives a disc at 0.05
    // and a symbol at 0.8.
    QColor tint = m_color;
    tint.setAlphaF(0.6 + 0.4 * hover);
    // The symbol 11 points square, centred in the 24-point disc.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    OrvelIcons::paint(p, m_icon, QRectF(6.5, 6.5, symbolSide, symbolSide), tint);
}

} // namespace orvel
