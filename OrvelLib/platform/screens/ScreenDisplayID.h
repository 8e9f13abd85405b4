#pragma once

#include <cstdint>

class QScreen;

namespace orvel {

// The display identifier of a screen: its RandR output id on X11; 0 where the platform has none
// (offscreen, or an output the X server no longer lists).
uint32_t screenDisplayID(const QScreen* screen);

} // namespace orvel
