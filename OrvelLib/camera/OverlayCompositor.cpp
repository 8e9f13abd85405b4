#include "camera/OverlayCompositor.h"

#include "core/CameraPictureCrop.h"
#include "platform/image/ImageBlur.h"
#include "platform/image/ImageScale.h"

#include <QPainter>
#include <QPainterPath>

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
constexpr int kShadowSpread = 60; // the shadow reaches this far beyond each bubble edge
constexpr double kShadowBlur = 15; // blur radius of the shadow
constexpr int kShadowOffsetX = 12; // moved right
constexpr int kShadowOffsetY = 8; // and down
}

OverlayCompositor::OverlayCompositor()
    : m_logger(makeLogger(QStringLiteral("OverlayCompositor")))
{
    m_logger.debug(QStringLiteral("OverlayCompositor initialized with CPU QPainter context"));
}

QRect OverlayCompositor::frameRect(double x, double y, double w, double h, int canvasHeight)
{
    return QRect(int(std::floor(x)), int(std::floor(canvasHeight - y - h)), int(w), int(h));
}

QImage OverlayCompositor::makePooledBuffer(int width, int height)
{
    // The pool follows the asked size: a buffer that cannot be had at a new size is a pool that
    // could not be made; at the pool's own size, a buffer the pool could not give.
    const bool recreate = width != m_pool.width() || height != m_pool.height();
    QImage img = m_pool.take(width, height);
    if (img.isNull())
        m_logger.error((recreate ? QStringLiteral("Failed to create pixel buffer pool: %1")
                                 : QStringLiteral("Failed to create pixel buffer from pool: %1"))
                           .arg(-1));
    else if (recreate)
        m_logger.debug(QStringLiteral("Created pixel buffer pool: %1x%2").arg(width).arg(height));
    return img;
}

QImage OverlayCompositor::bubbleContent(const QImage& camera, int bw, int bh, bool mirrored)
{
    if (camera.isNull() || bw <= 0 || bh <= 0)
        return {};
    QImage src
        = camera.format() == QImage::Format_ARGB32_Premultiplied || camera.format() == QImage::Format_RGB32
        ? camera
        : camera.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The part of the picture the bubble shows is the one every camera slot shows, placed as every
    // slot places it (its edges where they fall, not rounded to whole pixels), so that the
    // editor, drawing the bubble again from the camera feed, shows this very picture in place.
    // The crop is centred, so mirroring the scaled window below mirrors the picture.
    const QRectF crop = cameracrop::slotRect(src.size(), bw, bh);
    if (crop.isEmpty())
        return {};
    QImage out(bw, bh, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || !scaleRegion(src, crop, out))
        return {};
    if (!mirrored)
        return out;
    QImage flipped(bw, bh, QImage::Format_ARGB32_Premultiplied); // the mirror cannot work in place
    if (flipped.isNull())
        return out;
    libyuv::ARGBMirror(
        out.constBits(), int(out.bytesPerLine()), flipped.bits(), int(flipped.bytesPerLine()), bw, bh);
    return flipped;
}

QImage OverlayCompositor::roundedImage(const QImage& image, double w, double h, double radius)
{
    const int iw = int(w), ih = int(h);
    if (image.isNull() || iw <= 0 || ih <= 0)
        return image;
    QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return image;
    out.fill(Qt::transparent);
    const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(image));
    p.drawRoundedRect(QRectF(0, 0, w, h), r, r);
    return out;
}

QImage OverlayCompositor::roundedMask(int w, int h, double radius)
{
    if (w <= 0 || h <= 0)
        return {};
    QImage shape(w, h, QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull())
        return {};
    shape.fill(Qt::transparent);
    {
        const double r = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(0, 0, w, h), r, r);
    }
    return shape.convertToFormat(QImage::Format_Alpha8);
}

void OverlayCompositor::applyMask(QImage& image, const QImage& mask)
{
    const int w = std::min(image.width(), mask.width()), h = std::min(image.height(), mask.height());
    for (int y = 0; y < h; ++y) {
        const uchar* m = mask.constScanLine(y);
        uint32_t* row = nullptr;
        for (int x = 0; x < w; ++x) {
            const uint32_t c = m[x];
            if (c == 255)
                continue;
            if (!row)
                row = reinterpret_cast<uint32_t*>(image.scanLine(y));
            const uint32_t p = row[x];
            // Both byte pairs at once, each rounded: (v * c + 128) * 257 >> 16 == v * c / 255.
            uint32_t rb = (p & 0x00FF00FFu) * c + 0x00800080u;
            uint32_t ag = ((p >> 8) & 0x00FF00FFu) * c + 0x00800080u;
            rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
            ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
            row[x] = rb | ag;
        }
    }
}

namespace {

// The overlay's corner radius at a bubble's size, at most half its shorter side (a pill, not
// more), as bubbleLayers rounds.
double bubbleRadius(const CameraOverlaySettings& settings, double w, double h)
{
    return std::clamp(settings.scaledCornerRadius(w, h), 0.0, std::min(w, h) / 2.0);
}

} // namespace

LayeredImage OverlayCompositor::roundedCameraImage(QImage bubble, const CameraOverlaySettings& settings, double w,
    double h, double x, double y, int canvasHeight)
{
    return roundedAt(std::move(bubble), frameRect(x, y, w, h, canvasHeight), bubbleRadius(settings, w, h));
}

