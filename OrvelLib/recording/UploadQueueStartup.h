#pragma once

#include <functional>

namespace orvel {

// Connects the upload queue to the program at start-up, once, on the main thread: the recording
// session's hand-off reaches the queue through its hooks, and the queue reaches the export,
// clipboard, sign-in, storage and transcription services through its own.
void installUploadQueue();

// Runs resume on the main thread once the launch's repair of an interrupted recording has
// finished (at once when none runs): an unfinished upload of that recording must not send its
// files while the repair is still making them.
void afterLaunchRepair(std::function<void()> resume);

} // namespace orvel
