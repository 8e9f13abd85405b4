/*
 * Turns a stroke's points into a single painter path and paints it in one call, with the caller's
 * map placing the points and widthScale sizing the pen.
 */
#include "overlays/DrawingStroke.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

QPainterPath strokePath(const DrawingStroke& s, const std::function<QPointF(QPointF)>& map)
{
    if (s.points.size() < 2)
        return {};
    QPainterPath path(map(s.points.front()));
    for (size_t i = 1; i < s.points.size(); ++i)
        path.lineTo(map(s.points[i]));
    return path;
}

QPen strokePen(const DrawingStroke& s, double widthScale)
{
    // The map moves points only, so the pen needs the same zoom through widthScale: a map that
    // doubles distances goes with 2.
    return QPen(color(s.color), s.lineWidth() * widthScale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

double strokeOpacity(const VisibleStroke& visible)
{
    return visible.opacity * strokeAlpha(visible.stroke.tool);
}

void paintVisibleStroke(QPainter& painter, const VisibleStroke& visible, const std::function<QPointF(QPointF)>& map,
                        double widthScale)
{
    const QPainterPath path = strokePath(visible.stroke, map);
    if (path.isEmpty())
        return;
    // Without the save and restore, this stroke's opacity and pen would carry over to whatever the
    // caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(strokeOpacity(visible));
    painter.setPen(strokePen(visible.stroke, widthScale));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace orvel
