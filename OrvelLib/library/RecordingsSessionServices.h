#pragma once

#include <QString>

#include <functional>

namespace orvel {

struct RecordingEditorOpening;

// What the recordings window uses of the recording session, which sits above the library: the
// editor and the removal of a recording's unfinished upload tasks. The session installs these
// calls; an empty call does nothing.
class RecordingsSessionServices {
public:
    static RecordingsSessionServices& shared();

    // Opens the editor on a library recording.
    std::function<void(const RecordingEditorOpening& opening)> openEditor;
    // Removes every unfinished upload task of the recording.
    std::function<void(const QString& recordingPath)> removeUploadTasks;
};

} // namespace orvel
