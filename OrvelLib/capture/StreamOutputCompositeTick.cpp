// The composite side of StreamOutput's frame-clock tick: staging the screen on the stage
// background, the camera bubble, and the camera occlusion fade. Kept apart from StreamOutput.cpp
// so the screen path and the composition can evolve separately.

#include "capture/LetterboxFillCompositor.h"
#include "capture/StreamOutput.h"

namespace orvel {

PixelBufferRef StreamOutput::composeLayoutFrame(PixelBufferRef screenFrame, const QImage& cameraFrame,
    PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect,
    double cameraOpacityFactor, std::optional<LetterboxPlacement>* placement)
{
    if (!m_frameComposer)
        m_frameComposer = std::make_unique<FrameClockComposer>(m_videoWidth, m_videoHeight);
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
        m_frameComposer->setLetterboxFill([fill](const QImage& frame, const QRectF& px, bool insets) {
            const PixelBufferRef filled
                = fill->fill(FrameClockComposer::bufferOf(frame), px.toAlignedRect(), insets);
            return FrameClockComposer::imageOf(filled);
        });
    } else {
        m_frameComposer->setLetterboxFill(nullptr);
    }
    const QImage screen = FrameClockComposer::imageOf(screenFrame);
    const QImage stage = FrameClockComposer::imageOf(stageFrame);
    const std::optional<QRectF> content
        = contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt;
    const QImage out = m_frameComposer->composeFrame(screen, cameraFrame, stage, layout, overlaySettings,
        content, geometry, cameraOpacityFactor, placement);
    if (out.constBits() == stage.constBits())
        return stageFrame;
    if (out.constBits() == screen.constBits())
        return screenFrame;
    return FrameClockComposer::bufferOf(out);
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame,
    const QImage& cameraFrame, PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (!stageFrame)
        return processFrameClockTick(hostTime, std::move(screenFrame), contentRect);
    if (m_isWritingFinished.load() || m_isPaused || !m_videoInput)
        return false;
    startSessionIfNeeded(hostTime, true);
    tickAudioMix(hostTime);
    if (!m_videoInput->isReadyForMoreMediaData()) {
        noteDroppedTick();
        return false;
    }
    m_encoderStallMonitor.noteReadyTick();
    if (screenFrame) {
        std::function<void(PixelBufferRef, MediaTime)> post;
        {
            std::lock_guard lock(m_callbackLock);
            post = m_onPostAnnotationFrame;
        }
        if (post)
            post(screenFrame, hostTime);
    }
    PixelBufferRef frame
        = composeLayoutFrame(screenFrame, cameraFrame, stageFrame, layout, overlaySettings, contentRect, 1.0);
    if (!frame)
        return false;
    m_lastGoodPixelBuffer = frame;
    if (m_videoWriter && m_videoWriter->status() == AssetWriterStatus::Failed)
        return false;
    if (appendToWriter(frame, hostTime - firstFrameTime()))
        ++m_frameCount;
    return false;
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
    const CameraOcclusionStepper::Frame& frame, const std::optional<LetterboxPlacement>& placement, double t,
    CameraOcclusionStepper::Canvas canvas, const CameraOcclusionStepper::CursorHistory& cursor)
{
    if (!m_cameraOcclusion)
        return 1;
    canvas.width = m_videoWidth;
    canvas.height = m_videoHeight;
    {
        std::lock_guard lock(m_boundsLock);
        canvas.recordingBounds = m_recordingBounds;
    }
    return m_cameraOcclusion->step(settings, frame, placement, t, canvas, cursor);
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
