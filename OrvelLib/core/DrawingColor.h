/*
 * Pairs each drawing colour choice with a raw text and with the colour it paints. Transparency is
 * not decided here: it depends on the tool and comes from strokeAlpha().
 */
#pragma once

#include "core/RawValueEnum.h"

#include <QColor>

namespace orvel {

enum class DrawingColor { blue, purple, pink, green, yellow };

template <> struct RawValues<DrawingColor> {
    static constexpr std::array table {
        RawValue<DrawingColor> { DrawingColor::blue, "blue" },
        RawValue<DrawingColor> { DrawingColor::purple, "purple" },
        RawValue<DrawingColor> { DrawingColor::pink, "pink" },
        RawValue<DrawingColor> { DrawingColor::green, "green" },
        RawValue<DrawingColor> { DrawingColor::yellow, "yellow" },
    };
};

// The opaque stroke colour of each choice.
inline QColor color(DrawingColor c)
{
    switch (c) {
    case DrawingColor::blue:
        return QColor::fromRgbF(0.2f, 0.5f, 1.0f);
    case DrawingColor::purple:
        return QColor::fromRgbF(0.6f, 0.3f, 0.9f);
    case DrawingColor::pink:
        return QColor::fromRgbF(1.0f, 0.3f, 0.5f);
    case DrawingColor::green:
        return QColor::fromRgbF(0.2f, 0.8f, 0.4f);
    case DrawingColor::yellow:
        return QColor::fromRgbF(1.0f, 0.85f, 0.15f);
    }
    // Only a value outside the enumerators gets here, and a default QColor is invalid, not black.
    // A new choice needs a case above and a row in the table.
    return {};
}

} // namespace orvel
