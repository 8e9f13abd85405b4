#pragma once

// The tests' way into a RecordingManager's private members and operations (the header declares
// this class its friend). One definition for the whole recording test executable: add what a
// test needs here rather than defining another class of this name.

#include "audio/MicrophoneCapture.h"  // startMicrophoneCapture returns it by value
#include "recording/RecordingManager.h"

#include <qcoro/qcorotask.h>

namespace orvel {

class RecordingManagerTestAccess {
public:
    explicit RecordingManagerTestAccess(RecordingManager& manager) : m(manager) {}

    // --- Capture objects of a recording ---
    RecordingCapture& owner() { return *m.m_capture; }
    template <auto Feed, typename Writer> void setFeed(Writer writer)
    {
        RecordingCapture::FeedWriters feeds = m.m_capture->feedWriters();
        feeds.*Feed = std::move(writer);
        m.m_capture->setFeedWriters(std::move(feeds));
    }
    std::shared_ptr<StageBackgroundRenderer>& gradientRenderer() { return m.gradientRenderer; }
    std::unique_ptr<MicrophoneCapture>& microphoneCapture() { return m.microphoneCapture; }
    std::shared_ptr<MicAudioWriter>& micAudioWriter() { return m.micAudioWriter; }
    MessageObservation& micDeviceChangedToken() { return m.micDeviceChangedToken; }

    // --- Settings observations ---
    std::vector<QMetaObject::Connection>& overlaySettingsTask() { return m.overlaySettingsTask; }
    std::vector<QMetaObject::Connection>& cursorEffectsSettingsTask() { return m.cursorEffectsSettingsTask; }
    std::vector<QMetaObject::Connection>& drawingAnnotationsSettingsTask() { return m.drawingAnnotationsSettingsTask; }
    std::vector<QMetaObject::Connection>& audioSettingsTask() { return m.audioSettingsTask; }

    // --- State ---
    void setIsScreenActive(bool v) { m.setIsScreenActive(v); }
    void setIsRecordingStopping(bool v) { m.setIsRecordingStopping(v); }
    std::optional<CursorCaptureMode>& currentCursorCaptureMode() { return m.currentCursorCaptureMode; }
    bool& cursorPolishDegraded() { return m.cursorPolishDegraded; }
    CursorSegmentAccumulator& cursorSegmentAccumulator() { return m.cursorSegmentAccumulator; }
    void setTransition(const TransitionAnimator& animator, std::optional<double> startTime)
    {
        std::lock_guard lock(m.transitionLock);
        m._transitionAnimator = animator;
        m._transitionStartTime = startTime;
    }
    std::optional<double> transitionStartTime()
    {
        std::lock_guard lock(m.transitionLock);
        return m._transitionStartTime;
    }
    void setOverlaySettingsSnapshot(std::optional<CameraOverlaySettings> settings)
    {
        std::lock_guard lock(m.overlaySnapshotLock);
        m._overlaySettingsSnapshot = std::move(settings);
    }
    std::optional<CameraOverlaySettings> overlaySettingsSnapshot()
    {
        std::lock_guard lock(m.overlaySnapshotLock);
        return m._overlaySettingsSnapshot;
    }

    // --- Per-tick routing ---
    void handleFrameClockTick(double t) { m.handleFrameClockTick(t); }
    void routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) { m.routePostAnnotationFrame(std::move(frame), time); }
    void routePreCursorFrame(PixelBufferRef frame, MediaTime time) { m.routePreCursorFrame(std::move(frame), time); }
    void startFeedSessions(MediaTime sessionStart) { m.startFeedSessions(sessionStart); }
    void forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame)
    {
        m.forwardSystemAudioToFeed(samples, startFrame);
    }

    // --- Teardown and degradation ---
    QCoro::Task<std::optional<QString>> tearDownCapture() { return m.tearDownCapture(); }
    void tearDownAfterFailedStart() { m.tearDownAfterFailedStart(); }
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> at)
    {
        m.degradeSmoothCursor(reason, at);
    }

    // --- Sources (microphone, camera) and event-log facts ---
    struct Snapshot {
        RecordingManager& m;
        bool& includeMicrophone() { return m.snapshot.includeMicrophone; }
        std::optional<QString>& microphoneDeviceID() { return m.snapshot.microphoneDeviceID; }
        bool& automaticLevelControl() { return m.snapshot.automaticLevelControl; }
        bool& cameraOverlayEnabled() { return m.snapshot.cameraOverlayEnabled; }
        std::optional<QString>& cameraID() { return m.snapshot.cameraID; }
        void setVideoSize(int w, int h) { m.currentVideoWidth = w, m.currentVideoHeight = h; }
    };
    Snapshot snapshot() { return {m}; }
    void setIsRecording(bool v) { m.setIsRecording(v); }
    void setIsPaused(bool v) { m.setIsPaused(v); }
    bool cameraFadingOut() const { return m.cameraFadingOut; }
    std::optional<bool>& lastLoggedCameraVisible() { return m.lastLoggedCameraVisible; }
    std::unique_ptr<MicrophoneCapture> startMicrophoneCapture() { return m.startMicrophoneCapture(); }
    void handleMicDeviceChanged(const MicDeviceChanged& message) { m.handleMicDeviceChanged(message); }
    void rebuildMicrophoneCapture(const QString& reason) { m.rebuildMicrophoneCapture(reason); }
    void routeProcessedMicSample(const SampleBuffer& buffer) { m.routeProcessedMicSample(buffer); }
    void routeRawMicSample(const SampleBuffer& buffer) { m.routeRawMicSample(buffer); }
    void startAudioSettingsObservation(const std::shared_ptr<StreamOutput>& o) { m.startAudioSettingsObservation(o); }
    QCoro::Task<bool> setUpCameraOverlay(std::shared_ptr<StreamOutput> o) { return m.setUpCameraOverlay(std::move(o)); }
    void applyCameraOverlayVisibility(const std::shared_ptr<StreamOutput>& o) { m.applyCameraOverlayVisibility(o); }

private:
    RecordingManager& m;
};

}  // namespace orvel
