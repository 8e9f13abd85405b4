#pragma once

#include "camera/CameraBackgroundSpec.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace orvel {

// Draws a background description at an exact pixel size (ARGB32 premultiplied, opaque), or
// nothing for an empty size, a missing or undecodable photograph. Stateless: callers cache.
std::optional<QImage> renderCameraBackground(const CameraBackgroundSpec& spec, int width, int height);

// Layer geometry on a W × H canvas in y-up coordinates (origin bottom left), exposed so the
// drawing can be checked without reading pixels.
struct RadialGeometry {
    QPointF center;
    double radiusX = 0;
    double radiusY = 0;
};
RadialGeometry radialCircleGeometry(double centerX, double centerY, double W, double H);
// The ellipse's radii already carry the √2 that puts the last stop on the farthest corner.
RadialGeometry radialEllipseGeometry(double centerX, double centerY, double W, double H);
struct LinearGeometry {
    QPointF start;
    QPointF end;
};
LinearGeometry linearGeometry(double angleDegrees, double W, double H);
// Where a photograph of w × h is drawn to cover the canvas, centred.
QRectF photoCoverRect(double w, double h, double W, double H);

} // namespace orvel
