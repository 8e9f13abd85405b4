/*
 * Names the stroke thicknesses and turns one, together with the tool, into a width in points.
 */
#pragma once

#include "core/DrawingTool.h"
#include "core/RawValueEnum.h"

namespace orvel {

enum class DrawingThickness { thin, medium, thick };

template <> struct RawValues<DrawingThickness> {
    static constexpr std::array table {
        RawValue<DrawingThickness> { DrawingThickness::thin, "thin" },
        RawValue<DrawingThickness> { DrawingThickness::medium, "medium" },
        RawValue<DrawingThickness> { DrawingThickness::thick, "thick" },
    };
};

// On-screen stroke width in points by tool and thickness.
constexpr double lineWidth(DrawingTool tool, DrawingThickness thickness)
{
    // Steps 0, 1 and 2 make the highlighter 12, 18 and 24 points wide and the pen 2, 3 and 4.
    const int step = thickness == DrawingThickness::thin ? 0 : thickness == DrawingThickness::medium ? 1 : 2;
    return tool == DrawingTool::highlighter ? 12.0 + 6.0 * step : 2.0 + step;
}

} // namespace orvel
