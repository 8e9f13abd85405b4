#include "render/CaptureDimensions.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
double evenFloor(double v)
{
    return std::max(2.0, 2.0 * std::floor(v / 2.0));
}
}  // namespace

CaptureDimensions captureDimensions(RecordingQuality quality, CanvasAspectRatio ratio, double cw, double ch)
{
    const double Q = pixelBudget(quality);
    const double C = cw * ch;
    CaptureDimensions d;
    d.captureWidth = cw;
    d.captureHeight = ch;
    // The canvas as every recording sizes it: the content's area, capped by the quality's.
    const QSizeF canvas = canvasSize(quality, ratio, QSizeF(cw, ch));
    d.videoWidth = canvas.width();
    d.videoHeight = canvas.height();
    if (cw > 0 && ch > 0 && Q < C) {
        const double s = std::sqrt(Q / C);
        d.feedWidth = evenFloor(cw * s);
        d.feedHeight = evenFloor(ch * s);
    } else {
        d.feedWidth = cw;
        d.feedHeight = ch;
    }
    return d;
}

}  // namespace orvel
