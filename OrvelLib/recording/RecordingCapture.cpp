/*
 * Hands the parts of one recording to the capture pipeline or holds them itself, and takes them
 * apart again in a set order. The receiver, the composite writer, the feed writers and the clock
 * sit in the pipeline, while the stream, the event log and the cursor recorder are members here.
 * Three paths end a recording: tearDown waits for the stream and leaves the writers,
 * releaseAfterFailure drops the writers too and waits for nothing, stopRunning only sends stop
 * calls. Each of them stops the clock before it touches the stream.
 */
#include "recording/RecordingCapture.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/FrameClockComposer.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenStream.h"
#include "stage/StageBackgroundRenderer.h"

#include <QFile>

#include <utility>

namespace orvel {

namespace {

CompositeLayoutState compositeLayout(const TransitionAnimator::LayoutState& s)
{
    CompositeLayoutState layout;
    layout.cameraScale = s.cameraScale;
    layout.cameraOffsetX = s.cameraOffsetX;
    layout.cameraOffsetY = s.cameraOffsetY;
    layout.screenOpacity = s.screenOpacity;
    layout.gradientOpacity = s.gradientOpacity;
    layout.cameraOpacity = s.cameraOpacity;
    return layout;
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// ScreenStream and RecordingEventLog, and a unique_ptr needs the complete type to delete its
// object.
RecordingCapture::RecordingCapture() = default;

RecordingCapture::~RecordingCapture() = default;

void RecordingCapture::decideBitRates(RecordingQuality quality, QSize compositeSize)
{
    m_bitRates = RecordingBitRates::decide(quality, compositeSize);
}

// A stream still held is destroyed by the assignment, without a stop call; takeStream first if the
// old one has to be stopped in its own time.
void RecordingCapture::setStream(std::unique_ptr<ScreenStream> stream)
{
    m_stream = std::move(stream);
}

// The move leaves m_stream null, so stream() returns null afterwards and a later tearDown has no
// stream to wait for.
std::unique_ptr<ScreenStream> RecordingCapture::takeStream()
{
    return std::move(m_stream);
}

void RecordingCapture::releaseStream()
{
    m_stream.reset();
}

void RecordingCapture::setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver)
{
    m_pipeline.setScreenFrameReceiver(std::move(receiver));
}

void RecordingCapture::setStreamOutput(std::shared_ptr<StreamOutput> output)
{
    m_pipeline.setStreamOutput(std::move(output));
}

void RecordingCapture::setFeedWriters(FeedWriters feeds)
{
    m_pipeline.setFeedWriters(std::move(feeds));
}

// The composite writer does not count: a recording that writes only the composite gives false.
bool RecordingCapture::hasFeedWriters() const
{
    const FeedWriters& feeds = feedWriters();
    return feeds.screen || feeds.screenAlpha || feeds.camera || feeds.mic || feeds.systemAudio;
}

void RecordingCapture::endWritersAt(MediaTime end)
{
    const std::shared_ptr<StreamOutput>& output = streamOutput();
    const FeedWriters& feeds = feedWriters();
    if (output)
        output->endSession(end);
    // The three video writers have different types, so each is copied into a pointer to their
    // common base to share one loop; a missing feed becomes a null pointer and is skipped.
    for (const std::shared_ptr<VideoFeedWriter>& feed :
         {std::shared_ptr<VideoFeedWriter>(feeds.screen), std::shared_ptr<VideoFeedWriter>(feeds.screenAlpha),
          std::shared_ptr<VideoFeedWriter>(feeds.camera)})
        if (feed)
            feed->endSession(end);
    if (feeds.mic)
        feeds.mic->endSession(end);
    // The system-audio feed counts from zero at the composite's session start.
    const std::optional<MediaTime> sessionStart =
        output ? output->getSessionStartTime() : std::nullopt;
    // With a session start of 100 s and an end of 130 s this feed is ended at 30 s, the others at
    // 130 s. Without a composite, or before its session has a start time, there is nothing to
    // subtract and the feed gets no end here.
    if (feeds.systemAudio && sessionStart)
        feeds.systemAudio->endSession(end - *sessionStart);
}

void RecordingCapture::endCameraFeedAt(MediaTime end)
{
    const FeedWriters& feeds = feedWriters();
    if (feeds.camera)
        feeds.camera->endSession(end);
}

std::optional<QString> RecordingCapture::releaseWriters(bool deleteFiles)
{
    std::optional<QString> compositeURL;
    FeedWriters& feeds = m_pipeline.feedWriters();
    // A copy of the pointer, not a reference: it keeps the writer alive after the pipeline's own
    // pointer is cleared at the end of this block.
    if (const std::shared_ptr<StreamOutput> output = streamOutput()) {
        if (!output->outputURL().isEmpty())
            compositeURL = output->outputURL();
        if (deleteFiles) {
            output->cancelWriting();
            if (compositeURL)
                QFile::remove(*compositeURL);
        }
        m_pipeline.setStreamOutput(nullptr);
    }
    // The loop runs over the addresses of the pipeline's pointers, so reset clears the pipeline's
    // own entries and not copies of them.
    for (auto* writer : {&feeds.mic, &feeds.systemAudio}) {
        if (*writer)
            (*writer)->cancel();
        writer->reset();
    }
    auto releaseVideoFeed = [deleteFiles](auto& writer) {
        if (!writer)
            return;
        // The path has to be read while the writer exists; the file is removed only after this
        // pointer to the writer is gone.
        const QString path = writer->outputPath();
        writer.reset();  // cancels a writer still writing
        if (deleteFiles)
            QFile::remove(path);
    };
    releaseVideoFeed(feeds.screen);
    releaseVideoFeed(feeds.screenAlpha);
    releaseVideoFeed(feeds.camera);
    return compositeURL;
}

void RecordingCapture::dropFinishedWriters()
{
    m_pipeline.setFeedWriters({});
    m_pipeline.setStreamOutput(nullptr);
}

double RecordingCapture::frameClockTime() const
{
    return frameClock() ? frameClock()->elapsedRecordingTime() : 0.0;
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

// Does nothing without a recorder, so a second call is harmless. The recorder is stopped before
// its track is discarded.
void RecordingCapture::discardCursorTrack()
{
    if (m_cursorTrackRecorder) {
        m_cursorTrackRecorder->stop();
        m_cursorTrackRecorder->discard();
        m_cursorTrackRecorder.reset();
    }
}

// This object must outlive the task, since its members are reset after the suspension. Without a
// stream nothing is awaited and the event log is dropped at once.
QCoro::Task<std::optional<QString>> RecordingCapture::tearDown(std::function<void()> afterReceiver)
{
    discardCursorTrack();
    m_pipeline.stopFrameClock();
    if (const std::shared_ptr<ScreenFrameReceiver> receiver = screenFrameReceiver())
        receiver->onStreamDidStop = nullptr;
    setScreenFrameReceiver(nullptr);
    if (afterReceiver)
        afterReceiver();
    if (m_stream) {
        ScreenStream* const capture = m_stream.get();
        // A named awaiter: this compiler mishandles lambda temporaries inside co_await.
        AwaitCallback<std::optional<QString>> stopped([capture](std::function<void(std::optional<QString>)> done) {
            // The stream's answer is passed on through runOnMain, so the coroutine resumes on the
            // main thread whichever thread the callback came on.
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
    m_pipeline.stopFrameClock();
    m_stream.reset();
    setScreenFrameReceiver(nullptr);
    const std::optional<QString> compositeURL = releaseWriters(deleteFiles);
    m_eventLog.reset();
    return compositeURL;
}

// Releases nothing and does not wait for the stream to finish stopping; the members are freed by
// their own destructors.
void RecordingCapture::stopRunning()
{
    if (frameClock())
        frameClock()->stop();
    if (m_stream)
        m_stream->stopCapture();
}

// ===== Per-tick routing: the pipeline's =====

CapturePipeline::Scene RecordingCapture::pipelineScene(const TickScene& scene, int canvasWidth, int canvasHeight)
{
    CapturePipeline::Scene out;
    out.layout = compositeLayout(
        scene.layout.layout.value_or(TransitionAnimator::LayoutState::cameraOnly(canvasWidth, canvasHeight)));
    out.showScreen = scene.layout.showScreen;
    out.overlay = scene.overlay;
    out.stage = scene.stage;
    return out;
}

}  // namespace orvel
