#pragma once

// What the process puts right about its surroundings before the application object exists, and
// the second launch's notice.

#include <QString>

#include <optional>

namespace orvel::app {

// Points each of the standard descriptors that is closed at /dev/null.
void makeStandardDescriptorsValid();
// Without HOME (a service, `env -i`) every per-user folder would land at the file system root;
// the password database's home takes its place. The problem when there is no usable one.
std::optional<QString> ensureHomeFolder();
// Sets a user-folder list that is not a regular file aside; the note says so, for the log.
std::optional<QString> setAsideUnusableUserDirsFile();
// Whether the chosen toolkit platform (the X one is the default) needs a display.
bool needsXDisplay(const QString& platformArgument);

// Whether the lock's holder runs from another executable than this one (another install).
bool isAnotherExecutable(const QString& holder);
void showAlreadyRunningAlert();

} // namespace orvel::app
