/*
 * Sends the finished edit to the host and waits for its verdict, and builds the live service table
 * that links the editor to the application's shared managers. applyEdits() hands over the edit
 * with a reply callback and arms a deadline; whichever comes first reaches endApply(), where the
 * first answer wins and an accepted local recording closes the editor. The service lambdas reach
 * the managers at call time, and waveform results return through a gate that shuts when the
 * application starts to quit.
 */
#include "editor/RecordingEditorState.h"

#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "telemetry/TelemetryService.h"
#include "upload/UploadManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <mutex>

namespace orvel {

void RecordingEditorState::applyEdits()
{
    if (m_isApplyingEdits)
        return;
    if (m_services.markEditApplyStarted)
        m_services.markEditApplyStarted(m_in.videoURL);

    const AppliedEdit edit = appliedEdit();
    if (m_services.trackEditBreakdown)
        m_services.trackEditBreakdown(m_in.videoURL, hostedHashedId(),
                                      EditApplyBreakdown::make(edit, m_duration, cursorReplayReady()));

    // Pending changes are committed and both stacks are then emptied, so undo can't step back past
    // an apply.
    commitHistory();
    m_undoStack.clear();
    m_redoStack.clear();
    m_pendingUndoSnapshot.reset();
    Q_EMIT historyDidChange();

    const bool willUpload = willUploadOnApply();

    m_hostAnswer = HostAnswer::none;
    // A recording that stays local closes the editor, but only once the host has taken the edit:
    // a refused or unanswered apply shows as failed instead of vanishing.
    m_closeOnAccept = !willUpload && !m_hasPendingGifExport;
    // The reply and the deadline hold this token weakly while m_applyGeneration owns it. The next
    // apply replaces it, so a late answer to an earlier apply finds it expired and does nothing.
    auto generation = std::make_shared<int>(0);
    m_applyGeneration = generation;
    std::weak_ptr<int> weakGeneration = generation;
    std::weak_ptr<bool> alive = m_alive;
    ApplyReply reply = [this, alive, weakGeneration](bool accepted) {
        if (alive.expired() || !*alive.lock() || weakGeneration.expired())
            return;
        endApply(accepted ? HostAnswer::accepted : HostAnswer::rejected);
    };
    // Armed before the host is called, because the host may reply inside that call and endApply()
    // must then find a deadline to cancel.
    m_applyDeadline = m_scheduler->after(applyAnswerTimeout, [this, alive, weakGeneration] {
        if (alive.expired() || !*alive.lock() || weakGeneration.expired())
            return;
        // This timer has already fired, so its handle is dropped first and endApply() has nothing
        // left to cancel.
        m_applyDeadline.reset();
        endApply(HostAnswer::rejected);
    });

    if (m_onApplyEdits) {
        m_onApplyEdits(edit, std::move(reply));
        // The editor may be gone once the host call returns, so no member is read before this
        // check.
        if (alive.expired() || !*alive.lock())
            return;
    } else {
        endApply(HostAnswer::rejected);
    }
    // An acceptance given during the call has already run done(); going on would put a closed
    // editor into the applying state. An immediate rejection does go on, with the answer already
    // recorded.
    if (m_hostAnswer == HostAnswer::accepted && !willUpload && !m_hasPendingGifExport)
        return;  // closed

    // An active task that carries edits counts as the one for this apply. Any other task is
    // remembered as having been there before it.
    if (const auto task = m_services.uploadTask ? m_services.uploadTask(m_in.videoURL) : std::nullopt;
        task && task->carriesEdits() && task->state.isActive()) {
        m_appliedEditTaskId = task->id;
        m_preApplyTaskId.reset();
    } else {
        m_appliedEditTaskId.reset();
        m_preApplyTaskId = task ? std::optional<QUuid>(task->id) : std::nullopt;
    }
    m_gifApplySawBakeTask = false;
    if (m_preview.pause)
        m_preview.pause();
    setIsPlaying(false);
    if (m_chipHasEdits) {
        m_chipHasEdits = false;
        Q_EMIT chipHasEditsChanged(false);
    }
    m_isApplyingEdits = true;
    m_lastPhase.reset();
    Q_EMIT isApplyingEditsChanged(true);

    notify();
}

void RecordingEditorState::endApply(HostAnswer answer)
{
    if (m_hostAnswer != HostAnswer::none)
        return;
    m_hostAnswer = answer;
    if (m_applyDeadline) {
        m_scheduler->cancel(*m_applyDeadline);
        m_applyDeadline.reset();
    }
    notify();
    if (answer == HostAnswer::accepted && m_closeOnAccept) {
        // Cleared before done(), as no member should be touched once the editor has closed.
        m_closeOnAccept = false;
        done();
    }
}

void RecordingEditorState::setGifApplySawBakeTask(bool value)
{
    if (m_gifApplySawBakeTask == value)
        return;
    m_gifApplySawBakeTask = value;
    notify();
}

void RecordingEditorState::setHasPendingGifExport(bool value)
{
    if (m_hasPendingGifExport == value)
        return;
    m_hasPendingGifExport = value;
    notify();
}

void RecordingEditorState::uploadQueueDidChange()
{
    notify();
}

namespace {

std::function<void(const QString&)>& sessionRestore()
{
    static std::function<void(const QString&)> restore;
    return restore;
}

// Waveforms are decoded on their own thread and may finish after the program has quit: one that
// finishes once the quit has begun is dropped, never posted to an application being destroyed.
struct WaveformDelivery {
    // Held across both the check of open and the post, so the quit handler waits for a post in
    // progress and none can start after it.
    std::mutex lock;
    bool open = true;
};

WaveformDelivery& waveformDelivery()
{
    // The first call connects to the application object, so that object must exist by then.
    static WaveformDelivery* const delivery = [] {
        auto* d = new WaveformDelivery;  // never destroyed: a decode may end during exit
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [d] {
            std::lock_guard l(d->lock);
            d->open = false;
        });
        return d;
    }();
    return *delivery;
}

} // namespace

