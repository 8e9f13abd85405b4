/*
 * Turns the stored relative size, margin and corner radius into pixel geometry for the camera
 * bubble. current() takes a snapshot whose width and height are measured against the main screen;
 * the other methods work for a given frame or bubble and scale margin and radius by bubble height
 * over snapshot height. They read only the snapshot, so a later settings change needs a new
 * current() call.
 */
#include "camera/CameraOverlaySettings.h"

#include "core/SettingsManager.h"
#include "platform/screens/ScreenDisplayID.h"

#include <algorithm>
#include <cmath>

namespace orvel {

QSizeF cameraCaptureTargetSize(double H, double r)
{
    const double raw = H * r * (4.0 / 3.0);
    // With H 1080 and r 0.25, raw is 360, q is 90 and the width 360; 270 / 4 truncates to 67, so
    // the height is 268. A raw above 600 gives 600 by 448, one below 150 gives 148 by 108.
    const double q = raw > 600 ? 150 : std::max(raw, 150.0) * 0.25;
    const double width = 4 * std::trunc(q);
    const double height = 4 * std::trunc(width / (4.0 / 3.0) * 0.25);
    return { width, height };
}

CameraOverlaySettings CameraOverlaySettings::current()
{
    const double H = primaryScreenHeight().value_or(1080);
    auto& s = SettingsManager::shared();
    const QSizeF size = cameraCaptureTargetSize(H, s.overlayRelativeSize());
    CameraOverlaySettings out;
    out.width = qint64(size.width());
    out.height = qint64(size.height());
    out.cornerRadius = s.overlayCornerRadius();
    out.mirrored = s.overlayMirrored();
    out.anchor = s.overlayAnchor();
    out.margin = s.overlayMargin();
    out.relativeSize = s.overlayRelativeSize();
    out.shadowEnabled = s.overlayShadowEnabled();
    return out;
}

QSizeF CameraOverlaySettings::bubblePixelSize(const std::optional<QRectF>& rect) const
{
    if (!rect || rect->width() == 0 || rect->height() == 0)
        return QSizeF(double(width), double(height));
    const double w = rect->width(), h = rect->height();
    // A portrait area is measured by its width: at 1080 by 1920 and 0.25, h * r is 270, as on a
    // landscape area 1080 high.
    const double r = (w > 0 && w < h) ? relativeSize * w / h : relativeSize;
    return cameraBubbleSize(h * r);
}

QPointF CameraOverlaySettings::bubbleOrigin(const std::optional<QRectF>& rect, double fw, double fh) const
{
    const QRectF frame = rect ? *rect : QRectF(0, 0, fw, fh);
    const QSizeF size = bubblePixelSize(rect);
    // A bubble twice the snapshot height doubles the margin, 80 to 160.
    const double k = height > 0 ? size.height() / double(height) : 1;
    const double m = k * margin;
    const double x
        = anchor == OverlayAnchor::bottomLeft ? frame.left() + m : frame.right() - size.width() - m;
    const double y = frame.top() + m; // minY: the bottom edge in bottom-left coordinates
    return { x, y };
}

CameraOverlaySettings::Placement CameraOverlaySettings::normalizedPlacement(qint64 W, qint64 H) const
{
    const double r = (W > 0 && H > 0 && W < H) ? relativeSize * double(W) / double(H) : relativeSize;
    const QSizeF size = cameraBubbleSize(double(H) * r);
    const double k = height > 0 ? size.height() / double(height) : 1;
    const double m = k * margin;
    const double x = anchor == OverlayAnchor::bottomLeft ? m : double(W) - size.width() - m;
    const double y = m;
    return { r, W > 0 ? x / double(W) : 0, H > 0 ? y / double(H) : 0 };
}

double CameraOverlaySettings::scaledCornerRadius(double bw, double bh) const
{
    const double r = height > 0 ? cornerRadius * bh / double(height) : cornerRadius;
    // The inner max keeps the upper bound from falling below zero, which std::clamp requires.
    return std::clamp(r, 0.0, std::max(0.0, std::min(bw, bh) / 2));
}

} // namespace orvel
