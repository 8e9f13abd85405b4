#pragma once

namespace orvel {

class RecordingHUDSession;
class RecordingManager;
class RecordingsSessionServices;

// Connects the recording HUD and the recordings window, which sit below the session, to it. The
// shared ones are connected to the shared session when the library loads; every call reaches the
// session only when made, so nothing is created early.
class RecordingSessionHooks {
public:
    static void install(RecordingHUDSession& hud, RecordingsSessionServices& library);
};

} // namespace orvel
