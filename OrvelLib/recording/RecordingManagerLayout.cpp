// Set-up facts and layout events in the recording's event log.
#include "recording/RecordingManager.h"

#include "capture/FrameClock.h"
#include "capture/RecordingInterruptionMarker.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ScreenStream.h"
#include "recording/RecordingEventFacts.h"

#include <QFileInfo>

namespace orvel {

void RecordingManager::logRecordingSetup()
{
    if (!m_capture->eventLog())
        return;
    RecordingEventFacts::Setup setup;
    setup.settings = m_snapshot;
    setup.screenActive = m_isScreenActive;
    setup.systemAudioLost = m_capture->stream() && m_capture->stream()->hasLostSystemAudio();
    setup.content = m_currentContentInfo;
    setup.video = QSize(m_currentVideoWidth, m_currentVideoHeight);
    setup.capture = QSize(m_currentCaptureWidth, m_currentCaptureHeight);
    RecordingEventFacts::writeSetup(*m_capture->eventLog(), setup);
}

TransitionAnimator::LayoutState RecordingManager::currentLayoutState()
{
    std::optional<TransitionAnimator::LayoutState> live;
    {
        std::lock_guard lock(m_transitionLock);
        live = m_transitionAnimator.currentValues;
    }
    // A camera lost for good leaves the layout as turning it off does.
    const bool camera = SettingsManager::shared().overlayVisible() && m_snapshot.cameraOverlayEnabled && !m_cameraLost;
    return RecordingEventFacts::layoutState(m_isScreenActive, camera, live, QSize(m_currentVideoWidth, m_currentVideoHeight));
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
    // The event log reaches the disk only at the stop: the marker keeps the layouts meanwhile, so
    // a composite the next launch makes again from the feeds shows the bubble where this one did.
    // Only a marker still there is rewritten: one the stop or a discard cleared stays gone.
    const QString markerFolder = BundleInfo::applicationSupportDirectory();
    if (m_markedComposite && !m_isRecordingStopping && m_capture->eventLog()->sources.count("camera")
        && QFileInfo::exists(markerFolder + QLatin1Char('/') + QLatin1String(RecordingInterruptionMarker::fileName)))
        RecordingInterruptionMarker::write(m_markedComposite, markerFolder,
                                           RecordingEventFacts::layoutFacts(*m_capture->eventLog()));
}

}  // namespace orvel
