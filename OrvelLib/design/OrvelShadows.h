#pragma once

#include <QColor>
#include <QMargins>
#include <QPainterPath>

class QPainter;
class QWidget;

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
    // Makes a floating window translucent (casting the floating shadow) or opaque, for a
    // compositor that came or went, and returns the shadow's room around its content (none when
    // opaque). An X window's visual, with or without alpha, is fixed when the window is made: the
    // caller destroys a made one first, and the next show makes a new one.
    static QMargins useCompositing(QWidget& window, bool compositing);
};

} // namespace orvel
