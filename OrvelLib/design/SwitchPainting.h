#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QVariantAnimation;
class QWidget;

namespace orvel {

// The parts every sliding switch draws alike; position runs from 0 (off) to 1 (on).
struct SwitchTrack {
    QRectF rect;        // the widget's rect, inset half a pixel so edges land on whole pixels
    QPainterPath path;  // the capsule of the track
};

// Sets the painter up for the switch (faded whole when disabled) and fills its track with the
// colour between the inactive surface and the accent.
SwitchTrack paintSwitchTrack(QPainter& p, const QWidget& widget, double position);
// The white thumb at its place along the track, with a hairline of the given alpha around it.
void paintSwitchThumb(QPainter& p, const QRectF& rect, double position, int outlineAlpha);

// The slide between off and on at the hover pace: it writes *position and repaints widget, which
// owns it.
QVariantAnimation* makeSwitchSlide(QWidget* widget, double* position);
// Slides from where the switch is drawn now to on or off.
void startSwitchSlide(QVariantAnimation* slide, double from, bool on);

} // namespace orvel
