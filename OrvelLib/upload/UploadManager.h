#pragma once

#include "core/ShareLinkVisibility.h"
#include "export/RecordingExportService.h"
#include "service/ServiceModels.h"
#include "service/ServiceResult.h"
#include "service/TusUploadClient.h"
#include "upload/UploadClock.h"
#include "upload/UploadLedger.h"
#include "upload/UploadMediaFiles.h"
#include "upload/UploadTask.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class AudioEnhancementRenderCoordinator;
class TavimoAPIClient;
class TransferCancellation;
class UploadCancellation;

// The upload queue. Each task takes one finished recording to the hosting service: a fast-start
// copy of the composite sent by tus, its media created, the camera and microphone feeds sent
// beside it, the desktop import that joins them, the link copied and the account's sharing
// defaults applied. Edits already uploaded replace the hosted file in place (a swap), and local
// edit bakes and restores run through the same queue. One task at a time; failures retry with
// back-off, and the ledger beside each recording lets a relaunch resume where a quit stopped.
// Main thread only; readers get copies.
class UploadManager : public QObject {
    Q_OBJECT
public:
    using FeedFile = UploadTask::FeedFile;

    // What the queue calls on its neighbours. Set once by the application (tests inject their
    // own); an absent part means the service is not there.
    struct Services {
        std::shared_ptr<UploadClock> clock = UploadClock::system();
        std::shared_ptr<UploadMediaFiles> media;
        std::shared_ptr<UploadLinkSink> links;
        // Bakes the payload into a new composite at the task's recording path. A seam: tests
        // script the bake (the program's is the queue's own bakeEdits).
        std::function<QCoro::Task<ServiceResult<void>>(UploadTask task, UploadEditPayload payload)> bakeEdits;
        // Whether an editor shows the recording; the editors are above this layer.
        std::function<bool(QString recordingPath)> isEditorOpen;
        // The transcription tracker (the recording layer's): unsettled stems and the deletions
        // held back for them.
        std::function<bool(QString stem)> isTranscriptionUnsettled;
        std::function<void(QString stem, std::function<void()> deletion)> deferUntilTranscriptionSettles;
        // The effective recordings folder. A seam: tests keep their recordings in a folder of their own.
        std::function<QString()> recordingsDirectory;
    };

    static UploadManager& shared();
    // An upload invariant that did not hold: one error event, "Upload invariant: " and the
    // message, with the extras. The recording session reports its own checks through it too.
    static void reportUploadInvariant(const QString& message, nlohmann::json extras);
    explicit UploadManager(QObject* parent = nullptr);
    ~UploadManager() override;

    Services& services() { return m_services; }
    void setServices(Services services) { m_services = std::move(services); }
    // The hosting-service client (the shared one unless a test sets another).
    void setClient(TavimoAPIClient* client) { m_client = client; }
    TavimoAPIClient& client() const;

    // State.
    const std::vector<UploadTask>& uploadQueue() const { return m_uploadQueue; }
    const std::optional<UploadTask>& currentUpload() const { return m_currentUpload; }
    bool isUploading() const { return m_isUploading; }
    int maxRetries() const { return 3; }
    double retryDelayBase() const { return 2.0; }
    const QSet<QString>& deferredAutoDeletes() const { return m_deferredAutoDeletes; }
    bool hasSharingDefaultsTask(const QString& hashedId) const { return m_sharingDefaultsTasks.count(hashedId) > 0; }
    std::size_t sharingDefaultsTaskCount() const { return m_sharingDefaultsTasks.size(); }
    // Link copies started and not yet done (the command-line recording waits for them).
    int pendingLinkCopies() const { return m_pendingLinkCopies; }

    bool hasActiveUploads() const;
    std::optional<UploadTask> uploadTask(const QString& recordingURL) const;
    std::optional<std::size_t> taskIndex(const QUuid& id) const;
    // The queued tasks other than the current one that are pending or preparing, in queue order.
    std::vector<UploadTask> waitingUploads() const;
    // A task's progress while its composite (fraction x) or its feed i of n goes up: the composite
    // takes 0 to 0.6 when feeds follow (all of it otherwise), each feed its share of 0.6 to 0.9.
    static double compositeProgress(double fraction, bool hasFeeds);
    static double feedProgress(double fraction, int feedIndex, int feedCount);
    // Ends the run of the current task when it is this one (a bake-only task's local bake):
    // the queue is free and starts its next task. Nothing when another task, or none, is current.
    void finishCurrentRun(const QUuid& id);
    bool isTaskAbandoned(const UploadTask& task) const;

