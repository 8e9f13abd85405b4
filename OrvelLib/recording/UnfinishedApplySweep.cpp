#include "recording/UnfinishedApplySweep.h"

#include "export/RecordingExportService.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>

#include <algorithm>
#include <string_view>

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
        // Hidden names included (the staged files start with a dot); links and folders never. The
        // names are read raw and only the few that can be an apply's leftover are looked at: a
        // library of thousands of recordings is not turned into a file-information object per
        // file at every launch.
        QFileInfoList entries;
        if (DIR* listing = ::opendir(QFile::encodeName(canonical).constData())) {
            while (const dirent* raw = ::readdir(listing)) {
                const std::string_view name(raw->d_name);
                if (!name.starts_with('.') && !name.ends_with(".partial"))
                    continue;
                const QString decoded = QFile::decodeName(raw->d_name);
                if (RecordingExportService::isUnfinishedApplyFileName(decoded))
                    entries << QFileInfo(dir.filePath(decoded));
            }
            ::closedir(listing);
        }
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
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
