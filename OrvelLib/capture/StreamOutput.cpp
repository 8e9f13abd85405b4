#include "capture/StreamOutput.h"

#include "capture/LetterboxFillCompositor.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "cursor/MouseTracker.h"
#include "platform/MainThread.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/input/HostClock.h"
#include "telemetry/ProductionLog.h"

#include <QFileInfo>


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// x264 threads sharing each frame (slices): the automatic count (1.5 frame threads a core) holds
// a frame per thread, grows memory well past what a recorder running beside other work should
// take, and delays the first fragment by a frame a thread. Four keep 4K in real time; up to 1080p
// two do, and every slice thread is woken and waited for on each frame: at 1080p four took about a
// tenth more CPU than two for the same frames.
int encoderThreadsFor(int width, int height)
{
    return int64_t(width) * height <= int64_t(1920) * 1088 ? 2 : 4;
}

}  // namespace

QString StreamOutput::setupErrorText(SetupError error)
{
    switch (error) {
    case SetupError::outputFileUnavailable: return QStringLiteral("The recording file could not be created");
    case SetupError::writerUnavailable: return QStringLiteral("The recording writer could not be set up");
    }
    return QString();
}

StreamOutput::StreamOutput(int width, int height, VideoBitRate bitRate, double frameRate, bool includeSystemAudio,
                           bool expectsMicAudio, const QString& outputPath)
    : m_videoWidth(width)
    , m_videoHeight(height)
    , m_bitRate(bitRate)
    , m_videoFrameRate(frameRate)
    , m_frameGrid(std::make_shared<FrameGrid>(frameRate))
    , m_includeSystemAudio(includeSystemAudio)
    , m_attachesAudioTrack(includeSystemAudio || expectsMicAudio)
    , m_logger(makeLogger(QStringLiteral("StreamOutput")))
    , m_compositor(width, height)
    , m_audioMix(includeSystemAudio, expectsMicAudio)
{
    setUpFileWriter(outputPath);
}

StreamOutput::~StreamOutput()
{
    m_writingQueue.sync([] {});  // the encoder's opening may still run there
    if (m_finishThread.joinable())
        m_finishThread.join();
    if (m_videoWriter && m_videoWriter->status() == AssetWriterStatus::Writing)
        m_videoWriter->cancelWriting();
    m_videoWriter.reset();
}

