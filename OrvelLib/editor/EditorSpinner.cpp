/*
 * Draws a ring of twelve spokes and turns it by moving the darkest one on by one place per timer
 * tick. The timer runs only between the show and hide events, so a hidden spinner causes no
 * wake-ups; at 80 ms a step, a full turn takes 0.96 s.
 */
#include "editor/EditorSpinner.h"

#include "design/OrvelColors.h"

#include <QPainter>
#include <QtMath>

namespace orvel {

EditorSpinner::EditorSpinner(int side, QWidget* parent) : QWidget(parent)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EditorSpinner::showEvent(QShowEvent*)
{
    if (!m_timer)
        m_timer = startTimer(80);
}

void EditorSpinner::hideEvent(QHideEvent*)
{
    if (m_timer)
        killTimer(m_timer);
    // Zero means no timer, which lets the next showEvent() start one.
    m_timer = 0;
}

void EditorSpinner::timerEvent(QTimerEvent*)
{
    m_step = (m_step + 1) % 12;
    update();
}

void EditorSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : OrvelColors::textSecondary();
    const double side = std::min(width(), height());
    const double outer = side / 2, inner = side * 0.27;
    const double thickness = std::max(1.5, side / 11);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // The newest spoke is the darkest; the rest fade behind it.
        const int age = (m_step - i + 12) % 12;
        // With m_step 2, spoke 2 has age 0 and full alpha, spoke 11 has age 3 and 10/13 of it, and
        // spoke 3 has age 11 and 2/13. Dividing by 13 keeps the oldest spoke visible.
        c.setAlphaF(float(base.alphaF() * (1.0 - age / 13.0)));
        p.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap));
        const double angle = i * 30.0;
        p.save();
        p.rotate(angle);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        p.restore();
    }
}

} // namespace orvel
