#include "recording/UnfinishedApplySweep.h"

#include "export/RecordingExportService.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace orvel {

namespace {

const QString uuidPattern = QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");

// What a restore cut short left: its checked copy and staged event log are never the only copy of
// anything (the unedited copy stays where it was). The edited recording kept aside is removed only
// while another name still holds the same file; alone, it may be the only copy of the edit.
enum class RestoreLeftover { none, working, aside };
RestoreLeftover restoreLeftover(const QString& fileName)
{
    static const QRegularExpression working(
        QStringLiteral("^\\.%1\\.(?:restore\\.mp4|events\\.json\\.restore)$").arg(uuidPattern));
    static const QRegularExpression aside(QStringLiteral("^\\.%1\\.restore-backup\\.mp4$").arg(uuidPattern));
    if (working.match(fileName).hasMatch())
        return RestoreLeftover::working;
    if (aside.match(fileName).hasMatch())
        return RestoreLeftover::aside;
    return RestoreLeftover::none;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat x{}, y{};
    return ::lstat(QFile::encodeName(a).constData(), &x) == 0 && ::lstat(QFile::encodeName(b).constData(), &y) == 0
        && S_ISREG(x.st_mode) && S_ISREG(y.st_mode) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

qint64 linkCount(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_nlink) : 0;
}

void logRemoval(const QFileInfo& entry, qint64 bytes, bool removed, const QString& leftBy)
{
    ProductionLog::shared().log(QStringLiteral("Recovery"),
                                removed ? QStringLiteral("removed %1 (%2 bytes) left by %3").arg(entry.fileName()).arg(bytes).arg(leftBy)
                                        : QStringLiteral("could not remove %1 left by %2").arg(entry.fileName(), leftBy));
}

void removeRestoreLeftovers(QFileInfoList entries, QStringList& removed)
{
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    const QString leftBy = QStringLiteral("a restore that did not finish");
    for (const QFileInfo& entry : entries) {
        const RestoreLeftover kind = restoreLeftover(entry.fileName());
        if (kind == RestoreLeftover::none || entry.isSymLink() || !entry.isFile())
            continue;
        if (kind == RestoreLeftover::aside && linkCount(entry.absoluteFilePath()) < 2) {
            ProductionLog::shared().log(QStringLiteral("Recovery"),
                                        QStringLiteral("kept %1 left by %2: it may be the only copy of an edited recording")
                                            .arg(entry.fileName(), leftBy));
            continue;
        }
        const qint64 bytes = entry.size();
        const bool gone = QFile::remove(entry.absoluteFilePath());
        if (gone)
            removed << entry.absoluteFilePath();
        logRemoval(entry, bytes, gone, leftBy);
    }
}

// "<stem>.raw.mp4" that is a second name of "<stem>.mp4" itself: a first apply gives the unedited
// recording that name just before its bake takes the recording's place, so one cut short between
// the two leaves it. Removing the name removes no media.
void removeUnkeptRawNames(const QFileInfoList& entries, QStringList& removed)
{
    for (const QFileInfo& entry : entries) {
        const QString raw = entry.absoluteFilePath();
        const QString composite = raw.chopped(int(qstrlen(".raw.mp4"))) + QStringLiteral(".mp4");
        if (!sameFile(raw, composite))
            continue;
        const bool gone = ::unlink(QFile::encodeName(raw).constData()) == 0;
        if (gone)
            removed << raw;
        ProductionLog::shared().log(QStringLiteral("Recovery"),
                                    gone ? QStringLiteral("removed %1, a second name of %2 left by an apply that did not finish")
                                               .arg(entry.fileName(), QFileInfo(composite).fileName())
                                         : QStringLiteral("could not remove %1, a second name of %2 left by an apply that did not finish")
                                               .arg(entry.fileName(), QFileInfo(composite).fileName()));
    }
}

} // namespace

UnfinishedApplySweep::RestoreFiles UnfinishedApplySweep::RestoreFiles::beside(const QString& compositePath)
{
    const QString prefix = QFileInfo(compositePath).absolutePath() + QStringLiteral("/.")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return RestoreFiles{prefix + QStringLiteral(".restore.mp4"), prefix + QStringLiteral(".events.json.restore"),
                        prefix + QStringLiteral(".restore-backup.mp4")};
}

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
        QFileInfoList restoreEntries;
        QFileInfoList rawNames;
        if (DIR* listing = ::opendir(QFile::encodeName(canonical).constData())) {
            while (const dirent* raw = ::readdir(listing)) {
                const std::string_view name(raw->d_name);
                if (!name.starts_with('.') && !name.ends_with(".partial") && !name.ends_with(".raw.mp4"))
                    continue;
                const QString decoded = QFile::decodeName(raw->d_name);
                if (RecordingExportService::isUnfinishedApplyFileName(decoded))
                    entries << QFileInfo(dir.filePath(decoded));
                else if (restoreLeftover(decoded) != RestoreLeftover::none)
                    restoreEntries << QFileInfo(dir.filePath(decoded));
                else if (name.ends_with(".raw.mp4"))
                    rawNames << QFileInfo(dir.filePath(decoded));
            }
            ::closedir(listing);
        }
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        for (const QFileInfo& entry : entries) {
            if (!RecordingExportService::isUnfinishedApplyFileName(entry.fileName()) || entry.isSymLink() || !entry.isFile())
                continue;
            const qint64 bytes = entry.size();
            const bool gone = QFile::remove(entry.absoluteFilePath());
            if (gone)
                removed << entry.absoluteFilePath();
            logRemoval(entry, bytes, gone, QStringLiteral("an apply that did not finish"));
        }
        removeRestoreLeftovers(restoreEntries, removed);
        removeUnkeptRawNames(rawNames, removed);
    }
    return removed;
}

} // namespace orvel
