#include "recording/UnfinishedApplySweep.h"

#include "export/RecordingExportService.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace orvel {

void UnfinishedApplySweep::run()
{
    StorageManager& storage = StorageManager::shared();
    QStringList folders{storage.recordingsDirectory()};
    const QString fallback = storage.defaultRecordingsDirectory();
    if (!folders.contains(fallback))
        folders << fallback;
    run(folders);
}

QStringList UnfinishedApplySweep::run(const QStringList& recordingsFolders)
{
    QStringList removed;
    if (!SingleInstance::holdsLock())
        return removed;
    QSet<QString> seen;
    for (const QString& folder : recordingsFolders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen.insert(canonical);
        const QDir dir(canonical);
        // Hidden names included (the staged files start with a dot); links and folders never.
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (!RecordingExportService::isUnfinishedApplyFileName(entry.fileName()) || entry.isSymLink() || !entry.isFile())
                continue;
            const qint64 bytes = entry.size();
            if (QFile::remove(entry.absoluteFilePath())) {
                removed << entry.absoluteFilePath();
                ProductionLog::shared().log(QStringLiteral("Recovery"),
                                            QStringLiteral("removed %1 (%2 bytes) left by an apply that did not finish")
                                                .arg(entry.fileName())
                                                .arg(bytes));
            } else {
                ProductionLog::shared().log(QStringLiteral("Recovery"),
                                            QStringLiteral("could not remove %1 left by an apply that did not finish")
                                                .arg(entry.fileName()));
            }
        }
    }
    return removed;
}

} // namespace orvel
