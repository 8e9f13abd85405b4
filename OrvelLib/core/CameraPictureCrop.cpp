/*
 * Computes centred crops of a camera picture and the size of the camera bubble. slotRect() chains
 * the crops: feedRect() cuts to 16:9 in whole pixels, then coverRect() cuts that to the slot's
 * aspect in floating point.
 */
#include "core/CameraPictureCrop.h"

#include <cmath>
#include <cstdint>

namespace orvel::cameracrop {

QRect feedRect(int w, int h)
{
    if (w <= 0 || h <= 0)
        return {};
    // Compare w/h with 16/9 in integers: an exactly 16:9 picture is kept whole.
    if (int64_t(w) * feedHeight > int64_t(h) * feedWidth) {
        // Adding half the divisor rounds to the nearest pixel: 1000 x 500 gives (640000 + 360) /
        // 720 = 889 wide, starting at x = 55.
        const int cw = int((int64_t(h) * feedWidth + feedHeight / 2) / feedHeight);
        return QRect((w - cw) / 2, 0, cw, h);
    }
    const int ch = int((int64_t(w) * feedHeight + feedWidth / 2) / feedWidth);
    return QRect(0, (h - ch) / 2, w, ch);
}

QRectF coverRect(const QRectF& source, double w, double h)
{
    // The negated comparisons reject a NaN slot size as well.
    if (source.isEmpty() || !(w > 0) || !(h > 0))
        return {};
    // The slot's aspect against the source's: the wider one keeps its width.
    if (w * source.height() >= h * source.width()) {
        const double sh = source.width() * h / w;
        return QRectF(source.x(), source.y() + (source.height() - sh) / 2, source.width(), sh);
    }
    const double sw = source.height() * w / h;
    return QRectF(source.x() + (source.width() - sw) / 2, source.y(), sw, source.height());
}

QRectF slotRect(QSize picture, double w, double h)
{
    return coverRect(QRectF(feedRect(picture.width(), picture.height())), w, h);
}

} // namespace orvel::cameracrop

namespace orvel {

QSizeF cameraBubbleSize(double h)
{
    // Truncating the quarter rounds down to a multiple of 4: h = 100 gives 132 x 100.
    double w = 4 * std::trunc(h * (4.0 / 3.0) * 0.25);
    double g = 4 * std::trunc(h * 0.25);
    if (w <= 4)
        w = 4;
    if (g <= 4)
        g = 4;
    return { w, g };
}

} // namespace orvel
