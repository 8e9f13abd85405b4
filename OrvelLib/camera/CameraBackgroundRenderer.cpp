/*
 * Turns a background description into an opaque bitmap of the requested size. A photograph is
 * loaded before the canvas is allocated; the canvas is then filled black and painted with a solid
 * colour, a stack of gradient layers or the photograph. For gradients the painter is flipped to
 * y-up once, and each layer takes its shape from the geometry functions, which return y-up
 * coordinates. Nothing is kept between calls.
 */
#include "camera/CameraBackgroundRenderer.h"

#include "core/BundleInfo.h"

#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

QColor colorOf(const CameraBackgroundGradientStop& s)
{
    return QColor::fromRgbF(float(s.red), float(s.green), float(s.blue), float(s.alpha));
}

QColor colorOf(uint32_t rgb)
{
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

void setStops(QGradient& g, const std::vector<CameraBackgroundGradientStop>& stops)
{
    // Clamped because QGradient ignores a stop outside 0...1; one given at 1.2 moves to 1.
    QGradientStops out;
    for (const auto& s : stops)
        out.append({std::clamp(s.location, 0.0, 1.0), colorOf(s)});
    // Qt wants ascending locations; equal ones keep their order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    g.setStops(out);
    g.setSpread(QGradient::PadSpread); // the end colours continue beyond both ends
}

// Draws one layer in y-up coordinates (the painter is already flipped).
void drawLayer(QPainter& p, const CameraBackgroundGradientLayer& layer, double W, double H)
{
    // A QGradient without stops paints black to white, so an empty layer has to be skipped.
    if (layer.stops.empty())
        return;
    using Kind = CameraBackgroundGradientLayer::Kind;
    const QRectF canvas(0, 0, W, H);
    switch (layer.kind) {
    case Kind::radialCircle: {
        const RadialGeometry g = radialCircleGeometry(layer.centerX, layer.centerY, W, H);
        QRadialGradient gradient(g.center, g.radiusX);
        setStops(gradient, layer.stops);
        p.fillRect(canvas, gradient);
        break;
    }
    case Kind::radialEllipse: {
        const RadialGeometry g = radialEllipseGeometry(layer.centerX, layer.centerY, W, H);
        // Qt's radial gradient is circular, so a unit circle at the origin is stretched by the
        // brush transform. The scale acts first and the translation second; the other order would
        // scale the centre as well.
        QRadialGradient gradient(QPointF(0, 0), 1);
        setStops(gradient, layer.stops);
        QBrush brush(gradient);
        QTransform t;
        t.translate(g.center.x(), g.center.y());
        t.scale(g.radiusX, g.radiusY);
        brush.setTransform(t);
        p.fillRect(canvas, brush);
        break;
    }
    case Kind::linear: {
        const LinearGeometry g = linearGeometry(layer.angleDegrees, W, H);
        QLinearGradient gradient(g.start, g.end);
        setStops(gradient, layer.stops);
        p.fillRect(canvas, gradient);
        break;
    }
    }
}

} // namespace

// The radius reaches the farthest corner, where the last stop lands. A centre of (0.5, 0.5) on 400
// × 300 gives dx 200, dy 150 and radius 250.
RadialGeometry radialCircleGeometry(double centerX, double centerY, double W, double H)
{
    const QPointF c(centerX * W, (1 - centerY) * H);
    const double dx = std::max(c.x(), W - c.x());
    const double dy = std::max(c.y(), H - c.y());
    const double r = std::sqrt(dx * dx + dy * dy);
    return {c, r, r};
}

RadialGeometry radialEllipseGeometry(double centerX, double centerY, double W, double H)
{
    const double cx = centerX * W;
    const double cy = (1 - centerY) * H;
    // The farther side is taken on each axis, and the floor keeps the brush transform invertible
    // on a canvas without extent. With the √2 below, the farthest corner lies at 1/2 + 1/2 = 1 in
    // the ellipse equation.
    const double rx = std::max(0.001, std::max(cx, W - cx));
    const double ry = std::max(0.001, std::max(cy, H - cy));
    return {QPointF(cx, cy), rx * kSqrt2, ry * kSqrt2};
}

// L is the canvas's extent along the gradient direction, so the end colours fall exactly on
// corners or edges. For 90° on 1600 × 900, L is 1600 and the line runs from (0, 450) to (1600,
// 450).
LinearGeometry linearGeometry(double angleDegrees, double W, double H)
{
    const double t = angleDegrees * M_PI / 180;
    const double L = std::abs(W * std::sin(t)) + std::abs(H * std::cos(t));
    const QPointF half(std::sin(t) * L / 2, std::cos(t) * L / 2);
    const QPointF mid(W / 2, H / 2);
    return {mid - half, mid + half};
}

// The larger ratio wins, so one side fits and the other overflows evenly: 4000 × 3000 on 1600 ×
// 900 gives s = 0.4 and the rectangle (0, -150, 1600, 1200). w and h must not be zero.
QRectF photoCoverRect(double w, double h, double W, double H)
{
    const double s = std::max(W / w, H / h);
    return QRectF((W - w * s) / 2, (H - h * s) / 2, w * s, h * s);
}

std::optional<QImage> renderCameraBackground(const CameraBackgroundSpec& spec, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImage photo;
    if (auto b = std::get_if<CameraBackgroundSpec::BundledImage>(&spec.value)) {
        const std::optional<QString> path = BundleInfo::resourceURL(b->resource, b->fileExtension);
        if (!path)
            return std::nullopt;
        QImageReader reader(*path);
        // Applies the orientation stored in the file, so the sizes used for the cover rectangle
        // are those of the upright picture.
        reader.setAutoTransform(true);
        photo = reader.read();
        if (photo.isNull() || photo.width() <= 0 || photo.height() <= 0)
            return std::nullopt;
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return std::nullopt;
    // A new QImage holds undefined pixels. Black beneath everything also keeps the result opaque
    // when a photograph has transparent parts.
    out.fill(Qt::black);
    const double W = width, H = height;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (auto s = std::get_if<CameraBackgroundSpec::Solid>(&spec.value)) {
        p.fillRect(QRectF(0, 0, W, H), colorOf(s->rgb));
    } else if (auto g = std::get_if<CameraBackgroundSpec::Gradient>(&spec.value)) {
        p.fillRect(QRectF(0, 0, W, H), colorOf(g->backdropHex));
        p.translate(0, H);
        p.scale(1, -1); // y grows upwards, as the layer geometry is given
        // Later drawing covers earlier drawing, so the list is walked backwards to leave layers[0]
        // on top.
        for (auto it = g->layers.rbegin(); it != g->layers.rend(); ++it)
            drawLayer(p, *it, W, H);
    } else {
        // The cover rectangle is centred, so it is the same in y-down coordinates.
        p.drawImage(photoCoverRect(photo.width(), photo.height(), W, H), photo);
    }
    // The painter must let go of the image before the return moves it out, as p is destroyed only
    // after that.
    p.end();
    return out;
}

} // namespace orvel
