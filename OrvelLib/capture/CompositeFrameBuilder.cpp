/*
 * Builds the picture of each composite video frame from a screen frame, a camera image and a stage
 * image, either as a plain screen frame fitted to the canvas or as a layout drawn by the frame
 * composer. Settings arrive through setters under two short locks for geometry and cursor effects
 * and a third for drawings; the frame methods copy what they need and release the lock before any
 * pixel work, and no method here takes one lock while holding another. The composer and the hidden
 * stage are made on first use without a lock, so the calls that reach them must not overlap.
 * Images and pixel buffers are converted back and forth, and a result that still has its input's
 * pixels is returned as the input buffer.
 */
#include "capture/CompositeFrameBuilder.h"

#include "capture/FrameAnnotator.h"
#include "capture/LetterboxFillCompositor.h"
#include "cursor/MouseTracker.h"
#include "platform/input/HostClock.h"
#include "platform/media/PixelConversion.h"

#include <cmath>

namespace orvel {

namespace {

RectD boundsRect(const QRectF& r)
{
    return RectD{r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

CompositeFrameBuilder::CompositeFrameBuilder(int width, int height)
    : m_width(width)
    , m_height(height)
{
}

CompositeFrameBuilder::~CompositeFrameBuilder() = default;

// ---- live settings ----------------------------------------------------------------------------

void CompositeFrameBuilder::setRecordingBounds(const QRectF& bounds, double primaryScreenHeight, double displayScale)
{
    // The three values change under one lock, so a frame never combines new bounds with the old
    // display scale.
    std::lock_guard lock(m_boundsLock);
    m_geometry.recordingBounds = bounds;
    m_geometry.primaryScreenHeight = primaryScreenHeight;
    m_geometry.displayScale = displayScale;
}

void CompositeFrameBuilder::setFullscreenRecovered(bool recovered)
{
    std::lock_guard lock(m_boundsLock);
    m_geometry.fullscreenRecovered = recovered;
}

void CompositeFrameBuilder::setLetterboxFill(std::shared_ptr<LetterboxFillCompositor> compositor,
                                             std::optional<ContentType> type)
{
    std::lock_guard lock(m_boundsLock);
    m_geometry.fill = std::move(compositor);
    m_geometry.contentType = type;
}

// Returns a copy, so a caller works on one consistent set of values while the setters go on. The
// copied shared pointer also keeps the fill compositor alive if it is replaced during the frame.
CompositeFrameBuilder::Geometry CompositeFrameBuilder::geometry() const
{
    std::lock_guard lock(m_boundsLock);
    return m_geometry;
}

void CompositeFrameBuilder::updateCursorEffects(std::optional<CursorEffectsSettings> settings)
{
    std::lock_guard lock(m_effectsLock);
    m_cursorEffectsSettings = settings;
}

std::optional<CursorEffectsSettings> CompositeFrameBuilder::cursorEffectsSettings() const
{
    std::lock_guard lock(m_effectsLock);
    return m_cursorEffectsSettings;
}

// The tracker is held as a plain pointer and recentRipples calls it after releasing the lock, so
// it has to outlive any frame in progress. Each non-null tracker gets a new effects compositor;
// null removes both, which turns the click effects off in annotate.
void CompositeFrameBuilder::setMouseTracker(MouseTracker* tracker)
{
    auto compositor = tracker ? std::make_shared<CursorEffectsCompositor>() : nullptr;
    std::lock_guard lock(m_effectsLock);
    m_mouseTracker = tracker;
    m_cursorEffectsCompositor = std::move(compositor);
}

void CompositeFrameBuilder::setDrawingAnnotator(std::shared_ptr<FrameAnnotator> annotator)
{
    std::lock_guard lock(m_drawingLock);
    m_drawingAnnotator = std::move(annotator);
}

bool CompositeFrameBuilder::drawingAnnotationsEnabled() const
{
    std::lock_guard lock(m_drawingLock);
    return m_drawingAnnotator != nullptr;
}

// ---- annotation -------------------------------------------------------------------------------

std::optional<CursorOverlayRenderer::Ripples> CompositeFrameBuilder::recentRipples()
{
    std::optional<CursorEffectsSettings> settings;
    MouseTracker* tracker = nullptr;
    {
        // Settings and tracker are read together, and the tracker is queried only after the lock
        // is released, so a slow query does not hold up the setters.
        std::lock_guard lock(m_effectsLock);
        settings = m_cursorEffectsSettings;
        tracker = m_mouseTracker;
    }
    if (!settings || !settings->enabled || !tracker)
        return std::nullopt;
    std::vector<ClickEvent> clicks = tracker->stateStorage().recentClicks(HostClock::now());
    // Without a recent click the result is empty rather than an empty list, which lets annotate
    // skip the image conversion altogether.
    if (clicks.empty())
        return std::nullopt;
    return CursorOverlayRenderer::Ripples{std::move(clicks), settings->rippleDuration, settings->rippleMaxRadius};
}

// Click effects go on first and drawings second, so drawings end up on top. A null frame passes
// through both steps unchanged.
PixelBufferRef CompositeFrameBuilder::annotate(PixelBufferRef frame, std::optional<QRect> contentRect)
{
    std::shared_ptr<CursorEffectsCompositor> effects;
    {
        std::lock_guard lock(m_effectsLock);
        effects = m_cursorEffectsCompositor;
    }
    if (effects && frame) {
        if (auto ripples = recentRipples()) {
            const Geometry g = geometry();
            // The content hint reaches the effects only when a fill compositor exists.
            std::optional<RectD> content;
            if (g.fill && contentRect)
                content = boundsRect(QRectF(*contentRect));
            const QImage in = FrameClockComposer::imageOf(frame);
            const QImage out = effects->processFrame(in, ripples->clicks, true, content, ripples->duration,
                                                     ripples->maxRadius, boundsRect(g.recordingBounds),
                                                     g.displayScale, HostClock::now());
            // Equal pixel pointers mean the effects handed the input image back, so the original
            // buffer is kept without a conversion. A null result also keeps the original frame, so
            // failed effects cost the ripples and not the frame.
            if (!out.isNull() && out.constBits() != in.constBits())
                frame = FrameClockComposer::bufferOf(out);
        }
    }
    return burnInDrawings(std::move(frame), contentRect);
}

PixelBufferRef CompositeFrameBuilder::burnInDrawings(PixelBufferRef frame, std::optional<QRect> contentRect)
{
    std::shared_ptr<FrameAnnotator> drawings;
    {
        std::lock_guard lock(m_drawingLock);
        drawings = m_drawingAnnotator;
    }
    if (!drawings || !frame)
        return frame;
    const Geometry g = geometry();
    std::optional<QRectF> content;
    if (g.fill && contentRect)
        content = QRectF(*contentRect);
    return drawings->composite(frame, content, g.recordingBounds, g.primaryScreenHeight, g.displayScale);
}

// ---- the canvas -------------------------------------------------------------------------------

PixelBufferRef CompositeFrameBuilder::makeCanvas()
{
    return m_canvasPool.makeBuffer(m_width, m_height);
}

// The frame must not be null; screenOnlyFrame checks that first. Without a fill compositor or a
// content rectangle the frame comes back as it is.
PixelBufferRef CompositeFrameBuilder::fillLetterbox(PixelBufferRef frame, std::optional<QRect> contentRect)
{
    const Geometry g = geometry();
    if (!g.fill || !contentRect)
        return frame;
    QRect px = *contentRect;
    // The content rectangle is multiplied by the display scale to get pixels: at scale 2, (10, 20)
    // with size 300x200 becomes (20, 40) with size 600x400. Halves round away from zero, so at
    // scale 1.5 an x of 5 gives 7.5 and then 8. At a scale of 1 or less the rectangle is used
    // unscaled.
    if (g.displayScale > 1)
        px = QRect(int(std::lround(px.x() * g.displayScale)), int(std::lround(px.y() * g.displayScale)),
                   int(std::lround(px.width() * g.displayScale)), int(std::lround(px.height() * g.displayScale)));
    return g.fill->fill(frame, px, g.isWindow() && !g.fullscreenRecovered);
}

// Returns null for a missing or empty frame, when no canvas can be had, or when the scaling fails;
// screenOnlyFrame then goes on with the unscaled frame.
PixelBufferRef CompositeFrameBuilder::scaleToCanvas(const PixelBufferRef& frame)
{
    if (!frame || frame->width() == 0 || frame->height() == 0)
        return nullptr;
    PixelBufferRef canvas = makeCanvas();
    if (!canvas)
        return nullptr;
    // A stretch to exactly the canvas; fitting is the stage's or the fill's business.
    if (!scaleBGRA(*frame, QRect(0, 0, frame->width(), frame->height()), *canvas))
        return nullptr;
    return canvas;
}

PixelBufferRef CompositeFrameBuilder::screenOnlyFrame(PixelBufferRef frame, std::optional<QRect> contentRect)
{
    if (!frame) {
        // Screen off and no stage yet: a black canvas keeps the video's timing.
        frame = makeCanvas();
        if (frame)
            frame->fill(0xFF000000);
        return frame;
    }
    // The fill has to come before the scaling, because the content rectangle refers to the
    // captured frame and would no longer match once that frame is stretched to the canvas.
    frame = fillLetterbox(frame, contentRect);
    if (frame->width() != m_width || frame->height() != m_height) {
        if (PixelBufferRef scaled = scaleToCanvas(frame))
            frame = scaled;
    }
    return frame;
}

// ---- composition ------------------------------------------------------------------------------

FrameClockComposer& CompositeFrameBuilder::composer()
{
    if (!m_composer)
        m_composer = std::make_unique<FrameClockComposer>(m_width, m_height);
    return *m_composer;
}

// Besides returning the geometry, this installs the current letterbox fill in the composer, or
// clears the previous one, so it must run before a composeFrame call that depends on the fill. The
// content type stays unset when none was given.
FrameClockComposer::ScreenGeometry CompositeFrameBuilder::screenGeometry()
{
    const Geometry g = geometry();
    FrameClockComposer::ScreenGeometry geometry;
    if (g.contentType)
        geometry.contentType = g.isWindow() ? FrameClockComposer::ContentType::window
                                            : FrameClockComposer::ContentType::display;
    geometry.isFullscreenRecovered = g.fullscreenRecovered;
    geometry.displayScaleFactor = g.displayScale;
    // The content hint reaches the fill only when a fill compositor exists.
    if (const std::shared_ptr<LetterboxFillCompositor> fill = g.fill) {
        // The lambda holds its own shared pointer, so the fill compositor lives as long as the
        // composer may call it, even after setLetterboxFill has replaced it here.
        composer().setLetterboxFill([fill](const QImage& frame, const QRectF& px, bool insets) {
            // toAlignedRect grows the rectangle outwards to whole pixels: an x of 10.4 with a
            // width of 99.2 ends at 109.6 and becomes x 10 with width 100, so no partly covered
            // content column is left out.
            const PixelBufferRef filled = fill->fill(FrameClockComposer::bufferOf(frame), px.toAlignedRect(), insets);
            return FrameClockComposer::imageOf(filled);
        });
    } else {
        composer().setLetterboxFill(nullptr);
    }
    return geometry;
}

// Finds out by pixel pointer whether the composition returned one of its inputs untouched, and
// then hands back that input's buffer instead of converting. Only a newly drawn image goes through
// bufferOf; a null image gives a null buffer.
PixelBufferRef CompositeFrameBuilder::composedBuffer(const QImage& out, const PixelBufferRef& screen,
                                                     const QImage& screenImage, const PixelBufferRef& stage,
                                                     const QImage& stageImage)
{
    if (out.isNull())
        return nullptr;
    if (out.constBits() == stageImage.constBits())
        return stage;
    if (!screenImage.isNull() && out.constBits() == screenImage.constBits())
        return screen;
    return FrameClockComposer::bufferOf(out);
}

PixelBufferRef CompositeFrameBuilder::composeLayoutFrame(PixelBufferRef screenFrame, const QImage& cameraFrame,
    PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect,
    double cameraOpacityFactor, std::optional<LetterboxPlacement>* placement)
{
    const FrameClockComposer::ScreenGeometry geometry = screenGeometry();
    const QImage screen = FrameClockComposer::imageOf(screenFrame);
    const QImage stage = FrameClockComposer::imageOf(stageFrame);
    const std::optional<QRectF> content = contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt;
    const QImage out = composer().composeFrame(screen, cameraFrame, stage, layout, overlaySettings, content, geometry,
                                               cameraOpacityFactor, placement);
    return composedBuffer(out, screenFrame, screen, stageFrame, stage);
}

// Uses the placement passed in instead of reading the live geometry, so bounds or scale changed
// since the placement was computed do not move the screen. A null screen takes the composeFrame
// path with default geometry and no content rectangle, leaving only camera and stage to draw.
PixelBufferRef CompositeFrameBuilder::composeDelayed(const PixelBufferRef& screenBuffer, const QImage& screen,
    const QImage& cameraFrame, const PixelBufferRef& stageBuffer, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, const std::optional<LetterboxPlacement>& placement,
    double cameraOpacityFactor)
{
    const QImage stage = FrameClockComposer::imageOf(stageBuffer);
    const QImage out = screen.isNull()
        ? composer().composeFrame(QImage(), cameraFrame, stage, layout, overlaySettings, std::nullopt,
                                  FrameClockComposer::ScreenGeometry{}, cameraOpacityFactor)
        : composer().composePlaced(screen, cameraFrame, stage, layout, overlaySettings, placement,
                                   cameraOpacityFactor);
    return composedBuffer(out, screenBuffer, screen, stageBuffer, stage);
}

QImage CompositeFrameBuilder::bubbleContent(const QImage& cameraFrame, const CompositeLayoutState& layout,
                                            const CameraOverlaySettings& overlay)
{
    return composer().bubbleContent(cameraFrame, layout, overlay);
}

void CompositeFrameBuilder::composeBubbleI420(PixelBuffer& frame, QImage bubbleContent, const CompositeLayoutState& layout,
                                              const CameraOverlaySettings& overlay, double cameraOpacityFactor)
{
    if (!composer().hasOverlayCompositor() || bubbleContent.isNull())
        return;
    const LayeredImage bubble = composer().bubbleLayersOf(std::move(bubbleContent), layout, overlay, cameraOpacityFactor);
    QRect area;
    // The area is the union of the layer rectangles, so only that part of the frame is repainted:
    // 200x200 layers at (100, 100) and (90, 110) give (90, 100) with size 210x210.
    for (const LayeredImage::Layer& layer : bubble.layers())
        area |= QRect(layer.position, layer.image.size());
    CursorOverlayRenderer::paintOverI420(frame, area, [&bubble](QImage& patch, QPoint origin) {
        // Layers are placed in frame coordinates while the patch starts at its own origin, hence
        // the shift: with a patch origin of (90, 100), a layer at (100, 100) is drawn at (10, 0).
        bubble.translated(-origin).renderOver(patch);
    });
}

bool CompositeFrameBuilder::screenHidesStage(const PixelBufferRef& screenFrame, const CompositeLayoutState& layout,
                                             std::optional<QRect> contentRect)
{
    // Screen frames are opaque; the composition draws a full-opacity screen that is not staged
    // over the whole canvas (scaled or letterbox-filled), so nothing of the stage is left.
    if (!screenFrame || !(layout.screenOpacity >= 1))
        return false;
    const std::optional<QRectF> content = contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt;
    // No stage placement means the screen covers the canvas. The screenGeometry call also
    // refreshes the composer's letterbox fill, so this query is not free of side effects.
    return !FrameClockComposer::stagePlacement(QSize(screenFrame->width(), screenFrame->height()), content,
                                               QSize(m_width, m_height), screenGeometry());
}

// One opaque black canvas is made once and returned on every later call, so drawing into it would
// show up in all further uses. If the allocation fails the result is null and the next call tries
// again.
PixelBufferRef CompositeFrameBuilder::hiddenStage()
{
    if (!m_hiddenStage) {
        m_hiddenStage = PixelBuffer::create(PixelFormat::BGRA, m_width, m_height);
        if (m_hiddenStage)
            m_hiddenStage->fill(0xFF000000);
    }
    return m_hiddenStage;
}

// Creates the composer if it does not exist yet, so that work does not fall on the first composed
// frame.
void CompositeFrameBuilder::warmUpComposer(int canvases)
{
    composer().warmUp(canvases);
}

}  // namespace orvel
