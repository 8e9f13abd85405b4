#pragma once

#include "core/DrawingColor.h"
#include "core/DrawingThickness.h"
#include "core/DrawingTool.h"

#include <QPointF>

#include <functional>
#include <vector>

class QPainter;

namespace orvel {

// One finished stroke. Points are global screen coordinates in Qt's convention (top-left origin
// of the virtual desktop, y downwards); createdAt is host-clock seconds when it was finished.
struct DrawingStroke {
    std::vector<QPointF> points;
    DrawingTool tool = DrawingTool::pen;
    DrawingThickness thickness = DrawingThickness::thin;
    DrawingColor color = DrawingColor::blue;
    double createdAt = 0;

    double lineWidth() const { return orvel::lineWidth(tool, thickness); }
};

// A stroke as it shows now: its drawing opacity is multiplied by opacity (1 until it fades).
struct VisibleStroke {
    DrawingStroke stroke;
    double opacity = 1;
};

// Strokes one visible stroke, the same way on screen and in frames: one path through the mapped
// points, round caps and joins, the opacity set once on the painter so a self-crossing
// highlighter does not darken where it overlaps. Fewer than 2 points draw nothing.
void paintVisibleStroke(QPainter& painter, const VisibleStroke& visible, const std::function<QPointF(QPointF)>& map,
                        double widthScale);

} // namespace orvel
