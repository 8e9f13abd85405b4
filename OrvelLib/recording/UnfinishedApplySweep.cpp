#include "recording/UnfinishedApplySweep.h"

#include "capture/CompositeRebuild.h"
#include "export/RecordingExportService.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/StateFile.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace orvel {

namespace {

const QString uuidPattern = QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");

// What a restore cut short left, by the name the restore gave it (RestoreFiles): the checked copy,
// the staged event log, the edited recording kept aside and the note naming the recording.
enum class RestoreLeftover { none, copy, events, aside, journal };
struct RestoreName {
    RestoreLeftover kind = RestoreLeftover::none;
    QString id;  // the set's UUID, as written
};
RestoreName restoreLeftover(const QString& fileName)
{
    static const QRegularExpression names(
        QStringLiteral("^\\.(%1)\\.(restore\\.mp4|events\\.json\\.restore|restore-backup\\.mp4|restore\\.json)$").arg(uuidPattern));
    const QRegularExpressionMatch m = names.match(fileName);
    if (!m.hasMatch())
        return {};
    const QString kind = m.captured(2);
    if (kind == QLatin1String("restore.mp4"))
        return {RestoreLeftover::copy, m.captured(1)};
    if (kind == QLatin1String("events.json.restore"))
        return {RestoreLeftover::events, m.captured(1)};
    if (kind == QLatin1String("restore-backup.mp4"))
        return {RestoreLeftover::aside, m.captured(1)};
    return {RestoreLeftover::journal, m.captured(1)};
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

bool isPlainFile(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void logRecovery(const QString& text)
{
    ProductionLog::shared().log(QStringLiteral("Recovery"), text);
}

void logRemoval(const QFileInfo& entry, qint64 bytes, bool removed, const QString& leftBy)
{
    logRecovery(removed ? QStringLiteral("removed %1 (%2 bytes) left by %3").arg(entry.fileName()).arg(bytes).arg(leftBy)
                        : QStringLiteral("could not remove %1 left by %2").arg(entry.fileName(), leftBy));
}

// Removes a working file, logged; true when it is gone.
bool removeLogged(const QString& path, const QString& leftBy, QStringList& removed, const QString& why = {})
{
    const QFileInfo entry(path);
    const qint64 bytes = entry.size();
    const bool gone = QFile::remove(path);
    if (gone)
        removed << path;
    if (gone && !why.isEmpty())
        logRecovery(QStringLiteral("removed %1 (%2 bytes) left by %3: %4").arg(entry.fileName()).arg(bytes).arg(leftBy, why));
    else
        logRemoval(entry, bytes, gone, leftBy);
    return gone;
}

// The recording a restore's note names, in the note's folder; empty when there is no note, or it
// names no recording of this folder.
QString journalRecording(const QString& journal)
{
    if (journal.isEmpty())
        return {};
    const StateFile::Result read = StateFile::read(journal, 64 * 1024);
    if (read.status != StateFile::Status::read)
        return {};
    const auto object = nlohmann::json::parse(read.bytes.toStdString(), nullptr, false);
    if (!object.is_object() || !object.contains("recording") || !object["recording"].is_string())
        return {};
    const QString name = QString::fromStdString(object["recording"].get<std::string>());
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".mp4")))
        return {};
    return QFileInfo(journal).absolutePath() + QLatin1Char('/') + name;
}

// A free name My Recordings lists, dated as the file was last written.
QString listedNameFor(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    const QDateTime written = QFileInfo(path).lastModified();
    for (;;) {
        const QString name = folder + RecordingsManager::compositeFileName(written, QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return name;
    }
}

struct RestoreSet {
    QString copy, events, aside, journal;  // full paths of the files present
};

// One rule for every working file of an apply or a restore: it has this one name. One with
// another is a file of the user's that merely looks alike (a hard link), and is not ours to remove.
bool leftAloneForItsOtherName(const QString& path, const QString& kind)
{
    if (linkCount(path) <= 1)
        return false;
    logRecovery(QStringLiteral("left %1 alone: it has another name, so no %2 left it").arg(QFileInfo(path).fileName(), kind));
    return true;
}

// The file of its folder, under a name My Recordings shows, that `path` is a second name of; empty
// when it is none's. Looked for only when a file has another name, by the listing's inode numbers.
QString recordingNamedAlso(const QString& path)
{
    struct stat own{};
    if (::lstat(QFile::encodeName(path).constData(), &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink < 2)
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    QString found;
    if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* raw = ::readdir(listing)) {
            if (raw->d_ino != own.st_ino)
                continue;
            const QString name = QFile::decodeName(raw->d_name);
            const QString candidate = folder + QLatin1Char('/') + name;
            if (!name.startsWith(QLatin1Char('.')) && sameFile(candidate, path)) {
                found = candidate;
                break;
            }
        }
        ::closedir(listing);
    }
    return found;
}

// An edited recording kept aside with no recording to go back to: while it holds media it becomes
// a recording of its own, named for when it was written and listed in My Recordings, so the user
// finds it and decides; a file with no media in it goes. `found` says what the sweep found.
void keepOrphanedEdit(const QString& aside, const QString& leftBy, const QString& found, QStringList& removed)
{
    const QString asideName = QFileInfo(aside).fileName();
    if (!CompositeRebuild::holdsMedia(aside)) {
        removeLogged(aside, leftBy, removed, found + QStringLiteral(", and it holds no media"));
        return;
    }
    const QString listed = listedNameFor(aside);
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(listed).constData()) == 0)
        logRecovery(QStringLiteral("kept %1 left by %2 as %3: %4, and it holds an edited recording that may be its only copy")
                        .arg(asideName, leftBy, QFileInfo(listed).fileName(), found));
    else
        logRecovery(QStringLiteral("could not list %1 left by %2 (%3): %4")
                        .arg(asideName, leftBy, found, QString::fromLocal8Bit(std::strerror(errno))));
}

