#pragma once

#include <QPainterPath>
#include <QRectF>

namespace orvel {

// The teleprompter's mark: three bars, the middle one shorter, and a triangle pointing at it,
// drawn on a 24-unit grid scaled uniformly into the rectangle and centred in it.
struct TeleprompterGlyph {
    static QPainterPath path(const QRectF& rect);
};

} // namespace orvel
