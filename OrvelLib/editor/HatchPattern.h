#pragma once

#include <QPainterPath>
#include <QRectF>

namespace orvel {

// Diagonal lines at 45°, down and to the right, `spacing` apart, reaching past the rectangle on
// both sides; the caller strokes and clips them to a bar.
struct HatchPattern {
    double spacing = 4;
    double lineWidth = 1;

    QPainterPath path(const QRectF& rect) const;
};

} // namespace orvel
