#pragma once

#include <QString>

namespace orvel {

// What the desktop's services let this process do, read without side effects.
class AccessProbes {
public:
    // An X display opens and a 1x1 read of its root window succeeds.
    static bool canReadScreen();

    enum class SoundServerAccess { accepted, refused, noServer };
    // Whether the PulseAudio server accepts this client (its cookie, its socket's rights).
    static SoundServerAccess soundServerAccess();

    enum class BusService { running, absent, noBus };
    // Whether a name on the session bus is owned now or can be started on demand.
    static BusService sessionBusService(const QString& name);
};

} // namespace orvel