void StreamOutput::setUpFileWriter(const QString& outputPath)
{
    m_outputURL = outputPath;
    const QString name = QFileInfo(outputPath).fileName();

    AssetWriterSettings settings;
    settings.threadName = "enc-composite";
    settings.container = ContainerFormat::MP4;
    settings.fragmented = true;
    // A fragment every half second, as the sound feeds have: what a kill loses is the fragment
    // not yet cut plus what the encoder and the cursor's delay line still hold, and with a second
    // a fragment that came to 1.5 s of picture on a loaded machine.
    settings.fragmentDuration = 0.5;
    // A quarter of a second first: the encoder holds back a few frames and the smooth cursor's
    // delay line a third of a second, so a longer first fragment would land well over a second
    // after the start.
    settings.firstFragmentDuration = 0.25;
    // Room after the movie header for the recording's length, written there at the stop.
    settings.headerRoom = FragmentedMovieDuration::reservedRoom;
    settings.segmentHandler = [this](const uint8_t* data, size_t size, SegmentType) { m_file.appendSegment(data, size); };
    m_videoWriter = std::make_unique<AssetWriter>(settings);

    // A file that cannot be opened fails the set-up.
    if (!m_file.open(m_outputURL))
        m_setupError = SetupError::outputFileUnavailable;

    VideoInputSettings video;
    video.codec = VideoCodec::H264;
    video.width = m_videoWidth;
    video.height = m_videoHeight;
    video.frameRate = m_videoFrameRate;
    video.averageBitRate = m_bitRate.average;  // the maximum is kept but caps nothing
    video.keyFrameInterval = int(m_videoFrameRate * 2);
    video.preset = "veryfast";
    video.encoderThreads = encoderThreadsFor(m_videoWidth, m_videoHeight);
    video.sliceThreads = true;
    // A fifth of the preset's look-ahead: each frame of it is about 6 MB at 1080p and a frame of
    // delay. Two keep macroblock-tree rate control (none would turn it off, a few percent more
    // bits for a static desktop); five measured no better than two on screen content.
    video.lookAheadFrames = 2;
    // The rate control counts frames, not their times: by their times x264 holds each frame back
    // until the next one tells its length (a frame more between a frame and the disk, and so at a
    // kill), and gives a frame after dropped ticks the bits of every one it missed, which on a
    // busy machine made it slower to code and the next drop likelier. The ticks are on a fixed
    // grid, so a composite that keeps every frame has the same rate either way.
    video.presetOverrides = "force-cfr=1";
    m_videoInput = m_videoWriter->addVideoInput(video);
    AssetWriterInput* audioInput = nullptr;
    if (m_attachesAudioTrack) {
        AudioInputSettings audio;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.bitRate = RecordingBitRates::compositeAudio;
        audioInput = m_videoWriter->addAudioInput(audio);
    }
    if (!m_videoInput || (m_attachesAudioTrack && !audioInput))
        m_setupError = m_setupError.value_or(SetupError::writerUnavailable);
    if (m_setupError) {
        // Nothing will be written: the writer and its inputs stay absent.
        m_videoInput = nullptr;
        m_videoWriter.reset();
        return;
    }
    m_audioMix.setInput(audioInput);
    m_logger.info(QStringLiteral("File writer setup complete: %1").arg(name));
    // The encoder opens now, beside the rest of the recording's set-up, not in the first tick:
    // opening it there held that tick (and the audio arriving meanwhile) back by a tenth of a
    // second on an idle machine and by several on a loaded one.
    m_writingQueue.async([this] {
        if (m_videoWriter && m_videoWriter->status() == AssetWriterStatus::Unknown)
            m_videoWriter->startWriting();
    });
}

// ---- callbacks and live settings --------------------------------------------------------------

void StreamOutput::setRoutes(const CompositeRoutes* routes)
{
    {
        std::lock_guard lock(m_callbackLock);
        m_routes = routes;
    }
    m_audioMix.setRoutes(routes);
}

void StreamOutput::setWarnAfterConsecutiveDrops(int n)
{
    m_writingQueue.sync([&] { m_encoderStallMonitor.warnAfterConsecutiveDrops = n; });
}

MediaTime StreamOutput::pauseTimeOffset() const
{
    return m_pauseTimeOffset;
}

// ---- session ----------------------------------------------------------------------------------

bool StreamOutput::sessionStarted() const
{
    std::lock_guard lock(m_sessionLock);
    return !m_isFirstFrame;
}

MediaTime StreamOutput::firstFrameTime() const
{
    std::lock_guard lock(m_sessionLock);
    return m_firstFrameTime;
}

std::optional<MediaTime> StreamOutput::getSessionStartTime() const
{
    std::lock_guard lock(m_sessionLock);
    if (m_isFirstFrame)
        return std::nullopt;
    return m_firstFrameTime;
}

double StreamOutput::compositeTime(double hostSeconds) const
{
    std::lock_guard lock(m_sessionLock);
    return m_isFirstFrame ? 0.0 : std::max(0.0, hostSeconds - m_firstFrameTime.seconds());
}

bool StreamOutput::startSessionIfNeeded(MediaTime hostTime, bool notify)
{
    if (sessionStarted())
        return true;
    if (!m_videoWriter)
        return false;
    if (m_videoWriter->status() != AssetWriterStatus::Writing && !m_videoWriter->startWriting()) {
        const QString err = m_videoWriter->errorString();
        m_logger.error(QStringLiteral("Failed to start writing: %1").arg(err.isEmpty() ? QStringLiteral("unknown") : err));
        return false;
    }
    m_videoWriter->startSession(MediaTime::zero());
    {
        std::lock_guard lock(m_sessionLock);
        m_firstFrameTime = hostTime;
        m_isFirstFrame = false;
    }
    // The steady clock's reading at the composite's time zero, which every feed shares: what a
    // crash or a kill cost each file is its end against the moment it happened on this clock
    // (the file itself is made well before, while the recording is set up).
    m_logger.info(QStringLiteral("Composite session started at host time %1 s").arg(hostTime.seconds(), 0, 'f', 6));
    m_audioMix.start(hostTime, m_pauseTimeOffset);
    if (notify) {
        const CompositeRoutes* routes = currentRoutes();
        if (routes)
            routes->startFeedSessions(hostTime);
    }
    return true;
}

