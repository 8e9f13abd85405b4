// Set-up facts and layout events in the recording's event log.
#include "recording/RecordingManager.h"

#include "audio/FrameClock.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ScreenStream.h"
#include "recording/RecordingEventFacts.h"

namespace orvel {

void RecordingManager::logRecordingSetup()
{
    if (!m_capture->eventLog())
        return;
    RecordingEventFacts::Setup setup;
    setup.settings = snapshot;
    setup.screenActive = m_isScreenActive;
    setup.systemAudioLost = m_capture->stream() && m_capture->stream()->hasLostSystemAudio();
    setup.content = currentContentInfo;
    setup.video = QSize(currentVideoWidth, currentVideoHeight);
    setup.capture = QSize(currentCaptureWidth, currentCaptureHeight);
    RecordingEventFacts::writeSetup(*m_capture->eventLog(), setup);
}

TransitionAnimator::LayoutState RecordingManager::currentLayoutState()
{
    std::optional<TransitionAnimator::LayoutState> live;
    {
        std::lock_guard lock(transitionLock);
        live = _transitionAnimator.currentValues;
    }
    const bool camera = SettingsManager::shared().overlayVisible() && snapshot.cameraOverlayEnabled;
    return RecordingEventFacts::layoutState(m_isScreenActive, camera, live, QSize(currentVideoWidth, currentVideoHeight));
}

void RecordingManager::logLayoutEvent(std::optional<double> timing, std::optional<double> transitionDuration,
                                      std::optional<QString> easing, bool unframed)
{
    const double time = timing ? *timing : (m_capture->frameClock() ? m_capture->frameClock()->elapsedRecordingTime() : 0.0);
    const OverlayAnchor anchor = SettingsManager::shared().overlayAnchor();
    const TransitionAnimator::LayoutState layout = currentLayoutState();
    if (!m_capture->eventLog())
        return;
    RecordingEventFacts::appendLayoutEvent(*m_capture->eventLog(), time, layout, anchor, transitionDuration,
                                           std::move(easing), unframed);
}

}  // namespace orvel
