/*
 * Draws named icons as vector shapes in one colour. paint() fits a square into the middle of the
 * caller's rectangle and measures in fractions of its side, so an icon keeps its proportions as it
 * grows. The names live twice, in the list that isKnown() searches and in the chain of comparisons
 * in paint(), and the two must change together: a name added to the list alone is reported as
 * known but draws nothing.
 */
#include "design/OrvelLayoutSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>

namespace orvel {

namespace {

const QStringList& names()
{
    static const QStringList list = { "rectangle", "person.crop.square", "person.fill", "rectangle.split.2x1", "pip",
        "pip.enter", "waveform", "rectangle.3.group", "plus", "square.grid.2x2.fill" };
    return list;
}

void person(QPainter& p, const QRectF& b, const QColor& color)
{
    const double s = std::min(b.width(), b.height());
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(b.center().x() - s * 0.2, b.top() + s * 0.08, s * 0.4, s * 0.4));
    QPainterPath body;
    // The ellipse spans 0.56 to 1.26 of s, but the path takes its upper half and closes at 0.95.
    // With s = 20 the head covers 1.6 to 9.6 from the top and the shoulders 11.2 to 19.
    const QRectF torso(b.center().x() - s * 0.4, b.top() + s * 0.56, s * 0.8, s * 0.7);
    body.moveTo(torso.left(), b.top() + s * 0.95);
    // Qt counts angles anticlockwise from three o'clock, so this starts at the left end and sweeps
    // clockwise over the top to the right end.
    body.arcTo(torso, 180, -180);
    body.lineTo(torso.right(), b.top() + s * 0.95);
    body.closeSubpath();
    p.drawPath(body);
}

} // namespace

bool OrvelLayoutSymbols::isKnown(const QString& symbol)
{
    return names().contains(symbol);
}

void OrvelLayoutSymbols::paint(QPainter& p, const QString& symbol, const QRectF& r, const QColor& color)
{
    const double s = std::min(r.width(), r.height());
    if (s <= 0)
        return;
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    const double line = std::max(1.0, s * 0.1);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The sides are inset by half the stroke, which puts its outer edge on the box; at s = 20 the
    // frame is 18 by 12.8.
    const QRectF wide = box.adjusted(line / 2, s * 0.18, -line / 2, -s * 0.18);

    if (symbol == QLatin1String("rectangle")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(wide, s * 0.1, s * 0.1);
    } else if (symbol == QLatin1String("rectangle.split.2x1")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(wide, s * 0.1, s * 0.1);
        p.drawLine(QPointF(wide.center().x(), wide.top()), QPointF(wide.center().x(), wide.bottom()));
    } else if (symbol == QLatin1String("pip") || symbol == QLatin1String("pip.enter")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(wide, s * 0.1, s * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QRectF inner(wide.right() - s * 0.42, wide.bottom() - s * 0.32, s * 0.32, s * 0.22);
        // The shift mirrors the inner rectangle: its gap of 0.1 s to the frame's right edge
        // becomes the same gap to the left edge.
        p.drawRoundedRect(symbol == QLatin1String("pip") ? inner : inner.translated(-wide.width() + s * 0.52, 0),
            s * 0.04, s * 0.04);
    } else if (symbol == QLatin1String("person.crop.square")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF sq = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.drawRoundedRect(sq, s * 0.14, s * 0.14);
        p.setClipRect(sq);
        person(p, sq.adjusted(s * 0.16, s * 0.12, -s * 0.16, 0), color);
    } else if (symbol == QLatin1String("person.fill")) {
        person(p, box, color);
    } else if (symbol == QLatin1String("waveform")) {
        p.setPen(pen);
        const double heights[] = { 0.3, 0.6, 0.9, 0.5, 0.75, 0.35 };
        for (int i = 0; i < 6; ++i) {
            // The bars sit at 0.1 to 0.9 of s. From s = 10 up the tallest, 0.9 s, fills the box
            // height once the round caps add 0.05 s at both ends.
            const double x = box.left() + s * (0.1 + i * 0.16);
            const double h = s * heights[i];
            p.drawLine(QPointF(x, box.center().y() - h / 2), QPointF(x, box.center().y() + h / 2));
        }
    } else if (symbol == QLatin1String("rectangle.3.group")) {
        p.setPen(QPen(color, std::max(1.0, s * 0.08)));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(box.left() + s * 0.05, box.top() + s * 0.12, s * 0.9, s * 0.42), s * 0.06, s * 0.06);
        p.drawRoundedRect(QRectF(box.left() + s * 0.05, box.top() + s * 0.62, s * 0.42, s * 0.3), s * 0.06, s * 0.06);
        p.drawRoundedRect(QRectF(box.left() + s * 0.53, box.top() + s * 0.62, s * 0.42, s * 0.3), s * 0.06, s * 0.06);
    } else if (symbol == QLatin1String("plus")) {
        p.setPen(QPen(color, std::max(1.2, s * 0.14), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.center().x(), box.top() + s * 0.15), QPointF(box.center().x(), box.bottom() - s * 0.15));
        p.drawLine(QPointF(box.left() + s * 0.15, box.center().y()), QPointF(box.right() - s * 0.15, box.center().y()));
    } else if (symbol == QLatin1String("square.grid.2x2.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double cell = s * 0.42, gap = s * 0.12;
        for (int i = 0; i < 4; ++i) {
            // i % 2 is the column and i / 2 the row. At s = 50 the cells are 21 wide with a gap of
            // 6, which leaves a margin of 1, so the columns start at 1 and 28.
            const double x = box.left() + (s - 2 * cell - gap) / 2 + (i % 2) * (cell + gap);
            const double y = box.top() + (s - 2 * cell - gap) / 2 + (i / 2) * (cell + gap);
            p.drawRoundedRect(QRectF(x, y, cell, cell), s * 0.08, s * 0.08);
        }
    }
    p.restore();
}

} // namespace orvel
