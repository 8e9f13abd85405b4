#pragma once

#include "platform/media/PixelBuffer.h"

#include <QRectF>

#include <optional>

namespace orvel {

// Draws over the recorded frames before they are written (the user's drawings). Owned here so the
// stream output needs nothing of who draws; called from the output's frame paths, possibly two
// at once.
class FrameAnnotator {
public:
    virtual ~FrameAnnotator() = default;
    // frame: BGRA at capture size. contentRect: where the content lies in the frame, in points
    // (only while letterboxing). recordingBounds: the captured region in global points. Returns
    // the frame to write: the same one when there is nothing to draw.
    virtual PixelBufferRef composite(const PixelBufferRef& frame, std::optional<QRectF> contentRect,
                                     const QRectF& recordingBounds, double primaryScreenHeight,
                                     double displayScaleFactor) = 0;
};

}  // namespace orvel
