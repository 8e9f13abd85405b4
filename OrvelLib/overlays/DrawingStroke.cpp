#include "overlays/DrawingStroke.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

void paintVisibleStroke(QPainter& painter, const VisibleStroke& visible, const std::function<QPointF(QPointF)>& map,
                        double widthScale)
{
    const DrawingStroke& s = visible.stroke;
    if (s.points.size() < 2)
        return;
    QPainterPath path(map(s.points.front()));
    for (size_t i = 1; i < s.points.size(); ++i)
        path.lineTo(map(s.points[i]));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(visible.opacity * strokeAlpha(s.tool));
    QPen pen(color(s.color), s.lineWidth() * widthScale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace orvel
