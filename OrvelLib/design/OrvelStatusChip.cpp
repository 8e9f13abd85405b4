/*
 * Shows a status as a small painted mark beside a child label. The label is an ordinary QLabel
 * placed by the layout, whose left margin leaves free the strip where paintEvent draws either a
 * filled dot or a spinner. For a spinning chip a timer advances m_spinStep and repaints that
 * strip, and paintEvent turns the step into a rotation.
 */
#include "design/OrvelStatusChip.h"

#include "design/OrvelColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace orvel {

namespace {
constexpr int dotSlot = 7;
constexpr int gap = 6;
}

OrvelStatusChip::OrvelStatusChip(const QString& label, Tone tone, bool spinning, const QFont& font,
                                 std::optional<QColor> labelColor, QWidget* parent)
    : QWidget(parent), m_tone(tone), m_spinning(spinning)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(dotSlot + gap, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(label);
    m_label->setFont(font);
    m_label->setWordWrap(false);
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, labelColor.value_or(OrvelColors::textSecondary()));
    m_label->setPalette(p);
    layout->addWidget(m_label);
    // Eight steps of 80 ms make one turn in 640 ms. A still chip starts no timer, so its step
    // stays 0.
    if (spinning)
        startTimer(80);
}

QString OrvelStatusChip::label() const
{
    return m_label->text();
}

QColor OrvelStatusChip::toneColor(Tone tone)
{
    switch (tone) {
    case Tone::success: return OrvelColors::successIndicator();
    case Tone::warning: return OrvelColors::warning();
    case Tone::error: return OrvelColors::error();
    case Tone::info: return OrvelColors::interactiveText();
    case Tone::neutral: return OrvelColors::textTertiary();
    }
    return OrvelColors::textTertiary();
}

void OrvelStatusChip::timerEvent(QTimerEvent*)
{
    m_spinStep = (m_spinStep + 1) % 8;
    // Ticks reach 3.4 px from the centre at 3.5, plus half the 1 px pen, so they end at about 7.4:
    // one pixel more than the slot must be repainted.
    update(QRect(0, 0, dotSlot + 1, height()));
}

void OrvelStatusChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF slot(0, (height() - dotSlot) / 2.0, dotSlot, dotSlot);
    if (!m_spinning) {
        p.setPen(Qt::NoPen);
        p.setBrush(toneColor(m_tone));
        p.drawEllipse(slot);
        return;
    }
    // A small spinner: eight ticks, the newest darkest.
    const QPointF c = slot.center();
    for (int i = 0; i < 8; ++i) {
        const double angle = (i + m_spinStep) * M_PI / 4;
        // Opacity runs from 0.2 at i = 0 to 1.0 at i = 7. As y points downwards, growing angles
        // turn clockwise, and the faint tail follows the darkest tick.
        const double alpha = 0.2 + 0.8 * i / 7.0;
        p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textSecondary(), alpha), 1.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(std::cos(angle) * 1.6, std::sin(angle) * 1.6), c + QPointF(std::cos(angle) * 3.4, std::sin(angle) * 3.4));
    }
}

} // namespace orvel
