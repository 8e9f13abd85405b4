/*
 * Finishes applies that were cut off between the swap of the recording and the swap of its event
 * log. Each recordings folder is listed for hidden apply notes, and settle() compares the
 * recording named in a note with the file identity stored there, renames the staged log into place
 * when they differ, and removes the note. The paths of the event logs put in place are collected
 * for the caller. Nothing is touched unless this process holds the single-instance lock.
 */
#include "recording/InterruptedApplyFinish.h"

#include "export/RecordingExportService.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace orvel {

namespace {

void logRecovery(const QString& text)
{
    ProductionLog::shared().log(QStringLiteral("Recovery"), text);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Settles one note; true when it put the staged log in.
bool settle(const QString& notePath)
{
    const QString noteName = QFileInfo(notePath).fileName();
    // A note has this one name, as every working file of an apply: one with another is a file of
    // the user's that merely looks alike, neither acted on nor removed.
    struct stat own{};
    if (::lstat(QFile::encodeName(notePath).constData(), &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink > 1) {
        logRecovery(QStringLiteral("left %1 alone: it has another name, so no apply left it").arg(noteName));
        return false;
    }
    const std::optional<RecordingExportService::ApplyNote> note = RecordingExportService::readApplyNote(notePath);
    bool finished = false;
    if (!note) {
        logRecovery(QStringLiteral("%1 left by an apply that did not finish names no recording").arg(noteName));
    } else {
        const QString name = QFileInfo(note->recording).fileName();
        struct stat now{}, staged{};
        // lstat() does not follow links, so a symbolic link at either path is not a regular file
        // and counts as absent.
        const bool recordingThere = ::lstat(QFile::encodeName(note->recording).constData(), &now) == 0 && S_ISREG(now.st_mode);
        const bool stagedThere = ::lstat(QFile::encodeName(note->staged).constData(), &staged) == 0 && S_ISREG(staged.st_mode);
        // Device and inode together identify a file regardless of its name. If the note holds
        // inode 100 and the path now leads to inode 240, the bake has been put in; if it is still
        // 100 on the same device, it has not.
        const bool replaced = recordingThere && (quint64(now.st_dev) != note->device || quint64(now.st_ino) != note->inode);
        if (replaced && stagedThere) {
            // The rename replaces the old log in one step, so a reader finds either the old log or
            // the staged one, not a partial file.
            if (std::rename(QFile::encodeName(note->staged).constData(), QFile::encodeName(note->events).constData()) == 0) {
                finished = true;
                logRecovery(QStringLiteral("finished the apply of %1 left by a run that did not finish: its edited "
                                           "recording was in place, and its event log now describes it")
                                .arg(name));
            } else {
                logRecovery(QStringLiteral("could not finish the apply of %1 left by a run that did not finish: %2")
                                .arg(name, errnoText(errno)));
            }
        }
    }
    // Measured before the removal, since afterwards there is no file to ask.
    const qint64 bytes = QFileInfo(notePath).size();
    if (QFile::remove(notePath))
        logRecovery(QStringLiteral("removed %1 (%2 bytes) left by an apply that did not finish").arg(noteName).arg(bytes));
    else
        logRecovery(QStringLiteral("could not remove %1 left by an apply that did not finish").arg(noteName));
    // Tells only whether the staged log went in; a note that could not be removed does not change
    // the result.
    return finished;
}

} // namespace

void InterruptedApplyFinish::run()
{
    run(StorageManager::shared().foldersToSweep());
}

QStringList InterruptedApplyFinish::run(const QStringList& recordingsFolders)
{
    QStringList finished;
    if (!SingleInstance::holdsLock())
        return finished;
    for (const QString& canonical : StorageManager::distinctExistingFolders(recordingsFolders)) {
        // The names read raw, and only a hidden one ending as a note is looked at: a library of
        // thousands of recordings costs a listing, not a file-information object per file.
        const QDir dir(canonical);
        QStringList notes;
        // A folder that cannot be opened yields no notes, and the loop goes on to the next one.
        if (DIR* listing = ::opendir(QFile::encodeName(canonical).constData())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name(entry->d_name);
                // A cheap test on the raw bytes that spares decoding the other names;
                // isApplyNoteFileName() has the final say.
                if (!name.starts_with('.') || !name.ends_with(".apply.json"))
                    continue;
                const QString decoded = QFile::decodeName(entry->d_name);
                if (RecordingExportService::isApplyNoteFileName(decoded))
                    notes << decoded;
            }
            ::closedir(listing);
        }
        // readdir() promises no order, so sorting makes the order of the work and of the result
        // repeatable.
        notes.sort();
        for (const QString& name : notes) {
            const QString path = dir.filePath(name);
            // Read before settle(), which removes the note and with it the path of the event log
            // needed for the result.
            const auto note = RecordingExportService::readApplyNote(path);
            if (settle(path) && note)
                finished << note->events;
        }
    }
    return finished;
}

} // namespace orvel
