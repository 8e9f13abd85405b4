/*
 * Draws a small borderless button from a symbol and an optional text, sized to fit them. An empty
 * text selects the larger symbol, and sizeHint and paintEvent share that choice through
 * symbolSide.
 */
#include "menubar/FooterButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace orvel {

namespace {
// The symbol at 11 pt beside a text (FooterTextButton), at 13 pt alone (FooterButton).
double symbolSide(bool withText) { return withText ? 11 : 13; }
}

FooterButton::FooterButton(const QString& symbol, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_hover(new HoverMotion(this))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize FooterButton::sizeHint() const
{
    const QFontMetricsF fm(OrvelTypography::caption());
    const double side = symbolSide(!text().isEmpty());
    // A text 40 wide gives 11 + 4 + 40 = 55, plus 1 px on each side: 57. paintEvent places the
    // symbol at 1 and the text at 16 from the same numbers, so the two must change together.
    const double w = side + (text().isEmpty() ? 0 : 4 + fm.horizontalAdvance(text()));
    return QSize(int(std::ceil(w)) + 2, int(std::ceil(std::max(fm.height(), side))) + 6);
}

bool FooterButton::isHovered() const
{
    return m_hover->isHovered();
}

void FooterButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A colour function, when set, replaces the hover blend, so hovering then has no effect on the
    // colour here; the fading for a disabled button still applies.
    QColor colour = m_color ? m_color() : mixColor(OrvelColors::textPrimary(), OrvelColors::textSecondary(), m_hover->value());
    if (!isEnabled())
        colour = OrvelColors::withOpacity(colour, 0.4);
    const double side = symbolSide(!text().isEmpty());
    OrvelIcons::paint(p, m_symbol, QRectF(1, (height() - side) / 2, side, side), colour);
    if (text().isEmpty())
        return;
    p.setFont(OrvelTypography::caption());
    p.setPen(colour);
    p.drawText(QRectF(1 + side + 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace orvel
