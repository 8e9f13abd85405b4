#pragma once

#include "overlays/DrawingStroke.h"

#include <functional>
#include <mutex>
#include <vector>

namespace orvel {

// The strokes drawn during a recording, shared by the on-screen overlay (main thread) and the
// frame compositor (frame path): every access takes one lock, held only to copy fields. Finished
// strokes live 3 s and fade out linearly over their last second; they leave the store at the
// first visibleStrokes() after that.
class DrawingStrokeManager {
public:
    static constexpr double fadeDuration = 3.0;
    static constexpr double fadeOutPortion = 1.0;

    struct Style {
        DrawingTool tool = DrawingTool::pen;
        DrawingThickness thickness = DrawingThickness::thin;
        DrawingColor color = DrawingColor::blue;
    };

    static DrawingStrokeManager& shared();
    DrawingStrokeManager() = default;

    // Main thread: the style comes from the settings store. A stroke still in progress is dropped.
    void beginStroke(QPointF point);
    void beginStroke(QPointF point, Style style);
    void addPoint(QPointF point);
    // Keeps the stroke in progress when it has at least 2 points (a click alone leaves nothing).
    void endStroke();
    // Finished strokes oldest first, with their fade, then the stroke in progress (2 points or
    // more) at full opacity. Prunes strokes older than fadeDuration.
    std::vector<VisibleStroke> visibleStrokes();
    void clear();
    bool isDrawing() const;

    // The host clock unless a test sets its own.
    void setClockForTesting(std::function<double()> clock);

    // The fade of a stroke of this age: 1 up to 2 s, then down to 0 at 3 s.
    static double opacityForAge(double age);

private:
    double now() const;

    mutable std::mutex m_lock;
    std::vector<DrawingStroke> m_strokes;
    std::vector<QPointF> m_currentPoints;
    bool m_isDrawing = false;
    Style m_active;
    std::function<double()> m_clock;
};

} // namespace orvel
