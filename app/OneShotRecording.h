#pragma once

// --record-for: the command-line form of the start and stop intents, run without the tray.

#include <qcoro/qcorotask.h>

#include <chrono>

namespace orvel::app {

// Installs what a one-shot recording needs beside the session (sign-in, the upload queue, the
// transcription, the recording's notices and overlays) and starts it on the first turn of the
// main loop; the loop exits with its status.
void startOneShotRecording(double seconds);

// Starts a recording with the saved settings, lets it run for `duration` from the moment it
// really records (after any countdown), stops it the ordinary way and prints the composite's
// path; then waits for its transcript and, when it is uploaded, its link. The result is the
// process status.
QCoro::Task<int> recordFor(std::chrono::milliseconds duration);

} // namespace orvel::app
