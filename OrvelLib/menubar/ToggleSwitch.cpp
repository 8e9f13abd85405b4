#include "menubar/ToggleSwitch.h"

#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace orvel {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(OrvelAnimations::hover().durationMs);
    m_animation->setEasingCurve(OrvelAnimations::hover().curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toDouble();
        update();
    });
}

void ToggleSwitch::checkStateSet()
{
    // Set from code: no animation.
    m_position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animate();
}

void ToggleSwitch::animate()
{
    m_animation->stop();
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(isChecked() ? 1.0 : 0.0);
    m_animation->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : OrvelHighlight::disabledOpacity);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor off = OrvelColors::surfaceInactive();
    const QColor on = OrvelColors::tavimoBlue();
    QColor fill = off;
    if (m_position > 0) {
        fill = QColor::fromRgbF(float(off.redF() + (on.redF() - off.redF()) * m_position),
                                float(off.greenF() + (on.greenF() - off.greenF()) * m_position),
                                float(off.blueF() + (on.blueF() - off.blueF()) * m_position),
                                float(off.alphaF() + (on.alphaF() - off.alphaF()) * m_position));
    }
    p.fillPath(track, fill);
    const double d = r.height() - 4;
    const double x = r.left() + 2 + (r.width() - 4 - d) * m_position;
    p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

} // namespace orvel
