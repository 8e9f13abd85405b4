/*
 * Turns each screen sample into a picture for the video writer and tracks whether the screen still
 * delivers content. A content sample is annotated, letterbox-filled, given the camera bubble, kept
 * as the last good picture and appended; a sample without content is counted, and that kept
 * picture is appended at its time. Statuses from the frame-clock path feed the same counters
 * through the writing queue. Camera settings may change on any thread and have their own lock.
 */
#include "capture/ScreenSampleIntake.h"

#include "camera/OverlayCompositor.h"
#include "capture/FrameClockComposer.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"

namespace orvel {

ScreenSampleIntake::ScreenSampleIntake(StreamOutput& output) : m_out(output) {}

ScreenSampleIntake::~ScreenSampleIntake() = default;

void ScreenSampleIntake::setCameraCapture(CameraFrameSource latestFrame, std::optional<CameraOverlaySettings> overlaySettings)
{
    // Built before the lock is taken, which keeps the locked part to three assignments.
    auto compositor = std::make_shared<OverlayCompositor>();
    std::lock_guard lock(m_cameraLock);
    m_cameraCapture = std::move(latestFrame);
    m_overlaySettings = std::move(overlaySettings);
    m_overlayCompositor = std::move(compositor);
}

PixelBufferRef ScreenSampleIntake::composeCameraBubble(PixelBufferRef frame)
{
    CameraFrameSource camera;
    std::optional<CameraOverlaySettings> settings;
    std::shared_ptr<OverlayCompositor> compositor;
    {
        // Copies are taken so that the camera call and the drawing run without the lock. The
        // shared pointer keeps this compositor alive even if setCameraCapture replaces it
        // meanwhile.
        std::lock_guard lock(m_cameraLock);
        camera = m_cameraCapture;
        settings = m_overlaySettings;
        compositor = m_overlayCompositor;
    }
    if (!frame || !camera || !compositor)
        return frame;
    const QImage cameraFrame = camera();
    if (cameraFrame.isNull() || !settings)
        return frame;
    const QImage screen = FrameClockComposer::imageOf(frame);
    const QImage composed
        = compositor->compose(screen, cameraFrame, *settings, QRectF(0, 0, frame->width(), frame->height()));
    // Equal data pointers mean the result still shares the screen's pixels, so nothing was drawn
    // and the original buffer can go on without a conversion.
    if (composed.isNull() || composed.constBits() == screen.constBits())
        return frame;
    return FrameClockComposer::bufferOf(composed);
}

void ScreenSampleIntake::handleScreenSample(const CapturedFrame& sample)
{
    if (!m_out.m_videoWriter || !m_out.m_videoInput)
        return;
    if (!sample.presentationTime.isValid()) {
        m_out.m_logger.error(QStringLiteral("Invalid sample buffer received"));
        return;
    }
    const MediaTime pts = sample.presentationTime;
    if (sample.status != CaptureFrameStatus::Complete && sample.status != CaptureFrameStatus::Started) {
        handleNonContentFrame(sample.status, pts);
        return;
    }
    countScreenContent(sample.status);
    // A sample without a rectangle keeps the previous one, which the drawing steps below then use.
    if (sample.contentRect && m_currentContentRect != sample.contentRect)
        m_currentContentRect = sample.contentRect;
    if (!sample.buffer) {
        m_out.m_logger.error(QStringLiteral("Failed to get pixel buffer from sample"));
        return;
    }
    // Comes before the readiness check, so it also runs for a frame that is then dropped.
    m_out.startSessionIfNeeded(pts, false);
    if (!m_out.m_videoInput->isReadyForMoreMediaData()) {
        m_out.m_logger.debug(QStringLiteral("Video input not ready, dropping frame"));
        return;
    }
    // In the screen's own pixels: click ripples and drawings, then the letterbox fill; the camera
    // bubble over all of it.
    PixelBufferRef frame = m_out.m_compositor.annotate(sample.buffer, m_currentContentRect);
    frame = m_out.m_compositor.fillLetterbox(std::move(frame), m_currentContentRect);
    frame = composeCameraBubble(std::move(frame));
    m_out.m_lastGoodPixelBuffer = frame;
    // Time spent paused is cut out and the result counted from the first frame: pts 12 s, pause
    // offset 3 s and first frame time 2 s give 7 s.
    if (m_out.appendToWriter(frame, (pts - m_out.m_pauseTimeOffset) - m_out.firstFrameTime())) {
        const int64_t n = ++m_out.m_frameCount;
        if (n % 30 == 0)
            m_out.m_logger.debug(QStringLiteral("Written %1 frames").arg(n));
    }
}

void ScreenSampleIntake::countScreenContent(CaptureFrameStatus status)
{
    const bool hasContent = status == CaptureFrameStatus::Complete || status == CaptureFrameStatus::Started;
    m_screenContentMissing = !hasContent;
    if (hasContent) {
        if (m_consecutiveBlankFrames > 0) {
            m_out.m_logger.debug(QStringLiteral("🖥️ [Frame] Content resumed after %1 blank frames").arg(m_consecutiveBlankFrames));
            m_consecutiveBlankFrames = 0;
            // The flag is cleared before posting, and the end of a loss is announced only if the
            // loss itself was; a gap of 20 blank frames ends silently.
            const bool wasPosted = m_blankFrameWarningPosted;
            m_blankFrameWarningPosted = false;
            if (wasPosted)
                MessageCenter::defaultCenter().post(ScreenContentResumed{});
        }
        return;
    }
    ++m_consecutiveBlankFrames;
    ++m_totalBlankFrames;
    // Logs the 1st, 30th, 60th and so on of a run, not every blank frame.
    if (m_consecutiveBlankFrames == 1 || m_consecutiveBlankFrames % 30 == 0) {
        QString name;
        switch (status) {
        case CaptureFrameStatus::Idle: name = QStringLiteral("idle"); break;
        case CaptureFrameStatus::Blank: name = QStringLiteral("blank"); break;
        case CaptureFrameStatus::Suspended: name = QStringLiteral("suspended"); break;
        case CaptureFrameStatus::Stopped: name = QStringLiteral("stopped"); break;
        default: name = QStringLiteral("unknown(%1)").arg(int(status)); break;
        }
        m_out.m_logger.debug(QStringLiteral("🖥️ [Frame] Non-content frame: status=%1, consecutive=%2, total=%3")
                                 .arg(name)
                                 .arg(m_consecutiveBlankFrames)
                                 .arg(m_totalBlankFrames));
    }
    // With a threshold of 150 the notice goes out at the 150th blank frame in a row; the flag
    // holds back repeats until content returns.
    if (m_consecutiveBlankFrames >= m_blankFrameWarningThreshold && !m_blankFrameWarningPosted) {
        m_blankFrameWarningPosted = true;
        MessageCenter::defaultCenter().post(ScreenContentUnavailable{m_consecutiveBlankFrames, m_totalBlankFrames});
    }
}

void ScreenSampleIntake::noteScreenFrameStatus(CaptureFrameStatus status)
{
    const bool hasContent = status == CaptureFrameStatus::Complete || status == CaptureFrameStatus::Started;
    // Frames with content while none is missing change nothing: they skip the queue.
    if (hasContent && !m_screenContentMissing.load())
        return;
    // Waits until the count is done; the counters are plain members, so they may change only on
    // the writing queue.
    m_out.writingQueue().sync([this, status] { countScreenContent(status); });
}

void ScreenSampleIntake::handleNonContentFrame(CaptureFrameStatus status, MediaTime pts)
{
    countScreenContent(status);
    // Keep the timing: the last good picture stands in while content is missing.
    if (m_out.m_lastGoodPixelBuffer && m_out.m_videoInput && m_out.m_videoInput->isReadyForMoreMediaData() && m_out.sessionStarted()) {
        if (m_out.m_videoInput->appendPixelBuffer(m_out.m_lastGoodPixelBuffer, (pts - m_out.m_pauseTimeOffset) - m_out.firstFrameTime()))
            ++m_out.m_frameCount;
    }
}

}  // namespace orvel
