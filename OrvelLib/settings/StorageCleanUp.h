#pragma once

#include "upload/UploadTask.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace orvel {

// Deletes the local copies of recordings that are already on the hosting service: every
// recording of the folder with a media record, except one whose upload is still open (its last
// queued task pending, preparing, uploading, ready to share or failed, or an upload ledger beside
// it: the media record is written before the feeds and the link are done) and one open in an
// editor. The recording goes first, then its companions; each deletion is announced with
// RecordingDidAutoDelete. Returns the deleted recordings. Main thread.
struct StorageCleanUp {
    static QStringList run(const QString& folder, const std::vector<UploadTask>& queue,
                           const std::function<bool(const QString& recordingPath)>& isEditorOpen);
    // Whether the queue or the ledger holds the recording back.
    static bool isUploadOpen(const QString& recordingPath, const std::vector<UploadTask>& queue);
};

} // namespace orvel
