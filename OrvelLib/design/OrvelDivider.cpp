/*
 * Paints a 1-pixel line from the left inset to the right edge, looking up its colour at each paint
 * so that it follows the current scheme.
 */
#include "design/OrvelDivider.h"

#include "design/OrvelColors.h"

#include <QPainter>

namespace orvel {

OrvelDivider::OrvelDivider(double inset, QWidget* parent, Kind kind) : QWidget(parent), m_inset(inset), m_kind(kind)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OrvelDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRectF(m_inset, 0, width() - m_inset, 1), m_kind == Kind::plain ? OrvelColors::separator() : OrvelColors::dividerSubtle());
}

} // namespace orvel