// Settles one restore cut short, so that the recording and its event log agree and nothing of it
// stays hidden: before its first rename the recording is as it was and the working files go; between
// the renames the recording is the unedited copy while the log still describes the edit, so the
// edited recording is put back; after both the recording and its log are the unedited ones, and the
// edited recording kept aside goes as a finished restore's does. An edited recording kept aside
// whose recording is gone, or that no note ties to one, is kept as a recording of its own.
void settleRestore(const RestoreSet& set, QStringList& removed)
{
    const QString leftBy = QStringLiteral("a restore that did not finish");
    const QString kind = QStringLiteral("restore");
    const QString composite = journalRecording(set.journal);
    const QString name = QFileInfo(composite).fileName();
    bool keepJournal = false;
    if (!set.aside.isEmpty()) {
        const QString asideName = QFileInfo(set.aside).fileName();
        // The restore keeps the edited recording aside as a second name of the recording itself:
        // removing that name removes no media.
        const QString alsoNamed = composite.isEmpty() ? recordingNamedAlso(set.aside)
                                                      : (sameFile(set.aside, composite) ? composite : QString());
        if (!alsoNamed.isEmpty()) {
            removeLogged(set.aside, leftBy, removed,
                         QStringLiteral("it was a second name of %1, which keeps its media").arg(QFileInfo(alsoNamed).fileName()));
        } else if (leftAloneForItsOtherName(set.aside, kind)) {
            // Another name that no recording of the folder shows: not ours.
        } else if (composite.isEmpty()) {
            keepOrphanedEdit(set.aside, leftBy, QStringLiteral("no note says whose edit it is"), removed);
        } else if (!isPlainFile(composite)) {
            // The recording it was kept for is gone (removed, or moved away): nothing goes back
            // under its name, and no event log describes it.
            keepOrphanedEdit(set.aside, leftBy, QStringLiteral("its recording %1 is not there").arg(name), removed);
        } else if (!set.events.isEmpty()) {
            // The log was not swapped yet: the edited recording goes back under its name.
            if (std::rename(QFile::encodeName(set.aside).constData(), QFile::encodeName(composite).constData()) == 0) {
                logRecovery(QStringLiteral("put back the edited recording %1 from %2 left by %3: its event log still "
                                           "describes the edit").arg(name, asideName, leftBy));
            } else {
                logRecovery(QStringLiteral("could not put back the edited recording %1 from %2 left by %3: %4")
                                .arg(name, asideName, leftBy, QString::fromLocal8Bit(std::strerror(errno))));
                keepJournal = true;
            }
        } else {
            removeLogged(set.aside, leftBy, removed,
                         QStringLiteral("%1 and its event log were restored to the original").arg(name));
        }
    }
    for (const QString& path : {set.copy, set.events})
        if (!path.isEmpty() && !leftAloneForItsOtherName(path, kind))
            removeLogged(path, leftBy, removed);
    if (!set.journal.isEmpty() && !keepJournal && !leftAloneForItsOtherName(set.journal, kind))
        removeLogged(set.journal, leftBy, removed);
}

void removeRestoreLeftovers(const QFileInfoList& entries, QStringList& removed)
{
    std::map<QString, RestoreSet> sets;  // by the set's UUID, in order
    for (const QFileInfo& entry : entries) {
        const RestoreName found = restoreLeftover(entry.fileName());
        if (found.kind == RestoreLeftover::none || entry.isSymLink() || !entry.isFile())
            continue;
        RestoreSet& set = sets[found.id.toUpper()];
        const QString path = entry.absoluteFilePath();
        switch (found.kind) {
        case RestoreLeftover::copy: set.copy = path; break;
        case RestoreLeftover::events: set.events = path; break;
        case RestoreLeftover::aside: set.aside = path; break;
        case RestoreLeftover::journal: set.journal = path; break;
        case RestoreLeftover::none: break;
        }
    }
    for (const auto& [id, set] : sets)
        settleRestore(set, removed);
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
                        prefix + QStringLiteral(".restore-backup.mp4"), prefix + QStringLiteral(".restore.json")};
}

bool UnfinishedApplySweep::RestoreFiles::writeJournal(const QString& compositePath, QString* error) const
{
    const nlohmann::json note{{"recording", QFileInfo(compositePath).fileName().toStdString()}};
    return StateFile::writeWhole(journal, QByteArray::fromStdString(note.dump()), error);
}

void UnfinishedApplySweep::RestoreFiles::removeAll() const
{
    // The note last: while any other file is there, it says whose they are.
    for (const QString& path : {copy, events, aside, journal})
        QFile::remove(path);
}

void UnfinishedApplySweep::run()
{
    run(StorageManager::shared().foldersToSweep());
}

QStringList UnfinishedApplySweep::run(const QStringList& recordingsFolders)
{
    QStringList removed;
    if (!SingleInstance::holdsLock())
        return removed;
    for (const QString& canonical : StorageManager::distinctExistingFolders(recordingsFolders)) {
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
                else if (restoreLeftover(decoded).kind != RestoreLeftover::none)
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
            if (leftAloneForItsOtherName(entry.absoluteFilePath(), QStringLiteral("apply")))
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