    void updateTask(const QUuid& id, std::optional<UploadState> state = {}, std::optional<double> progress = {},
                    std::optional<QString> mediaId = {}, std::optional<QString> hashedId = {},
                    std::optional<UploadBlockedReason> blockedReason = {}, std::optional<QString> swapJobId = {});
    void failTask(const QUuid& id, const ServiceError& error, bool recordingMissing);

    // Enqueue; each ends by starting the next task.
    bool enqueueUpload(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                       const std::optional<QString>& eventsURL, const std::optional<QString>& transcriptLocale);
    void enqueueUploadWithEdits(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                                const std::optional<QString>& eventsURL, const UploadEditPayload& payload,
                                const std::optional<QString>& remoteHashedId, const std::optional<QString>& transcriptLocale);
    void enqueueLocalEditBake(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                              const std::optional<QString>& eventsURL, const UploadEditPayload& payload);
    void restoreCompositeMedia(const QString& hashedId, const QString& recordingURL, const std::optional<QString>& eventsURL);
    void removeFinishedTasks(const QString& recordingURL);
    void removeStaleTasks(const QString& recordingURL, bool includingEdits);

    // Scheduling and the user's actions.
    void processQueue();
    void retryTask(const QUuid& id);
    void cancelTask(const QUuid& id);

    // Launch and housekeeping.
    // Queues the uploads a quit interrupted (from their ledgers), then removes the leftovers.
    void resumeIncompleteUploads();
    // The local half alone, which needs no account: ledgers of recordings that are gone and
    // intermediate files of earlier runs.
    void removeLaunchLeftovers();
    void retryPendingRemoteDeletions();
    void deleteRemoteMedia(const QString& hashedId);
    void runDeferredAutoDeletes(const QString& recordingURL);
    void autoDeleteRecording(const QString& recordingURL);
    // Where intermediate files of edits and restores live: a hidden folder inside the recordings
    // folder, which the launch sweep alone clears.
    static QString intermediatesDirectory(const QString& recordingsFolder);
    QCoro::Task<> performRemoteDeletion(QString hashedId);

    // Turns the payload into a new composite at the task's recording path: the enhanced speech
    // rendered first when asked for and possible (progress 0 to 0.5), then the export (to 1).
    // currentBakeCancel() stops the step under way. The baked picture size is checked against the
    // event log's declared one; a mismatch is reported, not failed.
    QCoro::Task<ServiceResult<void>> bakeEdits(UploadTask task, UploadEditPayload payload);
    // The export request of a bake.
    static RecordingExportService::ExportRequest bakeExportRequest(const UploadTask& task, const UploadEditPayload& payload,
                                                                   bool enhance, const QString& enhancedURL);
    const std::function<void()>& currentBakeCancel() const { return m_currentBakeCancel; }
    // Edits that are not in their recording yet: tasks carrying an edit that has not been baked
    // (queued or baking, not failed). A quit waits for them or says they were not applied.
    std::vector<UploadTask> unappliedEdits() const;
    // Bakes whose run has not ended yet, a cancelled one included until it has tidied up.
    int bakesRunning() const { return m_bakesRunning; }
    // Drops every task of unappliedEdits(), cancelling the bake under way; the recordings stay
    // as they were.
    void cancelUnappliedEdits();
    // The renderer of enhanced speech (the shared one unless a test sets another).
    void setEnhancementCoordinator(AudioEnhancementRenderCoordinator* coordinator);

    // Lookups on the files beside a recording.
    std::optional<QString> remoteHashedId(const QString& recordingURL) const;
    static std::optional<QString> eventsFileURL(const QString& recordingURL);

    // Remote media.
    QCoro::Task<> renameRemoteMedia(QString recordingURL);
    // Sends "<stem>.transcript.json" to the recording's hosted media once per media and trim.
    QCoro::Task<> deliverTranscriptIfNeeded(QString recordingURL);
    void applySharingDefaults(const QString& hashedId);
    QCoro::Task<> autoCopyShareLink(QString hashedId);
    QCoro::Task<ServiceResult<void>> swapCompositeMedia(QString targetHashedId, QString uploadId, QString name,
                                                         QString folder, std::optional<QString> locale,
                                                         std::function<void(QString jobId)> onJobStarted,
                                                         std::shared_ptr<UploadCancellation> cancellation = {});

