/*
 * Keeps two flags and stores a new value before emitting its signal, so slots read the new state
 * and setting the same value again stops there.
 */
#include "overlays/DrawingModeManager.h"

namespace orvel {

DrawingModeManager& DrawingModeManager::shared()
{
    static DrawingModeManager* instance = new DrawingModeManager;
    return *instance;
}

void DrawingModeManager::setIsActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    Q_EMIT isActiveChanged();
}

void DrawingModeManager::setHasStrokes(bool value)
{
    if (m_hasStrokes == value)
        return;
    m_hasStrokes = value;
    Q_EMIT hasStrokesChanged();
}

} // namespace orvel
