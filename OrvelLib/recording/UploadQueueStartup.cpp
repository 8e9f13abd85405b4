#include "recording/UploadQueueStartup.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "audio/enhance/AudioEnhancementRenderer.h"
#include "auth/TavimoAuthManager.h"
#include "editor/CopyLinkButton.h"
#include "editor/EditorPanelRegistry.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "recording/RecordingManager.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "upload/UploadManager.h"

#include <QClipboard>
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

} // namespace

void installUploadQueue()
{
    UploadManager& queue = UploadManager::shared();
    UploadManager::Services& s = queue.services();
    s.media = UploadMediaFiles::standard();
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

} // namespace orvel
