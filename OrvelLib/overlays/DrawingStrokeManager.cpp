/*
 * Gathers points into a stroke from beginStroke() to endStroke(), and hands out copies of the
 * strokes with a fade worked out from their age at the time of the call. No timer runs here, so
 * old strokes stay stored until a visibleStrokes() or clear() call. The lock is not recursive: a
 * method holding it must not call another one that takes it.
 */
#include "overlays/DrawingStrokeManager.h"

#include "core/SettingsManager.h"
#include "platform/input/HostClock.h"

#include <algorithm>

namespace orvel {

DrawingStrokeManager& DrawingStrokeManager::shared()
{
    static DrawingStrokeManager instance;
    return instance;
}

void DrawingStrokeManager::beginStroke(QPointF point)
{
    const SettingsManager& s = SettingsManager::shared();
    beginStroke(point, Style{s.drawingTool(), s.drawingThickness(), s.drawingColor()});
}

void DrawingStrokeManager::beginStroke(QPointF point, Style style)
{
    std::lock_guard lock(m_lock);
    m_active = style;
    m_currentPoints.assign(1, point);
    m_isDrawing = true;
}

void DrawingStrokeManager::addPoint(QPointF point)
{
    std::lock_guard lock(m_lock);
    if (m_isDrawing)
        m_currentPoints.push_back(point);
}

void DrawingStrokeManager::endStroke()
{
    // Read before locking, because now() takes the same lock and would deadlock under it.
    const double t = now();
    std::lock_guard lock(m_lock);
    if (m_isDrawing && m_currentPoints.size() >= 2)
        m_strokes.push_back(DrawingStroke{m_currentPoints, m_active.tool, m_active.thickness, m_active.color, t});
    m_currentPoints.clear();
    m_isDrawing = false;
}

double DrawingStrokeManager::opacityForAge(double age)
{
    // At age 1.9 the result is 1; at 2.25 it is (3 - 2.25) / 1 = 0.75; past 3 the max keeps it
    // from going negative.
    if (age < fadeDuration - fadeOutPortion)
        return 1.0;
    return std::max(0.0, (fadeDuration - age) / fadeOutPortion);
}

std::vector<VisibleStroke> DrawingStrokeManager::visibleStrokes()
{
    const double t = now();
    std::lock_guard lock(m_lock);
    std::erase_if(m_strokes, [t](const DrawingStroke& s) { return t - s.createdAt > fadeDuration; });
    std::vector<VisibleStroke> out;
    out.reserve(m_strokes.size() + 1);
    for (const DrawingStroke& s : m_strokes)
        out.push_back(VisibleStroke{s, opacityForAge(t - s.createdAt), false});
    // Stamped with the current time and not stored, so a stroke starts to age only once
    // endStroke() keeps it.
    if (m_isDrawing && m_currentPoints.size() >= 2)
        out.push_back(
            VisibleStroke{DrawingStroke{m_currentPoints, m_active.tool, m_active.thickness, m_active.color, t}, 1.0, true});
    return out;
}

void DrawingStrokeManager::clear()
{
    std::lock_guard lock(m_lock);
    m_strokes.clear();
    m_currentPoints.clear();
    m_isDrawing = false;
}

bool DrawingStrokeManager::isDrawing() const
{
    std::lock_guard lock(m_lock);
    return m_isDrawing;
}

void DrawingStrokeManager::setClockForTesting(std::function<double()> clock)
{
    std::lock_guard lock(m_lock);
    m_clock = std::move(clock);
}

double DrawingStrokeManager::now() const
{
    // Copied out so the clock runs unlocked and may itself call into this store.
    std::function<double()> clock;
    {
        std::lock_guard lock(m_lock);
        clock = m_clock;
    }
    return clock ? clock() : HostClock::now();
}

} // namespace orvel
