#pragma once

#include "upload/UploadEditPayload.h"
#include "upload/UploadTask.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace orvel {

// What a finished recording hands the upload queue and asks of it. `standard()` is the queue
// itself (the shared UploadManager and the ledgers beside the recordings); the recording's tests
// put a stand-in in its place. Each call does nothing, or answers "none", unless overridden.
// Main thread.
class RecordingUploadQueue {
public:
    using FeedFile = UploadTask::FeedFile;

    virtual ~RecordingUploadQueue() = default;
    static RecordingUploadQueue& standard();

    // The ledger of a recording about to be queued (the streamed composite's upload id with it).
    virtual void seedLedger(const QString& composite, const std::vector<QString>& sources);
    virtual void seedStreamedComposite(const QString& uploadId, const QString& composite, const std::vector<QString>& sources);

    virtual void enqueueUpload(const QString& composite, const std::vector<FeedFile>& feeds,
                               const std::optional<QString>& eventsURL, const std::optional<QString>& transcriptLocale);
    // Applied edits: an upload that replaces the hosted media, or a bake of the file alone.
    virtual void enqueueUploadWithEdits(const QString& composite, const std::vector<FeedFile>& feeds,
                                        const std::optional<QString>& eventsURL, const UploadEditPayload& payload,
                                        const std::optional<QString>& remoteHashedId, const std::optional<QString>& locale);
    virtual void enqueueLocalEditBake(const QString& composite, const std::vector<FeedFile>& feeds,
                                      const std::optional<QString>& eventsURL, const UploadEditPayload& payload);
    virtual void restoreCompositeMedia(const QString& hashedId, const QString& composite,
                                       const std::optional<QString>& eventsURL);
    // Sends the recording's transcript to its hosted media when there is one; never fails outward.
    virtual QCoro::Task<> deliverTranscript(const QString& composite);

    virtual std::optional<QString> remoteHashedId(const QString& composite);
    virtual void deleteRemoteMedia(const QString& hashedId);
    // Removes the recording's in-flight tasks: all of them, or only the superseded ones.
    virtual void removeStaleTasks(const QString& composite, bool all);

    // Whether the newest upload task of the recording is ready to share, completed or failed: the
    // queue has taken over a streamed composite.
    virtual bool streamedUploadSettled(const QString& composite);
    // Whether an upload of the recording is pending, preparing, uploading or ready to share.
    virtual bool hasTaskInFlight(const QString& composite);
    // The transcript locale of the recording's first in-flight task.
    virtual std::optional<QString> inFlightTranscriptLocale(const QString& composite);
};

} // namespace orvel
