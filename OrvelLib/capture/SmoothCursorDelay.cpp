// The smooth-cursor side of the composite writer: the cursor delay line that holds composite
// frames back until the solved cursor is known for their time, the click ripples, the drains at
// pause and stop, the degradation back to the capture's own cursor, and the camera occlusion fade.

#include "capture/SmoothCursorDelay.h"

#include "capture/LetterboxFillCompositor.h"
#include "capture/StreamOutput.h"
#include "cursor/MouseTracker.h"
#include "capture/FrameAnnotator.h"
#include "platform/MainThread.h"
#include "platform/input/HostClock.h"
#include "platform/media/PixelConversion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

RectD rectD(const QRectF& r)
{
    return RectD{r.x(), r.y(), r.width(), r.height()};
}

bool validRingSide(double v)
{
    return std::isfinite(v) && v >= 1 && v <= double(std::numeric_limits<int>::max());
}

}  // namespace

SmoothCursorDelay::SmoothCursorDelay(StreamOutput& output)
    : m_out(output)
    , m_ringWidth(output.videoWidth())
    , m_ringHeight(output.videoHeight())
{
    m_smoothCursor.setOnPrimaryPress([this](double t) { recordCameraOcclusionClick(t); });
}

bool SmoothCursorDelay::ringIsCanvas() const
{
    return m_ringWidth == m_out.m_videoWidth && m_ringHeight == m_out.m_videoHeight;
}

void SmoothCursorDelay::setOnCursorPolishDegraded(
    std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> fn)
{
    std::lock_guard lock(m_out.m_callbackLock);
    m_onCursorPolishDegraded = std::move(fn);
}

// ---- settings ---------------------------------------------------------------------------------

void SmoothCursorDelay::configureSmoothCursor(const Configuration& c)
{
    m_out.m_writingQueue.sync([&] {
        // Frames still waiting were ticked with the old set-up: they leave with it, not lost.
        if (m_smoothCursor.isActive() && m_cursorDelayLine.size() > 0) {
            m_cursorDrainInProgress = true;
            flushDelayLine(m_cursorDelayLine.takeAll(), "reconfigure");
            m_cursorDrainInProgress = false;
        }
        bool enable = c.enabled && c.mode && c.glyph && c.glyph->hasImage();
        const double w = c.useVideoSize ? double(m_out.m_videoWidth) : c.width;
        const double h = c.useVideoSize ? double(m_out.m_videoHeight) : c.height;
        if (enable && (!validRingSide(w) || !validRingSide(h))) {
            m_out.m_logger.error(QStringLiteral("Smooth cursor not enabled: invalid frame size %1x%2").arg(w).arg(h));
            enable = false;
        }
        m_cursorDelayLine.clear();
        m_cursorRingHighWater = 0;
        m_cursorDrainInProgress = false;
        m_smoothCursor.configure(enable, c.solverParams);
        if (enable) {
            m_ringWidth = int(w);
            m_ringHeight = int(h);
            m_cursorCaptureMode = c.mode;
            m_cursorGlyph = c.glyph;
            m_cursorDelayLine.capacity = CursorDelayLine<DelayedFrame>::capacityFor(*c.mode);
            // Half a tick over the capacity's time: ticks that come on time (give or take their
            // jitter) never find a frame overdue, only skipped ones do.
            m_cursorDelayLine.span = m_out.m_videoFrameRate > 0
                ? (m_cursorDelayLine.capacity + 0.5) / m_out.m_videoFrameRate
                : std::numeric_limits<double>::infinity();
            m_cursorRippleScale = c.rippleScale;
            m_cursorUserSize = c.userSize;
            m_glyphBoundsHeight = c.glyphBoundsHeight;
            configureCameraOcclusion(true);
        } else {
            m_cursorCaptureMode.reset();
            m_cursorGlyph.reset();
            m_cursorUserSize = 1;
            m_glyphBoundsHeight = 0;
            configureCameraOcclusion(false);
            m_ringWidth = m_out.m_videoWidth;
            m_ringHeight = m_out.m_videoHeight;
            m_ringPool = SizedBGRAPool{};
            m_compactPool.reset();
        }
    });
}