    static QString recordingDateLabel(const UploadTask& task);
    // A moment in the medium date and short time styles of the current locale.
    static QString mediumDateShortTime(const QDateTime& when);
    // Only https links on the web application's host go to the clipboard.
    static bool isCopyableLink(const QString& url);

Q_SIGNALS:
    void uploadQueueChanged();
    void currentUploadChanged();
    void isUploadingChanged();
    void deferredAutoDeletesChanged();
    void sharingDefaultsTasksChanged();
    void pendingLinkCopiesChanged();
    void bakesRunningChanged();
    // One deletion attempt ended (the journal may have changed).
    void remoteDeletionSettled(const QString& hashedId);

private:
    struct Run;
    struct SharingDefaultsRun;
    // Counts one bake in bakesRunning() for as long as it lives.
    struct BakeRunning {
        explicit BakeRunning(UploadManager& manager);
        ~BakeRunning();
        BakeRunning(const BakeRunning&) = delete;
        BakeRunning& operator=(const BakeRunning&) = delete;
        QPointer<UploadManager> manager;
    };

    void startUpload(const UploadTask& task);
    void setIsUploading(bool value);
    void setCurrentUpload(std::optional<UploadTask> task);
    void releaseQueue();
    UploadTask* queuedTask(const QUuid& id);
    UploadTask newTask(const QString& recordingURL, const std::optional<QString>& eventsURL) const;
    // Adds a task made by fill unless the recording has an active one; false when it has.
    bool enqueueTask(const QString& recordingURL, const std::optional<QString>& eventsURL,
                     const std::function<void(UploadTask&)>& fill);
    void readEventLogFacts(UploadTask& task) const;
    void detach(QCoro::Task<> task);
    void linkCopyStarted();
    void linkCopyEnded();

    QCoro::Task<> resolveDefaultFolderAndUpload(UploadTask task);
    QCoro::Task<> performBakeOnly(UploadTask task);
    QCoro::Task<> performUpload(UploadTask task, QString folder);
    QCoro::Task<> resolveMedia(std::shared_ptr<Run> run);
    QCoro::Task<ServiceResult<QString>> sendFile(std::shared_ptr<Run> run, QString key, QString path, bool composite,
                                                 TusProgressHandler progress);
    QCoro::Task<> runFeedAndLinkPhases(std::shared_ptr<Run> run);
    QCoro::Task<ServiceResult<QString>> linkFeeds(std::vector<std::pair<QString, QString>> feeds, std::shared_ptr<Run> run,
                                                  std::optional<QString> canvasRatio,
                                                  std::optional<nlohmann::json> stageBackground);
    void retainFeedFiles(const std::shared_ptr<Run>& run);
    void completeUpload(const std::shared_ptr<Run>& run);
    QCoro::Task<> handlePhaseFailure(std::shared_ptr<Run> run, ServiceError error, QString phase);
    // A task's wait before it goes again; cancelling or dropping the task ends it at once.
    QCoro::Task<> waitBeforeRetry(QUuid id, std::chrono::milliseconds duration);
    void cancelWait(const QUuid& id);
    QCoro::Task<> runSharingDefaults(QString hashedId, std::shared_ptr<SharingDefaultsRun> run);
    QCoro::Task<> restoreShareLinkVisibility(QString hashedId, std::optional<ShareLinkVisibility> visibility);

    Services m_services;
    TavimoAPIClient* m_client = nullptr;
    std::vector<UploadTask> m_uploadQueue;
    std::optional<UploadTask> m_currentUpload;
    bool m_isUploading = false;
    std::function<void()> m_currentBakeCancel;
    AudioEnhancementRenderCoordinator* m_enhancementCoordinator = nullptr;
    QSet<QString> m_deferredAutoDeletes;
    // Stops the transfer of the run in flight when its task is cancelled.
    std::shared_ptr<TransferCancellation> m_inFlightCancellation;
    std::map<QUuid, std::shared_ptr<UploadCancellation>> m_retryWaits;
    std::map<QString, std::shared_ptr<SharingDefaultsRun>> m_sharingDefaultsTasks;
    int m_pendingLinkCopies = 0;
    int m_bakesRunning = 0;
};

} // namespace orvel
