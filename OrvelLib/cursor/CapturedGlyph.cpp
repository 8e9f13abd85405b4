/*
 * Renders the theme's arrow cursor into an oversampled bitmap sized for a recording feed, and
 * saves such a bitmap as a PNG. captureArrow combines the configured cursor size with the feed's
 * scale, loads a theme image near that size and redraws it; on failure it returns a
 * default-constructed glyph. writePNG refuses a null image.
 */
#include "cursor/CapturedGlyph.h"

#include "platform/StateFile.h"

#include <QBuffer>

#include "platform/input/CursorTheme.h"

#include <QFileInfo>
#include <QPainter>

#include <cmath>

namespace orvel {

double CapturedGlyph::accessibilitySizeFrom(std::optional<double> pixels)
{
    // Written as !(x > 0) so that NaN would fail as well; an unset or unusable size counts as the
    // normal size, 1.
    if (!pixels || !std::isfinite(*pixels) || !(*pixels > 0))
        return 1;
    return *pixels / CursorTheme::nominalSize;
}

double CapturedGlyph::accessibilityCursorSize()
{
    return accessibilitySizeFrom(CursorTheme::configuredSize());
}

CapturedGlyph CapturedGlyph::captureArrow(double feedHeight, double captureHeight, double displayScale)
{
    const double axSize = accessibilityCursorSize();
    if (!(feedHeight > 0) || !(captureHeight > 0))
        return {};
    // For example, a display scale of 2, a 540 high feed of a 1080 high capture and a normal
    // cursor give 2 * 0.5 * 1 = 1.
    const double scale = displayScale * (feedHeight / captureHeight) * axSize;
    if (!std::isfinite(scale) || !(scale > 0))
        return {};
    // Ask the theme for the size closest to the pixels we draw, so scaling stays small.
    const int wanted = int(std::clamp(std::ceil(CursorTheme::nominalSize * scale * 3), 1.0, 1024.0));
    auto arrow = CursorTheme::loadArrow(wanted);
    if (!arrow)
        return {};
    // The arrow's size in points: the theme draws a nominal-size cursor 24 units high.
    const double unit = double(CursorTheme::nominalSize) / arrow->nominalSize;
    // Scales the loaded image back to nominal size: one loaded at twice the nominal size has unit
    // 0.5, so 48 pixels count as 24, and at scale 1 the bitmap is 3 * 24 = 72 wide.
    const double sizeW = arrow->image.width() * unit;
    const double sizeH = arrow->image.height() * unit;
    if (!(sizeW > 0) || !(sizeH > 0))
        return {};
    const double w = std::ceil(scale * 3 * sizeW);
    const double h = std::ceil(scale * 3 * sizeH);
    // The cap keeps the int casts in range and the bitmap within 256 MiB at 4 bytes a pixel.
    if (!(w > 0) || !(h > 0) || w > 8192 || h > 8192)
        return {};
    QImage bitmap(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return {};
    // A new QImage has uninitialised pixels, and the arrow is blended over them.
    bitmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the bitmap it draws on is moved away.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QRectF(0, 0, w, h), arrow->image);
    }
    CapturedGlyph glyph;
    glyph.image = std::move(bitmap);
    glyph.scale = scale;
    // A fraction of the theme image's own size, so it holds at whatever size the bitmap is drawn.
    glyph.hotspotNorm
        = { arrow->hotspot.x() / arrow->image.width(), arrow->hotspot.y() / arrow->image.height() };
    glyph.axSize = axSize;
    glyph.oversample = 3;
    return glyph;
}

std::optional<CapturedGlyph::SidecarError> CapturedGlyph::writePNG(const QString& path) const
{
    // The parent folder must already exist; it is not created here.
    if (image.isNull() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return SidecarError::destinationUnavailable;
    // Encoded first and written whole: a full disk leaves no file rather than an empty one.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return SidecarError::finalizeFailed;
    if (!StateFile::writeWhole(path, png))
        return SidecarError::finalizeFailed;
    return std::nullopt;
}

std::string CapturedGlyph::errorDescription(SidecarError error)
{
    return error == SidecarError::destinationUnavailable ? "the PNG destination cannot be created"
                                                         : "writing the PNG did not complete";
}

} // namespace orvel
