/*
 * Draws the record capsule by turning the button's state into a look, and lays a spinner over it
 * while busy. The base class paints the capsule from currentLook; paintEvent then adds the
 * spinner. setBusy starts and stops the timer that advances the spinner, and leaves the enabled
 * state to the caller.
 */
#include "menubar/RecordButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"

#include <QPainter>

#include <cmath>

namespace orvel {

RecordButton::RecordButton(const QString& text, QWidget* parent) : OrvelButton(Style::softPrimary, text, parent)
{
    setLabelFont(OrvelTypography::textFont(16, QFont::DemiBold, OrvelTypography::installedFonts()));
    // 48 + 2 * 14 = 76: the glow is drawn inside the widget, so the widget must be taller than the
    // capsule.
    setMinimumHeight(48 + 2 * glowReach);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refreshLook();
}

OrvelButton::Look RecordButton::recordLook(const State& s)
{
    Look l;
    const bool hovered = s.hovered && s.enabled;
    l.fill = OrvelColors::withOpacity(OrvelColors::recordRed(), s.pressed || hovered ? 0.88 : 1.0);
    l.label = Qt::white;
    l.shadow = ShadowStyle{OrvelColors::withOpacity(OrvelColors::recordRed(), s.enabled ? 0.35 : 0.0), 10, 0, 4};
    l.opacity = s.enabled ? 1.0 : 0.5;
    l.scale = s.pressed ? 0.985 : 1.0;
    return l;
}

OrvelButton::Look RecordButton::currentLook() const
{
    return recordLook(state());
}

const OrvelAnimation& RecordButton::currentAnimation() const
{
    // Ease-in-out over 0.1 s for the pressed flag and for the hover flag alike.
    return OrvelHighlight::transition();
}

void RecordButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // An id of 0 means no timer is running, so a second timer is never started over a live one.
    if (busy && !m_spinTimer)
        m_spinTimer = startTimer(80);
    else if (!busy && m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    refreshLook();
}

void RecordButton::timerEvent(QTimerEvent*)
{
    // The step stays in 0 to 7; at 80 ms a step, one full turn takes 640 ms.
    m_spinStep = (m_spinStep + 1) % 8;
    update();
}

void RecordButton::paintEvent(QPaintEvent* event)
{
    OrvelButton::paintEvent(event);
    if (!m_busy)
        return;
    // A white spinner where the symbol would be: left of the centred text. "Saving…" is a
    // disabled button, the spinner faded with the rest of it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(recordLook(state()).opacity);
    const QFontMetricsF fm(labelFont());
    const double textWidth = fm.horizontalAdvance(text());
    // Centres a group of spinner (14), gap (8) and text. At width 300 with text 60 wide the group
    // is 82 wide and starts at 109, so the spinner's centre is at 116.
    const QPointF c(width() / 2.0 - (textWidth + 8 + 14) / 2 + 7, height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        const double angle = (i + m_spinStep) * M_PI / 4;
        // Opacity climbs from 0.25 at spoke 0 to 1 at spoke 7; m_spinStep turns this whole pattern
        // by 45 degrees a step.
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.25 + 0.75 * i / 7.0)), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(std::cos(angle) * 3.5, std::sin(angle) * 3.5), c + QPointF(std::cos(angle) * 7, std::sin(angle) * 7));
    }
}

} // namespace orvel
