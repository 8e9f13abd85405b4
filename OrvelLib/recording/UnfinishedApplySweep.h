#pragma once

#include <QString>
#include <QStringList>

namespace orvel {

// At launch, before anything can start an apply: removes from the recordings folders what applies
// and restores that never finished (the program killed, or quit mid-way) left behind, and logs each
// file it removes or keeps. It touches nothing but their own working files (RecordingExportService::
// isUnfinishedApplyFileName, RestoreFiles) and the second name a first apply cut short gave its
// recording: never a recording, its unedited copy or any other file. One rule holds for every
// working file: it has that one name, and one with another name is a file of the user's that merely
// looks alike, left alone and logged; only the edited recording a restore keeps aside is by design a
// second name of its recording, and that name goes. A restore cut short between its renames is
// settled so that the recording and its event log agree: the edited recording put back while the
// log still describes it, the restore finished once the log was swapped. An edited recording kept
// aside whose recording is not there, or that no note ties to a recording, becomes a recording of
// its own, listed in My Recordings under a name dated when it was written, never a hidden file kept
// for ever; one that holds no media goes.
namespace UnfinishedApplySweep {

// The working files of one restore of a recording from its unedited copy, hidden beside it: the
// copy checked before it takes the recording's place, the event log staged with it, the edited
// recording kept aside until both are in, and a note naming the recording they are for, written
// before any of them and removed after them all, so that the next launch can finish or undo a
// restore cut short between its two renames.
struct RestoreFiles {
    QString copy;     // ".<UUID>.restore.mp4"
    QString events;   // ".<UUID>.events.json.restore"
    QString aside;    // ".<UUID>.restore-backup.mp4"
    QString journal;  // ".<UUID>.restore.json": {"recording": "<the recording's file name>"}

    // A new set beside the recording.
    static RestoreFiles beside(const QString& compositePath);
    // Writes the note for the recording these files are beside; false (error says why) when it
    // could not be written whole, and then nothing may be swapped.
    bool writeJournal(const QString& compositePath, QString* error) const;
    // Removes every file of the set.
    void removeAll() const;
};

// The recordings folders of the storage settings (the chosen one and the default).
void run();
// The given folders; their own entries only, not their subfolders. Only the one instance of the
// program sweeps: another's apply may be running. Returns the paths removed.
QStringList run(const QStringList& recordingsFolders);

} // namespace UnfinishedApplySweep

} // namespace orvel
