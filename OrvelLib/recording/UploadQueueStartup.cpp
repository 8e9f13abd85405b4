#include "recording/UploadQueueStartup.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "audio/enhance/AudioEnhancementRenderer.h"
#include "auth/TavimoAuthManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "editor/CopyLinkButton.h"
#include "editor/EditorPanelRegistry.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "recording/RecordingManager.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "upload/UploadManager.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

namespace orvel {

namespace {

// The link of a finished upload: the clipboard, the media page link the editor's copy button
// builds, and the signed-in account.
class ClipboardLinkSink final : public UploadLinkSink {
public:
    // Set, not cleared first: on X11 a clear gives the selection up, and a clipboard manager that
    // took it then no longer hears of the new text.
    void writeClipboard(QString link) override { QGuiApplication::clipboard()->setText(link); }
    bool copyPageLink(std::optional<QString> hashedId, std::optional<QString> accountURL) override
    {
        return CopyLinkButton::copyShareLink(std::move(hashedId), std::move(accountURL));
    }
    std::optional<QString> accountURL() override { return TavimoAuthManager::shared().accountURL(); }
};

// The recording's files as the queue sees them, with the launch repair's own test of whether a
// file plays: the queue sends no file that the repair would take for one without media.
class RepairProbedMediaFiles final : public UploadMediaFiles {
public:
    explicit RepairProbedMediaFiles(std::shared_ptr<UploadMediaFiles> files)
        : m_files(std::move(files))
    {
    }
    QCoro::Task<ServiceResult<QString>> remuxToProgressive(QString compositePath) override
    {
        return m_files->remuxToProgressive(std::move(compositePath));
    }
    QCoro::Task<bool> loadsAsAsset(QString path) override
    {
        auto probing = runInPool([path] { return RecordingInterruptionMarker::compositeLoads(path); });
        const bool loads = co_await std::move(probing);
        co_return loads;
    }
    bool isCursorReplayUngated(QString compositePath, std::optional<QString> eventsPath) override
    {
        return m_files->isCursorReplayUngated(std::move(compositePath), std::move(eventsPath));
    }
    bool hasCameraOverlay(std::optional<QString> eventsPath) override
    {
        return m_files->hasCameraOverlay(std::move(eventsPath));
    }
    QString screenSourceURL(QString recordingPath) override { return m_files->screenSourceURL(std::move(recordingPath)); }
    QString cameraSourceURL(QString recordingPath) override { return m_files->cameraSourceURL(std::move(recordingPath)); }

private:
    std::shared_ptr<UploadMediaFiles> m_files;
};

} // namespace

void installUploadQueue()
{
    UploadManager& queue = UploadManager::shared();
    UploadManager::Services& s = queue.services();
    s.media = std::make_shared<RepairProbedMediaFiles>(UploadMediaFiles::standard());
    s.links = std::make_shared<ClipboardLinkSink>();
    s.bakeEdits = [](UploadTask task, UploadEditPayload payload) {
        return UploadManager::shared().bakeEdits(std::move(task), std::move(payload));
    };
    s.isEditorOpen = [](QString path) { return EditorPanelRegistry::shared().isOpen(path); };
    s.isTranscriptionUnsettled = [](QString stem) { return TranscriptionAttemptTracker::shared().unsettledStems.contains(stem); };
    s.deferUntilTranscriptionSettles = [](QString stem, std::function<void()> deletion) {
        TranscriptionAttemptTracker::shared().deferredDeletions[stem] = std::move(deletion);
    };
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

void afterLaunchRepair(std::function<void()> resume)
{
    if (const std::optional<PoolTask<void>> repair = RecordingInterruptionMarker::recoveryTask())
        repair->then(qApp, std::move(resume));
    else
        resume();
}

} // namespace orvel
