#include "render/CaptureDimensions.h"

#include <algorithm>
#include <cmath>

namespace orvel {

CaptureDimensions captureDimensions(RecordingQuality quality, CanvasAspectRatio ratio, double cw, double ch)
{
    CaptureDimensions d;
    d.captureWidth = cw;
    d.captureHeight = ch;
    // The canvas as every recording sizes it: the content's area, capped by the quality's.
    const QSizeF canvas = canvasSize(quality, ratio, QSizeF(cw, ch));
    d.videoWidth = canvas.width();
    d.videoHeight = canvas.height();
    const QSizeF feed = cappedOutputSize(quality, QSizeF(cw, ch));
    d.feedWidth = feed.width();
    d.feedHeight = feed.height();
    return d;
}

}  // namespace orvel
