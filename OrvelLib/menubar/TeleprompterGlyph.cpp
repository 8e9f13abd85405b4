/*
 * Builds the glyph as one path in the caller's coordinates. The grid unit comes from the shorter
 * side, so a 48 by 24 rectangle gives a unit of 1 and the grid starts 12 in from the left edge.
 */
#include "menubar/TeleprompterGlyph.h"

#include <algorithm>

namespace orvel {

QPainterPath TeleprompterGlyph::path(const QRectF& r)
{
    const double s = std::min(r.width(), r.height()) / 24.0;
    const double ox = r.center().x() - 12 * s, oy = r.center().y() - 12 * s;
    QPainterPath p;
    p.addRoundedRect(QRectF(ox + 6.64 * s, oy + 4 * s, 14.7 * s, 2.67 * s), 1.33 * s, 1.33 * s);
    p.addRoundedRect(QRectF(ox + 10 * s, oy + 11 * s, 11.33 * s, 2.67 * s), 1.33 * s, 1.33 * s);
    p.addRoundedRect(QRectF(ox + 6.64 * s, oy + 17.37 * s, 14.7 * s, 2.67 * s), 1.33 * s, 1.33 * s);
    p.moveTo(ox + 2.67 * s, oy + 8.6 * s);
    p.lineTo(ox + 7.9 * s, oy + 12 * s);
    p.lineTo(ox + 2.67 * s, oy + 15.4 * s);
    p.closeSubpath();
    return p;
}

} // namespace orvel
