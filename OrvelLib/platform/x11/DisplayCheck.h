#pragma once

#include <QString>

#include <optional>

namespace orvel {

// Why $DISPLAY cannot be used (unset, or no X server answers there); none when a connection
// opens. Checked before the GUI toolkit, which aborts the process without one. Kept apart from
// X11Connection.h so the program's start needs no X client types.
std::optional<QString> x11DisplayProblem();

} // namespace orvel
