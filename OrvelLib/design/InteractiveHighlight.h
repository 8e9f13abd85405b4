#pragma once

#include "design/OrvelAppearance.h"

#include <QColor>
#include <QPainterPath>

#include <optional>

class QPainter;

namespace orvel {

// The hover-and-press tint shared by pill, icon and row buttons: the primary label colour at
// 0.12 while pressed, else 0.08 while hovered, else nothing, over an optional resting fill.
struct InteractiveHighlight {
    static double opacity(bool pressed, bool hovered);
    static void paint(QPainter& painter, const QPainterPath& shape, const std::optional<QColor>& fill,
                      double highlightOpacity, OrvelScheme scheme);
};

} // namespace orvel
