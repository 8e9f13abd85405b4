/*
 * Draws click ripples and the cursor glyph onto one frame, either a 32-bit image or an I420
 * buffer. Both drawing routes first turn their inputs into the same list of placed pictures, then
 * paint that list in order, so the glyph lies over the ripples. A mapper made beforehand for a
 * display or a window tells where each click lands. The I420 route converts only the touched area
 * to pixels, paints there and writes back the samples of changed pixels. Nothing is kept between
 * calls.
 */
#include "capture/CursorOverlayRenderer.h"

#include "cursor/CursorEffectsCompositor.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelConversion.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvel {

std::optional<CursorOverlayRenderer::RipplePointMapper> CursorOverlayRenderer::displayMapper(
    int width, int height, const RectD& bounds)
{
    // Written as a negated comparison so that a NaN side is refused too, along with recordings of
    // 10 points or less.
    if (!(bounds.width > 10) || !(bounds.height > 10))
        return std::nullopt;
    RipplePointMapper m;
    m.pixelsPerPoint = width > 0 && bounds.width > 0 ? width / bounds.width : 1;
    m.map = [width, height, bounds](const ClickEvent& c) -> std::optional<PointD> {
        if (!bounds.contains(c.position.x, c.position.y))
            return std::nullopt;
        // Points relative to the recording's corner, scaled to pixels: with a 1920 wide frame over
        // 960 points, a click 100 points from the left edge lands at x = 200.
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
    // recentRaw is captured by reference, so the mapper must not be used after that object is
    // gone; the other values are copied.
    m.map
        = [width, height, start, pauseTimeOffset, &recentRaw](const ClickEvent& c) -> std::optional<PointD> {
        // Host time becomes session time with pauses taken out: a click at 105 with start 100 and
        // 2 s paused is looked up at 3. Without a raw position for that time the click gets no
        // ripple.
        const double s = c.timestamp - start - pauseTimeOffset;
        auto uv = recentRaw.position(s);
        if (!uv)
            return std::nullopt;
        return PointD { uv->x * width, uv->y * height };
    };
    return m;
}

namespace {

// One picture to draw: a ripple at its own size, or the glyph scaled into its rectangle.
struct Stamp {
    QRectF rect;
    QImage image;
    bool scaled = false;
};

std::vector<Stamp> stampsFor(int width, int height, const std::optional<CursorOverlayRenderer::Ripples>& ripples,
    const std::optional<CursorOverlayRenderer::RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
    const CapturedGlyph* glyph, double userSize, double tickHostTime)
{
    std::vector<Stamp> stamps;
    if (ripples && !ripples->clicks.empty() && mapper) {
        for (const ClickEvent& c : ripples->clicks) {
            auto at = mapper->map(c);
            if (!at)
                continue;
            if (!(ripples->duration > 0))
                continue;
            // Progress through the ripple: with a duration of 0.4, a click 0.1 s old is at 0.25.
            // Clicks later than the tick, or whose ripple has ended, fall outside 0 to 1 and are
            // skipped.
            const double p = (tickHostTime - c.timestamp) / ripples->duration;
            if (!(p >= 0 && p < 1))
                continue;
            auto ripple
                = CursorEffectsCompositor::makeRippleImage(p, ripples->maxRadius, mapper->pixelsPerPoint);
            if (!ripple)
                continue;
            const double size = ripple->image.width();
            // Centred on the click, then floored to whole pixels so the unscaled image is not
            // resampled: a 41 pixel ripple at x = 100 starts at 79.
            const QPointF origin(std::floor(at->x - size / 2), std::floor(at->y - size / 2));
            stamps.push_back({QRectF(origin, QSizeF(ripple->image.size())), ripple->image, false});
        }
    }
    if (glyph && glyph->hasImage() && cursor && cursor->visible && std::isfinite(userSize) && userSize > 0
        && glyph->oversample > 0) {
        // The glyph image holds oversample times its nominal size: at oversample 2 and userSize
        // 1.5 the factor is 0.75, and a 64 pixel wide image is drawn 48 wide.
        const double k = userSize / glyph->oversample;
        const double w = glyph->image.width() * k;
        const double h = glyph->image.height() * k;
        // The glyph's hot spot lands on the cursor's position (both measured from the top left).
        const double x = cursor->x * width - glyph->hotspotNorm.x * w;
        const double y = cursor->y * height - glyph->hotspotNorm.y * h;
        stamps.push_back({QRectF(x, y, w, h), glyph->image, true});
    }
    return stamps;
}

void paint(QPainter& painter, const std::vector<Stamp>& stamps)
{
    for (const Stamp& s : stamps) {
        if (s.scaled) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(s.rect, s.image);
        } else {
            painter.drawImage(s.rect.topLeft(), s.image);
        }
    }
}

uint8_t clampByte(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// BT.709 limited range back to pixels, in 16.16 fixed point: only for the few pixels under the
// cursor, which are drawn on and converted again.
uint32_t pixelOf(int y, int u, int v)
{
    // 76309 / 65536 is about 255 / 219, which stretches luma 16..235 to 0..255. Adding 32768
    // rounds before the shift, and the clamp catches colours that strong chroma pushes out of
    // range.
    const int c = (y - 16) * 76309;
    const int d = u - 128, e = v - 128;
    const int r = (c + 117489 * e + 32768) >> 16;
    const int g = (c - 13975 * d - 34925 * e + 32768) >> 16;
    const int b = (c + 138438 * d + 32768) >> 16;
    return 0xFF000000u | uint32_t(clampByte(r)) << 16 | uint32_t(clampByte(g)) << 8 | clampByte(b);
}

} // namespace

void CursorOverlayRenderer::draw(QImage& frame, const std::optional<Ripples>& ripples,
    const std::optional<RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
    const CapturedGlyph* glyph, double userSize, double tickHostTime)
{
    if (frame.isNull())
        return;
    if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_ARGB32
        && frame.format() != QImage::Format_RGB32)
        return;
    const std::vector<Stamp> stamps
        = stampsFor(frame.width(), frame.height(), ripples, mapper, cursor, glyph, userSize, tickHostTime);
    if (stamps.empty())
        return;
    QPainter painter(&frame);
    paint(painter, stamps);
}

