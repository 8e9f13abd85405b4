#include "capture/StreamOutput.h"

#include "capture/LetterboxFillCompositor.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "cursor/MouseTracker.h"
#include "platform/FileAppender.h"
#include "platform/FileSync.h"
#include "platform/MainThread.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/input/HostClock.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

constexpr double kPi = 3.1415925;

// Enough x264 threads for 4K in real time. They share each frame (slices): the automatic count
// (1.5 frame threads a core) holds a frame per thread, grows memory well past what a recorder
// running beside other work should take, and delays the first fragment by a frame a thread.
constexpr int kEncoderThreads = 4;

// How far the mix waits for a late source before it releases silence in its place: a loaded
// machine delivers the microphone or the computer's sound up to a second or two late, most of all
// in the first seconds, and what arrives after its place was released is lost to the composite.
constexpr int64_t kMixLatencyFrames = 2 * 48000;

int64_t roundHalfAway(double v)
{
    return int64_t(std::llround(v));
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
    , m_includeSystemAudio(includeSystemAudio)
    , m_attachesAudioTrack(includeSystemAudio || expectsMicAudio)
    , m_logger(makeLogger(QStringLiteral("StreamOutput")))
    , m_compositor(width, height)
{
    m_expectsSystemAudioForMix = includeSystemAudio;
    m_expectsMicAudioForMix = expectsMicAudio;
    m_ringWidth = width;
    m_ringHeight = height;
    m_smoothCursor.setOnPrimaryPress([this](double t) { recordCameraOcclusionClick(t); });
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
    if (m_fd >= 0)
        ::close(m_fd);
}

void StreamOutput::setUpFileWriter(const QString& outputPath)
{
    const QString folder = QFileInfo(outputPath).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    m_outputURL = outputPath;
    const QString name = QFileInfo(outputPath).fileName();
    QFile::remove(m_outputURL);

    AssetWriterSettings settings;
    settings.threadName = "enc-composite";
    settings.container = ContainerFormat::MP4;
    settings.fragmented = true;
    settings.fragmentDuration = 1.0;
    // A quarter of a second first: the encoder holds back about half a second of frames and the
    // smooth cursor's delay line a third of one, so a longer first fragment would land well over
    // a second after the start.
    settings.firstFragmentDuration = 0.25;
    // Room after the movie header for the recording's length, written there at the stop.
    settings.headerRoom = FragmentedMovieDuration::reservedRoom;
    settings.segmentHandler = [this](const uint8_t* data, size_t size, SegmentType) { appendSegment(data, size); };
    m_videoWriter = std::make_unique<AssetWriter>(settings);

    // Created empty, then opened for appending; a file that cannot be opened fails the set-up.
    // Read and write: the stop reads the fragments back to write the length into the header.
    m_fd = ::open(QFile::encodeName(m_outputURL).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_logger.error(QStringLiteral("Cannot open the composite file %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        m_setupError = SetupError::outputFileUnavailable;
    } else {
        m_appender = std::make_unique<FileAppender>(m_fd);
    }
    m_compositeBytesWritten = 0;

    VideoInputSettings video;
    video.codec = VideoCodec::H264;
    video.width = m_videoWidth;
    video.height = m_videoHeight;
    video.frameRate = m_videoFrameRate;
    video.averageBitRate = m_bitRate.average;
    video.maxBitRate = m_bitRate.maximum;
    video.keyFrameInterval = int(m_videoFrameRate * 2);
    video.preset = "veryfast";
    video.encoderThreads = kEncoderThreads;
    video.sliceThreads = true;
    // A fifth of the preset's look-ahead: each frame of it is about 6 MB at 1080p and a frame of
    // delay. Two keep macroblock-tree rate control (none would turn it off, a few percent more
    // bits for a static desktop); five measured no better than two on screen content.
    video.lookAheadFrames = 2;
    m_videoInput = m_videoWriter->addVideoInput(video);
    if (m_attachesAudioTrack) {
        AudioInputSettings audio;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.bitRate = 128000;
        m_audioInput = m_videoWriter->addAudioInput(audio);
    }
    if (!m_videoInput || (m_attachesAudioTrack && !m_audioInput)) {
        m_setupError = m_setupError.value_or(SetupError::writerUnavailable);
        m_videoInput = nullptr;
        m_audioInput = nullptr;
    }
    if (m_setupError) {
        // Nothing will be written: the writer and its inputs stay absent.
        m_videoInput = nullptr;
        m_audioInput = nullptr;
        m_videoWriter.reset();
        return;
    }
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

void StreamOutput::setOnCompositeBytesWritten(std::function<void(int64_t)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onCompositeBytesWritten = std::move(fn);
}

void StreamOutput::setOnCompositeWriteFailed(std::function<void(int)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onCompositeWriteFailed = std::move(fn);
}

void StreamOutput::setOnSessionStarted(std::function<void(MediaTime)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onSessionStarted = std::move(fn);
}

void StreamOutput::setOnPostAnnotationFrame(std::function<void(PixelBufferRef, MediaTime)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onPostAnnotationFrame = std::move(fn);
}

void StreamOutput::setOnSystemAudioForSidecar(std::function<void(const std::vector<float>&, int64_t)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onSystemAudioForSidecar = std::move(fn);
}

void StreamOutput::setOnSystemAudioGap(std::function<void(double, double)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onSystemAudioGap = std::move(fn);
}

void StreamOutput::setOnPreCursorFrame(std::function<void(PixelBufferRef, MediaTime)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onPreCursorFrame = std::move(fn);
}

void StreamOutput::setOnCursorPolishDegraded(
    std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onCursorPolishDegraded = std::move(fn);
}

void StreamOutput::setSystemAudioMuted(bool muted)
{
    m_mixerQueue.sync([&] { m_systemAudioMuted = muted; });
}

bool StreamOutput::isSystemAudioMuted()
{
    bool muted = false;
    m_mixerQueue.sync([&] { muted = m_systemAudioMuted; });
    return muted;
}

void StreamOutput::beginFadeOut()
{
    m_mixerQueue.sync([&] {
        m_fadeOutStarted = true;
        m_fadeOutSampleCount = 0;
    });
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
        std::lock_guard earlyMic(m_earlyMicLock);
        std::lock_guard lock(m_sessionLock);
        m_firstFrameTime = hostTime;
        m_isFirstFrame = false;
    }
    // The mix starts at the first frame, then takes the audio that came before this tick ran.
    tickAudioMix(hostTime);
    replayEarlyAudio(hostTime);
    if (notify) {
        std::function<void(MediaTime)> fn;
        {
            std::lock_guard lock(m_callbackLock);
            fn = m_onSessionStarted;
        }
        if (fn)
            fn(hostTime);
    }
    return true;
}

// ---- segments ---------------------------------------------------------------------------------

void StreamOutput::appendSegment(const uint8_t* data, size_t size)
{
    if (m_fd < 0 || !m_appender)
        return;
    // After a failed write nothing more is appended: a later fragment after a hole would make
    // the file undecodable past the hole, while the prefix already written stays playable.
    if (m_compositeWriteFailed.load())
        return;
    // A full disk holds the fragments back in memory for a while; they go out in order once
    // there is room, and the recording goes on meanwhile.
    const bool wasWaiting = m_appender->state() == FileAppender::State::waiting;
    int error = 0;
    const FileAppender::State state = m_appender->append(data, size, &error);
    if (state == FileAppender::State::failed) {
        failCompositeWrite(error);
        return;
    }
    if (state == FileAppender::State::waiting && !wasWaiting)
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("the disk is full: the composite's fragments wait in memory"));
    else if (state == FileAppender::State::written && wasWaiting)
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("room on the disk again: the composite's waiting fragments are written"));
    const int64_t total = m_appender->written();
    if (m_compositeBytesWritten.exchange(total) == total)
        return;
    std::function<void(int64_t)> fn;
    {
        std::lock_guard lock(m_callbackLock);
        fn = m_onCompositeBytesWritten;
    }
    if (fn)
        fn(total);
}

void StreamOutput::failCompositeWrite(int error)
{
    m_logger.error(QStringLiteral("Failed to append composite segment: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    m_compositeWriteFailed = true;
    // Cut a partly written fragment off so the file ends on a whole one.
    const int64_t whole = m_appender->wholeEnd();
    m_compositeBytesWritten = whole;
    if (::ftruncate(m_fd, off_t(whole)) == 0)
        ::lseek(m_fd, off_t(whole), SEEK_SET);
    std::function<void(int)> failed;
    {
        std::lock_guard lock(m_callbackLock);
        failed = m_onCompositeWriteFailed;
    }
    if (failed)
        failed(error);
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
        tickAudioMix(presentationTime);
        if (!m_videoInput->isReadyForMoreMediaData())
            return;
        if (appendToWriter(frame, presentationTime - firstFrameTime()))
            ++m_frameCount;
    });
}

bool StreamOutput::beginTick(MediaTime hostTime)
{
    if (m_isWritingFinished.load() || m_isPaused || !m_videoInput)
        return false;
    startSessionIfNeeded(hostTime, true);
    tickAudioMix(hostTime);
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
    std::function<void(PixelBufferRef, MediaTime)> post;
    {
        std::lock_guard lock(m_callbackLock);
        post = m_onPostAnnotationFrame;
    }
    if (post)
        post(frame, hostTime);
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
    if (appendToWriter(frame, hostTime - firstFrameTime()))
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
    if (m_smoothCursor.isActive()) {
        // The delay line composes on a stage; a black one stands in for the screen-only tick.
        PixelBufferRef stage = m_compositor.makeCanvas();
        if (stage) {
            stage->fill(0xFF000000);
            enqueueDelayedFrame(hostTime, std::move(screenFrame), QImage(), [&stage] { return stage; },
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
    if (auto stall = m_encoderStallMonitor.noteDroppedTick(total, m_frameCount.load())) {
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
        handleScreenSample(screenSample);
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
            processSystemAudio(sample);
        else
            m_logger.error(QStringLiteral("Unknown stream output type: %1").arg(int(type)));
    });
}

void StreamOutput::streamDidStop(CaptureStream::Error error)
{
    m_logger.error(QStringLiteral("Stream stopped with error: %1").arg(CaptureStream::errorText(error)));
}

void StreamOutput::handleScreenSample(const CapturedFrame& sample)
{
    if (!m_videoWriter || !m_videoInput)
        return;
    if (!sample.presentationTime.isValid()) {
        m_logger.error(QStringLiteral("Invalid sample buffer received"));
        return;
    }
    const MediaTime pts = sample.presentationTime;
    if (sample.status != CaptureFrameStatus::Complete && sample.status != CaptureFrameStatus::Started) {
        handleNonContentFrame(sample.status, pts);
        return;
    }
    countScreenContent(true);
    if (sample.contentRect && m_currentContentRect != sample.contentRect)
        m_currentContentRect = sample.contentRect;
    if (!sample.buffer) {
        m_logger.error(QStringLiteral("Failed to get pixel buffer from sample"));
        return;
    }
    startSessionIfNeeded(pts, false);
    if (!m_videoInput->isReadyForMoreMediaData()) {
        m_logger.debug(QStringLiteral("Video input not ready, dropping frame"));
        return;
    }
    const PixelBufferRef frame
        = m_compositor.fillLetterbox(m_compositor.burnInDrawings(sample.buffer, m_currentContentRect), m_currentContentRect);
    m_lastGoodPixelBuffer = frame;
    if (appendToWriter(frame, (pts - m_pauseTimeOffset) - firstFrameTime())) {
        const int64_t n = ++m_frameCount;
        if (n % 30 == 0)
            m_logger.debug(QStringLiteral("Written %1 frames").arg(n));
    }
}

void StreamOutput::countScreenContent(bool hasContent)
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

void StreamOutput::noteScreenFrameStatus(CaptureFrameStatus status)
{
    const bool hasContent = status == CaptureFrameStatus::Complete || status == CaptureFrameStatus::Started;
    // Frames with content while none is missing change nothing: they skip the queue.
    if (hasContent && !m_screenContentMissing.load())
        return;
    writingQueue().sync([this, hasContent] { countScreenContent(hasContent); });
}

void StreamOutput::handleNonContentFrame(CaptureFrameStatus, MediaTime pts)
{
    countScreenContent(false);
    // Keep the timing: the last good picture stands in while content is missing.
    if (m_lastGoodPixelBuffer && m_videoInput && m_videoInput->isReadyForMoreMediaData() && sessionStarted()) {
        if (m_videoInput->appendPixelBuffer(m_lastGoodPixelBuffer, (pts - m_pauseTimeOffset) - firstFrameTime()))
            ++m_frameCount;
    }
}

// ---- pause ------------------------------------------------------------------------------------

void StreamOutput::setPaused(bool paused, std::optional<double> cursorPauseTime)
{
    if (paused && !m_isPaused) {
        drainCursorForPause(cursorPauseTime);
        m_isPaused = true;
        m_pauseStartTime = MediaTime::zero();
        m_systemAudioAcrossPause = true;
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
    m_systemAudioAcrossPause = true;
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
    processSystemAudio(std::move(buffer));
}

void StreamOutput::processSystemAudio(SampleBuffer buffer)
{
    if (!m_audioInput)
        return;
    if (!sessionStarted()) {
        keepEarlyAudio(m_earlySystemAudio, std::move(buffer));
        return;
    }
    // Mixed audio waits in the mix bus while the encoder is busy (its first frames, a loaded
    // machine), so a block is never dropped for that: it also feeds the system-audio file.
    const bool mixed = m_normalizeAudioToStereo48k.load();
    if (!buffer.isValid() || (!mixed && !m_audioInput->isReadyForMoreMediaData()))
        return;
    if (isSystemAudioMuted())
        buffer.zero();
    applySystemAudioFades(buffer);
    if (m_pauseTimeOffset > MediaTime::zero())
        buffer.setPresentationTime(buffer.presentationTime() - m_pauseTimeOffset);
    if (!mixed) {
        // Direct mode, on the composite's zero-based timeline.
        buffer.setPresentationTime(buffer.presentationTime() - firstFrameTime());
        m_audioInput->appendSampleBuffer(std::move(buffer));
        return;
    }
    mixSystemAudio(buffer);
}

void StreamOutput::applySystemAudioFades(SampleBuffer& buffer)
{
    const AudioFormat& f = buffer.format();
    if (f.channels != 2 || f.sampleFormat != SampleFormat::Float32)
        return;
    int64_t m = 0, o = 0;
    bool fadeOut = false;
    m_mixerQueue.sync([&] {
        m = m_totalAudioSamplesWritten;
        fadeOut = m_fadeOutStarted;
        o = m_fadeOutSampleCount;
    });
    const int64_t frames = buffer.frameCount();
    if (m < kFadeInSamples || (fadeOut && o < kFadeOutSamples)) {
        float* s = buffer.floats();
        for (int64_t i = 0; i < frames; ++i) {
            const float gi = (m + i > kFadeInSamples - 1) ? 1.0f : float(std::sin(float(m + i) / float(kFadeInSamples) * float(kPi) * 0.5f));
            const float go = fadeOut ? float(std::cos(std::min(float(o + i) / float(kFadeOutSamples), 1.0f) * float(kPi) * 0.5f)) : 1.0f;
            const float g = gi * go;
            if (f.interleaved) {
                s[2 * i] *= g;
                s[2 * i + 1] *= g;
            } else {
                s[i] *= g;
                s[frames + i] *= g;
            }
        }
    }
    m_mixerQueue.sync([&] {
        m_totalAudioSamplesWritten += frames;
        if (m_fadeOutStarted)
            m_fadeOutSampleCount += frames;
    });
}

void StreamOutput::mixSystemAudio(const SampleBuffer& buffer)
{
    if (!m_audioInput || !buffer.isValid())
        return;
    const AudioFormat& f = buffer.format();
    const int64_t count = buffer.frameCount();
    std::vector<float> mono;
    switch (f.sampleFormat) {
    case SampleFormat::Float32:
        mono = copyStridedFloatSamples(buffer.floats(), count, f.channels, !f.interleaved);
        break;
    case SampleFormat::Int24: {
        mono.resize(size_t(count));
        const int stride = f.interleaved ? f.bytesPerFrame() : 3;
        const uint8_t* p = buffer.data();
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* b = p + size_t(i) * size_t(stride);
            int32_t v = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            mono[size_t(i)] = float(v) * (1.0f / 8388608.0f);
        }
        break;
    }
    case SampleFormat::Int16:
        mono = convertStridedInt16Samples(reinterpret_cast<const int16_t*>(buffer.data()), count, f.channels, !f.interleaved);
        break;
    case SampleFormat::Int32:
        return;  // not a width the capture delivers
    }
    const std::vector<float> resampled = m_systemAudioResampler.resample(mono, f.sampleRate);
    if (resampled.empty())
        return;
    std::vector<float> stereo(resampled.size() * 2);
    for (size_t i = 0; i < resampled.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = resampled[i];
    const int64_t start = std::max<int64_t>(0, roundHalfAway((buffer.presentationTime() - firstFrameTime()).seconds() * 48000));
    const auto placement = m_systemAudioCursor.advance(start, int64_t(resampled.size()));
    if (!placement)
        return;
    pushMixSamples(stereo, AudioMixBus::Source::system, placement->writeFrame);
    std::function<void(const std::vector<float>&, int64_t)> sidecar;
    std::function<void(double, double)> gapReport;
    {
        std::lock_guard lock(m_callbackLock);
        sidecar = m_onSystemAudioForSidecar;
        gapReport = m_onSystemAudioGap;
    }
    if (sidecar)
        sidecar(stereo, placement->writeFrame);
    // The silence before the first block is the start, and the jump over a pause is the pause:
    // neither is a gap.
    const bool acrossPause = std::exchange(m_systemAudioAcrossPause, false);
    if (gapReport && !acrossPause && placement->resynchronized && placement->gap)
        gapReport(double(placement->gap->startFrame) / 48000.0, double(placement->gap->frameCount) / 48000.0);
}

void StreamOutput::pushMixSamples(const std::vector<float>& samples, AudioMixBus::Source source, int64_t frame)
{
    std::lock_guard lock(m_audioMixLock);
    if (!m_audioMixBus)
        m_audioMixBus = std::make_unique<AudioMixBus>(m_expectsSystemAudioForMix.load(), m_expectsMicAudioForMix.load(), kMixLatencyFrames);
    m_audioMixBus->push(source, samples, frame);
    writeMixedAudio(false);
}

void StreamOutput::pushMicrophoneBuffer(const SampleBuffer& buffer)
{
    if (m_isWritingFinished.load() || !buffer.isValid())
        return;
    std::optional<MediaTime> origin;
    {
        // Checked and kept under one lock, so the session's start cannot slip in between and
        // leave the block behind.
        std::lock_guard lock(m_earlyMicLock);
        origin = getSessionStartTime();
        if (!origin) {
            keepEarlyAudio(m_earlyMicAudio, buffer);
            return;
        }
    }
    const auto samples = floatSamples(buffer);
    if (!samples)
        return;
    const int64_t frame = std::max<int64_t>(0, roundHalfAway((buffer.presentationTime() - *origin).seconds() * 48000));
    pushMixSamples(*samples, AudioMixBus::Source::microphone, frame);
}

std::optional<std::vector<float>> StreamOutput::floatSamples(const SampleBuffer& buffer)
{
    if (buffer.byteSize() == 0)
        return std::nullopt;
    std::vector<float> out(buffer.byteSize() / 4);
    if (!out.empty())
        std::memcpy(out.data(), buffer.data(), out.size() * 4);
    return out;
}

void StreamOutput::keepEarlyAudio(std::deque<SampleBuffer>& store, SampleBuffer buffer)
{
    store.push_back(std::move(buffer));
    double seconds = 0;
    for (const SampleBuffer& b : store)
        seconds += b.format().sampleRate > 0 ? double(b.frameCount()) / b.format().sampleRate : 0;
    while (store.size() > 1 && seconds > 1.0) {
        const SampleBuffer& oldest = store.front();
        seconds -= oldest.format().sampleRate > 0 ? double(oldest.frameCount()) / oldest.format().sampleRate : 0;
        store.pop_front();
    }
}

void StreamOutput::replayEarlyAudio(MediaTime sessionStart)
{
    const auto endsAfterStart = [sessionStart](const SampleBuffer& b) {
        const double rate = b.format().sampleRate;
        return rate > 0 && (b.presentationTime() - sessionStart).seconds() + double(b.frameCount()) / rate > 0;
    };
    std::deque<SampleBuffer> system = std::exchange(m_earlySystemAudio, {});
    for (SampleBuffer& b : system) {
        if (endsAfterStart(b))
            processSystemAudio(std::move(b));
    }
    std::deque<SampleBuffer> mic;
    {
        std::lock_guard lock(m_earlyMicLock);
        mic = std::exchange(m_earlyMicAudio, {});
    }
    for (const SampleBuffer& b : mic) {
        if (endsAfterStart(b))
            pushMicrophoneBuffer(b);
    }
}

void StreamOutput::tickAudioMix(MediaTime hostTime)
{
    if (!m_audioInput || !sessionStarted())
        return;
    const int64_t frame = roundHalfAway((hostTime - firstFrameTime()).seconds() * 48000);
    std::lock_guard lock(m_audioMixLock);
    if (!m_audioMixBus)
        m_audioMixBus = std::make_unique<AudioMixBus>(m_expectsSystemAudioForMix.load(), m_expectsMicAudioForMix.load(), kMixLatencyFrames);
    m_audioMixBus->tick(std::max<int64_t>(frame, 0));
    writeMixedAudio(false);
}

void StreamOutput::writeMixedAudio(bool final)
{
    if (!m_audioMixBus || !m_audioInput)
        return;
    for (;;) {
        if (!m_audioInput->isReadyForMoreMediaData()) {
            if (!final)
                return;  // kept in the bus for the next push or tick
            // At the end nothing may be left behind: wait for the encoder to take it.
            bool ready = false;
            for (int i = 0; i < 5000 && !ready; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ready = m_audioInput->isReadyForMoreMediaData();
            }
            if (!ready)
                return;
        }
        auto block = m_audioMixBus->drain(final);
        if (!block || block->samples.size() < 2)
            return;
        for (float& s : block->samples)
            s = limitMixSample(s);
        SampleBuffer sb = SampleBuffer::fromFloats(block->samples, 2, 48000, MediaTime(block->startFrame, 48000));
        m_audioInput->appendSampleBuffer(std::move(sb));
    }
}

void StreamOutput::finishAudioMix()
{
    std::lock_guard lock(m_audioMixLock);
    writeMixedAudio(true);
    if (m_audioMixBus)
        m_audioMixBus->markFinished();
    if (m_audioInput)
        m_audioInput->markAsFinished();
}

// ---- finish and cancel ------------------------------------------------------------------------

bool StreamOutput::finishWriting()
{
    bool proceed = false;
    m_writingQueue.sync([&] { proceed = !m_isWritingFinished.exchange(true); });
    if (!proceed)
        return false;
    m_writingQueue.sync([&] { drainDelayLineAtStop(); });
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
    finishAudioMix();
    m_videoInput->markAsFinished();
    const bool completed = m_videoWriter->finishWritingAndWait();
    // The writer delivered its last fragments before completing; what still waits for room on a
    // full disk gets the rest of its time, then the file can close.
    if (m_appender && !m_compositeWriteFailed.load()) {
        int error = 0;
        FileAppender::State state;
        while ((state = m_appender->drain(&error)) == FileAppender::State::waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (state == FileAppender::State::failed)
            failCompositeWrite(error);
        else
            m_compositeBytesWritten = m_appender->written();
    }
    bool fileOk = m_fd >= 0;
    if (m_fd >= 0 && completed && !m_compositeWriteFailed.load()) {
        // Players that trust the movie header learn the length from it; the fragments stay as
        // they are, so a file whose header could not be updated still plays in full.
        QString error;
        const auto stamped = FragmentedMovieDuration::stamp(m_fd, &error);
        if (stamped != FragmentedMovieDuration::Result::Stamped)
            m_logger.error(QStringLiteral("The composite's duration was not written into its header (%1): %2")
                               .arg(int(stamped))
                               .arg(error.isEmpty() ? QStringLiteral("none") : error));
    }
    if (m_fd >= 0) {
        // A failed sync is said as such: the file holds every byte and plays, but the disk may
        // not have them.
        if (const std::optional<int> error = orvel::syncFailure(m_fd)) {
            m_syncFailure = QString::fromLocal8Bit(std::strerror(*error));
            m_logger.error(QStringLiteral("The composite could not be synced to the disk: %1").arg(*m_syncFailure));
        }
        ::close(m_fd);
        m_fd = -1;
    }
    const QString name = QFileInfo(m_outputURL).fileName();
    const int64_t bytes = m_compositeBytesWritten.load();
    // Success needs every byte the writer produced on disk: no failed append, a non-empty file
    // of exactly the reported size.
    const bool fileComplete = fileOk && !m_compositeWriteFailed.load() && bytes > 0 && QFileInfo(m_outputURL).size() == bytes;
    if (completed && fileComplete) {
        m_logger.info(QStringLiteral("Successfully finished writing %1 frames to %2").arg(m_frameCount.load()).arg(name.isEmpty() ? QStringLiteral("unknown") : name));
        return true;
    }
    QString err = m_videoWriter->errorString();
    if (completed && !fileComplete)
        err = m_compositeWriteFailed.load() ? QStringLiteral("a fragment could not be written to the file")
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
    m_writingQueue.sync([&] { discardSmoothCursor(); });
    {
        std::lock_guard lock(m_audioMixLock);
        if (m_audioMixBus)
            m_audioMixBus->markFinished();
    }
    if (m_videoWriter)
        m_videoWriter->cancelWriting();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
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