// ---- frames -----------------------------------------------------------------------------------

bool StreamOutput::appendToWriter(const PixelBufferRef& frame, MediaTime presentationTime)
{
    if (!m_videoInput || !frame)
        return false;
    if (!m_videoInput->appendPixelBuffer(frame, presentationTime)) {
        m_logger.error(QStringLiteral("Failed to append pixel buffer, writer status: %1").arg(int(m_videoWriter->status())));
        const QString err = m_videoWriter->errorString();
        if (!err.isEmpty())
            m_logger.error(QStringLiteral("Writer error: %1").arg(err));
        return false;
    }
    return true;
}

void StreamOutput::appendPixelBuffer(PixelBufferRef frame, MediaTime presentationTime)
{
    m_writingQueue.sync([&] {
        if (m_isWritingFinished.load() || !m_videoInput)
            return;
        startSessionIfNeeded(presentationTime, false);
        m_audioMix.tickAudioMix(presentationTime);
        if (!m_videoInput->isReadyForMoreMediaData())
            return;
        if (appendToWriter(frame, presentationTime - firstFrameTime()))
            ++m_frameCount;
    });
}

const CompositeRoutes* StreamOutput::currentRoutes() const
{
    std::lock_guard lock(m_callbackLock);
    return m_routes;
}

bool StreamOutput::beginTick(MediaTime hostTime)
{
    if (m_isWritingFinished.load() || m_isPaused || !m_videoInput)
        return false;
    if (startSessionIfNeeded(hostTime, true))
        m_frameGrid->place(hostTime, firstFrameTime());
    m_audioMix.tickAudioMix(hostTime);
    const CompositeRoutes* routes = currentRoutes();
    if (routes)
        routes->keepSoundFeedsUpWith(hostTime - firstFrameTime());
    return true;
}

bool StreamOutput::videoInputReadyForTick()
{
    if (!m_videoInput->isReadyForMoreMediaData()) {
        noteDroppedTick();
        return false;
    }
    m_encoderStallMonitor.noteReadyTick();
    return true;
}

void StreamOutput::postAnnotationFrame(const PixelBufferRef& frame, MediaTime hostTime)
{
    const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::screenFeeds);
    const CompositeRoutes* routes = currentRoutes();
    if (routes)
        routes->routePostAnnotationFrame(frame, hostTime);
}

PixelBufferRef StreamOutput::annotateScreenFrame(PixelBufferRef frame, std::optional<QRect> contentRect,
                                                 MediaTime hostTime)
{
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::annotate);
        frame = m_compositor.annotate(std::move(frame), contentRect);
    }
    postAnnotationFrame(frame, hostTime);
    return frame;
}

void StreamOutput::appendComposedFrame(const PixelBufferRef& frame, MediaTime hostTime)
{
    if (!frame)
        return;
    const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::encodeHandOff);
    m_lastGoodPixelBuffer = frame;
    // A failed writer takes nothing more; the composed frame still stands as the last good one.
    if (m_videoWriter && m_videoWriter->status() == AssetWriterStatus::Failed)
        return;
    // A tick whose slot went to the tick before is left out of every file written from it, and
    // counted as the encoder counted such a frame it left out itself.
    const std::optional<MediaTime> at = FrameGrid::writtenTime(m_frameGrid.get(), hostTime);
    if (!at || appendToWriter(frame, *at - firstFrameTime()))
        ++m_frameCount;
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame, std::optional<QRect> contentRect)
{
    if (!beginTick(hostTime))
        return false;
    return screenOnlyTick(hostTime, std::move(screenFrame), contentRect);
}

