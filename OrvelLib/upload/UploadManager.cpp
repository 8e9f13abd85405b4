/*
 * Runs uploads and edits of recordings from a queue that one task holds at a time, and signals
 * each step to whoever shows it. An enqueue call fills a task and appends it, processQueue starts
 * the first waiting one, and the end of a run releases the queue and looks for the next. The
 * current upload is a copy of its queue entry, kept level by updateTask; a run works on a copy of
 * its own and, after a wait, asks by id whether its entry still exists, because cancelling erases
 * it. At launch, ledgers beside the recordings bring unfinished uploads back, and leftovers are
 * cleared. Remote deletions pass through a journal that outlives the process.
 */
#include "upload/UploadManager.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/MainThread.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"
#include "upload/RemoteDeletionJournal.h"
#include "upload/RemoteMediaStore.h"
#include "upload/UploadFailure.h"
#include "upload/UploadImportFacts.h"
#include "upload/UploadManagerRun.h"
#include "upload/UploadedMediaRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include <dirent.h>

#include <sys/stat.h>

namespace orvel {

namespace {

// A failed state's text is the error's own, however long; its log line keeps to the log's cut.
QString logLabel(const UploadState& state)
{
    // Only the logged copy is cut; the state in the queue keeps its full text.
    if (state.kind == UploadState::Kind::failed)
        return UploadState::failed(UploadFailure::cutForLog(state.message)).logLabel();
    return state.logLabel();
}

// Which file a path holds and as it was written: the same identity after a failed edit means the
// recording was left exactly as it was.
struct FileIdentity {
    // Device and inode say which file it is, size and modification time whether it was rewritten.
    // A new file put in place under the same name has another inode, so it differs even at equal
    // size.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;

