#pragma once

namespace orvel {

struct HandOffServices;

// Installs the on-device transcription engine into the recording session's hand-off services
// and, when transcription is on, loads its model in the background so that it is ready before
// the first recording ends. Main thread, once at start-up.
void installTranscription();

// The engine's calls alone, into the given services.
void installTranscriptionEngine(HandOffServices& hooks);

} // namespace orvel
