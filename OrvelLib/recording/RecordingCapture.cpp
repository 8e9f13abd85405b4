#include "recording/RecordingCapture.h"

#include "audio/AudioFeedWriter.h"
#include "audio/CameraFeedWriter.h"
#include "audio/FrameClock.h"
#include "audio/ScreenAlphaFeedWriter.h"
#include "audio/ScreenFeedWriter.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenStream.h"

#include <QFile>

#include <utility>

namespace orvel {

RecordingCapture::RecordingCapture() = default;

RecordingCapture::~RecordingCapture() = default;

void RecordingCapture::decideBitRates(RecordingQuality quality, QSize compositeSize)
{
    m_bitRates = RecordingBitRates::decide(quality, compositeSize);
}

void RecordingCapture::setStream(std::unique_ptr<ScreenStream> stream)
{
    m_stream = std::move(stream);
}

std::unique_ptr<ScreenStream> RecordingCapture::takeStream()
{
    return std::move(m_stream);
}

void RecordingCapture::releaseStream()
{
    m_stream.reset();
}

std::shared_ptr<ScreenFrameReceiver> RecordingCapture::screenFrameReceiver() const
{
    std::lock_guard lock(m_receiverLock);
    return m_screenFrameReceiver;
}

void RecordingCapture::setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver)
{
    std::shared_ptr<ScreenFrameReceiver> previous;
    {
        std::lock_guard lock(m_receiverLock);
        previous = std::exchange(m_screenFrameReceiver, std::move(receiver));
    }
    // The previous receiver (and the frame it holds) goes here, outside the lock.
}

void RecordingCapture::setStreamOutput(std::shared_ptr<StreamOutput> output)
{
    m_streamOutput = std::move(output);
}

void RecordingCapture::setFeedWriters(FeedWriters feeds)
{
    m_feeds = std::move(feeds);
}

bool RecordingCapture::hasFeedWriters() const
{
    return m_feeds.screen || m_feeds.screenAlpha || m_feeds.camera || m_feeds.mic || m_feeds.systemAudio;
}

void RecordingCapture::endWritersAt(MediaTime end)
{
    if (m_streamOutput)
        m_streamOutput->endSession(end);
    for (const std::shared_ptr<VideoFeedWriter> feed :
         {std::shared_ptr<VideoFeedWriter>(m_feeds.screen), std::shared_ptr<VideoFeedWriter>(m_feeds.screenAlpha),
          std::shared_ptr<VideoFeedWriter>(m_feeds.camera)})
        if (feed)
            feed->endSession(end);
    if (m_feeds.mic)
        m_feeds.mic->endSession(end);
    // The system-audio feed counts from zero at the composite's session start.
    const std::optional<MediaTime> sessionStart =
        m_streamOutput ? m_streamOutput->getSessionStartTime() : std::nullopt;
    if (m_feeds.systemAudio && sessionStart)
        m_feeds.systemAudio->endSession(end - *sessionStart);
}

std::optional<QString> RecordingCapture::releaseWriters(bool deleteFiles)
{
    std::optional<QString> compositeURL;
    if (m_streamOutput) {
        if (!m_streamOutput->outputURL().isEmpty())
            compositeURL = m_streamOutput->outputURL();
        if (deleteFiles) {
            m_streamOutput->cancelWriting();
            if (compositeURL)
                QFile::remove(*compositeURL);
        }
        m_streamOutput.reset();
    }
    for (auto* writer : {&m_feeds.mic, &m_feeds.systemAudio}) {
        if (*writer)
            (*writer)->cancel();
        writer->reset();
    }
    auto releaseVideoFeed = [deleteFiles](auto& writer) {
        if (!writer)
            return;
        const QString path = writer->outputPath();
        writer.reset();  // cancels a writer still writing
        if (deleteFiles)
            QFile::remove(path);
    };
    releaseVideoFeed(m_feeds.screen);
    releaseVideoFeed(m_feeds.screenAlpha);
    releaseVideoFeed(m_feeds.camera);
    return compositeURL;
}

void RecordingCapture::dropFinishedWriters()
{
    m_feeds = {};
    m_streamOutput.reset();
}

void RecordingCapture::setFrameClock(std::shared_ptr<FrameClock> clock)
{
    m_frameClock = std::move(clock);
}

double RecordingCapture::frameClockTime() const
{
    return m_frameClock ? m_frameClock->elapsedRecordingTime() : 0.0;
}

void RecordingCapture::setEventLog(std::unique_ptr<RecordingEventLog> log)
{
    m_eventLog = std::move(log);
}

void RecordingCapture::releaseEventLog()
{
    m_eventLog.reset();
}

void RecordingCapture::setCursorTrackRecorder(std::shared_ptr<CursorTrackRecorder> recorder)
{
    m_cursorTrackRecorder = std::move(recorder);
}

void RecordingCapture::dropCursorTrackRecorder()
{
    m_cursorTrackRecorder.reset();
}

void RecordingCapture::stopFrameClock()
{
    if (m_frameClock) {
        m_frameClock->stop();
        m_frameClock.reset();
    }
}

void RecordingCapture::discardCursorTrack()
{
    if (m_cursorTrackRecorder) {
        m_cursorTrackRecorder->stop();
        m_cursorTrackRecorder->discard();
        m_cursorTrackRecorder.reset();
    }
}

QCoro::Task<std::optional<QString>> RecordingCapture::tearDown()
{
    discardCursorTrack();
    stopFrameClock();
    if (const std::shared_ptr<ScreenFrameReceiver> receiver = screenFrameReceiver())
        receiver->onStreamDidStop = nullptr;
    setScreenFrameReceiver(nullptr);
    if (m_stream) {
        ScreenStream* const capture = m_stream.get();
        // A named awaiter: this compiler mishandles lambda temporaries inside co_await.
        AwaitCallback<std::optional<QString>> stopped([capture](std::function<void(std::optional<QString>)> done) {
            capture->stopCapture([done = std::move(done)](std::optional<QString> result) {
                runOnMain([done, result] { done(result); });
            });
        });
        const std::optional<QString> error = co_await stopped;
        if (error)
            co_return error;
    }
    m_stream.reset();
    m_eventLog.reset();
    co_return std::nullopt;
}

std::optional<QString> RecordingCapture::releaseAfterFailure(bool deleteFiles)
{
    // The producers first: no tick and no captured frame reaches a writer being released.
    stopFrameClock();
    m_stream.reset();
    setScreenFrameReceiver(nullptr);
    const std::optional<QString> compositeURL = releaseWriters(deleteFiles);
    m_eventLog.reset();
    return compositeURL;
}

void RecordingCapture::stopRunning()
{
    if (m_frameClock)
        m_frameClock->stop();
    if (m_stream)
        m_stream->stopCapture();
}

}  // namespace orvel
