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
    const QSizeF q = dimensions(quality);
    const double Q = q.width() * q.height();
    const double C = cw * ch;
    const double r = orvel::ratio(ratio);
    CaptureDimensions d;
    d.captureWidth = cw;
    d.captureHeight = ch;
    const double A = std::min(C, Q);
    const double w0 = std::sqrt(std::max(A, 0.0) * r);
    const double h0 = w0 / r;
    d.videoWidth = evenFloor(w0);
    d.videoHeight = evenFloor(h0);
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
