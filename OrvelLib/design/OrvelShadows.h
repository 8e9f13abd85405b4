#pragma once

#include <QColor>
#include <QMargins>
#include <QPainterPath>

class QPainter;

namespace orvel {

// A drop shadow: its colour (opacity included), blur radius and offset (y downwards).
struct ShadowStyle {
    QColor color;
    double radius = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const ShadowStyle&, const ShadowStyle&) = default;
};

struct OrvelShadows {
    static const ShadowStyle& card();
    static const ShadowStyle& elevated();
    static const ShadowStyle& inner();
    static const ShadowStyle& orvelFloat();

    // Paints the shadow that shape casts, blurred, under whatever is drawn next. The shape is in
    // the painter's coordinates; the painter needs room for radius + offset around it.
    static void paint(QPainter& painter, const QPainterPath& shape, const ShadowStyle& style);
    // How far paint's shadow reaches beyond its shape on each side (none on a side the offset
    // moves it away from by more than its blur).
    static QMargins extent(const ShadowStyle& style);
};

} // namespace orvel
