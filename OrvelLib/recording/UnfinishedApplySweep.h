#pragma once

#include <QString>
#include <QStringList>

namespace orvel {

// At launch, before anything can start an apply: removes from the recordings folders what applies
// that never finished (the program killed, or quit mid-way) left behind, and logs each file it
// removes. It touches nothing but the apply's own working files (RecordingExportService::
// isUnfinishedApplyFileName): never a recording, its unedited copy or any other file.
namespace UnfinishedApplySweep {

// The recordings folders of the storage settings (the chosen one and the default).
void run();
// The given folders; their own entries only, not their subfolders. Only the one instance of the
// program sweeps: another's apply may be running. Returns the paths removed.
QStringList run(const QStringList& recordingsFolders);

} // namespace UnfinishedApplySweep

} // namespace orvel
