/*
 * Picks one tint strength from the button's state and paints it as a second fill over the same
 * path, so the translucent tint lets the resting fill show through.
 */
#include "design/InteractiveHighlight.h"

#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"

#include <QPainter>

namespace orvel {

double InteractiveHighlight::opacity(bool pressed, bool hovered)
{
    // Pressed wins over hovered; the two never add up.
    return pressed ? OrvelHighlight::pressed : hovered ? OrvelHighlight::hover : 0.0;
}

void InteractiveHighlight::paint(QPainter& painter, const QPainterPath& shape, const std::optional<QColor>& fill,
                                 double highlightOpacity, OrvelScheme scheme)
{
    // Without a fill, the tint lies directly on whatever is behind.
    if (fill)
        painter.fillPath(shape, *fill);
    if (highlightOpacity > 0)
        painter.fillPath(shape, OrvelColors::withOpacity(OrvelColors::textPrimary(scheme), highlightOpacity));
}

} // namespace orvel
