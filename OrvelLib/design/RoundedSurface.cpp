/*
 * Paints a widget's ground as one rounded path, filled first and then edged if a border function
 * is set, while insetCapsule offers a matching path to widgets that do their own painting.
 */
#include "design/RoundedSurface.h"

#include <QPainter>

namespace orvel {

RoundedSurface::RoundedSurface(std::function<QColor()> fill, double radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_radius(radius)
{
}

void RoundedSurface::setBorder(std::function<QColor()> border, bool inset)
{
    m_border = std::move(border);
    m_inset = inset;
    update();
}

void RoundedSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen straddles its path, so an inset path at 0.5 covers exactly the pixel from 0 to 1.
    // Without the inset, the outer half of the line falls outside the widget and is clipped.
    const QRectF area = m_inset ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    const double radius = m_radius < 0 ? height() / 2.0 : m_radius;
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    p.fillPath(path, m_fill());
    if (m_border)
        p.strokePath(path, QPen(m_border(), 1));
}

QPainterPath insetCapsule(const QWidget& widget)
{
    const QRectF r = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule;
}

} // namespace orvel
