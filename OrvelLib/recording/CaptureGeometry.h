#pragma once

#include "capture/ContentInfo.h"
#include "core/CanvasAspectRatio.h"
#include "core/RecordingQuality.h"
#include "cursor/CursorTrackTypes.h"
#include "render/CaptureDimensions.h"
#include "render/ZoomTriggerTracker.h"

#include <QRectF>
#include <QSize>

#include <optional>

namespace orvel {

struct ScreenCaptureConfiguration;

// How a recording's capture is laid out, decided from the content it records (a display, a
// window, or an area of a display) and the recording's quality and canvas ratio: the stream's size
// and source rectangle, the canvas and feed sizes, the recorded region, and whether the smooth
// cursor may draw the cursor. Plain values, so any display arrangement can be described; the
// recording controller stores the result.
struct CaptureGeometry {
    // A recording's sizes in whole pixels: what the stream delivers, the composite's canvas and
    // the screen feeds.
    struct Sizes {
        QSize capture;
        QSize video;
        QSize feed;
        static Sizes wholePixels(const CaptureDimensions& sizing);
        bool operator==(const Sizes&) const = default;
    };

    // The content as the picker described it and the area of its display to record, if any.
    static CaptureGeometry decide(ContentInfo content, std::optional<QRectF> areaRect, RecordingQuality quality,
                                  CanvasAspectRatio ratio);

    ContentInfo content;  // as recorded: an area's own bounds when one is recorded
    std::optional<QRectF> areaRect;  // the area still recorded (a window clears a stored one)
    Sizes sizes;
    QRectF recordedRegion;  // global points
    std::optional<QRectF> sourceRect;  // the area in its display's own points
    // The smooth cursor's mode when it may draw the cursor; none: the system cursor stays in the
    // frames (areas, windows covering most of their display, windows without an ID).
    std::optional<CursorCaptureMode> smoothCursor;
    // Feed pixels per point of a recorded window, for the smooth cursor's ripples.
    std::optional<double> rippleScale;

    // The fixed properties of every stream configuration: frame interval, queue depth, cursor and
    // audio. The caller sets the size and any source rectangle.
    static void configureStream(ScreenCaptureConfiguration& configuration, RecordingQuality quality, bool includeAudio,
                                bool smoothCursorDraws);
    // What zooming follows for the recorded content (none yet: the main display).
    static ZoomTriggerTracker::ZoomCaptureFilter captureTarget(const std::optional<ContentInfo>& content,
                                                               const std::optional<QRectF>& areaRect,
                                                               uint32_t mainDisplayID);
};

}  // namespace orvel
