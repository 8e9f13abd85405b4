#pragma once

#include <QString>
#include <QStringList>

namespace orvel {

// At launch, before anything can start an apply: removes from the recordings folders what applies
// and restores that never finished (the program killed, or quit mid-way) left behind, and logs each
// file it removes. It touches nothing but their own working files (RecordingExportService::
// isUnfinishedApplyFileName, RestoreFiles) and the second name a first apply cut short gave its
// recording: never a recording, its unedited copy or any other file.
namespace UnfinishedApplySweep {

// The working files of one restore of a recording from its unedited copy, hidden beside it: the
// copy checked before it takes the recording's place, the event log staged with it, and the
// edited recording kept aside until both are in.
struct RestoreFiles {
    QString copy;    // ".<UUID>.restore.mp4"
    QString events;  // ".<UUID>.events.json.restore"
    QString aside;   // ".<UUID>.restore-backup.mp4"

    // A new set beside the recording.
    static RestoreFiles beside(const QString& compositePath);
};

// The recordings folders of the storage settings (the chosen one and the default).
void run();
// The given folders; their own entries only, not their subfolders. Only the one instance of the
// program sweeps: another's apply may be running. Returns the paths removed.
QStringList run(const QStringList& recordingsFolders);

} // namespace UnfinishedApplySweep

} // namespace orvel
