#pragma once

#include "core/CameraPictureCrop.h"
#include "core/OverlayAnchor.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace orvel {

// The bubble size at the capture target: width between 148 and 600, multiples of 4.
QSizeF cameraCaptureTargetSize(double screenHeight, double relativeSize);

// The camera bubble's settings snapshot and the integer geometry that sizes and places it on a
// frame of any size. Positions are frame pixels with the origin at the bottom-left corner.
struct CameraOverlaySettings {
    qint64 width = 360;
    qint64 height = 268;
    double cornerRadius = 28;
    bool mirrored = true;
    OverlayAnchor anchor = OverlayAnchor::bottomRight;
    double margin = 80;
    double relativeSize = 0.25;
    bool shadowEnabled = true;

    // The snapshot of the settings store, sized for the main screen (1080 high without one).
    // Main thread.
    static CameraOverlaySettings current();

    QSizeF bubblePixelSize(const std::optional<QRectF>& captureRect) const;
    QPointF bubbleOrigin(
        const std::optional<QRectF>& captureRect, double fallbackWidth, double fallbackHeight) const;

    struct Placement {
        double relativeSize = 0;
        double x = 0;
        double y = 0;
    };
    Placement normalizedPlacement(qint64 width, qint64 height) const;

    // The corner radius drawn on a bubble of height h: scaled by h / height (unscaled when the
    // snapshot height is not positive), and never beyond half the bubble's shorter side.
    double scaledCornerRadius(double bubbleWidth, double bubbleHeight) const;
};

} // namespace orvel
