#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace orvel {

// The layout symbols of the icon registry, drawn here because the theme has nothing that fits:
// "rectangle", "person.crop.square", "person.fill", "rectangle.split.2x1", "pip", "pip.enter",
// "waveform", "rectangle.3.group", "plus" and "square.grid.2x2.fill".
struct OrvelLayoutSymbols {
    static bool isKnown(const QString& symbol);
    static void paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& color);
};

} // namespace orvel