void SmoothCursorDelay::enqueueCursorEvent(const CursorRecorderEvent& event, double)
{
    m_out.m_writingQueue.async([this, event] { handleCursorEvent(event); });
}

void SmoothCursorDelay::setCursorRecorderLiveness(std::function<std::optional<double>()> probe)
{
    m_out.m_writingQueue.async([this, probe = std::move(probe)]() mutable { m_smoothCursor.setLivenessProbe(std::move(probe)); });
}

void SmoothCursorDelay::setCursorSessionStartHostTime(double hostTime)
{
    m_out.m_writingQueue.async([this, hostTime] { m_smoothCursor.setSessionStartHostTime(hostTime); });
}

void SmoothCursorDelay::handleCursorEvent(const CursorRecorderEvent& event)
{
    m_smoothCursor.handleEvent(event, m_out.m_isWritingFinished.load());
}

void SmoothCursorDelay::degradeSmoothCursorForScreenOff(std::optional<double> t)
{
    m_out.m_writingQueue.sync([&] {
        if (m_smoothCursor.degradeForScreenOff())
            degradeSmoothCursor(CursorDegradeDecision::Reason::screenDisabled, t);
    });
}

void SmoothCursorDelay::requestCursorDegrade(CursorDegradeDecision::Reason reason)
{
    m_out.m_writingQueue.sync([&] {
        if (m_smoothCursor.requestDegrade(reason))
            degradeSmoothCursor(reason, std::nullopt);
    });
}

std::optional<std::pair<CursorDegradeDecision::Reason, std::optional<double>>> SmoothCursorDelay::cursorDegradeState()
{
    std::optional<std::pair<CursorDegradeDecision::Reason, std::optional<double>>> state;
    m_out.m_writingQueue.sync([&] { state = m_smoothCursor.degradeState(); });
    return state;
}

bool SmoothCursorDelay::isCursorDelayActive()
{
    bool active = false;
    m_out.m_writingQueue.sync([&] { active = m_smoothCursor.isActive(); });
    return active;
}

// ---- ripples ----------------------------------------------------------------------------------

std::optional<CursorOverlayRenderer::RipplePointMapper> SmoothCursorDelay::makeRipplePointMapper(int width, int height)
{
    if (m_cursorCaptureMode && m_cursorCaptureMode->isWindow())
        return CursorOverlayRenderer::windowMapper(width, height, m_cursorRippleScale, m_smoothCursor.sessionStartHostTime(),
                                                   m_out.m_pauseTimeOffset.seconds(), m_smoothCursor.recentRaw());
    return CursorOverlayRenderer::displayMapper(width, height, rectD(m_out.m_compositor.geometry().recordingBounds));
}

double SmoothCursorDelay::glyphSize()
{
    if (!(m_glyphBoundsHeight > 0) || (m_cursorCaptureMode && m_cursorCaptureMode->isWindow()))
        return m_cursorUserSize;
    const double height = m_out.m_compositor.geometry().recordingBounds.height();
    return height > 0 ? m_cursorUserSize * m_glyphBoundsHeight / height : m_cursorUserSize;
}

// ---- delay line -------------------------------------------------------------------------------

PixelBufferRef SmoothCursorDelay::makeRingBuffer()
{
    if (m_ringWidth == m_out.m_videoWidth && m_ringHeight == m_out.m_videoHeight)
        return m_out.m_compositor.makeCanvas();
    return m_ringPool.makeBuffer(m_ringWidth, m_ringHeight);
}

PixelBufferPool& SmoothCursorDelay::compactPool(int width, int height)
{
    if (!m_compactPool || m_compactPool->width() != width || m_compactPool->height() != height)
        m_compactPool = std::make_unique<PixelBufferPool>(PixelFormat::I420, width, height, 0,
                                                          m_cursorDelayLine.capacity + 6);
    return *m_compactPool;
}

void SmoothCursorDelay::warmUpCompactFrames()
{
    // The line's frames and one or two on their way to the encoders.
    compactPool(m_ringWidth, m_ringHeight).prefill(m_cursorDelayLine.capacity + 2);
}

