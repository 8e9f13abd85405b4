#pragma once

#include <QString>

#include <cstdint>

namespace orvel {

// How a stored hot key (key code and modifier mask) reads on this desktop: the modifiers in the
// order the desktop's own shortcut dialogs use (Ctrl, Alt, Shift, Super), then the key, joined by
// "+". Every window that names a shortcut uses this one spelling.
QString shortcutText(uint16_t keyCode, uint64_t modifiers);

} // namespace orvel