bool StreamOutput::screenOnlyTick(MediaTime hostTime, PixelBufferRef screenFrame, std::optional<QRect> contentRect)
{
    if (m_cursor.isActive()) {
        // The delay line composes on a stage; a black one stands in for the screen-only tick.
        PixelBufferRef stage = m_compositor.makeCanvas();
        if (stage) {
            stage->fill(0xFF000000);
            m_cursor.enqueueDelayedFrame(hostTime, std::move(screenFrame), QImage(), DrawnStage(stage),
                                CompositeLayoutState{}, std::nullopt, contentRect);
            return true;
        }
    }
    if (!videoInputReadyForTick())
        return false;

    PixelBufferRef frame = screenFrame;
    if (frame)
        frame = annotateScreenFrame(frame, contentRect, hostTime);
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::compose);
        frame = m_compositor.screenOnlyFrame(std::move(frame), contentRect);
    }
    appendComposedFrame(frame, hostTime);
    return false;
}

void StreamOutput::noteDroppedTick()
{
    const int64_t total = ++m_encoderNotReadyDropCount;
    if (total == 1 || total % 100 == 0)
        m_logger.debug(QStringLiteral("⚠️ Encoder not ready — dropped tick (%1 dropped / %2 written)")
                           .arg(total)
                           .arg(m_frameCount.load()));
    if (auto stall = m_encoderStallMonitor.noteDroppedTick(total, m_frameCount.load())) {
        m_logger.debug(QStringLiteral("🚨 Encoder stalled — %1 consecutive ticks dropped (%2 total, %3 frames written)")
                           .arg(stall->consecutiveDroppedTicks)
                           .arg(stall->totalDroppedTicks)
                           .arg(stall->framesWritten));
        VideoEncoderStallDetected msg;
        msg.consecutiveDroppedTicks = stall->consecutiveDroppedTicks;
        msg.totalDroppedTicks = stall->totalDroppedTicks;
        msg.framesWritten = stall->framesWritten;
        MessageCenter::defaultCenter().post(msg);
    }
}

StreamOutput::WriterStats StreamOutput::writerStats() const
{
    return WriterStats{m_frameCount.load(), m_encoderNotReadyDropCount.load()};
}

// ---- direct stream path -----------------------------------------------------------------------

void StreamOutput::stream(const CapturedFrame& screenSample)
{
    if (m_isWritingFinished.load())
        return;
    m_writingQueue.sync([&] {
        if (!admitTimestamp(screenSample.presentationTime))
            return;
        m_intake.handleScreenSample(screenSample);
    });
}

void StreamOutput::stream(const SampleBuffer& sample, StreamOutputType type)
{
    if (m_isWritingFinished.load())
        return;
    m_writingQueue.sync([&] {
        if (!admitTimestamp(sample.presentationTime()))
            return;
        if (type == StreamOutputType::audio)
            m_audioMix.processSystemAudio(sample, m_pauseTimeOffset);
        else
            m_logger.error(QStringLiteral("Unknown stream output type: %1").arg(int(type)));
    });
}

void StreamOutput::streamDidStop(CaptureStream::Error error)
{
    m_logger.error(QStringLiteral("Stream stopped with error: %1").arg(CaptureStream::errorText(error)));
}

// ---- pause ------------------------------------------------------------------------------------

void StreamOutput::setPaused(bool paused, std::optional<double> cursorPauseTime)
{
    if (paused && !m_isPaused) {
        m_cursor.drainCursorForPause(cursorPauseTime);
        m_isPaused = true;
        m_pauseStartTime = MediaTime::zero();
        m_audioMix.noteSystemAudioAcrossPause();
    } else if (!paused && m_isPaused) {
        m_isPaused = false;
        m_needsPauseOffsetUpdate = true;
    }
}

void StreamOutput::resume(MediaTime pauseOffset)
{
    m_isPaused = false;
    m_pauseTimeOffset = pauseOffset;
    m_needsPauseOffsetUpdate = false;
    m_pauseStartTime = MediaTime::zero();
    m_audioMix.noteSystemAudioAcrossPause();
}

