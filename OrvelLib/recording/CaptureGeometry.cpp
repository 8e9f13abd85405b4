#include "recording/CaptureGeometry.h"

#include "platform/capture/ScreenStream.h"

namespace orvel {

CaptureGeometry::Sizes CaptureGeometry::Sizes::wholePixels(const CaptureDimensions& sizing)
{
    return {QSize(int(sizing.captureWidth), int(sizing.captureHeight)),
            QSize(int(sizing.videoWidth), int(sizing.videoHeight)), QSize(int(sizing.feedWidth), int(sizing.feedHeight))};
}

CaptureGeometry CaptureGeometry::decide(ContentInfo content, std::optional<QRectF> areaRect, RecordingQuality quality,
                                        CanvasAspectRatio ratio)
{
    CaptureGeometry g;
    // A stored area belongs to a display recording: a window filter drops it.
    if (areaRect) {
        if (content.type == RecordingContentType::window)
            areaRect.reset();
        else
            content = content.area(*areaRect);
    }
    const bool isWindow = content.type == RecordingContentType::window;
    g.content = content;
    g.areaRect = areaRect;

    // A whole-display capture whose display is unknown: its own bounds.
    const QRectF display(content.displayFrame.isEmpty() && !isWindow && !areaRect ? content.bounds
                                                                                   : content.displayFrame);

    // The stream's size: a window's content and a display at their native pixels (not rounded);
    // an area's sides truncated to even, at least 2.
    int capW = 0;
    int capH = 0;
    if (isWindow) {
        capW = int(content.bounds.width() * content.scale);
        capH = int(content.bounds.height() * content.scale);
    } else if (areaRect) {
        auto side = [&](double points) {
            const int n = int(points * content.scale);
            return n < 3 ? 2 : n - n % 2;
        };
        capW = side(areaRect->width());
        capH = side(areaRect->height());
    } else {
        const long s = long(content.scale);
        capW = int(long(display.width()) * s);
        capH = int(long(display.height()) * s);
    }
    g.sizes = Sizes::wholePixels(captureDimensions(quality, ratio, capW, capH));

    // The smooth cursor follows a display or a window; a window covering most of its display
    // keeps the system cursor.
    if (isWindow) {
        const double displayArea = double(content.displayFrame.width()) * double(content.displayFrame.height());
        if (content.windowID && displayArea > 0
            && double(content.bounds.width()) * double(content.bounds.height()) / displayArea < 0.95) {
            g.smoothCursor = CursorCaptureMode::window(*content.windowID);
            g.rippleScale = g.sizes.feed.width() > 0 && content.bounds.width() > 0
                              ? double(g.sizes.feed.width()) / content.bounds.width()
                              : 1.0;
        }
    } else if (!areaRect) {
        g.smoothCursor = CursorCaptureMode::display(content.displayID);
    }

    g.recordedRegion = isWindow ? QRectF(content.bounds) : areaRect ? *areaRect : display;
    if (areaRect)
        g.sourceRect = QRectF(areaRect->x() - display.x(), areaRect->y() - display.y(), areaRect->width(),
                              areaRect->height());
    return g;
}

void CaptureGeometry::configureStream(ScreenCaptureConfiguration& configuration, RecordingQuality quality,
                                      bool includeAudio, bool smoothCursorDraws)
{
    configuration.frameRate = frameRate(quality);  // 1/30 s for every quality
    configuration.queueDepth = 24;  // the cursor delay line and the encoders' queues hold frames
    // The delay line's nine, the newest and the one being grabbed.
    configuration.prefilledFrames = 11;
    // Pixel format BGRA, child windows included and a clear background are what the X11 stream
    // always delivers.
    configuration.showsCursor = !smoothCursorDraws;
    if (includeAudio) {
        configuration.capturesAudio = true;
        configuration.channelCount = 2;
        configuration.sampleRate = 48000;
    }
}

ZoomTriggerTracker::ZoomCaptureFilter CaptureGeometry::captureTarget(const std::optional<ContentInfo>& content,
                                                                     const std::optional<QRectF>& areaRect,
                                                                     uint32_t mainDisplayID)
{
    using Filter = ZoomTriggerTracker::ZoomCaptureFilter;
    if (!content)
        return Filter::display(mainDisplayID);
    if (content->type == RecordingContentType::window)
        return content->windowID ? Filter::window(*content->windowID) : Filter::display(content->displayID);
    if (areaRect)
        return Filter::area(RectD{areaRect->x(), areaRect->y(), areaRect->width(), areaRect->height()},
                            content->displayID);
    return Filter::display(content->displayID);
}

}  // namespace orvel
