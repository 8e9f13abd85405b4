#include "capture/CursorOverlayRenderer.h"

#include "cursor/CursorEffectsCompositor.h"

#include <QPainter>

#include <cmath>

namespace orvel {

std::optional<CursorOverlayRenderer::RipplePointMapper> CursorOverlayRenderer::displayMapper(
    int width, int height, const RectD& bounds)
{
    if (!(bounds.width > 10) || !(bounds.height > 10))
        return std::nullopt;
    RipplePointMapper m;
    m.pixelsPerPoint = width > 0 && bounds.width > 0 ? width / bounds.width : 1;
    m.map = [width, height, bounds](const ClickEvent& c) -> std::optional<PointD> {
        if (!bounds.contains(c.position.x, c.position.y))
            return std::nullopt;
        return PointD { (c.position.x - bounds.x) * width / bounds.width,
            (c.position.y - bounds.y) * height / bounds.height };
    };
    return m;
}

std::optional<CursorOverlayRenderer::RipplePointMapper> CursorOverlayRenderer::windowMapper(int width,
    int height, std::optional<double> rippleScale, std::optional<double> sessionStart, double pauseTimeOffset,
    const CursorRecentRawPositions& recentRaw)
{
    if (!rippleScale || !sessionStart)
        return std::nullopt;
    RipplePointMapper m;
    m.pixelsPerPoint = *rippleScale;
    const double start = *sessionStart;
    m.map
        = [width, height, start, pauseTimeOffset, &recentRaw](const ClickEvent& c) -> std::optional<PointD> {
        const double s = c.timestamp - start - pauseTimeOffset;
        auto uv = recentRaw.position(s);
        if (!uv)
            return std::nullopt;
        return PointD { uv->x * width, uv->y * height };
    };
    return m;
}

void CursorOverlayRenderer::draw(QImage& frame, const std::optional<Ripples>& ripples,
    const std::optional<RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
    const CapturedGlyph* glyph, double userSize, double tickHostTime)
{
    const bool hasClicks = ripples && !ripples->clicks.empty();
    const bool hasGlyph = glyph && glyph->hasImage();
    if ((!hasClicks && !hasGlyph) || frame.isNull())
        return;
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_ARGB32
        && frame.format() != QImage::Format_RGB32)
        return;
    QPainter painter(&frame);
    if (hasClicks && mapper) {
        for (const ClickEvent& c : ripples->clicks) {
            auto at = mapper->map(c);
            if (!at)
                continue;
            if (!(ripples->duration > 0))
                continue;
            const double p = (tickHostTime - c.timestamp) / ripples->duration;
            if (!(p >= 0 && p < 1))
                continue;
            auto ripple
                = CursorEffectsCompositor::makeRippleImage(p, ripples->maxRadius, mapper->pixelsPerPoint);
            if (!ripple)
                continue;
            const double size = ripple->image.width();
            painter.drawImage(
                QPointF(std::floor(at->x - size / 2), std::floor(at->y - size / 2)), ripple->image);
        }
    }
    if (hasGlyph && cursor && cursor->visible && std::isfinite(userSize) && userSize > 0
        && glyph->oversample > 0) {
        const double k = userSize / glyph->oversample;
        const double w = glyph->image.width() * k;
        const double h = glyph->image.height() * k;
        // The glyph's hot spot lands on the cursor's position (both measured from the top left).
        const double x = cursor->x * frame.width() - glyph->hotspotNorm.x * w;
        const double y = cursor->y * frame.height() - glyph->hotspotNorm.y * h;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(x, y, w, h), glyph->image);
    }
}

} // namespace orvel
