#pragma once

#include <QString>

namespace orvel {

// Who the running program is, as the platform layer names it to the system: the settings and
// autostart file names, the log subsystem, the sound-server client, the single-instance key and
// the update check. The program's own layer installs it when the library loads, before any
// platform service runs; the platform layer never works the values out itself.
struct AppIdentity {
    QString bundleIdentifier;
    QString shortVersion;

    // Any thread; the identity is meant to be installed once, before the first read.
    static void install(AppIdentity identity);
    // Stops the program when read before install: an empty identifier would put the settings
    // and the autostart entry in the wrong place without a word.
    static AppIdentity current();
};

} // namespace orvel
