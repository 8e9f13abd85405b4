#include "capture/ScreenSampleIntake.h"

#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"

namespace orvel {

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
        handleNonContentFrame(pts);
        return;
    }
    countScreenContent(true);
    if (sample.contentRect && m_currentContentRect != sample.contentRect)
        m_currentContentRect = sample.contentRect;
    if (!sample.buffer) {
        m_out.m_logger.error(QStringLiteral("Failed to get pixel buffer from sample"));
        return;
    }
    m_out.startSessionIfNeeded(pts, false);
    if (!m_out.m_videoInput->isReadyForMoreMediaData()) {
        m_out.m_logger.debug(QStringLiteral("Video input not ready, dropping frame"));
        return;
    }
    const PixelBufferRef frame
        = m_out.m_compositor.fillLetterbox(m_out.m_compositor.burnInDrawings(sample.buffer, m_currentContentRect), m_currentContentRect);
    m_out.m_lastGoodPixelBuffer = frame;
    if (m_out.appendToWriter(frame, (pts - m_out.m_pauseTimeOffset) - m_out.firstFrameTime())) {
        const int64_t n = ++m_out.m_frameCount;
        if (n % 30 == 0)
            m_out.m_logger.debug(QStringLiteral("Written %1 frames").arg(n));
    }
}

void ScreenSampleIntake::countScreenContent(bool hasContent)
{
    m_screenContentMissing = !hasContent;
    if (hasContent) {
        if (m_consecutiveBlankFrames > 0) {
            m_consecutiveBlankFrames = 0;
            const bool wasPosted = m_blankFrameWarningPosted;
            m_blankFrameWarningPosted = false;
            if (wasPosted)
                MessageCenter::defaultCenter().post(ScreenContentResumed{});
        }
        return;
    }
    ++m_consecutiveBlankFrames;
    ++m_totalBlankFrames;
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
    m_out.writingQueue().sync([this, hasContent] { countScreenContent(hasContent); });
}

void ScreenSampleIntake::handleNonContentFrame(MediaTime pts)
{
    countScreenContent(false);
    // Keep the timing: the last good picture stands in while content is missing.
    if (m_out.m_lastGoodPixelBuffer && m_out.m_videoInput && m_out.m_videoInput->isReadyForMoreMediaData() && m_out.sessionStarted()) {
        if (m_out.m_videoInput->appendPixelBuffer(m_out.m_lastGoodPixelBuffer, (pts - m_out.m_pauseTimeOffset) - m_out.firstFrameTime()))
            ++m_out.m_frameCount;
    }
}

}  // namespace orvel