PixelBufferRef SmoothCursorDelay::compactFrame(const PixelBuffer& screen)
{
    PixelBufferRef frame = compactPool(screen.width(), screen.height()).makeBuffer();  // none for an odd size: the frame waits as it is
    if (!frame)
        return nullptr;
    uint8_t* const planes[3] = {frame->data(0), frame->data(1), frame->data(2)};
    const int lineSizes[3] = {frame->stride(0), frame->stride(1), frame->stride(2)};
    convertBGRAToI420(screen.data(0), screen.stride(0), screen.width(), screen.height(), planes, lineSizes);
    return frame;
}

PixelBufferRef SmoothCursorDelay::composeCompact(DelayedFrame& frame, double cameraOpacityFactor)
{
    if (frame.bubbleContent.isNull() || !frame.overlaySettings || !(frame.layout.cameraOpacity * cameraOpacityFactor > 0))
        return frame.screenRingBuffer;  // no bubble shows: the frame is the composite as it is
    // The screen feed has the frame as it is: the bubble goes on a copy.
    PixelBufferRef composed = m_compactPool ? m_compactPool->makeBuffer() : nullptr;
    if (!composed || !composed->copyPixels(*frame.screenRingBuffer))
        return frame.screenRingBuffer;  // without memory for it the frame goes out without its bubble
    m_out.m_compositor.composeBubbleI420(*composed, std::move(frame.bubbleContent), frame.layout, *frame.overlaySettings,
                                         cameraOpacityFactor);
    return composed;
}

bool SmoothCursorDelay::makeRingBufferOwned(PixelBufferRef& frame)
{
    // The cursor is drawn into the frame: a frame someone else still holds (the capture's
    // newest, a feed's queue, a second tick of the same frame in the line) is copied first. A
    // count of one cannot rise behind our back: no one else has the buffer to share it.
    if (!frame)
        return true;
    if (frame.use_count() == 1) {
        frame->pixelsChanged();  // a feed that had it before may have left a converted picture on it
        return true;
    }
    PixelBufferRef copy = frame->format() == PixelFormat::BGRA ? makeRingBuffer() : frame->clone();
    if (!copy || !copy->copyPixels(*frame))
        return false;
    frame = std::move(copy);
    return true;
}

