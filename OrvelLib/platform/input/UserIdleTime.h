#pragma once

#include <chrono>
#include <optional>

namespace orvel {

// Time since the user last touched the keyboard or mouse anywhere on the display, from the X
// screen-saver extension. none when there is no X display or the extension is missing.
class UserIdleTime {
public:
    static std::optional<std::chrono::milliseconds> current();
};

} // namespace orvel
