#pragma once

#include "core/CanvasAspectRatio.h"
#include "core/RecordingQuality.h"

namespace orvel {

// Sizes in pixels of one recording's screen: as captured, the composite canvas, the screen feed.
struct CaptureDimensions {
    double captureWidth = 0;
    double captureHeight = 0;
    double videoWidth = 0;
    double videoHeight = 0;
    double feedWidth = 0;
    double feedHeight = 0;

    bool operator==(const CaptureDimensions&) const = default;
};

// The canvas has the ratio and the content's pixel count, never more than the quality allows;
// the feed is the content scaled down to the quality's pixel count when larger. Even sides, at
// least 2 (a feed of unscaled content keeps the content's size).
CaptureDimensions captureDimensions(RecordingQuality quality, CanvasAspectRatio ratio, double contentWidth,
                                    double contentHeight);

}  // namespace orvel