void RecordingEditorState::setSessionRestore(std::function<void(const QString& recordingURL)> restore)
{
    sessionRestore() = std::move(restore);
}

RecordingEditorState::Services RecordingEditorState::Services::live()
{
    Services s;
    // The hook is looked up on each call, so setSessionRestore() may run before or after live().
    // While none is set, the call does nothing.
    s.restoreCompositeFromRaw = [](const QString& url) {
        if (const auto& restore = sessionRestore())
            restore(url);
    };
    s.uploadTask = [](const QString& url) { return UploadManager::shared().uploadTask(url); };
    s.remoteHashedId = [](const QString& url) { return UploadManager::shared().remoteHashedId(url); };
    s.isAuthenticated = [] { return TavimoAuthManager::shared().isAuthenticated(); };
    s.autoUploadEnabled = [] { return SettingsManager::shared().autoUploadEnabled(); };
    s.lastStageBackground = []() -> std::optional<StageBackground> {
        return SettingsManager::shared().lastStageBackground();
    };
    s.markEditApplyStarted = [](const QString& url) {
        TelemetryService::shared().markEditApplyStarted(QUrl::fromLocalFile(url));
    };
    s.trackEditBreakdown = [](const QString& url, const std::optional<QString>& hashedId,
                              const EditApplyBreakdown& breakdown) {
        TelemetryService::shared().trackEditBreakdown(QUrl::fromLocalFile(url), hashedId, breakdown);
    };
    s.loadWaveform = [](const QString& path, std::function<void(std::optional<Waveform>)> done) {
        auto* receiver = QCoreApplication::instance();
        WaveformDelivery* delivery = &waveformDelivery();
        WaveformGenerator::generate(path, 256, [receiver, delivery, done = std::move(done)](WaveformGenerator::Outcome outcome) {
            std::lock_guard l(delivery->lock);
            if (!delivery->open)
                return;
            // Queued to the application object, so done runs on that object's thread and not on
            // the decoding one.
            QMetaObject::invokeMethod(
                receiver, [done, waveform = std::move(outcome.waveform)] { done(waveform); }, Qt::QueuedConnection);
        });
    };
    s.observeUploadQueue = [](QObject* context, std::function<void()> onChange) {
        auto& queue = UploadManager::shared();
        // Passing context as the receiver makes Qt drop both connections when it is destroyed, so
        // onChange isn't called after that.
        QObject::connect(&queue, &UploadManager::uploadQueueChanged, context, onChange);
        QObject::connect(&queue, &UploadManager::currentUploadChanged, context, onChange);
    };
    return s;
}

} // namespace orvel
