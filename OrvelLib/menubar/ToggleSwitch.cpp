/*
 * Paints a switch from one number, m_position, which runs from 0 for off to 1 for on. A click
 * slides it to the other end, while a state set from code jumps there.
 */
#include "menubar/ToggleSwitch.h"

#include "design/SwitchPainting.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    m_animation = makeSwitchSlide(this, &m_position);
}

void ToggleSwitch::checkStateSet()
{
    // Set from code: no animation.
    m_position = isChecked() ? 1 : 0;
    update();
}

// The base class flips the state first, because animate takes isChecked() as the target of the
// slide.
void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animate();
}

void ToggleSwitch::animate()
{
    startSwitchSlide(m_animation, m_position, isChecked());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SwitchTrack track = paintSwitchTrack(p, *this, m_position);
    paintSwitchOffEdge(p, track, m_position, 1);
    paintSwitchThumb(p, track.rect, m_position, 30);
}

} // namespace orvel
