/*
 * Paints a dot with the duration text centred below it. The setters ignore unchanged values; a new
 * text also asks for a new layout, since the width depends on it, while a pause only repaints and
 * switches the pulse. sizeHint and paintEvent share timeFont and the spacing constants, so what is
 * measured is what is drawn.
 */
#include "overlays/TimerView.h"

#include "design/OrvelColors.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace orvel {

namespace {

constexpr double kDot = 12; // "circle.fill" at 12 pt
constexpr double kDotPadding = 2;
constexpr double kSpacing = 4;

QFont timeFont()
{
    QFont f = OrvelTypography::systemFont(12, QFont::DemiBold);
    // The hint steers font matching to another fixed-pitch face if the family is not found, which
    // keeps the width steady as the digits change.
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

TimerView::TimerView(QString duration, bool isPaused, QWidget* parent)
    : QWidget(parent)
    , m_duration(std::move(duration))
    , m_isPaused(isPaused)
    , m_pulse(new SymbolPulse(this))
{
    m_pulse->setActive(!isPaused);
}

QColor TimerView::dotColor(bool paused)
{
    // The platform's gray while paused.
    return paused ? QColor(142, 142, 147) : OrvelColors::recordRed();
}

double TimerView::dotOpacity() const
{
    return m_pulse->opacity();
}

void TimerView::setDuration(const QString& duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    updateGeometry();
    update();
}

void TimerView::setPaused(bool paused)
{
    if (paused == m_isPaused)
        return;
    m_isPaused = paused;
    m_pulse->setActive(!paused);
    update();
}

QSize TimerView::sizeHint() const
{
    const QFontMetricsF m(timeFont());
    // The dot sets the least width. With a font 15 high the height is 12 + 2 + 4 + 15 = 33.
    return QSize(int(std::ceil(std::max(kDot, m.horizontalAdvance(m_duration)))),
                 int(std::ceil(kDot + kDotPadding + kSpacing + m.height())));
}

void TimerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double midX = width() / 2.0;
    p.setPen(Qt::NoPen);
    const QRectF mark(midX - kDot / 2, 0, kDot, kDot);
    // Saved and restored so that the pulse's opacity applies to the dot and not to the text.
    p.save();
    p.setOpacity(dotOpacity());
    p.setBrush(dotColor(m_isPaused));
    p.drawEllipse(mark);
    p.restore();
    const QFont font = timeFont();
    const QFontMetricsF m(font);
    p.setFont(font);
    QColor text = OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    text.setAlphaF(m_isPaused ? 0.6 : 1.0);
    p.setPen(text);
    // drawText takes the baseline, not the top: with an ascent of 12 it lies at 12 + 2 + 4 + 12 =
    // 30.
    p.drawText(QPointF(midX - m.horizontalAdvance(m_duration) / 2, kDot + kDotPadding + kSpacing + m.ascent()),
               m_duration);
}

} // namespace orvel