void SmoothCursorDelay::enqueueDelayedFrame(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                                       const StageSource& stage, const CompositeLayoutState& layout,
                                       const std::optional<CameraOverlaySettings>& overlaySettings,
                                       std::optional<QRect> contentRect)
{
    DelayedFrame d;
    {
        const CompositeFrameBuilder::Geometry g = m_out.m_compositor.geometry();
        d.isWindowCapture = g.isWindow();
        d.isFullscreenRecovered = g.fullscreenRecovered;
        d.displayScale = g.displayScale;
    }
    std::optional<CursorDegradeDecision::Reason> reason;
    if (screenFrame) {
        {
            const ScopedPipelinePhase phase(&m_out.m_phaseTimes, PipelinePhase::annotate);
            screenFrame = m_out.m_compositor.burnInDrawings(std::move(screenFrame), contentRect);
        }
        const CompositeRoutes* routes;
        {
            std::lock_guard lock(m_out.m_callbackLock);
            routes = m_out.m_routes;
        }
        if (routes)
            routes->routePreCursorFrame(screenFrame, hostTime);
        d.captureSize = QSize(screenFrame->width(), screenFrame->height());
        bool smaller = false;
        if (contentRect) {
            QRectF px(*contentRect);
            if (d.displayScale > 1)
                px = QRectF(px.topLeft() * d.displayScale, px.size() * d.displayScale);
            smaller = px.width() < screenFrame->width() - 2 || px.height() < screenFrame->height() - 2;
        }
        // A frame already at the ring's size waits in the line as it is, shared with the capture;
        // it is copied only if still shared when the cursor is drawn on it (ownedRingBuffer).
        // Copying every frame on arrival cost a 1080p copy per tick, and the first ticks paid
        // for touching the copies' fresh memory.
        const bool same = screenFrame->width() == m_ringWidth && screenFrame->height() == m_ringHeight
            && screenFrame->format() == PixelFormat::BGRA;
        PixelBufferRef ring = same ? screenFrame : makeRingBuffer();
        if (ring && !same
            && !scaleBGRA(*screenFrame, QRect(0, 0, screenFrame->width(), screenFrame->height()), *ring))
            ring.reset();
        d.screenRingBuffer = ring;
        if (!ring)
            reason = CursorDegradeDecision::Reason::bufferUnavailable;
        else if (smaller && !d.isWindowCapture)
            reason = CursorDegradeDecision::Reason::letterboxActivated;
    }
    d.rippleSnapshot = m_out.m_compositor.recentRipples();
    // A screen copy at full opacity that is not staged covers the canvas: the stage would not show.
    const bool stageHidden = d.screenRingBuffer && layout.screenOpacity >= 1
        && !FrameClockComposer::delayedPlacement(QSize(m_ringWidth, m_ringHeight), QSize(m_out.m_videoWidth, m_out.m_videoHeight),
                                                 d.isWindowCapture,
                                                 contentRect ? std::optional<QRectF>(QRectF(*contentRect)) : std::nullopt,
                                                 d.captureSize, d.displayScale, d.isFullscreenRecovered);
    // Leaving the line, this frame is the composite as it stands with the cursor and the bubble
    // drawn on it: it waits compact, with what the bubble shows of the camera frame, and the
    // capture's and the camera's frames go back at once.
    if (stageHidden && ringIsCanvas() && d.screenRingBuffer->format() == PixelFormat::BGRA) {
        const ScopedPipelinePhase phase(&m_out.m_phaseTimes, PipelinePhase::annotate);
        if (PixelBufferRef compact = compactFrame(*d.screenRingBuffer)) {
            d.screenRingBuffer = std::move(compact);
            if (!cameraFrame.isNull() && overlaySettings)
                d.bubbleContent = m_out.m_compositor.bubbleContent(cameraFrame, layout, *overlaySettings);
        }
    }
    if (!d.screenRingBuffer || d.screenRingBuffer->format() != PixelFormat::I420) {
        d.cameraBuffer = cameraFrame;
        // Hidden with no bubble over it, the screen is the composite as it stands: no stage is needed.
        const ScopedPipelinePhase phase(&m_out.m_phaseTimes, PipelinePhase::stage);
        d.gradientBuffer = !stageHidden ? stage.renderStage() : cameraFrame.isNull() ? nullptr : m_out.m_compositor.hiddenStage();
    }
    d.layout = layout;
    d.overlaySettings = overlaySettings;
    d.contentRect = contentRect;
    d.tickHostTime = HostClock::now();
    d.pts = hostTime;

    // Late, then skipped ticks leave frames in the line that are older than it holds them: they
    // all leave now, oldest first and with their own times, as long as the encoder has room (an
    // overdue frame that finds it full waits for the next tick rather than being dropped). At
    // most the line's capacity leaves at once, and the encoder's queue stays as bounded as it is.
    const double now = hostTime.seconds();
    m_cursorDelayLine.releaseOverdue(
        now, [this] { return m_smoothCursor.isActive() && m_out.m_videoInput && m_out.m_videoInput->isReadyForMoreMediaData(); },
        [this](DelayedFrame overdue) { appendDelayedFrame(std::move(overdue), false); });
    if (!m_smoothCursor.isActive()) {
        // A frame that left gave the smooth cursor up, and the line with it: this one follows.
        appendDelayedFrame(std::move(d), false);
        return;
    }
    m_cursorRingHighWater = std::max(m_cursorRingHighWater, int(m_cursorDelayLine.size()) + 1);
    if (auto released = m_cursorDelayLine.push(std::move(d), now))
        appendDelayedFrame(std::move(*released), false);
    if (reason && m_smoothCursor.requestDegrade(*reason))
        degradeSmoothCursor(*reason, std::nullopt);
}