LayeredImage OverlayCompositor::roundedAt(QImage bubble, const QRect& place, double radius)
{
    const double w = place.width(), h = place.height();
    if (bubble.isNull() || bubble.size() != place.size() || bubble.format() != QImage::Format_ARGB32_Premultiplied)
        return LayeredImage(roundedImage(bubble, w, h, radius), place.topLeft());
    // The mask depends only on the size and radius; clipping with it touches the corners only,
    // where drawing the rounded shape anew each frame went over every pixel.
    const ShadowKey key { place.width(), place.height(), radius };
    if (!(key == m_maskKey) || m_mask.isNull()) {
        m_mask = roundedMask(key.w, key.h, radius);
        m_maskKey = key;
    }
    applyMask(bubble, m_mask);
    return LayeredImage(std::move(bubble), place.topLeft());
}

std::optional<LayeredImage> OverlayCompositor::shadowImage(
    const CameraOverlaySettings& settings, double w, double h, double x, double y, int canvasHeight)
{
    if (!settings.shadowEnabled)
        return std::nullopt;
    return shadowAt(frameRect(x, y, w, h, canvasHeight), bubbleRadius(settings, w, h));
}

std::optional<LayeredImage> OverlayCompositor::shadowAt(const QRect& place, double radius)
{
    const int w = place.width(), h = place.height();
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const ShadowKey key { w, h, radius };
    if (!(key == m_shadowKey) || m_shadow.isNull()) {
        QImage shape(w + 2 * kShadowSpread, h + 2 * kShadowSpread, QImage::Format_ARGB32_Premultiplied);
        if (shape.isNull())
            return std::nullopt;
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0.082f, 0.082f, 0.082f, 0.5f));
            p.drawRoundedRect(QRectF(kShadowSpread, kShadowSpread, w, h), key.radius, key.radius);
        }
        gaussianBlur(shape, kShadowBlur);
        m_shadow = shape;
        m_shadowKey = key;
    }
    return LayeredImage(
        m_shadow, place.topLeft() + QPoint(kShadowOffsetX - kShadowSpread, kShadowOffsetY - kShadowSpread));
}

LayeredImage OverlayCompositor::bubbleLayers(
    QImage content, const QRect& place, double cornerRadius, bool shadow, double opacity)
{
    if (!(opacity > 0) || place.isEmpty())
        return {};
    const double radius = std::clamp(cornerRadius, 0.0, std::min(place.width(), place.height()) / 2.0);
    return stackedBubble(roundedAt(std::move(content), place, radius), shadow ? shadowAt(place, radius) : std::nullopt,
                         opacity);
}

LayeredImage OverlayCompositor::stackedBubble(LayeredImage rounded, std::optional<LayeredImage> shadow, double opacity)
{
    if (opacity < 1) {
        rounded = rounded.withOpacity(opacity);
        if (shadow)
            shadow = shadow->withOpacity(opacity);
    }
    return shadow ? rounded.over(*shadow) : rounded;
}

void OverlayCompositor::drawBubble(QImage& canvas, const QImage& camera, const QRect& place, double cornerRadius,
    bool mirrored, bool shadow, double opacity)
{
    if (canvas.isNull() || camera.isNull() || place.isEmpty() || !(opacity > 0))
        return;
    QImage content = bubbleContent(camera, place.width(), place.height(), mirrored);
    if (content.isNull())
        return;
    drawBubbleContent(canvas, std::move(content), place, cornerRadius, shadow, opacity);
}

void OverlayCompositor::drawBubbleContent(QImage& canvas, QImage content, const QRect& place, double cornerRadius,
    bool shadow, double opacity)
{
    if (canvas.isNull() || content.isNull() || place.isEmpty() || !(opacity > 0))
        return;
    // One per rendering thread: the mask and the blurred shadow are made once per bubble size.
    thread_local OverlayCompositor drawing;
    drawing.bubbleLayers(std::move(content), place, cornerRadius, shadow, opacity).renderOver(canvas);
}

LayeredImage OverlayCompositor::crossFade(const QImage* first, const QImage& second, double a, double b)
{
    if (!first || first->isNull())
        return b >= 1 ? LayeredImage(second) : LayeredImage(second, {}, b);
    if (a >= 1 && b <= 0)
        return LayeredImage(*first);
    if (a <= 0 && b >= 1)
        return LayeredImage(second);
    if (a >= 1)
        return LayeredImage(*first).over(LayeredImage(second));
    return LayeredImage(*first, {}, a).over(LayeredImage(second));
}

QImage OverlayCompositor::compose(const QImage& screen, const QImage& camera,
    const CameraOverlaySettings& settings, const std::optional<QRectF>& captureRect)
{
    if (camera.isNull())
        return screen;
    const int W = screen.width(), H = screen.height();
    QImage out = makePooledBuffer(W, H);
    if (out.isNull()) {
        m_logger.error(QStringLiteral("Failed to create output buffer, returning original"));
        return screen;
    }
    const QSizeF b = settings.bubblePixelSize(captureRect);
    const QPointF origin = settings.bubbleOrigin(captureRect, W, H);
    const QRect place = frameRect(origin.x(), origin.y(), b.width(), b.height(), H);
    QImage content = bubbleContent(camera, place.width(), place.height(), settings.mirrored);
    LayeredImage result = bubbleLayers(std::move(content), place, settings.scaledCornerRadius(b.width(), b.height()),
        settings.shadowEnabled, 1)
                              .over(LayeredImage(screen));
    result.render(out);
    return out;
}

} // namespace orvel
