/*
 * Makes the shared link on first use and leaves it allocated.
 */
#include "overlays/DrawingModeLink.h"

namespace orvel {

DrawingModeLink& DrawingModeLink::shared()
{
    static DrawingModeLink* instance = new DrawingModeLink();
    return *instance;
}

} // namespace orvel
