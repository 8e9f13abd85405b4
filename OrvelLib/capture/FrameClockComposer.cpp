/*
 * Builds one composite picture from a screen frame, a camera frame and a stage picture.
 * composeFrame picks a stage placement or, failing that, the optional letterbox fill, and passes
 * the result to composePlaced, which stages it, stretches it to the canvas if its size still
 * differs, and adds the camera bubble by the cheapest route that gives the right pixels. The
 * placement functions are plain arithmetic on sizes and touch no shared state. Drawing takes its
 * canvases from pools; when a pool has none left, the steps fall back to a less finished picture
 * instead of failing.
 */
#include "capture/FrameClockComposer.h"

#include <vector>

#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>

namespace orvel {

namespace {
// In pixels. Rounding leftovers up to this size don't count as bars: 1366 x 768 on a 1920 x 1080
// canvas leaves a gap of about 0.5 and is taken as filling it.
constexpr double kEdgeTolerance = 2;
// Content must be larger than this on both sides to be staged.
constexpr double kMinimumContent = 10;
// Applied on top of the fit, so the tighter axis keeps a margin of 4% of the canvas at each end.
constexpr double kInsetScale = 0.92;
// Scaled with the canvas height, so the corners look alike at any resolution: 28 at 1080, 56 at
// 2160.
constexpr double kCornerRadiusAt1080 = 28;

// Both accepted formats use 32 bits a pixel in the same channel order, so returning them as they
// are shares the pixels. Other formats cost a converted copy.
QImage asArgb(const QImage& img)
{
    if (img.format() == QImage::Format_ARGB32_Premultiplied || img.format() == QImage::Format_RGB32)
        return img;
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

FrameClockComposer::FrameClockComposer(int videoWidth, int videoHeight)
    : m_width(videoWidth)
    , m_height(videoHeight)
{ }

// Null for an empty reference or a format other than BGRA. On a little-endian machine BGRA bytes
// are laid out as Qt's 32-bit ARGB, so the pixels need no conversion.
QImage FrameClockComposer::imageOf(const PixelBufferRef& buffer)
{
    if (!buffer || buffer->format() != PixelFormat::BGRA)
        return {};
    // The view keeps the buffer alive for as long as any copy of the image exists.
    auto* keep = new PixelBufferRef(buffer);
    // Qt runs the cleanup function when the last image sharing this data goes, which drops the
    // reference held in keep.
    return QImage(
        buffer->data(0), buffer->width(), buffer->height(), buffer->stride(0),
        QImage::Format_ARGB32_Premultiplied, [](void* p) { delete static_cast<PixelBufferRef*>(p); }, keep);
}

PixelBufferRef FrameClockComposer::bufferOf(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    QImage img = asArgb(image);
    // The buffer points into the image's memory, so a heap copy of the handle holds that memory
    // until the release callback deletes it.
    auto* holder = new QImage(img);
    // constBits() doesn't detach. bits() would copy all the pixels here, because img and holder
    // share them.
    uint8_t* data = const_cast<uint8_t*>(holder->constBits());
    return PixelBuffer::wrap(PixelFormat::BGRA, img.width(), img.height(), { data, nullptr, nullptr },
        { int(img.bytesPerLine()), 0, 0 }, [holder] { delete holder; });
}

// Works in frame pixels. Example: a 1600 x 1200 display frame without a content rectangle on a
// 1920 x 1080 canvas has fit 0.9 and a gap of 480, so it is staged at scale 0.9 * 0.92 = 0.828,
// offset (297.6, 43.2), with corner radius 28.
std::optional<LetterboxPlacement> FrameClockComposer::stagePlacement(
    QSize frame, const std::optional<QRectF>& contentRect, QSize canvas, const ScreenGeometry& g)
{
    const double W = canvas.width(), H = canvas.height();
    const double w = frame.width(), h = frame.height();
    // An unset content type compares unequal to window and so follows the display rules.
    const bool window = g.contentType == ContentType::window;
    QRectF source;
    bool smaller = false;
    if (contentRect) {
        QRectF px = *contentRect;
        // The content rectangle is multiplied up to pixels to match the frame's size; a factor of
        // 1 or less leaves it as it is.
        if (g.displayScaleFactor > 1)
            px = QRectF(px.x() * g.displayScaleFactor, px.y() * g.displayScaleFactor,
                px.width() * g.displayScaleFactor, px.height() * g.displayScaleFactor);
        source = px;
        smaller = px.width() < w - kEdgeTolerance || px.height() < h - kEdgeTolerance;
    } else {
        source = QRectF(0, 0, w, h);
    }
    const bool computed = source.width() > 0 && source.height() > 0 && W > 0 && H > 0;
    if (!computed)
        return std::nullopt;
    // The largest scale at which the whole source fits. One axis then fills the canvas, so the
    // larger leftover is the total width of the bars.
    const double fit = std::min(W / source.width(), H / source.height());
    const double gap = std::max(W - source.width() * fit, H - source.height() * fit);
    const bool bars = gap > kEdgeTolerance;
    // With a content rectangle, a window is staged even if it fills the canvas, and so is content
    // smaller than the frame, which has to be cropped out. Without one, only bars call for
    // staging.
    const bool staged = (contentRect ? (window || smaller || bars) : bars) && source.width() > kMinimumContent
        && source.height() > kMinimumContent;
    if (!staged)
        return std::nullopt;
    bool styled;
    double radius;
    if (window) {
        styled = !g.isFullscreenRecovered;
        radius = 0;
    } else {
        // Display content that was only cropped and fills the canvas gets neither inset nor
        // rounded corners.
        styled = bars;
        radius = bars ? kCornerRadiusAt1080 * H / 1080 : 0;
    }
    LetterboxPlacement p;
    p.scale = fit * (styled ? kInsetScale : 1);
    p.offset = QPointF((W - source.width() * p.scale) / 2, (H - source.height() * p.scale) / 2);
    // Turns the rectangle from a top-left to a bottom-left origin: in a frame 1080 high, content
    // at y 100 with height 800 ends up at y 180.
    p.cropRect = QRectF(source.x(), h - source.y() - source.height(), source.width(), source.height());
    p.cornerRadius = radius;
    return p;
}

// The same fit as stagePlacement, but measured on the ring's copies, which may be smaller than the
// capture.
std::optional<LetterboxPlacement> FrameClockComposer::delayedPlacement(QSize ring, QSize canvas,
    bool isWindow, const std::optional<QRectF>& contentRect, const std::optional<QSize>& captureSize,
    double displayScale, bool isFullscreenRecovered)
{
    const double rw = ring.width(), rh = ring.height(), W = canvas.width(), H = canvas.height();
    if (!(rw > 0 && rh > 0 && W > 0 && H > 0))
        return std::nullopt;
    QRectF source(0, 0, rw, rh);
    const bool useContent = isWindow && contentRect && captureSize && captureSize->width() > 0
        && captureSize->height() > 0;
    if (useContent) {
        QRectF px = *contentRect;
        if (displayScale > 1)
            px = QRectF(px.topLeft() * displayScale, px.size() * displayScale);
        // Carries the rectangle from capture pixels to ring pixels. With a capture of 1920 x 1080
        // and a ring of 960 x 540, content 200 points wide at display scale 2 is 400 capture
        // pixels and 200 ring pixels.
        const double sx = rw / captureSize->width(), sy = rh / captureSize->height();
        source = QRectF(px.x() * sx, px.y() * sy, px.width() * sx, px.height() * sy);
    }
    if (!(source.width() > 0 && source.height() > 0))
        return std::nullopt;
    const double fit = std::min(W / source.width(), H / source.height());
    const double gap = std::max(W - source.width() * fit, H - source.height() * fit);
    const bool bars = gap > kEdgeTolerance;
    // Without bars only a window with a usable content rectangle goes on, so a display frame that
    // gets past here has bars.
    if (!bars && !(isWindow && useContent))
        return std::nullopt;
    if (source.width() <= kMinimumContent || source.height() <= kMinimumContent)
        return std::nullopt;
    const bool styled = isWindow ? !isFullscreenRecovered : true;
    LetterboxPlacement p;
    p.scale = fit * (styled ? kInsetScale : 1);
    p.offset = QPointF((W - source.width() * p.scale) / 2, (H - source.height() * p.scale) / 2);
    p.cropRect = QRectF(source.x(), rh - source.y() - source.height(), source.width(), source.height());
    p.cornerRadius = isWindow ? 0 : kCornerRadiusAt1080 * H / 1080;
    return p;
}

void FrameClockComposer::warmUp(int count)
{
    // Holds every canvas until the loop ends. Released one by one, the pool could hand out the
    // same canvas again and leave the others untouched.
    std::vector<QImage> canvases;
    for (int i = 0; i < count; ++i) {
        QImage canvas = m_canvasPool.take(m_width, m_height);
        if (canvas.isNull())
            break;
        // Writing the pixels is what makes the system map the pages.
        canvas.fill(Qt::black);
        canvases.push_back(std::move(canvas));
    }
}

QImage FrameClockComposer::scaleToCanvas(const QImage& frameIn)
{
    if (frameIn.isNull() || frameIn.width() == 0 || frameIn.height() == 0)
        return {};
    // Taken before the conversion, so an empty pool costs no pixel work.
    QImage out = m_canvasPool.take(m_width, m_height);
    if (out.isNull())
        return {};
    const QImage frame = asArgb(frameIn);
    libyuv::ARGBScale(frame.constBits(), int(frame.bytesPerLine()), frame.width(), frame.height(), out.bits(),
        int(out.bytesPerLine()), m_width, m_height, libyuv::kFilterBox);
    return out;
}

QRectF FrameClockComposer::bubbleRect(const CompositeLayoutState& layout, int W, int H)
{
    const QSizeF b = cameraBubbleSize(H * layout.cameraScale);
    return QRectF(
        std::floor(W * layout.cameraOffsetX), std::floor(H * layout.cameraOffsetY), b.width(), b.height());
}

// Returns the stage itself when there is neither screen nor camera. If no buffer is free, the
// screen, or else the stage, comes back without the bubble.
QImage FrameClockComposer::composeLayout(const QImage& screen, const QImage& camera, const QImage& stage,
    const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlay, double factor)
{
    if (screen.isNull() && camera.isNull())
        return stage;
    const int gw = stage.width(), gh = stage.height();
    const QImage* first = screen.isNull() ? nullptr : &screen;
    LayeredImage base
        = OverlayCompositor::crossFade(first, stage, layout.screenOpacity, layout.gradientOpacity);
    // Screen and stage frames carry full alpha: what they cover hides what lies below.
    {
        LayeredImage marked;
        for (auto l : base.layers()) {
            l.opaque = true;
            // Each layer goes over those gathered so far, so the last one in layers() ends on top.
            // Position and opacity carry over; only the opaque mark changes.
            marked = LayeredImage(l.image, l.position, l.opacity, true).over(marked);
        }
        base = marked;
    }
    auto fallback = [&] { return screen.isNull() ? stage : screen; };
    if (camera.isNull() || !overlay) {
        QImage out = m_overlay.makePooledBuffer(gw, gh);
        if (out.isNull())
            return fallback();
        base.render(out);
        return out;
    }
    QImage out = m_overlay.makePooledBuffer(gw, gh);
    if (out.isNull())
        return fallback();
    bubbleLayers(camera, layout, *overlay, factor).over(base).render(out);
    return out;
}

// Tests the opacity before bubbleContent runs, so a hidden bubble costs no scaling.
LayeredImage FrameClockComposer::bubbleLayers(const QImage& camera, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay, double factor)
{
    if (!(layout.cameraOpacity * factor > 0))
        return {};
    return bubbleLayersOf(bubbleContent(camera, layout, overlay), layout, overlay, factor);
}

QImage FrameClockComposer::bubbleContent(const QImage& camera, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay) const
{
    // The caller's fade factor isn't known here, so only the layout's own opacity can rule the
    // picture out.
    if (!(layout.cameraOpacity > 0))
        return {};
    const QRectF bubble = bubbleRect(layout, m_width, m_height);
    return OverlayCompositor::bubbleContent(camera, int(bubble.width()), int(bubble.height()), overlay.mirrored);
}

LayeredImage FrameClockComposer::bubbleLayersOf(QImage content, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay, double factor)
{
    const double opacity = layout.cameraOpacity * factor;
    if (!(opacity > 0))
        return {};
    const QRectF bubble = bubbleRect(layout, m_width, m_height);
    const int bw = int(bubble.width()), bh = int(bubble.height());
    // A bubble under one pixel in either direction truncates to 0 and is left out.
    if (bw <= 0 || bh <= 0)
        return {};
    // Placed by its lower left corner on the canvas, the bubble rounded by the overlay's corner
    // radius at its height, over the overlay's shadow.
    LayeredImage rounded = m_overlay.roundedCameraImage(std::move(content), overlay, bw, bh, bubble.x(), bubble.y(), m_height);
    return OverlayCompositor::stackedBubble(std::move(rounded),
                                            m_overlay.shadowImage(overlay, bw, bh, bubble.x(), bubble.y(), m_height), opacity);
}

QImage FrameClockComposer::composeFrame(const QImage& screenFrame, const QImage& cameraFrame,
    const QImage& stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlay, const std::optional<QRectF>& contentRect,
    const ScreenGeometry& geometry, double factor, std::optional<LetterboxPlacement>* placementOut)
{
    // Cleared first, so a placement from an earlier call can't pass for this frame's.
    if (placementOut)
        placementOut->reset();
    QImage frame = screenFrame;
    if (frame.isNull()) {
        // Screen off.
        if (!m_hasOverlayCompositor)
            return stageFrame;
        return composeLayout(QImage(), cameraFrame, stageFrame, layout, overlay, factor);
    }
    auto placement = stagePlacement(frame.size(), contentRect, QSize(m_width, m_height), geometry);
    if (placement) {
        if (placementOut)
            *placementOut = placement;
    } else if (contentRect && m_letterboxFill) {
        QRectF px = *contentRect;
        if (geometry.displayScaleFactor > 1)
            px = QRectF(px.topLeft() * geometry.displayScaleFactor, px.size() * geometry.displayScaleFactor);
        const bool inset = geometry.contentType == ContentType::window && !geometry.isFullscreenRecovered;
        // Reached only when the frame isn't staged. A null result keeps the frame as it was.
        QImage filled = m_letterboxFill(frame, px, inset);
        if (!filled.isNull())
            frame = std::move(filled);
    }
    return composePlaced(frame, cameraFrame, stageFrame, layout, overlay, placement, factor);
}

// Expects a screen frame; composeFrame deals with a missing one before it calls this.
QImage FrameClockComposer::composePlaced(const QImage& screenFrame, const QImage& cameraFrame,
    const QImage& stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlay, const std::optional<LetterboxPlacement>& placement,
    double factor)
{
    QImage frame = screenFrame;
    // A frame made here (staged or scaled) belongs to this tick alone: the bubble can be drawn
    // straight into it.
    bool ownsFrame = false;
    if (placement) {
        // Without a free canvas the frame stays unstaged (and is scaled below).
        if (QImage canvas = m_canvasPool.take(m_width, m_height); !canvas.isNull()) {
            frame = LetterboxFillCompositor::composeImage(frame, stageFrame, m_width, m_height, *placement,
                                                          std::move(canvas), &m_scratchPool);
            ownsFrame = true;
        }
    }
    // Also catches a frame that should have been staged but got no canvas. If scaling finds none
    // either, the frame goes on at its own size.
    if (frame.width() != m_width || frame.height() != m_height) {
        if (QImage scaled = scaleToCanvas(frame); !scaled.isNull()) {
            frame = std::move(scaled);
            ownsFrame = true;
        }
    }
    if (!m_hasOverlayCompositor)
        return frame;
    // An opaque screen covering the canvas with no bubble over it is the composite as it stands:
    // drawing it into a fresh canvas would copy every pixel for nothing.
    const bool bubbleShows = !cameraFrame.isNull() && overlay && layout.cameraOpacity * factor > 0;
    if (!bubbleShows && layout.screenOpacity >= 1 && frame.width() == m_width && frame.height() == m_height
        && (frame.format() == QImage::Format_ARGB32_Premultiplied || frame.format() == QImage::Format_RGB32))
        return frame;
    // The screen at full opacity hides the stage entirely (its pixels are opaque), so the layout
    // is the frame with the bubble on top.
    if (ownsFrame && layout.screenOpacity >= 1 && frame.size() == stageFrame.size() && !cameraFrame.isNull()
        && overlay && frame.format() == QImage::Format_ARGB32_Premultiplied && frame.isDetached()) {
        // isDetached() means no other image shares these pixels, so drawing changes them in place
        // without Qt making a copy first.
        bubbleLayers(cameraFrame, layout, *overlay, factor).renderOver(frame);
        return frame;
    }
    // Left for a see-through screen, or for a bubble over a frame that isn't this call's to draw
    // into.
    return composeLayout(frame, cameraFrame, stageFrame, layout, overlay, factor);
}

} // namespace orvel
