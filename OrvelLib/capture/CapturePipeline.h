#pragma once

#include "camera/CameraOverlaySettings.h"
#include "capture/CompositeRoutes.h"
#include "capture/FrameClockComposer.h"
#include "capture/PipelinePhaseTimes.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class AudioFeedWriter;
class CameraFeedWriter;
class FrameClock;
class MicAudioWriter;
class ScreenAlphaFeedWriter;
class ScreenFeedWriter;
class ScreenFrameReceiver;
class StageBackgroundRenderer;
class StreamOutput;

// One recording's frame loop and the objects it runs on: the frame clock, the receiver of the
// screen's frames, the composite writer and the feed writers. The clock's thread calls tick() at
// the frame rate, and each tick runs the same phases in order, each timed into the composite's
// PipelinePhaseTimes (logged at the stop):
//
//   scene   the session's live layout and camera bubble settings (SceneSource)
//   grab    the receiver's newest screen frame and content rectangle, the camera's newest frame
//   then StreamOutput::processFrameClockTick on the writing queue: stage, annotate,
//           screen-feeds (the annotated frame handed back to this pipeline's routes, which
//           give it to the screen and screen-alpha feeds), compose, encode-handoff (the
//           composite's encoder queue)
//   camera-feed  the camera feed's frame, and blank frames for the screen feeds of a
//           frame-less tick
//
// The session (main thread) fills the slots before the clock starts and empties them after it
// has stopped; only the receiver changes while the clock runs (screen on and off), under a lock.
class CapturePipeline final : public CompositeRoutes {
public:
    // The feeds written beside the composite (any may be missing).
    struct FeedWriters {
        std::shared_ptr<ScreenFeedWriter> screen{};
        std::shared_ptr<ScreenAlphaFeedWriter> screenAlpha{};
        std::shared_ptr<CameraFeedWriter> camera{};
        std::shared_ptr<AudioFeedWriter> mic{};
        std::shared_ptr<AudioFeedWriter> systemAudio{};
    };

    // What a tick composites besides the frames it grabs.
    struct Scene {
        CompositeLayoutState layout;
        bool showScreen = true;  // false: the screen is left out (switched off, its fade done)
        std::optional<CameraOverlaySettings> overlay;  // none: no camera bubble, the camera is not read
        std::shared_ptr<StageBackgroundRenderer> stage;  // none: the tick composites and feeds nothing
    };

    // The session's side of a tick, asked on the clock's thread; none skips the tick.
    class SceneSource {
    public:
        virtual std::optional<Scene> sceneForTick(double t) = 0;

    protected:
        ~SceneSource() = default;
    };

    CapturePipeline();
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // --- Slots (main thread) ---
    void setSceneSource(SceneSource* source) { m_sceneSource = source; }
    const std::shared_ptr<FrameClock>& frameClock() const { return m_frameClock; }
    void setFrameClock(std::shared_ptr<FrameClock> clock);
    // Starts the clock ticking this pipeline.
    void startFrameClock();
    // Stops and drops the clock: once it returns no tick runs.
    void stopFrameClock();
    std::shared_ptr<ScreenFrameReceiver> screenFrameReceiver() const;
    void setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver);
    const std::shared_ptr<StreamOutput>& streamOutput() const { return m_streamOutput; }
    // The composite writer, routed to this pipeline while it is set here.
    void setStreamOutput(std::shared_ptr<StreamOutput> output);
    const FeedWriters& feedWriters() const { return m_feeds; }
    FeedWriters& feedWriters() { return m_feeds; }
    // The feeds take the composite writer's frame grid: every file puts a tick in one slot.
    void setFeedWriters(FeedWriters feeds);
    // The microphone writer, which starts with the composite's session like the feeds.
    void setMicAudioWriter(std::shared_ptr<MicAudioWriter> writer);

    // --- The loop ---
    // One tick of the clock (its thread): the scene, then the frames composited and fed.
    void tick(double t);
    // The tick once the scene is known. Waits only for the composite's writing queue.
    void compositeTick(double t, const Scene& scene) const;

    // --- Routes of what the writers hand back ---
    // The composite writer's (CompositeRoutes): its session start starts every feed and the
    // microphone writer with it; its frames and system audio go to the feeds.
    void startFeedSessions(MediaTime sessionStart) const override;
    void routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const override;
    void routePreCursorFrame(PixelBufferRef frame, MediaTime time) const override;
    void forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const override;
    void keepSoundFeedsUpWith(MediaTime position) const override;
    // The microphone writer's blocks (its processing queue): processed ones into the composite's
    // mix and the camera feed, raw ones into the microphone feed.
    void routeProcessedMicSample(const SampleBuffer& buffer) const;
    void routeRawMicSample(const SampleBuffer& buffer) const;

private:
    void shareFrameGrid() const;

    SceneSource* m_sceneSource = nullptr;
    std::shared_ptr<FrameClock> m_frameClock;
    mutable std::mutex m_slotLock;
    std::shared_ptr<ScreenFrameReceiver> m_screenFrameReceiver;  // under m_slotLock
    std::shared_ptr<MicAudioWriter> m_micAudioWriter;            // under m_slotLock
    std::shared_ptr<StreamOutput> m_streamOutput;
    FeedWriters m_feeds;
};

}  // namespace orvel