bool StreamOutput::admitTimestamp(MediaTime pts)
{
    if (!m_isPaused) {
        if (m_needsPauseOffsetUpdate) {
            if (pts.isValid() && !m_pauseStartTime.isZero())
                m_pauseTimeOffset = m_pauseTimeOffset + (pts - m_pauseStartTime);
            m_pauseStartTime = MediaTime::zero();
            m_needsPauseOffsetUpdate = false;
        }
        return true;
    }
    if (pts.isValid() && m_pauseStartTime.isZero())
        m_pauseStartTime = pts;
    return false;
}

// ---- audio ------------------------------------------------------------------------------------

void StreamOutput::appendSystemAudioSample(SampleBuffer buffer)
{
    if (m_isWritingFinished.load())
        return;
    if (!admitTimestamp(buffer.presentationTime()))
        return;
    m_audioMix.processSystemAudio(std::move(buffer), m_pauseTimeOffset);
}

// ---- finish and cancel ------------------------------------------------------------------------

bool StreamOutput::finishWriting()
{
    bool proceed = false;
    m_writingQueue.sync([&] { proceed = !m_isWritingFinished.exchange(true); });
    if (!proceed)
        return false;
    m_audioMix.close();
    m_writingQueue.sync([&] { m_cursor.drainDelayLineAtStop(); });
    if (!m_videoWriter) {
        m_logger.error(QStringLiteral("No video writer to finish"));
        ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("composite finalize: no writer"));
        return false;
    }
    // The encoder opens ahead of the first frame: without a session it has written nothing.
    const AssetWriterStatus status = sessionStarted() ? m_videoWriter->status() : AssetWriterStatus::Unknown;
    if (status != AssetWriterStatus::Writing) {
        const QString err = m_videoWriter->errorString();
        m_logger.error(QStringLiteral("Video writer not in writing state: %1").arg(int(status)));
        if (!err.isEmpty())
            m_logger.error(QStringLiteral("Writer error: %1").arg(err));
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("composite finalize: writer status %1 frames=%2 error=%3")
                                        .arg(int(status))
                                        .arg(m_frameCount.load())
                                        .arg(err.isEmpty() ? QStringLiteral("none") : err));
        return false;
    }
    m_audioMix.finishAudioMix();
    m_videoInput->markAsFinished();
    const bool completed = m_videoWriter->finishWritingAndWait();
    const bool fileComplete = m_file.finish(completed);
    const QString name = QFileInfo(m_outputURL).fileName();
    if (completed && fileComplete) {
        m_logger.info(QStringLiteral("Successfully finished writing %1 frames to %2").arg(m_frameCount.load()).arg(name.isEmpty() ? QStringLiteral("unknown") : name));
        return true;
    }
    QString err = m_videoWriter->errorString();
    if (completed && !fileComplete)
        err = m_file.compositeWriteFailed() ? QStringLiteral("a fragment could not be written to the file")
                                             : QStringLiteral("the file is missing or incomplete");
    if (err.isEmpty())
        err = QStringLiteral("unknown");
    m_logger.error(QStringLiteral("Failed to finish writing: %1").arg(err));
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("composite finalize failed: status %1 frames=%2 error=%3")
                                    .arg(completed ? int(AssetWriterStatus::Failed) : int(m_videoWriter->status()))
                                    .arg(m_frameCount.load())
                                    .arg(err));
    return false;
}

void StreamOutput::finishWriting(std::function<void(bool)> completion)
{
    if (m_finishThread.joinable())
        m_finishThread.join();
    m_finishThread = std::thread([this, completion = std::move(completion)] {
        const bool ok = finishWriting();
        if (completion)
            completion(ok);
    });
}

void StreamOutput::cancelWriting()
{
    bool proceed = false;
    m_writingQueue.sync([&] { proceed = !m_isWritingFinished.exchange(true); });
    if (!proceed)
        return;
    m_audioMix.close();
    m_writingQueue.sync([&] { m_cursor.discardSmoothCursor(); });
    m_audioMix.discard();
    if (m_videoWriter)
        m_videoWriter->cancelWriting();
    m_file.close();
}

void StreamOutput::endSession(MediaTime hostTime)
{
    // The writer's time line starts at zero on the first frame.
    writingQueue().sync([&] {
        if (m_videoWriter && sessionStarted())
            m_videoWriter->endSession(hostTime - firstFrameTime());
    });
}

}  // namespace orvel
