/*
 * Builds a path of separate parallel segments, stepping along the rectangle's top edge.
 */
#include "editor/HatchPattern.h"

namespace orvel {

QPainterPath HatchPattern::path(const QRectF& rect) const
{
    QPainterPath out;
    const double w = rect.width(), h = rect.height();
    // A zero step would never end the loop below; the negated test turns away NaN too.
    if (!(spacing > 0))
        return out;
    for (double x = -h; x <= w + h; x += spacing) {
        out.moveTo(rect.x() + x, rect.y());
        out.lineTo(rect.x() + x + h, rect.y() + h);
    }
    return out;
}

} // namespace orvel
