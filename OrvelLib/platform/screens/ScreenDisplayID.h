#pragma once

#include <cstdint>
#include <optional>

class QScreen;

namespace orvel {

// The display identifier of a screen: its RandR output id on X11; 0 where the platform has none
// (offscreen, or an output the X server no longer lists).
uint32_t screenDisplayID(const QScreen* screen);

// The screen showing a display identifier; nullptr when no screen does (unplugged, 0, offscreen).
QScreen* screenForDisplayID(uint32_t displayID);

// The screen for a display identifier, else the primary screen; nullptr without any screen.
QScreen* screenForDisplayIDOrPrimary(uint32_t displayID);

// The height of the primary screen, else of the first one, in the toolkit's points; none without
// any screen.
std::optional<double> primaryScreenHeight();

// The height of the screen that has the keyboard focus (the one showing the centre of the window
// manager's active window), else primaryScreenHeight().
std::optional<double> mainScreenHeight();

} // namespace orvel
