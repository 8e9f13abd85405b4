#pragma once

// The working values of one upload run and of one sharing-defaults task (the queue's own
// business; included by its implementation files only).

#include "service/TransferCancellation.h"
#include "upload/UploadManager.h"

#include <QObject>

namespace orvel {

struct UploadManager::Run {
    UploadTask task;  // working copy; changes go through updateTask
    QString folder;
    QString recordingURL;
    UploadLedger ledger;
    bool hasFeeds = false;
    UploadResponse media;
    // The task arrived with edits or replaces a hosted media (the bake clears the payload).
    bool changesHostedRecording = false;
    // Cancelling the task stops the file it is sending.
    std::shared_ptr<TransferCancellation> cancellation;
};

struct UploadManager::SharingDefaultsRun {
    bool done = false;
    // setObjectName() announces the end through objectNameChanged.
    QObject notifier;
};

} // namespace orvel
