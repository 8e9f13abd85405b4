#include "recording/UploadQueueStartup.h"

#include "auth/TavimoAuthManager.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/media/LocalMediaAsset.h"
#include "recording/RecordingManager.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "upload/UploadManager.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvel {

void installUploadQueue()
{
    UploadManager& queue = UploadManager::shared();
    UploadManager::Services& s = queue.services();
    s.loadsAsAsset = [](QString path) -> QCoro::Task<bool> { co_return LocalMediaAsset::trackCount(path) > 0; };
    s.isEditorOpen = [](QString) { return false; };  // no editor window yet
    s.hasCameraOverlay = [](std::optional<QString> eventsPath) {
        const auto log = eventsPath ? RecordingEventLog::readFileObject(*eventsPath) : std::nullopt;
        return log && log->contains("camera_overlay_pip");
    };
    s.screenSourceURL = [](QString recording) {
        return RecordingsManager::companionFileURL(recording, QStringLiteral("screen-source.mp4"));
    };
    s.cameraSourceURL = [](QString recording) {
        return RecordingsManager::companionFileURL(recording, QStringLiteral("camera-source.mp4"));
    };
    s.writeClipboard = [](QString link) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(link);
    };
    s.accountURL = [] { return TavimoAuthManager::shared().accountURL(); };
    s.isTranscriptionUnsettled = [](QString stem) { return TranscriptionAttemptTracker::shared().unsettledStems.contains(stem); };
    s.deferUntilTranscriptionSettles = [](QString stem, std::function<void()> deletion) {
        TranscriptionAttemptTracker::shared().deferredDeletions[stem] = std::move(deletion);
    };
    s.refreshStorageUsage = [] { StorageManager::shared().refresh(true); };
    s.recordingsDirectory = [] { return StorageManager::shared().recordingsDirectory(); };

    HandOffServices& hooks = RecordingManager::shared().handOff();
    hooks.seedLedger = [](const QString& composite, const std::vector<QString>& sources) { UploadLedger::seed(composite, sources); };
    hooks.seedStreamedComposite = [](const QString& uploadId, const QString& composite, const std::vector<QString>& sources) {
        UploadLedger::seedStreamedComposite(uploadId, composite, sources);
    };
    hooks.enqueueUpload = [](const QString& composite, const std::vector<FeedFile>& feeds, const std::optional<QString>& events,
                             const std::optional<QString>& locale) {
        UploadManager::shared().enqueueUpload(composite, feeds, events, locale);
    };
    hooks.remoteHashedId = [](const QString& composite) { return UploadManager::shared().remoteHashedId(composite); };
    hooks.deleteRemoteMedia = [](const QString& hashedId) { UploadManager::shared().deleteRemoteMedia(hashedId); };
    hooks.removeStaleTasks = [](const QString& composite, bool all) { UploadManager::shared().removeStaleTasks(composite, all); };
    hooks.streamedUploadSettled = [](const QString& composite) {
        const auto task = UploadManager::shared().uploadTask(composite);
        return task
            && (task->state.kind == UploadState::Kind::readyToShare || task->state.kind == UploadState::Kind::completed
                || task->state.kind == UploadState::Kind::failed);
    };
    hooks.hasTaskInFlight = [](const QString& composite) {
        const auto task = UploadManager::shared().uploadTask(composite);
        return task && task->state.isActive();
    };
    hooks.inFlightTranscriptLocale = [](const QString& composite) -> std::optional<QString> {
        for (const UploadTask& task : UploadManager::shared().uploadQueue())
            if (task.recordingURL == composite && task.state.isActive())
                return task.clientTranscriptLocale;
        return std::nullopt;
    };
    hooks.restoreCompositeMedia = [](const QString& hashedId, const QString& composite, const std::optional<QString>& events) {
        UploadManager::shared().restoreCompositeMedia(hashedId, composite, events);
    };
}

} // namespace orvel
