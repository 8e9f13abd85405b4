/*
 * Keeps the thumb's place as a fraction, 0 for off and 1 for on, and paints track, edge and thumb
 * from it. A click reaches nextCheckState, which slides the fraction to the new state, while
 * setChecked from code reaches checkStateSet, which sets it at once. QAbstractButton holds back
 * checkStateSet during a click, so the slide still starts from the old place.
 */
#include "design/OrvelSwitch.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/SwitchPainting.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

OrvelSwitch::OrvelSwitch(const QString& accessibleName, QWidget* parent) : OrvelSwitch(accessibleName, false, parent)
{
}

OrvelSwitch::OrvelSwitch(const QString& accessibleName, ControlSize size, QWidget* parent)
    : OrvelSwitch(accessibleName, size == ControlSize::small, parent)
{
}

OrvelSwitch::OrvelSwitch(const QString& accessibleName, bool compact, QWidget* parent)
    : QAbstractButton(parent), m_compact(compact)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(compact ? Qt::TabFocus : Qt::StrongFocus);
    setAccessibleName(accessibleName);
    // sizeHint reads m_compact, which the initialiser list has already set.
    setFixedSize(sizeHint());
    m_animation = makeSwitchSlide(this, &m_position);
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, qOverload<>(&QWidget::update));
}

void OrvelSwitch::checkStateSet()
{
    // Stopped before the position is set, so that a slide under way can't move the thumb off it
    // again.
    m_animation->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void OrvelSwitch::nextCheckState()
{
    // The base class toggles first, so isChecked() below is already the new state, the slide's
    // target.
    QAbstractButton::nextCheckState();
    startSwitchSlide(m_animation, m_position, isChecked());
}

void OrvelSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SwitchTrack track = paintSwitchTrack(p, *this, m_position);
    if (m_compact) {
        paintSwitchOffEdge(p, track, m_position, 1);
        paintSwitchThumb(p, track.rect, m_position, 40);
    } else {
        paintSwitchOffEdge(p, track, m_position, 1.5);
        paintSwitchThumb(p, track.rect, m_position, 60, 3, 0.75);
    }
    // The focus ring comes last, to lie over the track's edge and the thumb.
    if (hasFocus()) {
        const QRectF& r = track.rect;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OrvelColors::interactiveText(), 1.5));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

} // namespace orvel
