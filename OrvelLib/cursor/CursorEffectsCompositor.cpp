/*
 * Paints a fading ring over a frame for each recent click inside the recorded area. Frame
 * processing works out where the recorded area lies in the frame, turns a click's age into
 * progress, has a ring rendered for that progress and collects the rings with their positions. If
 * there are any, the frame is copied into a pooled image and the rings are drawn on top, so the
 * input frame is not modified. Otherwise the input frame itself is returned.
 */
#include "cursor/CursorEffectsCompositor.h"

#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/input/HostClock.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace orvel {

namespace {
const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("CursorEffectsCompositor"));
    return log;
}
} // namespace

CursorEffectsSettings CursorEffectsSettings::current()
{
    const UserDefaults& d = UserDefaults::standard();
    CursorEffectsSettings s;
    s.enabled = d.boolValue("cursorEffectsEnabled").value_or(false);
    s.rippleDuration = d.numberValue("cursorRippleDuration").value_or(0.4);
    s.rippleMaxRadius = d.numberValue("cursorRippleMaxRadius").value_or(60);
    return s;
}

CursorEffectsCompositor::CursorEffectsCompositor()
{
    logger().debug(QStringLiteral("CursorEffectsCompositor initialized with CPU QPainter context"));
}

std::optional<CursorEffectsCompositor::Ripple> CursorEffectsCompositor::makeRippleImage(
    double p, double R, double s)
{
    const double r = R * s * p;
    const double halfWidth = 14 * s;
    const double outer = halfWidth + r;
    // Until the radius passes half the ring's width there is no hole, and the ripple is a filled
    // disc.
    const double inner = std::max(0.0, r - halfWidth);
    // The margin of 2 leaves room for the smoothed edge. For R 60, s 2 and p 0.5 the radius is 60,
    // the circles are 88 and 32, and the side is 180.
    const double side = 2 * (outer + 2);
    // The negated test also refuses a side that is not a number, and the upper limit bounds the
    // memory and keeps the conversion to int in range.
    if (!(side > 4) || side > 16384)
        return std::nullopt;
    const int px = int(side);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    const double c = std::floor(side * 0.5);
    const double fade = 1 - p;
    // Colour offsets run across the band between the two circles, so 0.5, the bright line, lies
    // midway: at 60 for circles of 32 and 88. The stops are symmetric, with dark edges on both
    // sides of it.
    QRadialGradient gradient(QPointF(c, c), outer, QPointF(c, c), inner);
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(0.3, QColor::fromRgbF(0, 0, 0, float(0.45 * fade)));
    gradient.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, float(0.85 * fade)));
    gradient.setColorAt(0.7, QColor::fromRgbF(0, 0, 0, float(0.45 * fade)));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    {
        // The inner block ends the painter before the image is moved into the result.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        // Only the ring between the two circles is painted.
        QPainterPath ring;
        ring.addEllipse(QPointF(c, c), outer, outer);
        if (inner > 0) {
            QPainterPath hole;
            hole.addEllipse(QPointF(c, c), inner, inner);
            ring = ring.subtracted(hole);
        }
        painter.drawPath(ring);
    }
    return Ripple { std::move(image), side };
}

QImage CursorEffectsCompositor::processFrame(const QImage& frame, const std::vector<ClickEvent>& clicks,
    bool enabled, const std::optional<RectD>& contentRect, double duration, double maxRadius,
    const RectD& bounds, double displayScale)
{
    // Ages are measured against the host clock, so the click timestamps must be on that clock too.
    return processFrame(
        frame, clicks, enabled, contentRect, duration, maxRadius, bounds, displayScale, HostClock::now());
}

QImage CursorEffectsCompositor::processFrame(const QImage& frame, const std::vector<ClickEvent>& clicks,
    bool enabled, const std::optional<RectD>& contentRect, double duration, double maxRadius, const RectD& B,
    double displayScale, double now)
{
    if (!enabled || clicks.empty() || frame.isNull())
        return frame;
    const double W = frame.width(), H = frame.height();
    // D is the part of the frame, in pixels, that the recording bounds map onto; it stays the
    // whole frame unless a content rect of usable size is given.
    RectD D { 0, 0, W, H };
    if (contentRect && B.width > 10 && B.height > 10) {
        RectD c = *contentRect;
        if (displayScale > 1)
            c = { c.x * displayScale, c.y * displayScale, c.width * displayScale, c.height * displayScale };
        if (c.width > 10 && c.height > 10)
            D = c;
    }
    if (!(B.width > 0) || !(B.height > 0))
        return frame;
    // The horizontal scale alone sizes the ring, which keeps it round even if the vertical scale
    // differs.
    const double s = D.width / B.width;
    struct Placed {
        QImage image;
        QPointF at;
    };
    std::vector<Placed> kept;
    for (const ClickEvent& click : clicks) {
        // Root coordinates have their origin at the top left: the click needs no flip.
        const PointD P = click.position;
        if (!B.contains(P.x, P.y))
            continue;
        // With a duration of 0.4 s, a click 0.1 s old is at 0.25. A click stamped later than now
        // comes out negative and is drawn at progress 0.
        const double p = (now - click.timestamp) / duration;
        if (!(p < 1))
            continue;
        auto ripple = makeRippleImage(std::max(0.0, p), maxRadius, s);
        if (!ripple)
            continue;
        // Half the side is taken off so that the ring is centred on the click, and flooring puts
        // the image on whole pixels.
        const double x0 = std::floor(D.width / B.width * (P.x - B.x) + D.x - ripple->side / 2);
        const double y0 = std::floor(D.height / B.height * (P.y - B.y) + D.y - ripple->side / 2);
        kept.push_back({ std::move(ripple->image), QPointF(x0, y0) });
    }
    if (kept.empty())
        return frame;
    QImage out = makeOutputBuffer(frame.width(), frame.height());
    if (out.isNull()) {
        logger().error(QStringLiteral("Failed to create output buffer, returning original"));
        return frame;
    }
    QPainter painter(&out);
    // Source mode replaces whatever an earlier use left in the pooled image, alpha included; the
    // rings then need normal blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, frame);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const Placed& r : kept)
        painter.drawImage(r.at, r.image);
    painter.end();
    return out;
}

QImage CursorEffectsCompositor::makeOutputBuffer(int width, int height)
{
    // A pooled image goes back to the pool only once every holder of the frame (the writer
    // included) has let it go, so a frame handed on is never drawn over.
    const bool recreate = width != m_pool.width() || height != m_pool.height();
    // The sizes are compared before this call because taking an image of another size remakes the
    // pool.
    QImage image = m_pool.take(width, height);
    if (image.isNull())
        logger().error((recreate ? QStringLiteral("Failed to create pixel buffer pool: %1")
                                 : QStringLiteral("Failed to create pixel buffer from pool: %1"))
                           .arg(-1));
    else if (recreate)
        logger().debug(QStringLiteral("Created pixel buffer pool for cursor effects: %1x%2").arg(width).arg(height));
    return image;
}

} // namespace orvel
