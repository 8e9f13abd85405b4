#pragma once

// The tests' way into a RecordingManager's private members and operations (the header declares
// this class its friend). One definition for the whole recording test executable: add what a
// test needs here rather than defining another class of this name.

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
    std::unique_ptr<RecordingMicrophone>& microphone() { return m.microphone; }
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
    void setOverlaySettingsSnapshot(const CameraOverlaySettings& settings)
    {
        m.cameraBubble.apply(settings, true, false, TransitionAnimator::LayoutState{0, 0, 0, 1, 0, 1}, {});
    }
    std::optional<CameraOverlaySettings> overlaySettingsSnapshot() { return m.cameraBubble.settings(); }

    // --- Teardown and degradation ---
    QCoro::Task<std::optional<QString>> tearDownCapture() { return m.tearDownCapture(); }
    void tearDownAfterFailedStart() { m.tearDownAfterFailedStart(); }
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> at)
    {
        m.degradeSmoothCursor(reason, at);
    }

private:
    RecordingManager& m;
};

}  // namespace orvel
