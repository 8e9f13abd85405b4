/*
 * Draws the layers of a sliding switch and drives its motion. A paint handler calls
 * paintSwitchTrack first, because the antialiasing and opacity it sets stay on the painter for the
 * edge and the thumb, and because the edge needs the track it returns. Between paints, the slide
 * writes the shared position and asks for the repaint that reads it.
 */
#include "design/SwitchPainting.h"

#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace orvel {

SwitchTrack paintSwitchTrack(QPainter& p, const QWidget& widget, double position)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(widget.isEnabled() ? 1.0 : OrvelHighlight::disabledOpacity);
    SwitchTrack track;
    track.rect = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    track.path.addRoundedRect(track.rect, track.rect.height() / 2, track.rect.height() / 2);
    const QColor off = OrvelColors::surfaceInactive();
    const QColor on = OrvelColors::interactiveText();
    QColor fill = off;
    // Each channel, alpha included, is mixed linearly: position 0.25 lies a quarter of the way
    // from off to on.
    if (position > 0) {
        const auto mix = [&](double a, double b) { return float(a + (b - a) * position); };
        fill = QColor::fromRgbF(mix(off.redF(), on.redF()), mix(off.greenF(), on.greenF()),
                                mix(off.blueF(), on.blueF()), mix(off.alphaF(), on.alphaF()));
    }
    p.fillPath(track.path, fill);
    return track;
}

void paintSwitchOffEdge(QPainter& p, const SwitchTrack& track, double position, double width)
{
    if (position >= 1)
        return;
    QColor edge = OrvelColors::controlBoundary();
    edge.setAlphaF(float(edge.alphaF() * (1 - position)));
    p.strokePath(track.path, QPen(edge, width));
}

void paintSwitchThumb(QPainter& p, const QRectF& rect, double position, int outlineAlpha, double inset,
                      double outlineWidth)
{
    const double d = rect.height() - 2 * inset;
    // The travel is the inner width less the thumb: a 40 by 20 rect with inset 2 gives a thumb of
    // 16 and a travel of 20, so its left edge runs from 2 to 22.
    const double x = rect.left() + inset + (rect.width() - 2 * inset - d) * position;
    p.setPen(QPen(QColor(0, 0, 0, outlineAlpha), outlineWidth));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, rect.top() + inset, d, d));
}

QVariantAnimation* makeSwitchSlide(QWidget* widget, double* position)
{
    auto* slide = new QVariantAnimation(widget);
    slide->setDuration(OrvelAnimations::hover().durationMs);
    slide->setEasingCurve(OrvelAnimations::hover().curve);
    // The bare position pointer is written at every step, so it must outlive the animation. With
    // widget as the context, the connection ends when the widget does.
    QObject::connect(slide, &QVariantAnimation::valueChanged, widget, [widget, position](const QVariant& v) {
        *position = v.toDouble();
        widget->update();
    });
    return slide;
}

void startSwitchSlide(QVariantAnimation* slide, double from, bool on)
{
    slide->stop();
    slide->setStartValue(from);
    slide->setEndValue(on ? 1.0 : 0.0);
    slide->start();
}

} // namespace orvel
