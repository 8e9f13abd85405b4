#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// The annotation tool; the highlighter differs from the pen only by width and opacity.
enum class DrawingTool { pen, highlighter };

template <> struct RawValues<DrawingTool> {
    static constexpr std::array table {
        RawValue<DrawingTool> { DrawingTool::pen, "pen" },
        RawValue<DrawingTool> { DrawingTool::highlighter, "highlighter" },
    };
};

constexpr double strokeAlpha(DrawingTool tool)
{
    return tool == DrawingTool::highlighter ? 0.4 : 1.0;
}

} // namespace orvel
