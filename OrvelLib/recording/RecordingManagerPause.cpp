// Pause, resume and the unpause countdown of a running recording.
#include "recording/RecordingManager.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "capture/StreamOutput.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "cursor/CursorTrackRecorder.h"
#include "overlays/CountdownOverlayWindow.h"

#include <utility>

namespace orvel {

namespace {

// Halts a running recording and continues it, at once or after an on-screen countdown. A pause
// sets each writer's flag on that writer's own queue, then stops the frame clock and trackers; a
// resume undoes this and hands on the clock's total paused time. Requests made during a restart
// are kept in m_pauseAfterRestart until the new recording runs. The countdown is a coroutine tied
// to a generation number and ends in the ordinary resume.
template <typename Writer>
void setFeedPaused(const std::shared_ptr<Writer>& writer, bool paused)
{
    // A null writer is skipped. sync returns only after the lambda has run, which is what lets it
    // capture the locals by reference.
    if (writer)
        writer->writingQueue().sync([&] { writer->setPaused(paused); });
}

}  // namespace

void RecordingManager::pauseRecording()
{
    // A restart is replacing the writers and the clock: the pause waits for the new ones.
    if (m_isRestarting) {
        m_pauseAfterRestart = true;
        return;
    }
    if (!m_isRecording || m_isPaused)
        return;
    // The cursor recorder is paused first because the time it returns is passed to the stream
    // output's pause; without a recorder that stays an empty optional.
    std::optional<double> cursorPauseTime;
    if (m_capture->cursorTrackRecorder()) {
        auto recorder = m_capture->cursorTrackRecorder();
        recorder->queue().sync([&] { cursorPauseTime = recorder->setPaused(true); });
    }
    if (m_capture->streamOutput())
        m_capture->streamOutput()->writingQueue().sync([&] { m_capture->streamOutput()->setPaused(true, cursorPauseTime); });
    if (m_micAudioWriter)
        m_micAudioWriter->processingQueue().sync([&] { m_micAudioWriter->setPaused(true); });
    setFeedPaused(m_capture->screenFeedWriter(), true);
    setFeedPaused(m_capture->screenAlphaFeedWriter(), true);
    setFeedPaused(m_capture->cameraFeedWriter(), true);
    if (m_capture->frameClock())
        m_capture->frameClock()->pause(hostTimeSeconds());
    ZoomTriggerTracker::shared().setPaused(true);
    setIsPaused(true);
    if (SettingsManager::shared().teleprompterEnabled())
        TeleprompterSpeechEngine::shared().pause();
    RecordingDurationTracker::shared().pause();
    appendMediaEvent("recording_paused");
    MicrophoneLevelTracker& levels = MicrophoneLevelTracker::shared();
    if (levels.isSilenceMonitoringEnabled())
        levels.setSilenceMonitoringEnabled(false);
}

void RecordingManager::resumeRecording()
{
    if (m_isRestarting) {
        m_pauseAfterRestart = false;  // the restarted recording begins unpaused
        return;
    }
    if (!m_isRecording || !m_isPaused)
        return;
    setFeedPaused(m_capture->screenFeedWriter(), false);
    setFeedPaused(m_capture->screenAlphaFeedWriter(), false);
    setFeedPaused(m_capture->cameraFeedWriter(), false);
    // The clock resumes before pausedDuration() is read, so the total includes the pause ending
    // here. After pauses of 4 s and 2.5 s the second resume hands out 6.5 s, or 3900 ticks at
    // timescale 600.
    if (m_capture->frameClock())
        m_capture->frameClock()->resume(hostTimeSeconds());
    // Every receiver gets the recording's whole paused time, not only this pause's.
    const double pausedSeconds = m_capture->frameClock() ? m_capture->frameClock()->pausedDuration() : 0.0;
    const MediaTime pauseOffset = MediaTime::fromSeconds(pausedSeconds, 600);
    if (m_micAudioWriter)
        m_micAudioWriter->processingQueue().sync([&] { m_micAudioWriter->resume(pauseOffset); });
    if (m_capture->streamOutput())
        m_capture->streamOutput()->writingQueue().sync([&] { m_capture->streamOutput()->resume(pauseOffset); });
    ZoomTriggerTracker& zoom = ZoomTriggerTracker::shared();
    if (zoom.pauseOffset() != pausedSeconds)
        zoom.setPauseOffset(pausedSeconds);
    zoom.setPaused(false);
    if (m_capture->cursorTrackRecorder()) {
        auto recorder = m_capture->cursorTrackRecorder();
        // The offset is set while the recorder is still paused, so it does not unpause with the
        // previous one.
        recorder->queue().sync([&] { recorder->setPauseOffset(pausedSeconds); });
        recorder->queue().sync([&] { recorder->setPaused(false); });
    }

    TransitionAnimator animator = transitionAnimatorSnapshot();
    // A transition parked in the pending fields starts now. All three must be set, otherwise the
    // animator is stored back unchanged.
    if (animator.pendingFrom && animator.pendingTo && animator.pendingDuration) {
        animator.fromState = animator.pendingFrom;
        animator.toState = animator.pendingTo;
        animator.duration = *animator.pendingDuration;
        animator.isAnimating = true;
        animator.currentValues = animator.pendingFrom;
        animator.pendingFrom.reset();
        animator.pendingTo.reset();
        animator.pendingDuration.reset();
    }
    {
        std::lock_guard lock(m_transitionLock);
        m_transitionAnimator = animator;
    }

    setIsPaused(false);
    if (SettingsManager::shared().teleprompterEnabled())
        TeleprompterSpeechEngine::shared().resume();
    RecordingDurationTracker::shared().resume();
    appendMediaEvent("recording_resumed");
    if (m_snapshot.includeMicrophone && !SettingsManager::shared().microphoneMuted())
        MicrophoneLevelTracker::shared().startSilenceMonitoring();
}

void RecordingManager::applyPauseAfterRestart()
{
    // The exchange empties the request, so it is used once; nullopt and false both mean no pause.
    // m_isRestarting must already be false here, or pauseRecording would only store the request
    // again.
    if (std::exchange(m_pauseAfterRestart, std::nullopt).value_or(false) && !m_isRecordingStopping)
        pauseRecording();
}

void RecordingManager::startUnpauseCountdown()
{
    if (!m_isRecording || !m_isPaused || m_isUnpauseCountdownActive)
        return;
    const int length = seconds(SettingsManager::shared().countdownDuration());
    const bool sound = SettingsManager::shared().countdownSoundEnabled();
    CountdownOverlayWindow* window = makeCountdownWindow();
    m_unpauseCountdownWindow = window;
    setIsUnpauseCountdownActive(true);
    // If this countdown takes number 5, a cancel makes it 6 and another start 7. The first task
    // still holds 5 and stops, although the active flag is true again.
    const uint64_t generation = ++m_unpauseCountdownGeneration;

    // The values are parameters, not captures: a coroutine copies its parameters into its frame,
    // while captures would die with this temporary lambda once the statement ends.
    [](QPointer<RecordingManager> self, QPointer<CountdownOverlayWindow> window, int length, bool sound,
       uint64_t generation) -> QCoro::Task<> {
        if (!window)
            co_return;
        co_await window->countdownState().start(length, sound, true);
        // A cancelled countdown left a new generation behind: the recording stays paused.
        if (!self || !self->m_isUnpauseCountdownActive || self->m_unpauseCountdownGeneration != generation)
            co_return;
        if (self->m_unpauseCountdownWindow)
            self->dismissCountdownWindow(self->m_unpauseCountdownWindow);
        self->setIsUnpauseCountdownActive(false);
        self->resumeRecording();
    }(this, window, length, sound, generation);
}

void RecordingManager::cancelUnpauseCountdown()
{
    if (!m_isUnpauseCountdownActive)
        return;
    // This must come before finish(): the active flag is still set, so if finish() wakes the task,
    // only the changed generation keeps it from resuming the recording.
    ++m_unpauseCountdownGeneration;  // the waiting task finds it changed and does nothing
    if (m_unpauseCountdownWindow && m_unpauseCountdownWindow->countdownState().isActive())
        m_unpauseCountdownWindow->countdownState().finish();
    dismissCountdownWindow(m_unpauseCountdownWindow);
    setIsUnpauseCountdownActive(false);
}

}  // namespace orvel
