/*
 * Paints a compact switch whose thumb follows m_position, from 0 for off to 1 for on. A state set
 * by code puts the thumb at its end at once, while a user's click slides it there.
 */
#include "editor/EditorSwitch.h"

#include "design/OrvelColors.h"
#include "design/SwitchPainting.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

EditorSwitch::EditorSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(accessibleName);
    setFixedSize(sizeHint());
    m_animation = makeSwitchSlide(this, &m_position);
}

void EditorSwitch::checkStateSet()
{
    // A slide still running would go on writing m_position and pull the thumb away from the state
    // just set.
    m_animation->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void EditorSwitch::nextCheckState()
{
    // The base class flips the state first, so isChecked() already gives the slide its target.
    QAbstractButton::nextCheckState();
    startSwitchSlide(m_animation, m_position, isChecked());
}

void EditorSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SwitchTrack track = paintSwitchTrack(p, *this, m_position);
    paintSwitchOffEdge(p, track, m_position, 1);
    paintSwitchThumb(p, track.rect, m_position, 40);
    if (hasFocus()) {
        const QRectF& r = track.rect;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OrvelColors::interactiveText(), 1.5));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

} // namespace orvel