    static std::optional<FileIdentity> of(const QString& path)
    {
        struct stat st{};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return std::nullopt;
        // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns
        // give 2000000005.
        return FileIdentity{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
};

} // namespace

// Counts a bake for as long as the object lives. Held in a coroutine's scope it stays alive across
// the wait, and the count falls again on whichever way the scope is left.
UploadManager::BakeRunning::BakeRunning(UploadManager& m)
    : manager(&m)
{
    ++m.m_bakesRunning;
    Q_EMIT m.bakesRunningChanged();
}

UploadManager::BakeRunning::~BakeRunning()
{
    if (!manager)
        return;
    --manager->m_bakesRunning;
    Q_EMIT manager->bakesRunningChanged();
}

UploadManager& UploadManager::shared()
{
    static UploadManager* manager = new UploadManager();  // lives as long as the process
    return *manager;
}

UploadManager::UploadManager(QObject* parent) : QObject(parent) {}

UploadManager::~UploadManager() = default;

// A client set on this manager takes the place of the shared one.
TavimoAPIClient& UploadManager::client() const
{
    return m_client ? *m_client : TavimoAPIClient::shared();
}

// Lets a coroutine run without anyone waiting for it. QCoro starts a task when it is called, so by
// the time it gets here it has already run to its first suspension, or to its end.
void UploadManager::detach(QCoro::Task<> task)
{
    QCoro::connect(std::move(task), this, [] {});
}

// ---- state ----

bool UploadManager::hasActiveUploads() const
{
    // The flag is asked as well as the queue, because a run may have taken its entry out and not
    // yet released the queue, as performBakeOnly does on success.
    return m_isUploading
        || std::any_of(m_uploadQueue.begin(), m_uploadQueue.end(), [](const UploadTask& t) { return t.state.isActive(); });
}

std::optional<UploadTask> UploadManager::uploadTask(const QString& recordingURL) const
{
    // Searched from the back, so the newest task for the recording wins over older ones.
    for (auto it = m_uploadQueue.rbegin(); it != m_uploadQueue.rend(); ++it)
        if (it->recordingURL == recordingURL)
            return *it;
    return std::nullopt;
}

std::optional<std::size_t> UploadManager::taskIndex(const QUuid& id) const
{
    for (std::size_t i = 0; i < m_uploadQueue.size(); ++i)
        if (m_uploadQueue[i].id == id)
            return i;
    return std::nullopt;
}

std::vector<UploadTask> UploadManager::waitingUploads() const
{
    std::vector<UploadTask> waiting;
    // startUpload doesn't change a task's state, so the current one can still read as waiting in
    // the queue and has to be left out by id.
    for (const UploadTask& task : m_uploadQueue)
        if (task.state.isWaiting() && !(m_currentUpload && m_currentUpload->id == task.id))
            waiting.push_back(task);
    return waiting;
}

// With feeds to follow, the composite fills the first 0.6 of the bar: half of it sent shows 0.3,
// or 0.5 when there are no feeds.
double UploadManager::compositeProgress(double fraction, bool hasFeeds)
{
    return hasFeeds ? 0.6 * fraction : fraction;
}

// The feeds share the 0.3 after the composite's 0.6 equally, so the last one ends at 0.9. The
// second of two feeds (index 1), half sent, gives 0.15 + 0.6 + 0.075 = 0.825. feedCount must be at
// least 1.
double UploadManager::feedProgress(double fraction, int feedIndex, int feedCount)
{
    const double i = double(feedIndex);
    const double n = double(feedCount);
    return (i * 0.3) / n + 0.6 + (0.3 / n) * fraction;
}

// Being gone from the queue is the sign of an abandoned task. A run that erases its own entry must
// therefore ask before it does so.
bool UploadManager::isTaskAbandoned(const UploadTask& task) const
{
    return !taskIndex(task.id).has_value();
}

// The pointer leads into the queue's vector: adding or erasing a task can leave it dangling, so
// don't keep it across a signal or a co_await.
UploadTask* UploadManager::queuedTask(const QUuid& id)
{
    const auto index = taskIndex(id);
    return index ? &m_uploadQueue[*index] : nullptr;
}

void UploadManager::setIsUploading(bool value)
{
    if (m_isUploading == value)
        return;
    m_isUploading = value;
    Q_EMIT isUploadingChanged();
}

// Signals on every call, unlike setIsUploading, since the same task comes through here again with
// new progress or a new state.
void UploadManager::setCurrentUpload(std::optional<UploadTask> task)
{
    m_currentUpload = std::move(task);
    Q_EMIT currentUploadChanged();
}

// Frees the queue without starting anything; processQueue has to follow for the next task to run.
void UploadManager::releaseQueue()
{
    setIsUploading(false);
    setCurrentUpload(std::nullopt);
}

// An argument left empty keeps the field as it is, with one exception: the blocked reason is
// written along with any new state, so a state given without a reason clears the old one. An id no
// longer in the queue is ignored, which lets a cancelled run report late without effect.
void UploadManager::updateTask(const QUuid& id, std::optional<UploadState> state, std::optional<double> progress,
                               std::optional<QString> mediaId, std::optional<QString> hashedId,
                               std::optional<UploadBlockedReason> blockedReason, std::optional<QString> swapJobId)
{
    UploadTask* task = queuedTask(id);
    if (!task)
        return;
    if (state) {
        task->blockedReason = blockedReason;
        // Setting an equal state again is not logged a second time.
        if (!(*state == task->state))
            ProductionLog::shared().log(QStringLiteral("Upload"), task->recordingFilename
                                                                      + (task->carriesEdits() ? QStringLiteral(" edit") : QString())
                                                                      + QStringLiteral(" → ") + logLabel(*state));
        task->state = *state;
        if (state->kind == UploadState::Kind::failed) {
            // Nothing of it reached the service: nothing to resume at the next launch.
            const auto ledger = UploadLedger::read(task->recordingURL);
            if (ledger && !ledger->compositeTovrikId && !ledger->compositeHashedId)
                UploadLedger::remove(task->recordingURL);
        }
    }
    if (progress)
        task->progress = *progress;
    if (mediaId)
        task->tavimoMediaId = mediaId;
    if (hashedId)
        task->tavimoHashedId = hashedId;
    if (swapJobId)
        task->swapJobId = swapJobId;
    // Copied before the signal: a slot may add or remove tasks while it is handled, and the
    // pointer would then no longer hold.
    const UploadTask copy = *task;
    Q_EMIT uploadQueueChanged();
    if (m_currentUpload && m_currentUpload->id == id)
        setCurrentUpload(copy);
}

// The order of the cases decides the outcome. A passing network error comes first and gets no
// blocked reason, so retryTask will take the task again; a reason found in the error comes next,
// and the missing recording counts only when neither applies. The state is set before the message
// goes out, so a receiver that looks the task up finds it failed.
void UploadManager::failTask(const QUuid& id, const ServiceError& error, bool recordingMissing)
{
    QString message;
    std::optional<UploadBlockedReason> reason;
    if (UploadFailure::isTransientNetworkError(error)) {
        message = error.description();
    } else if (const auto blocked = UploadFailure::blockedReason(error)) {
        reason = blocked;
        message = userText(*blocked);
    } else if (recordingMissing) {
        reason = UploadBlockedReason::localFileMissing;
        message = userText(*reason);
    } else {
        message = error.description();
    }
    updateTask(id, UploadState::failed(message), std::nullopt, std::nullopt, std::nullopt, reason);
    MessageCenter::defaultCenter().post(UploadDidFail{message, id});
}

// ---- enqueue ----

UploadTask UploadManager::newTask(const QString& recordingURL, const std::optional<QString>& eventsURL) const
{
    // Each task gets a new id, even for a recording queued before, so a late report from an
    // earlier run cannot land on the new task.
    UploadTask task;
    task.id = QUuid::createUuid();
    task.recordingURL = recordingURL;
    task.recordingFilename = QFileInfo(recordingURL).fileName();
    task.eventsFileURL = eventsURL;
    return task;
}

// Layout timings and the edit intent are read by path, the zoom lists from a log parsed here. A
// log that can't be read leaves the lists empty and the intent absent, and the upload goes on
// without them.
void UploadManager::readEventLogFacts(UploadTask& task) const
{
    task.layoutTimings = UploadImportFacts::importLayoutTimings(task.eventsFileURL);
    const auto log = UploadImportFacts::readEventLog(task.eventsFileURL);
    task.zoomTimings = log ? UploadImportFacts::importZoomTimings(*log) : std::vector<nlohmann::json>{};
    task.zoomTriggers = log ? UploadImportFacts::importZoomTriggers(*log) : std::vector<nlohmann::json>{};
    task.editIntent = UploadImportFacts::importEditIntent(task.eventsFileURL);
}

namespace {

bool hasActiveTask(const std::vector<UploadTask>& queue, const QString& recordingURL)
{
    return std::any_of(queue.begin(), queue.end(),
                       [&](const UploadTask& t) { return t.recordingURL == recordingURL && t.state.isActive(); });
}

} // namespace

// Every kind of task enters the queue through here. False means the recording already has an
// active task and nothing was changed; true means it was queued, and says nothing of how the run
// ends. The run may begin before this returns.
bool UploadManager::enqueueTask(const QString& recordingURL, const std::optional<QString>& eventsURL,
                                const std::function<void(UploadTask&)>& fill)
{
    // One task per recording at a time; a finished one makes way for the new.
    if (hasActiveTask(m_uploadQueue, recordingURL))
        return false;
    removeFinishedTasks(recordingURL);
    UploadTask task = newTask(recordingURL, eventsURL);
    // Filled before it joins the queue: processQueue may start it at once and hands the run a
    // copy, so a field set later would not reach it.
    fill(task);
    m_uploadQueue.push_back(std::move(task));
    Q_EMIT uploadQueueChanged();
    processQueue();
    return true;
}

bool UploadManager::enqueueUpload(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                                  const std::optional<QString>& eventsURL, const std::optional<QString>& transcriptLocale)
{
    return enqueueTask(recordingURL, eventsURL, [&](UploadTask& task) {
        task.state = UploadState::pending();
        task.feedFiles = feedFiles;
        task.clientTranscriptLocale = transcriptLocale;
        if (eventsURL)
            readEventLogFacts(task);
    });
}

// The task begins as preparing, since the edits have to be applied before anything can be sent.
// The hashed id, when there is one, names the media to be replaced. The event log's path is kept
// but its facts are not read into the task here.
void UploadManager::enqueueUploadWithEdits(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                                           const std::optional<QString>& eventsURL, const UploadEditPayload& payload,
                                           const std::optional<QString>& remoteHashedId,
                                           const std::optional<QString>& transcriptLocale)
{
    enqueueTask(recordingURL, eventsURL, [&](UploadTask& task) {
        task.state = UploadState::preparing();
        task.feedFiles = feedFiles;
        task.editPayload = payload;
        task.isReplacingExisting = true;
        task.swapTargetHashedId = remoteHashedId;
        task.clientTranscriptLocale = transcriptLocale;
    });
}

// The bake-only mark sends the task to performBakeOnly, so it needs no project folder and uploads
// nothing.
void UploadManager::enqueueLocalEditBake(const QString& recordingURL, const std::vector<FeedFile>& feedFiles,
                                         const std::optional<QString>& eventsURL, const UploadEditPayload& payload)
{
    enqueueTask(recordingURL, eventsURL, [&](UploadTask& task) {
        task.state = UploadState::preparing();
        task.feedFiles = feedFiles;
        task.editPayload = payload;
        task.isBakeOnly = true;
    });
}

// Queues the recording to replace the media under hashedId. No edit payload is set, so the task
// starts as pending, and the feeds are those found beside the recording, not passed in.
void UploadManager::restoreCompositeMedia(const QString& hashedId, const QString& recordingURL,
                                          const std::optional<QString>& eventsURL)
{
    enqueueTask(recordingURL, eventsURL, [&](UploadTask& task) {
        task.state = UploadState::pending();
        task.feedFiles = RecordingsManager::existingFeedFiles(recordingURL);
        task.isReplacingExisting = true;
        task.swapTargetHashedId = hashedId;
        task.isRestore = true;
        if (eventsURL)
            readEventLogFacts(task);
    });
}

// Signals only when something was taken out.
void UploadManager::removeFinishedTasks(const QString& recordingURL)
{
    const auto before = m_uploadQueue.size();
    std::erase_if(m_uploadQueue, [&](const UploadTask& t) { return t.recordingURL == recordingURL && t.state.isFinished(); });
    if (m_uploadQueue.size() != before)
        Q_EMIT uploadQueueChanged();
}

// Drops the recording's active tasks and stops its run if it holds the queue. Without
// includingEdits, tasks that carry edits stay, whether they wait or run.
void UploadManager::removeStaleTasks(const QString& recordingURL, bool includingEdits)
{
    const auto before = m_uploadQueue.size();
    std::erase_if(m_uploadQueue, [&](const UploadTask& t) {
        const bool stale = t.recordingURL == recordingURL && t.state.isActive() && (includingEdits || !t.carriesEdits());
        if (stale)
            cancelWait(t.id);
        return stale;
    });
    if (m_uploadQueue.size() != before)
        Q_EMIT uploadQueueChanged();
    // The current upload is a copy apart from the queue, so after the erase it still tells whether
    // the run belongs to this recording.
    if (!m_currentUpload || m_currentUpload->recordingURL != recordingURL)
        return;
    if (!includingEdits && m_currentUpload->carriesEdits())
        return;  // a running edit goes on
    if (m_currentBakeCancel)
        m_currentBakeCancel();
    if (m_inFlightCancellation)
        m_inFlightCancellation->cancel();
    // The next task starts without waiting for the stopped run to come back. That run later finds
    // its id gone, and finishCurrentRun ignores it.
    releaseQueue();
    processQueue();
}

// ---- scheduling ----

void UploadManager::processQueue()
{
    if (m_isUploading)
        return;
    // First come, first served. The loop must end once a task is started, because the run can
    // change the queue before startUpload returns and the iterator would no longer hold.
    for (const UploadTask& task : m_uploadQueue) {
        if (task.state.isWaiting()) {
            startUpload(task);
            return;
        }
    }
}

void UploadManager::startUpload(const UploadTask& task)
{
    // Both are set before the coroutine is called: it runs at once to its first suspension and may
    // even finish there, and finishCurrentRun releases the queue only for the current upload.
    setIsUploading(true);
    setCurrentUpload(task);
    // A fresh one for each run, so cancelling a stopped run can't reach the one after it.
    m_inFlightCancellation = std::make_shared<TransferCancellation>();
    if (task.isBakeOnly) {
        detach(performBakeOnly(task));
        return;
    }
    const std::optional<QString> folder = SettingsManager::shared().defaultProjectHashedId();
    // An empty stored id counts as none and is looked up again.
    if (folder && !folder->isEmpty())
        detach(performUpload(task, *folder));
    else
        detach(resolveDefaultFolderAndUpload(task));
}

// Only the run that still holds the queue may release it. If A is cancelled and B has started, A's
// late call finds B's id here and does nothing.
void UploadManager::finishCurrentRun(const QUuid& id)
{
    if (!m_currentUpload || m_currentUpload->id != id)
        return;
    releaseQueue();
    processQueue();
}

// Asks the service for the default folder when none is stored, keeps the answer in the settings so
// that later uploads skip this step, and goes on as the same run without releasing the queue.
QCoro::Task<> UploadManager::resolveDefaultFolderAndUpload(UploadTask task)
{
    auto fetching = client().fetchDefaultFolder();
    const ServiceResult<TavimoProject> folder = co_await std::move(fetching);
    // Whoever took the task out has already released the queue, so the run just ends and the
    // fetched folder is not stored.
    if (isTaskAbandoned(task))
        co_return;
    if (!folder.ok()) {
        failTask(task.id, folder.error(), false);
        finishCurrentRun(task.id);
        co_return;
    }
    SettingsManager& settings = SettingsManager::shared();
    settings.setDefaultProjectHashedId(folder->hashedId);
    settings.setDefaultProjectName(folder->name);
    // Marks the folder as picked automatically, not by the user.
    settings.setIsProjectManuallySelected(false);
    co_await performUpload(task, folder->hashedId);
}

// Applies an edit to the local recording and sends nothing. Success takes the entry out of the
// queue; a failure leaves it there as failed, where retryTask can find it. Unless the task was
// abandoned meanwhile, each way out ends in finishCurrentRun, without which the queue would stay
// held.
QCoro::Task<> UploadManager::performBakeOnly(UploadTask task)
{
    const auto removeEntry = [this, &task] {
        const auto before = m_uploadQueue.size();
        std::erase_if(m_uploadQueue, [&](const UploadTask& t) { return t.id == task.id; });
        if (m_uploadQueue.size() != before)
            Q_EMIT uploadQueueChanged();
    };
    if (!task.editPayload) {
        removeEntry();
        finishCurrentRun(task.id);
        co_return;
    }
    // Taken before the bake, as there is nothing to compare with afterwards.
    const std::optional<FileIdentity> before = FileIdentity::of(task.recordingURL);
    // This error stands when no bake service is set, so that case takes the same path as a failed
    // bake.
    ServiceResult<void> baked = ServiceError::local(QStringLiteral("Editing isn't available on this computer."));
    if (m_services.bakeEdits) {
        // Its scope ends with the bake, so the running count has already dropped when the outcome
        // is dealt with below.
        BakeRunning running(*this);
        auto baking = m_services.bakeEdits(task, *task.editPayload);
        baked = co_await std::move(baking);
    }
    if (isTaskAbandoned(task))
        co_return;
    if (baked.ok()) {
        removeEntry();
        finishCurrentRun(task.id);
        co_return;
    }
    // With the recording gone there is no edit left to describe, so this goes out as an upload
    // failure for a missing file.
    if (!QFileInfo::exists(task.recordingURL)) {
        // The error's own reason, if it has one, still comes before the missing file in failTask.
        failTask(task.id, baked.error(), true);
    } else {
        // A local edit uploads nothing: its failure is the edit's, said with its reason and with
        // whether the recording is still the one the user had.
        const bool unchanged = before && *before == FileIdentity::of(task.recordingURL);
        const QString detail = baked.error().description();
        const QString message = UploadFailure::describeFailedEdit(detail, unchanged);
        updateTask(task.id, UploadState::failed(message));
        MessageCenter::defaultCenter().post(
            EditDidFail{UploadFailure::failedEditReason(detail), task.id, task.recordingURL, unchanged});
    }
    finishCurrentRun(task.id);
}

// Takes only a failed task. One with a blocked reason is refused, as trying again would not change
// it, except for an expired resume. The task keeps its id and its place in the queue; the old
// reason stays until updateTask sets the next state.
void UploadManager::retryTask(const QUuid& id)
{
    UploadTask* task = queuedTask(id);
    if (!task || task->state.kind != UploadState::Kind::failed)
        return;
    if (task->blockedReason && *task->blockedReason != UploadBlockedReason::resumeExpired)
        return;
    task->state = task->editPayload ? UploadState::preparing() : UploadState::pending();
    task->progress = 0;
    task->retryCount = 0;
    Q_EMIT uploadQueueChanged();
    processQueue();
}

// Returns copies, so the caller can cancel tasks while going through the list.
std::vector<UploadTask> UploadManager::unappliedEdits() const
{
    std::vector<UploadTask> edits;
    for (const UploadTask& task : m_uploadQueue)
        if (task.editPayload && task.state.kind != UploadState::Kind::failed && task.state.kind != UploadState::Kind::completed)
            edits.push_back(task);
    return edits;
}

void UploadManager::cancelUnappliedEdits()
{
    // The waiting ones first: dropping the current one starts the next task, and a bake that has
    // only just started cannot be stopped before it has said how.
    const std::vector<UploadTask> edits = unappliedEdits();
    for (const UploadTask& task : edits)
        if (!(m_currentUpload && m_currentUpload->id == task.id))
            cancelTask(task.id);
    // Goes over the whole list again: the ones cancelled above are no longer found and are
    // skipped, which leaves the current one.
    for (const UploadTask& task : edits)
        cancelTask(task.id);
}

// Takes a task out of the queue in whatever state it is and, if it is the current one, stops its
// run and starts the next. An unknown id does nothing.
void UploadManager::cancelTask(const QUuid& id)
{
    const UploadTask* task = queuedTask(id);
    if (!task)
        return;
    // Done before the erase, since the state is read through a pointer into the queue. A bake is
    // stopped only while the task is still preparing.
    if (m_currentUpload && m_currentUpload->id == id && task->state.kind == UploadState::Kind::preparing && m_currentBakeCancel)
        m_currentBakeCancel();
    // This is what isTaskAbandoned sees in the run. It must also come before processQueue, which
    // could otherwise pick the same task again.
    std::erase_if(m_uploadQueue, [&](const UploadTask& t) { return t.id == id; });
    Q_EMIT uploadQueueChanged();
    cancelWait(id);
    // Its ledger stays: what the upload had sent is taken up again at the next launch.
    if (!m_currentUpload || m_currentUpload->id != id)
        return;
    if (m_inFlightCancellation)
        m_inFlightCancellation->cancel();
    releaseQueue();
    processQueue();
}

// ---- files beside a recording ----

std::optional<QString> UploadManager::remoteHashedId(const QString& recordingURL) const
{
    // Three places are asked in turn: the ledger on disk, then a task in the queue that has
    // learned its id, and last the id stored for the recording.
    if (const auto ledger = UploadLedger::read(recordingURL); ledger && ledger->compositeHashedId)
        return ledger->compositeHashedId;
    for (const UploadTask& task : m_uploadQueue)
        if (task.recordingURL == recordingURL && task.tavimoHashedId)
            return task.tavimoHashedId;
    return RemoteMediaStore::load(recordingURL);
}

// Nothing when the file isn't there, so enqueueUpload then leaves the task's facts empty.
std::optional<QString> UploadManager::eventsFileURL(const QString& recordingURL)
{
    const QString path = RecordingsManager::companionFileURL(recordingURL, QStringLiteral("events.json"));
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

// Reports the broken rule and returns; the caller still has to deal with the situation itself.
void UploadManager::reportUploadInvariant(const QString& message, nlohmann::json extras)
{
    CrashReporter::shared().captureMessage(QStringLiteral("Upload invariant: ") + message, ReporterLevel::error,
                                           std::move(extras));
}

// ---- launch ----

QString UploadManager::intermediatesDirectory(const QString& recordingsFolder)
{
    return recordingsFolder + QStringLiteral("/.tavimo-intermediates");
}

// Queues every recording whose ledger shows an upload that isn't done or linked. A ledger that
// doesn't read is passed over and left on disk as long as its recording exists.
void UploadManager::resumeIncompleteUploads()
{
    if (!m_services.recordingsDirectory)
        return;
    const QString folder = m_services.recordingsDirectory();
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    // Sorted by name, which is then the order in which the uploads are queued.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : entries) {
        if (!name.endsWith(QLatin1String(".upload.json")))
            continue;
        // "talk.upload.json" leads to "talk.mp4".
        const QString recording = dir.filePath(name.chopped(int(qstrlen(".upload.json"))) + QStringLiteral(".mp4"));
        if (!QFileInfo(recording).isFile())
            continue;  // the leftovers' pass below removes its ledger
        const auto ledger = UploadLedger::read(recording);
        if (!ledger || ledger->phase == UploadLedger::Phase::done || ledger->linked)
            continue;
        // A recording queued before this pass ran is not taken a second time.
        if (hasActiveTask(m_uploadQueue, recording))
            continue;
        std::vector<FeedFile> feeds;
        // Feeds with an id have already been uploaded; of the others, those whose file still
        // exists are sent.
        for (const UploadLedger::Feed& feed : ledger->feeds) {
            if (feed.tovrikId)
                continue;
            const QString path = RecordingsManager::feedFileURL(recording, feed.source);
            if (QFileInfo(path).isFile())
                feeds.push_back({path, feed.source});
        }
        enqueueUpload(recording, feeds, eventsFileURL(recording), std::nullopt);
    }
    removeLaunchLeftovers();
}

void UploadManager::removeLaunchLeftovers()
{
    if (!m_services.recordingsDirectory)
        return;
    const QString folder = m_services.recordingsDirectory();
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    // Ledgers whose recording is gone, told from the folder's one listing of names: a library of
    // thousands of uploaded recordings is not looked at file by file at every launch. The names
    // are read raw and only ledgers and composites are kept (a library holds ten files a
    // recording; a file-information object for each would cost the launch a hundred megabytes).
    std::vector<QByteArray> ledgers;
    std::unordered_set<std::string> composites;
    // If the folder can't be opened both collections stay empty, and no ledger is removed.
    if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
        static constexpr std::string_view ledgerSuffix = ".upload.json";
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            // Both suffixes are cut off so that the bases compare as raw bytes: "talk.upload.json"
            // and "talk.mp4" both leave "talk", and that ledger stays.
            if (name.ends_with(ledgerSuffix))
                ledgers.emplace_back(name.data(), qsizetype(name.size() - ledgerSuffix.size()));
            else if (name.ends_with(".mp4"))
                composites.emplace(name.substr(0, name.size() - 4));
        }
        ::closedir(listing);
    }
    for (const QByteArray& base : ledgers) {
        // UploadLedger::remove works out the ledger's path from the recording's, so the name of
        // the missing recording is put together again here.
        if (!composites.contains(base.toStdString()))
            UploadLedger::remove(dir.filePath(QFile::decodeName(base) + QStringLiteral(".mp4")));
    }
    // Left-over intermediates of earlier runs, only in their own hidden folder.
    static const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.mp4$"));
    // A folder that doesn't exist lists nothing. A file whose name isn't a bare UUID with ".mp4"
    // is left in place.
    const QDir intermediates(intermediatesDirectory(folder));
    for (const QString& name : intermediates.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (uuidName.match(name).hasMatch())
            QFile::remove(intermediates.filePath(name));
}

void UploadManager::retryPendingRemoteDeletions()
{
    const std::vector<QString> ids = RemoteDeletionJournal::load(RemoteDeletionJournal::url());
    if (ids.empty())
        return;
    // The manager and the list go in as parameters, not captures: parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement. The ids are worked through one after another.
    detach([](UploadManager* self, std::vector<QString> list) -> QCoro::Task<> {
        for (const QString& id : list)
            co_await self->performRemoteDeletion(id);
    }(this, ids));
}

void UploadManager::deleteRemoteMedia(const QString& hashedId)
{
    // Only media this installation made; anything else named in a file is left alone.
    if (!UploadLedger::isSafeId(hashedId) || !UploadedMediaRegistry::contains(hashedId))
        return;
    // Written down before the request goes out, so that quitting before the answer leaves the id
    // for retryPendingRemoteDeletions.
    RemoteDeletionJournal::add(hashedId, RemoteDeletionJournal::url());
    detach(performRemoteDeletion(hashedId));
}

// The id is taken by value because the coroutine still needs it after the wait, when the caller's
// string may be gone.
QCoro::Task<> UploadManager::performRemoteDeletion(QString hashedId)
{
    const QString journal = RemoteDeletionJournal::url();
    RemoteDeletionJournal::add(hashedId, journal);
    auto deleting = client().deleteMedia(hashedId);
    const ServiceResult<void> result = co_await std::move(deleting);
    // These answers are final: deleted, not allowed, or 404 for media that is already gone. After
    // any other failure the id stays in the journal to be tried again.
    if (result.ok() || result.failedWith(APIError::Kind::permissionDenied)
        || (result.failedWith(APIError::Kind::requestFailed) && result.error().api.status == 404))
        RemoteDeletionJournal::remove(hashedId, journal);
    // Sent after a failure too, so it says that the attempt has ended and not that the media is
    // gone.
    Q_EMIT remoteDeletionSettled(hashedId);
}

void UploadManager::runDeferredAutoDeletes(const QString& recordingURL)
{
    // The entry is used up here whatever follows: if the setting is off or a task is active, the
    // recording stays and this call won't come back to it.
    if (!m_deferredAutoDeletes.remove(recordingURL))
        return;
    Q_EMIT deferredAutoDeletesChanged();
    if (!SettingsManager::shared().autoDeleteAfterUpload())
        return;
    // A newer task may have been queued for the same recording since, and it still needs the file.
    if (const auto task = uploadTask(recordingURL); task && task->state.isActive())
        return;
    const QString stem = QFileInfo(recordingURL).completeBaseName();
    // Waits only when both callbacks are set and the transcription is unsettled; otherwise the
    // recording is deleted right away. The stem drops just the last suffix: "a.b.mp4" gives "a.b".
    if (m_services.isTranscriptionUnsettled && m_services.isTranscriptionUnsettled(stem) && m_services.deferUntilTranscriptionSettles) {
        // The callback may come after the manager is gone; the guarded pointer then reads null and
        // nothing is deleted.
        QPointer<UploadManager> self(this);
        m_services.deferUntilTranscriptionSettles(stem, [self, recordingURL] {
            if (self)
                self->autoDeleteRecording(recordingURL);
        });
        return;
    }
    autoDeleteRecording(recordingURL);
}

void UploadManager::autoDeleteRecording(const QString& recordingURL)
{
    // The recording goes first. If it can't be removed, its companion files stay with it and no
    // message is sent.
    if (!QFile::remove(recordingURL))
        return;
    RecordingsManager::deleteCompanionFiles(recordingURL);
    MessageCenter::defaultCenter().post(RecordingDidAutoDelete{recordingURL});
    runOnMain([] { StorageManager::shared().refresh(true); });
}

// Each call needs one linkCopyEnded to match, on failure as well, or the count never returns to
// zero.
void UploadManager::linkCopyStarted()
{
    ++m_pendingLinkCopies;
    Q_EMIT pendingLinkCopiesChanged();
}

void UploadManager::linkCopyEnded()
{
    --m_pendingLinkCopies;
    Q_EMIT pendingLinkCopiesChanged();
}

} // namespace orvel
