#include "design/OrvelSwitch.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace orvel {

OrvelSwitch::OrvelSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setFixedSize(sizeHint());
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(OrvelAnimations::hover().durationMs);
    m_animation->setEasingCurve(OrvelAnimations::hover().curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toDouble();
        update();
    });
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, qOverload<>(&QWidget::update));
}

void OrvelSwitch::checkStateSet()
{
    m_animation->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void OrvelSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    m_animation->stop();
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(isChecked() ? 1.0 : 0.0);
    m_animation->start();
}

void OrvelSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : OrvelHighlight::disabledOpacity);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // The brand blue reads at only about 2:1 on the dark window: the accent is its lighter variant there.
    const QColor off = OrvelColors::surfaceInactive();
    const QColor on = OrvelColors::interactiveText();
    const auto mix = [&](double a, double b) { return float(a + (b - a) * m_position); };
    const QColor fill = QColor::fromRgbF(mix(off.redF(), on.redF()), mix(off.greenF(), on.greenF()),
                                         mix(off.blueF(), on.blueF()), mix(off.alphaF(), on.alphaF()));
    p.fillPath(track, fill);
    // Off, the track is a pale fill: its edge carries the control's contrast.
    if (m_position < 1) {
        QColor edge = OrvelColors::controlBoundary();
        edge.setAlphaF(float(edge.alphaF() * (1 - m_position)));
        p.strokePath(track, QPen(edge, 1.5));
    }
    const double d = r.height() - 6;
    const double x = r.left() + 3 + (r.width() - 6 - d) * m_position;
    p.setPen(QPen(QColor(0, 0, 0, 60), 0.75));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 3, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OrvelColors::interactiveText(), 1.5));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

} // namespace orvel
