/*
 * Gives the canvas shapes their numeric ratios, grows a rectangle to such a shape, and reads a
 * stored "auto" as no ratio.
 */
#include "core/CanvasAspectRatio.h"

#include <algorithm>

namespace orvel {

double ratio(CanvasAspectRatio r)
{
    switch (r) {
    case CanvasAspectRatio::wide16x9:
        return 16.0 / 9.0;
    case CanvasAspectRatio::tall9x16:
        return 0.5625;
    case CanvasAspectRatio::square1x1:
        return 1.0;
    }
    return 1.0;
}

std::optional<QRectF> frameRect(CanvasAspectRatio r, const QRectF& rect)
{
    // Negated so that a NaN size also gives none.
    if (!(rect.width() > 0) || !(rect.height() > 0))
        return std::nullopt;
    const double k = ratio(r);
    // Only the side that is too short grows: at 16:9, 100 x 100 becomes about 177.8 x 100 and 320
    // x 90 becomes 320 x 180.
    const double w = std::max(rect.width(), rect.height() * k);
    const double h = w / k;
    const QPointF c = rect.center();
    return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

std::optional<QString> importWireValue(const std::optional<QString>& sidecarRatio)
{
    if (!sidecarRatio || *sidecarRatio == QLatin1String("auto"))
        return std::nullopt;
    return sidecarRatio;
}

} // namespace orvel
