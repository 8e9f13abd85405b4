#pragma once

#include <QString>
#include <QStringList>

namespace orvel {

// At launch, before the sweep of what unfinished applies left (UnfinishedApplySweep): an apply
// killed after its bake took the recording's place but before its staged event log took the log's
// is finished, so that the recording and its event log agree. Its note
// (RecordingExportService::ApplyNote) says which file the recording was before the bake: when the
// recording is another file now, the bake is in and the staged log is renamed over the log; when
// it is still that file, nothing of the apply is in and the sweep removes its working files. The
// note goes either way. Only the one instance of the program does this: another's apply may be
// running.
namespace InterruptedApplyFinish {

// The recordings folders of the storage settings (the chosen one and the default).
void run();
// The given folders' own entries. Returns the event logs it put in place.
QStringList run(const QStringList& recordingsFolders);

} // namespace InterruptedApplyFinish

} // namespace orvel
