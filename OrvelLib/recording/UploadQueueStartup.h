#pragma once

namespace orvel {

// Connects the upload queue to the program at start-up, once, on the main thread: the recording
// session's hand-off reaches the queue through its hooks, and the queue reaches the export,
// clipboard, sign-in, storage and transcription services through its own.
void installUploadQueue();

} // namespace orvel
