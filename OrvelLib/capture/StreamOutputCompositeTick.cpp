// The composite side of StreamOutput's frame-clock tick: staging the screen on the stage
// background, the camera bubble, and the camera occlusion fade. Kept apart from StreamOutput.cpp
// so the screen path and the composition can evolve separately.

#include "capture/LetterboxFillCompositor.h"
#include "capture/StreamOutput.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <vector>

namespace orvel {

FrameClockComposer& StreamOutput::frameComposer()
{
    if (!m_frameComposer)
        m_frameComposer = std::make_unique<FrameClockComposer>(m_videoWidth, m_videoHeight);
    return *m_frameComposer;
}

FrameClockComposer::ScreenGeometry StreamOutput::screenGeometry()
{
    FrameClockComposer::ScreenGeometry geometry;
    std::shared_ptr<LetterboxFillCompositor> fill;
    {
        std::lock_guard lock(m_boundsLock);
        if (m_recordingContentType)
            geometry.contentType = *m_recordingContentType == RecordingContentType::window
                ? FrameClockComposer::ContentType::window
                : FrameClockComposer::ContentType::display;
        geometry.isFullscreenRecovered = m_isFullscreenRecovered;
        geometry.displayScaleFactor = m_displayScaleFactor;
        fill = m_letterboxFillCompositor;
    }
    // The content hint reaches the fill only when a fill compositor exists.
    if (fill) {
        frameComposer().setLetterboxFill([fill](const QImage& frame, const QRectF& px, bool insets) {
            const PixelBufferRef filled
                = fill->fill(FrameClockComposer::bufferOf(frame), px.toAlignedRect(), insets);
            return FrameClockComposer::imageOf(filled);
        });
    } else {
        frameComposer().setLetterboxFill(nullptr);
    }
    return geometry;
}

PixelBufferRef StreamOutput::composedBuffer(const QImage& out, const PixelBufferRef& screen, const QImage& screenImage,
    const PixelBufferRef& stage, const QImage& stageImage)
{
    if (out.isNull())
        return nullptr;
    if (out.constBits() == stageImage.constBits())
        return stage;
    if (!screenImage.isNull() && out.constBits() == screenImage.constBits())
        return screen;
    return FrameClockComposer::bufferOf(out);
}

PixelBufferRef StreamOutput::composeLayoutFrame(PixelBufferRef screenFrame, const QImage& cameraFrame,
    PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect,
    double cameraOpacityFactor, std::optional<LetterboxPlacement>* placement)
{
    const FrameClockComposer::ScreenGeometry geometry = screenGeometry();
    const QImage screen = FrameClockComposer::imageOf(screenFrame);
    const QImage stage = FrameClockComposer::imageOf(stageFrame);
    const std::optional<QRectF> content
        = contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt;
    const QImage out = frameComposer().composeFrame(screen, cameraFrame, stage, layout, overlaySettings,
        content, geometry, cameraOpacityFactor, placement);
    return composedBuffer(out, screenFrame, screen, stageFrame, stage);
}

void StreamOutput::warmUpFramePath(bool composes)
{
    // What steady state uses, no more: a canvas per frame being composed and encoded, and the few
    // ring copies made when the cursor is drawn into a frame someone else still holds (a frame
    // that a feed has not encoded yet, or one the clock ticked twice). Untouched idle buffers
    // would be resident for the whole recording.
    constexpr int kCanvases = 3;
    constexpr int kRingFrames = 2;
    std::vector<PixelBufferRef> buffers;
    auto take = [&buffers](PixelBufferRef buffer) {
        if (buffer)
            buffers.push_back(std::move(buffer));
    };
    const bool ring = m_smoothCursor.isActive();
    if (ring)
        for (int i = 0; i < kRingFrames; ++i)
            take(makeRingBuffer());
    // A canvas-sized ring shares the canvas pool, already taken from above.
    const bool ringIsCanvas = ring && m_ringWidth == m_videoWidth && m_ringHeight == m_videoHeight;
    if (composes)
        for (int i = ringIsCanvas ? kRingFrames : 0; i < kCanvases; ++i)
            take(m_canvasPool.makeBuffer(m_videoWidth, m_videoHeight));
    // Fresh pages cost a fault each, slow on a loaded machine: the buffers are written on a few
    // threads at once. They go back to their pools when released here.
    QtConcurrent::blockingMap(buffers, [](PixelBufferRef& buffer) { buffer->fill(0xFF000000); });
    buffers.clear();
    if (composes)
        frameComposer().warmUp(kCanvases);
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame,
    const QImage& cameraFrame, PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (!stageFrame)
        return processFrameClockTick(hostTime, std::move(screenFrame), contentRect);
    if (!beginTick(hostTime))
        return false;
    return composeTick(hostTime, std::move(screenFrame), cameraFrame, std::move(stageFrame), layout, overlaySettings,
                       contentRect);
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame,
    const QImage& cameraFrame, const StageSource& stage, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (!beginTick(hostTime))
        return false;
    if (m_smoothCursor.isActive()) {
        // The delay line decides once it has the screen's ring copy.
        enqueueDelayedFrame(hostTime, std::move(screenFrame), cameraFrame, stage, layout, overlaySettings, contentRect);
        return true;
    }
    PixelBufferRef stageFrame;
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::stage);
        stageFrame = screenHidesStage(screenFrame, layout, contentRect) ? hiddenStage() : stage();
    }
    if (!stageFrame)
        return screenOnlyTick(hostTime, std::move(screenFrame), contentRect);
    return composeTick(hostTime, std::move(screenFrame), cameraFrame, std::move(stageFrame), layout, overlaySettings,
                       contentRect);
}