void CursorOverlayRenderer::drawI420(PixelBuffer& frame, const std::optional<Ripples>& ripples,
    const std::optional<RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
    const CapturedGlyph* glyph, double userSize, double tickHostTime)
{
    if (frame.format() != PixelFormat::I420)
        return;
    const std::vector<Stamp> stamps
        = stampsFor(frame.width(), frame.height(), ripples, mapper, cursor, glyph, userSize, tickHostTime);
    // One rectangle around all the stamps; with no stamps it stays empty and paintOverI420 returns
    // without touching the frame.
    QRect area;
    for (const Stamp& s : stamps)
        area |= s.rect.toAlignedRect().adjusted(-1, -1, 1, 1);  // the smoothed glyph's edge
    paintOverI420(frame, area, [&stamps](QImage& patch, QPoint origin) {
        QPainter painter(&patch);
        // Stamps are placed in frame coordinates, so the painter is shifted to make the patch's
        // corner stand at origin.
        painter.translate(-origin);
        paint(painter, stamps);
    });
}

void CursorOverlayRenderer::paintOverI420(PixelBuffer& frame, QRect area,
    const std::function<void(QImage& patch, QPoint origin)>& draw)
{
    if (frame.format() != PixelFormat::I420)
        return;
    const int width = frame.width(), height = frame.height();
    area &= QRect(0, 0, width, height);
    if (area.isEmpty())
        return;
    // Whole chroma samples: the area's edges on even pixels (an I420 frame's sides are even).
    const int x0 = area.left() & ~1, y0 = area.top() & ~1;
    // Rounds the far edge up to even: an area covering pixels 5 to 8 gives x0 = 4 and x1 = 10, six
    // pixels wide.
    const int x1 = std::min(width, (area.left() + area.width() + 1) & ~1);
    const int y1 = std::min(height, (area.top() + area.height() + 1) & ~1);
    const int w = x1 - x0, h = y1 - y0;
    uint8_t* const yPlane = frame.data(0) + std::ptrdiff_t(y0) * frame.stride(0) + x0;
    uint8_t* const uPlane = frame.data(1) + std::ptrdiff_t(y0 / 2) * frame.stride(1) + x0 / 2;
    uint8_t* const vPlane = frame.data(2) + std::ptrdiff_t(y0 / 2) * frame.stride(2) + x0 / 2;

    QImage patch(w, h, QImage::Format_ARGB32_Premultiplied);
    if (patch.isNull())
        return;
    // Each chroma sample serves its 2 x 2 block of pixels as it is, without blending between
    // neighbours.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(patch.scanLine(y));
        const uint8_t* ys = yPlane + std::ptrdiff_t(y) * frame.stride(0);
        const uint8_t* us = uPlane + std::ptrdiff_t(y / 2) * frame.stride(1);
        const uint8_t* vs = vPlane + std::ptrdiff_t(y / 2) * frame.stride(2);
        for (int x = 0; x < w; ++x)
            row[x] = pixelOf(ys[x], us[x / 2], vs[x / 2]);
    }
    // The copy taken before drawing is what tells changed pixels from untouched ones; converting
    // to pixels and back can round, so untouched samples must not be rewritten.
    const QImage before = patch.copy();
    draw(patch, QPoint(x0, y0));

    // Tightly packed planes: a 6 x 4 patch takes 24 luma bytes, then 6 for U from offset 24 and 6
    // for V from offset 30.
    std::vector<uint8_t> samples(size_t(w) * size_t(h) * 3 / 2);
    uint8_t* const planes[3] = {samples.data(), samples.data() + size_t(w) * size_t(h),
                                samples.data() + size_t(w) * size_t(h) * 5 / 4};
    const int lineSizes[3] = {w, w / 2, w / 2};
    convertBGRAToI420(patch.constBits(), int(patch.bytesPerLine()), w, h, planes, lineSizes);
    // Goes by 2 x 2 blocks, the reach of one chroma sample; this relies on w and h being even, or
    // y + 1 and x + 1 would run past the patch.
    for (int y = 0; y < h; y += 2) {
        const auto* now0 = reinterpret_cast<const uint32_t*>(patch.constScanLine(y));
        const auto* now1 = reinterpret_cast<const uint32_t*>(patch.constScanLine(y + 1));
        const auto* was0 = reinterpret_cast<const uint32_t*>(before.constScanLine(y));
        const auto* was1 = reinterpret_cast<const uint32_t*>(before.constScanLine(y + 1));
        uint8_t* dy0 = yPlane + std::ptrdiff_t(y) * frame.stride(0);
        uint8_t* dy1 = dy0 + frame.stride(0);
        const uint8_t* sy0 = planes[0] + std::ptrdiff_t(y) * w;
        const uint8_t* sy1 = sy0 + w;
        for (int x = 0; x < w; x += 2) {
            bool changed = false;
            for (int dx = 0; dx < 2; ++dx) {
                if (now0[x + dx] != was0[x + dx]) {
                    dy0[x + dx] = sy0[x + dx];
                    changed = true;
                }
                if (now1[x + dx] != was1[x + dx]) {
                    dy1[x + dx] = sy1[x + dx];
                    changed = true;
                }
            }
            // One changed pixel is enough to replace the block's shared chroma, so its unchanged
            // neighbours keep their luma but may shift slightly in colour.
            if (changed) {
                uPlane[std::ptrdiff_t(y / 2) * frame.stride(1) + x / 2] = planes[1][(y / 2) * (w / 2) + x / 2];
                vPlane[std::ptrdiff_t(y / 2) * frame.stride(2) + x / 2] = planes[2][(y / 2) * (w / 2) + x / 2];
            }
        }
    }
}

} // namespace orvel
