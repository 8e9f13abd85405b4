/*
 * Paints soft shadows by filling the shape into an off-screen image, blurring that and drawing it
 * at the style's offset; the shape itself is left to the caller to draw on top. extent() tells how
 * much room such a shadow needs around the shape, and both rely on blurRoom(), so they agree.
 */
#include "design/OrvelShadows.h"

#include "platform/image/ImageBlur.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
ShadowStyle black(double opacity, double radius, double y)
{
    return ShadowStyle{QColor::fromRgbF(0, 0, 0, float(opacity)), radius, 0, y};
}
} // namespace

const ShadowStyle& OrvelShadows::card()
{
    static const ShadowStyle s = black(0.08, 8, 4);
    return s;
}
const ShadowStyle& OrvelShadows::elevated()
{
    static const ShadowStyle s = black(0.12, 6, 2);
    return s;
}
const ShadowStyle& OrvelShadows::inner()
{
    static const ShadowStyle s = black(0.1, 4, 2);
    return s;
}
const ShadowStyle& OrvelShadows::orvelFloat()
{
    static const ShadowStyle s = black(0.08, 12, 6);
    return s;
}

namespace {
// The blurred image's room around the shape: the blur's reach, about three standard deviations.
int blurRoom(const ShadowStyle& style)
{
    return int(std::ceil(style.radius * 1.5)) + 1;
}
} // namespace

QMargins OrvelShadows::extent(const ShadowStyle& style)
{
    if (style.color.alpha() == 0)
        return {};
    const int room = blurRoom(style);
    auto side = [room](double towards) { return std::max(0, int(std::ceil(room + towards))); };
    // An offset takes room from one side and adds it to the opposite one: card() has a blur room
    // of 13 and y = 4, giving left 13, top 9, right 13 and bottom 17.
    return {side(-style.x), side(-style.y), side(style.x), side(style.y)};
}

void OrvelShadows::paint(QPainter& painter, const QPainterPath& shape, const ShadowStyle& style)
{
    if (style.color.alpha() == 0 || shape.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A shadow radius spreads about twice the blur's standard deviation.
    const double sigma = style.radius / 2.0;
    const int margin = blurRoom(style);
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    QImage image((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the corner of the enlarged bounds, which may be negative, to the image's origin.
        p.translate(-bounds.topLeft());
        p.fillPath(shape, style.color);
    }
    // The image holds device pixels: radius 8 at ratio 2 blurs with a sigma of 8, not 4.
    if (sigma > 0)
        gaussianBlur(image, sigma * dpr);
    painter.drawImage(bounds.topLeft() + QPointF(style.x, style.y), image);
}

QMargins OrvelShadows::useCompositing(QWidget& window, bool compositing)
{
    window.setAttribute(Qt::WA_TranslucentBackground, compositing);
    // A mask left on the window would cut the shadow off.
    if (compositing)
        window.clearMask();
    // The room to keep free around the window's content: left 19, top 13, right 19 and bottom 25,
    // or none without compositing.
    return compositing ? extent(orvelFloat()) : QMargins();
}

} // namespace orvel
