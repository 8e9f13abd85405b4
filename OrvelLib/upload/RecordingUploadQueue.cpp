/*
 * Forwards a recording's upload requests to the upload ledger and the shared UploadManager, and
 * answers questions about them from the manager's tasks. The forwarding class holds no state of
 * its own, so whatever it reports is read afresh on each call. The base class bodies are neutral
 * defaults, which lets a subclass override just the calls it cares about. Callers reach the
 * forwarding object through standard().
 */
#include "upload/RecordingUploadQueue.h"

#include "upload/UploadLedger.h"
#include "upload/UploadManager.h"

namespace orvel {

namespace {

// The queue itself.
class SharedUploadQueue final : public RecordingUploadQueue {
public:
    void seedLedger(const QString& composite, const std::vector<QString>& sources) override
    {
        UploadLedger::seed(composite, sources);
    }
    // The upload id and the composite are both QString, so the compiler won't notice them swapped;
    // the id goes first, as in the ledger's own call.
    void seedStreamedComposite(const QString& uploadId, const QString& composite, const std::vector<QString>& sources) override
    {
        UploadLedger::seedStreamedComposite(uploadId, composite, sources);
    }
    void enqueueUpload(const QString& composite, const std::vector<FeedFile>& feeds, const std::optional<QString>& eventsURL,
                       const std::optional<QString>& transcriptLocale) override
    {
        UploadManager::shared().enqueueUpload(composite, feeds, eventsURL, transcriptLocale);
    }
    void enqueueUploadWithEdits(const QString& composite, const std::vector<FeedFile>& feeds,
                                const std::optional<QString>& eventsURL, const UploadEditPayload& payload,
                                const std::optional<QString>& remoteHashedId, const std::optional<QString>& locale) override
    {
        UploadManager::shared().enqueueUploadWithEdits(composite, feeds, eventsURL, payload, remoteHashedId, locale);
    }
    // Takes neither a hosted id nor a locale, unlike enqueueUploadWithEdits, because the bake
    // concerns the file alone.
    void enqueueLocalEditBake(const QString& composite, const std::vector<FeedFile>& feeds,
                              const std::optional<QString>& eventsURL, const UploadEditPayload& payload) override
    {
        UploadManager::shared().enqueueLocalEditBake(composite, feeds, eventsURL, payload);
    }
    // The hosted id comes before the composite here, and both are plain strings, so check the
    // order at call sites.
    void restoreCompositeMedia(const QString& hashedId, const QString& composite, const std::optional<QString>& eventsURL) override
    {
        UploadManager::shared().restoreCompositeMedia(hashedId, composite, eventsURL);
    }
    QCoro::Task<> deliverTranscript(const QString& composite) override
    {
        // This override is not a coroutine: it hands the manager's task straight to the caller,
        // and awaiting the result awaits that task.
        return UploadManager::shared().deliverTranscriptIfNeeded(composite);
    }
    std::optional<QString> remoteHashedId(const QString& composite) override
    {
        return UploadManager::shared().remoteHashedId(composite);
    }
    void deleteRemoteMedia(const QString& hashedId) override { UploadManager::shared().deleteRemoteMedia(hashedId); }
    void removeStaleTasks(const QString& composite, bool all) override
    {
        UploadManager::shared().removeStaleTasks(composite, all);
    }
    bool streamedUploadSettled(const QString& composite) override
    {
        const auto task = UploadManager::shared().uploadTask(composite);
        // No task at all counts as not settled, and the null test must stay first because the
        // state is read through the pointer. A failed task does count: settled means that the
        // queue has the recording in hand, not that the upload succeeded.
        return task
            && (task->state.kind == UploadState::Kind::readyToShare || task->state.kind == UploadState::Kind::completed
                || task->state.kind == UploadState::Kind::failed);
    }
    bool hasTaskInFlight(const QString& composite) override
    {
        const auto task = UploadManager::shared().uploadTask(composite);
        // Not the opposite of streamedUploadSettled: a task that is ready to share is settled and
        // still active, so both can answer true for it.
        return task && task->state.isActive();
    }
    std::optional<QString> inFlightTranscriptLocale(const QString& composite) override
    {
        // The first active task in queue order decides, and its locale is returned as it stands,
        // even if a later active task of the same recording has another. Finished or failed tasks
        // are skipped, so their locale no longer counts.
        for (const UploadTask& task : UploadManager::shared().uploadQueue())
            if (task.recordingURL == composite && task.state.isActive())
                return task.clientTranscriptLocale;
        return std::nullopt;
    }
};

} // namespace

RecordingUploadQueue& RecordingUploadQueue::standard()
{
    // Built on the first call and kept until the process ends, so the returned reference can be
    // held. The manager is not touched here, only when a call is forwarded.
    static SharedUploadQueue queue;
    return queue;
}

// From here on are the defaults a subclass inherits; the parameters are unnamed because the bodies
// ignore them.
void RecordingUploadQueue::seedLedger(const QString&, const std::vector<QString>&) {}
void RecordingUploadQueue::seedStreamedComposite(const QString&, const QString&, const std::vector<QString>&) {}
void RecordingUploadQueue::enqueueUpload(const QString&, const std::vector<FeedFile>&, const std::optional<QString>&,
                                         const std::optional<QString>&)
{
}
void RecordingUploadQueue::enqueueUploadWithEdits(const QString&, const std::vector<FeedFile>&, const std::optional<QString>&,
                                                  const UploadEditPayload&, const std::optional<QString>&,
                                                  const std::optional<QString>&)
{
}
void RecordingUploadQueue::enqueueLocalEditBake(const QString&, const std::vector<FeedFile>&, const std::optional<QString>&,
                                                const UploadEditPayload&)
{
}
void RecordingUploadQueue::restoreCompositeMedia(const QString&, const QString&, const std::optional<QString>&) {}
QCoro::Task<> RecordingUploadQueue::deliverTranscript(const QString&)
{
    // Makes the body a coroutine, so the caller gets a real task that completes with nothing done;
    // without it the function would end without returning one.
    co_return;
}
std::optional<QString> RecordingUploadQueue::remoteHashedId(const QString&)
{
    // Reads as a recording with no hosted media.
    return std::nullopt;
}
void RecordingUploadQueue::deleteRemoteMedia(const QString&) {}
void RecordingUploadQueue::removeStaleTasks(const QString&, bool) {}
bool RecordingUploadQueue::streamedUploadSettled(const QString&)
{
    // Never settled by default, so a subclass whose caller waits for the takeover has to override
    // this.
    return false;
}
bool RecordingUploadQueue::hasTaskInFlight(const QString&)
{
    return false;
}
std::optional<QString> RecordingUploadQueue::inFlightTranscriptLocale(const QString&)
{
    // The same answer the shared queue gives when the recording has no active task.
    return std::nullopt;
}

} // namespace orvel