void SmoothCursorDelay::appendDelayedFrame(DelayedFrame frame, bool draining)
{
    if (!m_out.m_videoInput || !m_out.m_videoWriter)
        return;
    if (!frame.screenRingBuffer)
        m_out.postAnnotationFrame(nullptr, frame.pts);
    if (m_out.m_videoInput->isReadyForMoreMediaData()) {
        if (!draining)
            m_out.m_encoderStallMonitor.noteReadyTick();
    } else if (!draining) {
        m_out.noteDroppedTick();
        return;
    } else if (!m_cursorDrainBudget.waitUntilReady([this] { return m_out.m_videoInput->isReadyForMoreMediaData(); })) {
        ++m_cursorDrainDropCount;
        return;
    }

    const double t = (frame.pts - m_out.firstFrameTime()).seconds();
    const std::optional<LetterboxPlacement> placement = FrameClockComposer::delayedPlacement(
        QSize(m_ringWidth, m_ringHeight), QSize(m_out.m_videoWidth, m_out.m_videoHeight), frame.isWindowCapture,
        frame.contentRect ? std::optional<QRectF>(QRectF(*frame.contentRect)) : std::nullopt, frame.captureSize,
        frame.displayScale, frame.isFullscreenRecovered);
    std::optional<CursorDegradeDecision::Reason> reason;
    QImage screen;
    const bool compact = frame.screenRingBuffer && frame.screenRingBuffer->format() == PixelFormat::I420;
    if (frame.screenRingBuffer) {
        std::optional<ScopedPipelinePhase> annotate(std::in_place, &m_out.m_phaseTimes, PipelinePhase::annotate);
        std::optional<SolvedCursorFrame> cursor;
        if (m_cursorGlyph) {
            const SmoothCursorFeed::Decision decision = m_smoothCursor.decide(t, HostClock::now());
            cursor = decision.cursor;
            reason = decision.reason;
        }
        // Without memory for a private copy the frame goes out without its cursor, not lost.
        const bool owned = makeRingBufferOwned(frame.screenRingBuffer);
        const int width = frame.screenRingBuffer->width(), height = frame.screenRingBuffer->height();
        const std::optional<CursorOverlayRenderer::RipplePointMapper> mapper
            = owned && frame.rippleSnapshot ? makeRipplePointMapper(width, height) : std::nullopt;
        const CapturedGlyph* glyph = m_cursorGlyph ? &*m_cursorGlyph : nullptr;
        if (compact) {
            if (owned)
                CursorOverlayRenderer::drawI420(*frame.screenRingBuffer, frame.rippleSnapshot, mapper, cursor, glyph,
                                                glyphSize(), frame.tickHostTime);
        } else {
            screen = FrameClockComposer::imageOf(frame.screenRingBuffer);
            if (owned)
                CursorOverlayRenderer::draw(screen, frame.rippleSnapshot, mapper, cursor, glyph, glyphSize(),
                                            frame.tickHostTime);
        }
        annotate.reset();
        m_out.postAnnotationFrame(frame.screenRingBuffer, frame.pts);
    }
    std::optional<ScopedPipelinePhase> compose(std::in_place, &m_out.m_phaseTimes, PipelinePhase::compose);
    const double factor = stepCameraOcclusion(frame.overlaySettings, frame, placement, t);
    const PixelBufferRef composed = compact
        ? composeCompact(frame, factor)
        : m_out.m_compositor.composeDelayed(frame.screenRingBuffer, screen, frame.cameraBuffer, frame.gradientBuffer,
                                            frame.layout, frame.overlaySettings, placement, factor);
    compose.reset();
    m_out.appendComposedFrame(composed, frame.pts);
    if (reason && !m_cursorDrainInProgress)
        degradeSmoothCursor(*reason, std::nullopt);
}

void SmoothCursorDelay::flushDelayLine(std::vector<DelayedFrame> entries, const char* label)
{
    m_cursorDrainBudget.remaining = 0.25;
    const int64_t before = m_cursorDrainDropCount.load();
    const size_t count = entries.size();
    for (DelayedFrame& e : entries)
        appendDelayedFrame(std::move(e), true);
    if (const int64_t dropped = m_cursorDrainDropCount.load() - before; dropped > 0)
        m_out.m_logger.debug(QStringLiteral("⚠️ Cursor delay-line %1 drain dropped %2/%3 frames — encoder stayed busy through the "
                                            "%4s wait budget (composite tail short by %2 frames)")
                           .arg(QLatin1String(label))
                           .arg(dropped)
                           .arg(count)
                           .arg(0.25));
}

