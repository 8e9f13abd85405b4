#pragma once

#include <QString>

namespace orvel {

// Where the platform keeps per-user application data ($XDG_DATA_HOME, ~/.local/share).
QString userApplicationSupportBase();

// The user's videos folder ($XDG_VIDEOS_DIR, ~/Videos), where recordings live by default.
QString userMoviesDirectory();

} // namespace orvel
