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
// colour between the inactive surface and the accent (the lighter variant on the dark scheme, where
// the brand blue reads at only about 2:1 against the window).
SwitchTrack paintSwitchTrack(QPainter& p, const QWidget& widget, double position);
// Off, the track is a pale fill: a boundary line of the given width carries the control's contrast,
// fading as the switch slides on.
void paintSwitchOffEdge(QPainter& p, const SwitchTrack& track, double position, double width);
// The white thumb at its place along the track, inset from its edge, with a hairline of the given
// alpha and width around it.
void paintSwitchThumb(QPainter& p, const QRectF& rect, double position, int outlineAlpha, double inset = 2,
                      double outlineWidth = 0.5);

// The slide between off and on at the hover pace: it writes *position and repaints widget, which
// owns it.
QVariantAnimation* makeSwitchSlide(QWidget* widget, double* position);
// Slides from where the switch is drawn now to on or off.
void startSwitchSlide(QVariantAnimation* slide, double from, bool on);

} // namespace orvel
