#pragma once

#include "edit/EditIntent.h"

#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// What the editor opens a library recording with: its length, canvas, and the trims and clips
// stored in its event log, all kept inside the length.
struct RecordingEditorOpening {
    QString videoURL;                  // the recording itself, not the edit source
    std::optional<QString> eventsURL;  // "<base>.events.json" when it exists
    double duration = 0;               // of the edit source, seconds
    QSizeF canvas;                     // the log's output resolution, or 0 x 0
    double trimStart = 0;
    double trimEnd = 0;
    std::optional<std::vector<EditIntent::Clip>> clips;
    // Run by whoever opens the editor after every apply and after a discard, so the list that
    // asked shows the change (a discarded recording leaves it at once).
    std::function<void()> afterChange;

    // Recordings this short do not open in the editor.
    static constexpr double minimumDuration = 0.5;

    // The file edits are applied from: the unedited "raw.mp4" companion when it exists, else the
    // recording.
    static QString editSourceURL(const QString& recordingPath);

    // Loads the edit source's length and reads the event log. Nothing when the length cannot be
    // loaded or is minimumDuration or shorter. Blocking (the length is read from the file).
    static std::optional<RecordingEditorOpening> load(const QString& recordingPath,
                                                      const std::atomic<bool>* cancel = nullptr);

    // The opening values for a known length; events is the log's contents when the file exists,
    // nullptr-like (a non-object) when it could not be read.
    static RecordingEditorOpening forDuration(const QString& recordingPath, double duration,
                                              const std::optional<QString>& eventsURL,
                                              const std::optional<nlohmann::json>& events);
};

} // namespace orvel
