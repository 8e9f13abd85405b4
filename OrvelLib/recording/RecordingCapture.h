#pragma once

#include "camera/CameraOverlaySettings.h"
#include "core/RecordingBitRates.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "recording/TransitionAnimator.h"

#include <QString>

#include <qcoro/qcorotask.h>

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
    struct FeedWriters {
        std::shared_ptr<ScreenFeedWriter> screen{};
        std::shared_ptr<ScreenAlphaFeedWriter> screenAlpha{};
        std::shared_ptr<CameraFeedWriter> camera{};
        std::shared_ptr<AudioFeedWriter> mic{};
        std::shared_ptr<AudioFeedWriter> systemAudio{};
    };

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
    std::shared_ptr<ScreenFrameReceiver> screenFrameReceiver() const;
    void setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver);

    // --- Writers ---
    const std::shared_ptr<StreamOutput>& streamOutput() const { return m_streamOutput; }
    void setStreamOutput(std::shared_ptr<StreamOutput> output);
    const std::shared_ptr<ScreenFeedWriter>& screenFeedWriter() const { return m_feeds.screen; }
    const std::shared_ptr<ScreenAlphaFeedWriter>& screenAlphaFeedWriter() const { return m_feeds.screenAlpha; }
    const std::shared_ptr<CameraFeedWriter>& cameraFeedWriter() const { return m_feeds.camera; }
    const std::shared_ptr<AudioFeedWriter>& micFeedWriter() const { return m_feeds.mic; }
    const std::shared_ptr<AudioFeedWriter>& systemAudioFeedWriter() const { return m_feeds.systemAudio; }
    const FeedWriters& feedWriters() const { return m_feeds; }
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
    // One frame-clock tick (the clock's thread): the composite, and the feeds' frames for a tick
    // without a screen frame (the frame handlers below feed the rest). Waits only for the
    // composite's writing queue.
    void compositeTick(double t, const TickScene& scene) const;
    // The composite writer's frame handlers (its writing queue): the finished screen frame, and
    // the frame before the smooth cursor was drawn into it.
    void routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const;
    void routePreCursorFrame(PixelBufferRef frame, MediaTime time) const;
    // The composite's session start starts every feed (and the microphone writer) with it.
    void startFeedSessions(MediaTime sessionStart, const std::shared_ptr<MicAudioWriter>& micWriter) const;
    void forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const;
    // The microphone writer's blocks (its processing queue): processed ones into the composite's
    // mix and the camera feed, raw ones into the microphone feed.
    void routeProcessedMicSample(const SampleBuffer& buffer) const;
    void routeRawMicSample(const SampleBuffer& buffer) const;

    // --- Clock, event log, cursor track ---
    const std::shared_ptr<FrameClock>& frameClock() const { return m_frameClock; }
    void setFrameClock(std::shared_ptr<FrameClock> clock);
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
    // and the event log stay. The writers stay for the stop chain.
    QCoro::Task<std::optional<QString>> tearDown();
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
    void stopFrameClock();

    RecordingBitRates m_bitRates;
    std::unique_ptr<ScreenStream> m_stream;
    mutable std::mutex m_receiverLock;
    std::shared_ptr<ScreenFrameReceiver> m_screenFrameReceiver;
    std::shared_ptr<StreamOutput> m_streamOutput;
    FeedWriters m_feeds;
    std::shared_ptr<FrameClock> m_frameClock;
    std::unique_ptr<RecordingEventLog> m_eventLog;
    std::shared_ptr<CursorTrackRecorder> m_cursorTrackRecorder;
};

}  // namespace orvel
