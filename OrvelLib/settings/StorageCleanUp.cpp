/*
 * Goes through the recordings that the storage manager lists as uploaded and deletes those that
 * neither an upload nor an editor still needs. Both the queue passed in and the ledger on disk are
 * asked, since either alone can hold a recording back.
 */
#include "settings/StorageCleanUp.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "upload/UploadLedger.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

bool StorageCleanUp::isUploadOpen(const QString& recordingPath, const std::vector<UploadTask>& queue)
{
    const QString canonical = QFileInfo(recordingPath).absoluteFilePath();
    // Searched from the back so that the latest task for a path decides: a failed task followed by
    // a completed one ends the loop, and only the ledger is left to ask.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (QFileInfo(it->recordingURL).absoluteFilePath() != canonical)
            continue;
        // A finished upload frees the copy; any other state (a failure included) still needs it.
        if (it->state.kind != UploadState::Kind::completed)
            return true;
        break;
    }
    return QFileInfo::exists(UploadLedger::ledgerPath(recordingPath));
}

QStringList StorageCleanUp::run(const QString& folder, const std::vector<UploadTask>& queue,
                                const std::function<bool(const QString&)>& isEditorOpen)
{
    QStringList deleted;
    for (const QString& recording : StorageManager::uploadedRecordingURLs(folder)) {
        if (isUploadOpen(recording, queue))
            continue;
        if (isEditorOpen && isEditorOpen(recording))
            continue;
        // A recording that cannot be removed keeps its companions and is neither returned nor
        // announced.
        if (!QFile::remove(recording))
            continue;
        RecordingsManager::deleteCompanionFiles(recording);
        deleted << recording;
        MessageCenter::defaultCenter().post(RecordingDidAutoDelete{recording});
    }
    return deleted;
}

} // namespace orvel
