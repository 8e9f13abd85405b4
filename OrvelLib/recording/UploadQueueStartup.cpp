#include "recording/UploadQueueStartup.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "audio/enhance/AudioEnhancementRenderer.h"
#include "auth/TavimoAuthManager.h"
#include "editor/CopyLinkButton.h"
#include "editor/EditorPanelRegistry.h"
#include "export/RecordingExportService.h"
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
    s.remuxToProgressive = [](QString composite) -> QCoro::Task<ServiceResult<QString>> {
        auto remuxing = RecordingExportService::remuxToProgressive(composite);
        const ExportResult<QString> copy = co_await std::move(remuxing);
        if (!copy.ok())
            co_return ServiceError::local(copy.error().text());
        co_return copy.value();
    };
    s.bakeEdits = [](UploadTask task, UploadEditPayload payload) {
        return UploadManager::shared().bakeEdits(std::move(task), std::move(payload));
    };
    s.loadsAsAsset = [](QString path) -> QCoro::Task<bool> { co_return LocalMediaAsset::trackCount(path) > 0; };
    s.isEditorOpen = [](QString path) { return EditorPanelRegistry::shared().isOpen(path); };
    s.isCursorReplayUngated = [](QString composite, std::optional<QString> events) {
        return RecordingExportService::isCursorReplayUngated(composite, events);
    };
    s.hasCameraOverlay = [](std::optional<QString> events) { return RecordingExportService::hasCameraOverlay(events); };
    s.screenSourceURL = [](QString recording) { return RecordingExportService::screenSourceURL(recording); };
    s.cameraSourceURL = [](QString recording) { return RecordingExportService::cameraSourceURL(recording); };
    // Set, not cleared first: on X11 a clear gives the selection up, and a clipboard manager that
    // took it then no longer hears of the new text.
    s.writeClipboard = [](QString link) { QGuiApplication::clipboard()->setText(link); };
    s.copyPageLink = [](std::optional<QString> hashedId, std::optional<QString> accountURL) {
        return CopyLinkButton::copyShareLink(std::move(hashedId), std::move(accountURL));
    };
    s.accountURL = [] { return TavimoAuthManager::shared().accountURL(); };
    s.isTranscriptionUnsettled = [](QString stem) { return TranscriptionAttemptTracker::shared().unsettledStems.contains(stem); };
    s.deferUntilTranscriptionSettles = [](QString stem, std::function<void()> deletion) {
        TranscriptionAttemptTracker::shared().deferredDeletions[stem] = std::move(deletion);
    };
    s.refreshStorageUsage = [] { StorageManager::shared().refresh(true); };
    s.recordingsDirectory = [] { return StorageManager::shared().recordingsDirectory(); };

    // Speech enhancement: the transcript's settlement is its evidence of speech, and deleting a
    // recording stops its render first.
    AudioEnhancementRenderer::setDefaultSettlementWait(
        [](const QString& composite, double timeout, const std::atomic<bool>& stop) {
            return TranscriptionAttemptTracker::waitForSettlement(composite, timeout, stop);
        });
    RecordingsManager::setEnhancementRenderCanceller(
        [](const QString& output) { AudioEnhancementRenderCoordinator::shared().cancel(output); });

    RecordingManager::shared().handOff().uploadQueue = &RecordingUploadQueue::standard();
}

} // namespace orvel