bool StreamOutput::composeTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
    PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (m_smoothCursor.isActive()) {
        enqueueDelayedFrame(hostTime, std::move(screenFrame), cameraFrame,
                            [&stageFrame] { return stageFrame; }, layout, overlaySettings, contentRect);
        return true;
    }
    if (!videoInputReadyForTick())
        return false;
    if (screenFrame)
        screenFrame = annotateScreenFrame(std::move(screenFrame), contentRect, hostTime);
    PixelBufferRef frame;
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::compose);
        frame = composeLayoutFrame(screenFrame, cameraFrame, stageFrame, layout, overlaySettings, contentRect, 1.0);
    }
    appendComposedFrame(frame, hostTime);
    return false;
}

bool StreamOutput::screenHidesStage(const PixelBufferRef& screenFrame, const CompositeLayoutState& layout,
    std::optional<QRect> contentRect)
{
    // Screen frames are opaque; the composition draws a full-opacity screen that is not staged
    // over the whole canvas (scaled or letterbox-filled), so nothing of the stage is left.
    if (!screenFrame || !(layout.screenOpacity >= 1))
        return false;
    const std::optional<QRectF> content = contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt;
    return !FrameClockComposer::stagePlacement(QSize(screenFrame->width(), screenFrame->height()), content,
                                               QSize(m_videoWidth, m_videoHeight), screenGeometry());
}

PixelBufferRef StreamOutput::hiddenStage()
{
    if (!m_hiddenStage) {
        m_hiddenStage = PixelBuffer::create(PixelFormat::BGRA, m_videoWidth, m_videoHeight);
        if (m_hiddenStage)
            m_hiddenStage->fill(0xFF000000);
    }
    return m_hiddenStage;
}

void StreamOutput::configureCameraOcclusion(bool enabled)
{
    if (enabled)
        m_cameraOcclusion.emplace();
    else
        m_cameraOcclusion.reset();
}

void StreamOutput::recordCameraOcclusionClick(double sessionTime)
{
    if (m_cameraOcclusion)
        m_cameraOcclusion->recordClick(sessionTime);
}

double StreamOutput::stepCameraOcclusion(const std::optional<CameraOverlaySettings>& settings,
    const DelayedFrame& frame, const std::optional<LetterboxPlacement>& placement, double t)
{
    if (!m_cameraOcclusion)
        return 1;
    CameraOcclusionStepper::Frame f;
    f.layout = frame.layout;
    if (frame.rippleSnapshot)
        f.rippleMaxRadius = frame.rippleSnapshot->maxRadius;
    if (m_cursorGlyph && m_cursorGlyph->hasImage() && m_cursorGlyph->oversample > 0)
        f.glyphExtent = std::max(m_cursorGlyph->image.width(), m_cursorGlyph->image.height()) / m_cursorGlyph->oversample;
    CameraOcclusionStepper::Canvas canvas;
    canvas.width = m_videoWidth;
    canvas.height = m_videoHeight;
    canvas.ringWidth = m_ringWidth;
    canvas.ringHeight = m_ringHeight;
    canvas.cursorRippleScale = m_cursorRippleScale;
    {
        std::lock_guard lock(m_boundsLock);
        canvas.recordingBounds = m_recordingBounds;
    }
    const CursorRecentRawPositions& raw = m_smoothCursor.recentRaw();
    CameraOcclusionStepper::CursorHistory cursor;
    cursor.rawPosition = [&raw](double at) -> std::optional<QPointF> {
        if (auto uv = raw.position(at))
            return QPointF(uv->x, uv->y);
        return std::nullopt;
    };
    cursor.isHiddenAt = [&raw](double c) { return raw.bounds.isHidden(c); };
    return m_cameraOcclusion->step(settings, f, placement, t, canvas, cursor);
}

void StreamOutput::degradeCameraOcclusion(double at)
{
    if (m_cameraOcclusion)
        m_cameraOcclusion->degrade(at);
}

CameraOcclusionTimeline StreamOutput::cameraOcclusionTimeline() const
{
    return m_cameraOcclusion ? m_cameraOcclusion->timeline() : CameraOcclusionTimeline {};
}

} // namespace orvel