void SmoothCursorDelay::drainDelayLineAtStop()
{
    if (!m_smoothCursor.isActive())
        return;
    const auto start = std::chrono::steady_clock::now();
    m_smoothCursor.finishSolver();
    // Stays set: no degradation starts after the stop.
    m_cursorDrainInProgress = true;
    std::vector<DelayedFrame> entries = m_cursorDelayLine.takeAll();
    const size_t count = entries.size();
    flushDelayLine(std::move(entries), "stop");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m_out.m_logger.debug(QStringLiteral("Cursor delay-line stop drain: %1 frames in %2ms (ring high-water %3)")
                       .arg(count)
                       .arg(ms, 0, 'f', 1)
                       .arg(m_cursorRingHighWater));
}

void SmoothCursorDelay::drainCursorForPause(std::optional<double> t)
{
    if (!m_smoothCursor.isActive())
        return;
    m_smoothCursor.markPause(t);
    m_cursorDrainInProgress = true;
    flushDelayLine(m_cursorDelayLine.takeAll(), "pause");
    m_cursorDrainInProgress = false;
    // A degradation decided while the drain ran starts now.
    const CursorDegradeDecision& decision = m_smoothCursor.degradeDecision();
    if (decision.degraded && decision.reason)
        degradeSmoothCursor(*decision.reason, std::nullopt);
}

void SmoothCursorDelay::degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> t)
{
    if (!m_smoothCursor.isActive())
        return;
    SmoothCursorFeed::DegradeHooks hooks;
    int drained = 0;
    hooks.flushDelayLine = [this, &drained] {
        std::vector<DelayedFrame> entries = m_cursorDelayLine.takeAll();
        drained = int(entries.size());
        flushDelayLine(std::move(entries), "degrade");
        return drained;
    };
    hooks.degradeOcclusion = [this](double at) { degradeCameraOcclusion(at); };
    hooks.onCursorPolishDegraded = [this, &drained](CursorDegradeDecision::Reason r, std::optional<double> last) {
        // A developer's diagnostic (ORVEL_LOG_DEBUG); the recording controller hears of it below.
        m_out.m_logger.debug(QStringLiteral("Smooth cursor degraded (%1) — drained %2 ring frames, segment closes at %3")
                                 .arg(QString::fromStdString(CursorDegradeDecision::rawValue(r)))
                                 .arg(drained)
                                 .arg(last ? QString::asprintf("%.3f", *last) : QStringLiteral("start")));
        std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> fn;
        {
            std::lock_guard lock(m_out.m_callbackLock);
            fn = m_onCursorPolishDegraded;
        }
        if (fn)
            runOnMain([fn = std::move(fn), r, last] { fn(r, last); });
    };
    const bool wasActive = m_smoothCursor.isActive();
    m_smoothCursor.degrade(reason, t, hooks);
    // The feed discarded its own state at the end of the flip; the writer's part follows.
    if (wasActive && !m_smoothCursor.isActive())
        discardSmoothCursor();
}

void SmoothCursorDelay::discardSmoothCursor()
{
    m_cursorDelayLine.clear();
    m_compactPool.reset();  // its idle pictures would stay for nothing
    m_smoothCursor.discard();
    m_cursorGlyph.reset();
}

// ---- camera occlusion -------------------------------------------------------------------------

void SmoothCursorDelay::configureCameraOcclusion(bool enabled)
{
    if (enabled)
        m_cameraOcclusion.emplace();
    else
        m_cameraOcclusion.reset();
}

void SmoothCursorDelay::recordCameraOcclusionClick(double sessionTime)
{
    if (m_cameraOcclusion)
        m_cameraOcclusion->recordClick(sessionTime);
}

double SmoothCursorDelay::stepCameraOcclusion(const std::optional<CameraOverlaySettings>& settings,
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
    canvas.width = m_out.m_videoWidth;
    canvas.height = m_out.m_videoHeight;
    canvas.ringWidth = m_ringWidth;
    canvas.ringHeight = m_ringHeight;
    canvas.cursorRippleScale = m_cursorRippleScale;
    canvas.recordingBounds = m_out.m_compositor.geometry().recordingBounds;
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

void SmoothCursorDelay::degradeCameraOcclusion(double at)
{
    if (m_cameraOcclusion)
        m_cameraOcclusion->degrade(at);
}

CameraOcclusionTimeline SmoothCursorDelay::cameraOcclusionTimeline() const
{
    return m_cameraOcclusion ? m_cameraOcclusion->timeline() : CameraOcclusionTimeline {};
}

}  // namespace orvel
