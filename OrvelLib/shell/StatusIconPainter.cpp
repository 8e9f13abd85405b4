#include "shell/StatusIconPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The system red in its light-tray and dark-tray forms; both keep well above 3:1 against their
// tray (about 3.5:1 on white, over 6:1 on black).
const QColor recordingRedOnLight(255, 59, 48);
const QColor recordingRedOnDark(255, 69, 58);
const QColor completeGreen(0x34, 0xC7, 0x59);
const QColor completeGreenOnLight(0x10, 0x58, 0x1F);
const QColor debugOrange(0xFF, 0x95, 0x00);

// A faint edge of the opposite lightness keeps the glyph visible on any tray background.
QColor haloFor(const QColor& colour)
{
    return colour.lightness() > 128 ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 150);
}

// The record glyph: a ring with a filled dot, as the idle and recording icons share it.
// The red needs no halo: it stands out from light and dark trays alike, where a halo would ring
// it in grey.
void drawGlyph(QPainter& p, const QRectF& box, const QColor& colour, bool halo = true)
{
    const double s = box.width();
    const double edge = std::max(1.0, s * 0.06);
    const QRectF ring = box.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12);
    if (halo) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(haloFor(colour), s * 0.1 + 2 * edge));
        p.drawEllipse(ring);
        p.setPen(Qt::NoPen);
        p.setBrush(haloFor(colour));
        p.drawEllipse(box.center(), s * 0.22 + edge, s * 0.22 + edge);
    }
    p.setPen(QPen(colour, s * 0.1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(box.center(), s * 0.22, s * 0.22);
}

} // namespace

double StatusIconPainter::spinDegreesAt(std::chrono::milliseconds sinceSpinStart)
{
    const auto turn = spinPeriod.count();
    return 360.0 * double(((sinceSpinStart.count() % turn) + turn) % turn) / double(turn);
}

QImage StatusIconPainter::paint(State state, int size, const Look& look, double progress, double spinDegrees)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size, size);
    const double s = size;
    switch (state) {
    case State::idle:
        drawGlyph(p, box, look.foreground);
        if (look.debugDot) {
            p.setPen(Qt::NoPen);
            p.setBrush(debugOrange);
            // A 5-point dot on the 16-point icon, inset by its radius from the corner.
            const double r = 2.5 * s / 16;
            p.drawEllipse(QPointF(s - r, s - r), r, r);
        }
        break;
    case State::recording:
        // A dark glyph means a light tray.
        drawGlyph(p, box, look.foreground.lightness() < 128 ? recordingRedOnLight : recordingRedOnDark, false);
        break;
    case State::indeterminate:
    case State::progress: {
        // One ring for both: a faint track and an arc from the top, clockwise. Preparing turns the
        // arc about the centre. The icon is 16 points high, so a point is a sixteenth of the size.
        const double point = s / 16;
        const double width = 1.75 * point;
        const double radius = s / 2 - 2 * point;
        const QRectF ring(box.center().x() - radius, box.center().y() - radius, 2 * radius, 2 * radius);
        QColor track = look.foreground;
        track.setAlphaF(trackAlpha);
        p.setPen(QPen(track, width));
        p.drawEllipse(ring);
        p.setPen(QPen(look.foreground, width, Qt::SolidLine, Qt::RoundCap));
        const double fraction = std::clamp(progress, 0.0, 1.0);
        const double turned = state == State::indeterminate ? spinDegrees : 0.0;
        if (fraction >= 1.0)
            p.drawEllipse(ring);
        else if (fraction > 0)
            p.drawArc(ring, int(std::lround((90 - turned) * 16)), -int(std::lround(fraction * 360 * 16)));
        break;
    }
    case State::checkmark: {
        QPainterPath tick;
        tick.moveTo(s * 0.2, s * 0.52);
        tick.lineTo(s * 0.42, s * 0.74);
        tick.lineTo(s * 0.8, s * 0.28);
        // A dark glyph means a light tray, where the bright green all but vanishes: the deep one.
        const bool lightTray = look.foreground.lightness() < 128;
        p.setPen(QPen(lightTray ? completeGreenOnLight : completeGreen, s * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        break;
    }
    }
    return image;
}

QIcon StatusIconPainter::icon(State state, const Look& look, double progress, double spinDegrees)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(paint(state, size, look, progress, spinDegrees)));
    return icon;
}

const OrvelAnimation& StatusArc::animation()
{
    static const OrvelAnimation arc = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1), QPointF(1, 1));
        return OrvelAnimation{250, curve};
    }();
    return arc;
}

StatusArc::StatusArc() : m_length(animation(), 0) {}

void StatusArc::showProgress(double progress, bool fromNothing)
{
    if (fromNothing)
        m_length.reset(0);
    m_length.setTarget(std::min(progress, 1.0));
}

void StatusArc::set(double length)
{
    m_length.reset(length);
}

} // namespace orvel
