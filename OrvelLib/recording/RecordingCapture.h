#pragma once

#include "camera/CameraOverlaySettings.h"
#include "capture/CapturePipeline.h"
#include "core/RecordingBitRates.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "recording/TransitionAnimator.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class AudioFeedWriter;
class CameraFeedWriter;
class CursorTrackRecorder;
class FrameClock;
class MicAudioWriter;
class ScreenAlphaFeedWriter;
class ScreenFeedWriter;
class ScreenFrameReceiver;
class ScreenStream;
class StageBackgroundRenderer;
class StreamOutput;
struct RecordingEventLog;

// The objects one recording runs on, from its start to its teardown: the screen's capture stream
// and the receiver of its frames, the composite writer, the five feed writers, the frame clock,
// the event log and the cursor track recorder, with the rates every writer was given. The
// recording controller owns one and fills it as the start proceeds; the release of all of it,
// in its order, happens here. Main thread, except the reads the frame clock's tick makes (the
// receiver is guarded for it).
class RecordingCapture {
public:
    // The feeds written beside the composite (any may be missing).
    using FeedWriters = CapturePipeline::FeedWriters;

    RecordingCapture();
    ~RecordingCapture();
    RecordingCapture(const RecordingCapture&) = delete;
    RecordingCapture& operator=(const RecordingCapture&) = delete;

    // --- The writers' rates, decided once with the composite's size ---
    const RecordingBitRates& bitRates() const { return m_bitRates; }
    void decideBitRates(RecordingQuality quality, QSize compositeSize);

    // --- The screen's capture stream (none while the screen is off) ---
    ScreenStream* stream() const { return m_stream.get(); }
    void setStream(std::unique_ptr<ScreenStream> stream);
    // Hands the stream over (a replaced one is retired by its taker).
    std::unique_ptr<ScreenStream> takeStream();
    // Drops the stream without a stop call: its threads end with it.
    void releaseStream();

    // The receiver of the stream's frames. The frame clock's tick reads it on its own thread, so
    // it is replaced or dropped only here (one pointer copy under the lock).
    std::shared_ptr<ScreenFrameReceiver> screenFrameReceiver() const { return m_pipeline.screenFrameReceiver(); }
    void setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver);

    // The frame loop that the clock, the receiver and the writers below make up.
    CapturePipeline& pipeline() { return m_pipeline; }

    // --- Writers ---
    const std::shared_ptr<StreamOutput>& streamOutput() const { return m_pipeline.streamOutput(); }
    void setStreamOutput(std::shared_ptr<StreamOutput> output);
    const std::shared_ptr<ScreenFeedWriter>& screenFeedWriter() const { return feedWriters().screen; }
    const std::shared_ptr<ScreenAlphaFeedWriter>& screenAlphaFeedWriter() const { return feedWriters().screenAlpha; }
    const std::shared_ptr<CameraFeedWriter>& cameraFeedWriter() const { return feedWriters().camera; }
    const std::shared_ptr<AudioFeedWriter>& micFeedWriter() const { return feedWriters().mic; }
    const std::shared_ptr<AudioFeedWriter>& systemAudioFeedWriter() const { return feedWriters().systemAudio; }
    const FeedWriters& feedWriters() const { return m_pipeline.feedWriters(); }
    void setFeedWriters(FeedWriters feeds);
    bool hasFeedWriters() const;
    // One stop instant for the composite and every feed.
    void endWritersAt(MediaTime end);
    // The camera feed alone ends at end (a camera lost for good); the stop's end leaves it there.
    void endCameraFeedAt(MediaTime end);
    // Drops the composite writer and every feed writer. With deleteFiles the composite is
    // cancelled and every file they wrote is removed; the composite's path is returned. Without
    // it, the audio feeds are still cancelled (they remove their own partial files) and the
    // other files stay.
    std::optional<QString> releaseWriters(bool deleteFiles);
    // Drops the writers of a stop that has finished them.
    void dropFinishedWriters();

    // --- Frames and audio on their way to the writers ---
    // What a frame-clock tick composites besides the receiver's newest screen frame.
    struct TickScene {
        TransitionAnimator::TickLayout layout;  // no layout: the camera-only one
        std::optional<CameraOverlaySettings> overlay;  // none: no camera bubble, the camera is not read
        std::shared_ptr<StageBackgroundRenderer> stage;  // none: the tick composites and feeds nothing
    };
    // The pipeline's scene for a tick: the layout (the camera-only one when none was set) on the
    // composite's canvas.
    static CapturePipeline::Scene pipelineScene(const TickScene& scene, int canvasWidth, int canvasHeight);

    // --- Clock, event log, cursor track ---
    const std::shared_ptr<FrameClock>& frameClock() const { return m_pipeline.frameClock(); }
    void setFrameClock(std::shared_ptr<FrameClock> clock) { m_pipeline.setFrameClock(std::move(clock)); }
    // Starts the clock ticking the pipeline.
    void startFrameClock() { m_pipeline.startFrameClock(); }
    // Seconds of recording by the frame clock; 0 without one.
    double frameClockTime() const;
    RecordingEventLog* eventLog() const { return m_eventLog.get(); }
    void setEventLog(std::unique_ptr<RecordingEventLog> log);
    void releaseEventLog();
    const std::shared_ptr<CursorTrackRecorder>& cursorTrackRecorder() const { return m_cursorTrackRecorder; }
    void setCursorTrackRecorder(std::shared_ptr<CursorTrackRecorder> recorder);
    // Drops the recorder without stopping it (a stop that has taken its track).
    void dropCursorTrackRecorder();

    // --- Release ---
    // The teardown of a stop, cancel or restart: the cursor track recorder (its track
    // discarded), the frame clock (once it is stopped no tick runs, so what the tick reads can
    // go), the receiver (its stream-end hand-off first, so the stop below is not taken for a lost
    // stream), the stream (stopped: the caller suspends while its threads wind down) and the
    // event log. A stream that would not stop ends the teardown there, with its error; the stream
    // and the event log stay. The writers stay for the stop chain. afterReceiver runs between the
    // receiver's release and the stream's stop.
    QCoro::Task<std::optional<QString>> tearDown(std::function<void()> afterReceiver = {});
    // A start or restart that failed: the clock, the stream (without a stop call), the receiver,
    // the writers and the event log go; the cursor track recorder is left to the caller. With
    // deleteFiles the writers' files are removed (see releaseWriters); the composite's path is
    // returned.
    std::optional<QString> releaseAfterFailure(bool deleteFiles);
    // Stops the cursor track recorder, discards its track and drops it.
    void discardCursorTrack();
    // At destruction of the controller: stops what a recording left running.
    void stopRunning();

private:
    RecordingBitRates m_bitRates;
    std::unique_ptr<ScreenStream> m_stream;
    CapturePipeline m_pipeline;
    std::unique_ptr<RecordingEventLog> m_eventLog;
    std::shared_ptr<CursorTrackRecorder> m_cursorTrackRecorder;
};

}  // namespace orvel
