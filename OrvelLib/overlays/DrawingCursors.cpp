/*
 * Wraps two fixed sets of vector paths in small SVG documents and rasterises them, either as a
 * layered cursor image or as a flat glyph in one ink. makeCursor joins the layered image with its
 * hot spot, and the two cursor accessors keep the result in function statics. Those statics hold
 * pixmaps, so the first call needs a running GUI application.
 */
#include "overlays/DrawingCursors.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace orvel {

namespace {

constexpr int symbolSize = 22;
// Room for the outline and the shadow, which reach past the symbol's box: the cursor image is 22 +
// 2 * 4 = 30 pixels square.
constexpr int margin = 4;

// 24-unit symbols, tip at the lower left.
const char* pencilPaths = R"(<path d="M3 21 L4.6 15.4 L16.4 3.6 Q18 2 19.6 3.6 L20.4 4.4 Q22 6 20.4 7.6 L8.6 19.4 Z"/>
<path d="M4.6 15.4 L8.6 19.4 M14.6 5.4 L18.6 9.4" fill="none"/>)";
const char* brushPaths = R"(<path d="M13.5 5.5 L18.5 10.5 L11.5 15.5 L8.5 12.5 Z"/>
<path d="M14.6 4.4 L19.2 1.4 Q20.8 0.6 22 1.8 L22.2 2 Q23.4 3.2 22.6 4.8 L19.6 9.4 Z"/>
<path d="M8.5 12.5 L11.5 15.5 Q10.5 20.5 3 21 Q3.5 14 8.5 12.5 Z"/>)";

// The group's fill and stroke are inherited by the paths; a path with its own fill="none", like
// the pencil's detail lines, is still stroked but not filled.
QByteArray svg(const char* paths, const char* fill, const char* stroke, double strokeWidth)
{
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">
<g fill="%1" stroke="%2" stroke-width="%3" stroke-linejoin="round" stroke-linecap="round">%4</g></svg>)")
        .arg(QLatin1String(fill), QLatin1String(stroke), QString::number(strokeWidth), QLatin1String(paths))
        .toUtf8();
}

QCursor makeCursor(const QString& symbol)
{
    const QImage img = DrawingCursors::image(symbol);
    // A symbol image() doesn't know comes back as a null image and ends as the plain cross.
    if (img.isNull())
        return QCursor(Qt::CrossCursor);
    return QCursor(QPixmap::fromImage(img), DrawingCursors::hotSpot(img).x(), DrawingCursors::hotSpot(img).y());
}

} // namespace

QImage DrawingCursors::image(const QString& symbol)
{
    const char* paths = symbol == QLatin1String("paintbrush.pointed.fill") ? brushPaths
        : symbol == QLatin1String("pencil")                              ? pencilPaths
                                                                         : nullptr;
    if (!paths)
        return {};
    QImage out(symbolSize + 2 * margin, symbolSize + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    const QRectF box(margin, margin, symbolSize, symbolSize);
    // Shadow, white outline, then the symbol itself.
    QSvgRenderer shadow(svg(paths, "black", "black", 3.4));
    p.setOpacity(0.4);
    shadow.render(&p, box.translated(0, 1));
    p.setOpacity(1);
    // A white stroke 3 units wide under a dark one 1 unit wide leaves a rim of (3 - 1) / 2 = 1
    // unit on each side.
    QSvgRenderer outline(svg(paths, "white", "white", 3));
    outline.render(&p, box);
    QSvgRenderer symbolRenderer(svg(paths, "#1d1d1f", "#1d1d1f", 1));
    symbolRenderer.render(&p, box);
    return out;
}

QImage DrawingCursors::glyph(const QString& symbol, const QColor& ink, int side, double dpr)
{
    const char* paths = symbol == QLatin1String("paintbrush.pointed.fill") ? brushPaths
        : symbol == QLatin1String("pencil")                              ? pencilPaths
                                                                         : nullptr;
    if (!paths)
        return {};
    // Rounded up so that a fractional scale still covers the side: 14 at 1.25 is 17.5, so 18
    // pixels.
    const int pixels = int(std::ceil(side * dpr));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // name() gives #rrggbb, so the ink's alpha is dropped.
    const QByteArray colour = ink.name().toLatin1();
    QSvgRenderer renderer(svg(paths, colour.constData(), colour.constData(), 1));
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    p.end();
    // Set after painting: a painter on an image with a ratio scales its coordinates, and the
    // rectangle above is already in device pixels.
    out.setDevicePixelRatio(dpr);
    return out;
}

// Works back from the image size to the symbol's box. For the 30 pixel image w is 22, so x = 3.3 +
// 4, cut to 7, and y = 18.7 + 4, cut to 22, just inside the drawn tip.
QPoint DrawingCursors::hotSpot(const QImage& image)
{
    const double w = image.width() - 2 * margin;
    const double h = image.height() - 2 * margin;
    return QPoint(int(0.15 * w + margin), int(0.85 * h + margin));
}

const QCursor& DrawingCursors::pencil()
{
    static const QCursor cursor = makeCursor(QStringLiteral("pencil"));
    return cursor;
}

const QCursor& DrawingCursors::paintbrush()
{
    static const QCursor cursor = makeCursor(QStringLiteral("paintbrush.pointed.fill"));
    return cursor;
}

} // namespace orvel
