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
    const QColor on = OrvelColors::tavimoBlue();
    QColor fill = off;
    if (position > 0) {
        const auto mix = [&](double a, double b) { return float(a + (b - a) * position); };
        fill = QColor::fromRgbF(mix(off.redF(), on.redF()), mix(off.greenF(), on.greenF()),
                                mix(off.blueF(), on.blueF()), mix(off.alphaF(), on.alphaF()));
    }
    p.fillPath(track.path, fill);
    return track;
}

void paintSwitchThumb(QPainter& p, const QRectF& rect, double position, int outlineAlpha)
{
    const double d = rect.height() - 4;
    const double x = rect.left() + 2 + (rect.width() - 4 - d) * position;
    p.setPen(QPen(QColor(0, 0, 0, outlineAlpha), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, rect.top() + 2, d, d));
}

QVariantAnimation* makeSwitchSlide(QWidget* widget, double* position)
{
    auto* slide = new QVariantAnimation(widget);
    slide->setDuration(OrvelAnimations::hover().durationMs);
    slide->setEasingCurve(OrvelAnimations::hover().curve);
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
