/*
 * Paints a round microphone face whose fill follows a level. Each level from the tracker starts a
 * short animation, whose steps update m_displayedLevel and request a repaint; paintEvent then
 * derives the fill height from it. The symbol's colour follows the tracker's own level instead, so
 * it can switch before the fill has caught up. Setters store the new state and request a repaint.
 */
#include "audio/MicLevelIndicator.h"

#include "audio/MicrophoneLevelTracker.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace orvel {

namespace {
// The design system's secondary text colour is not available to this layer: an owner that draws in
// a scheme gives its own (setInks); a neutral mid grey stands in for it otherwise.
const QColor kTextSecondary(0x8E, 0x8E, 0x93);
}

MicLevelIndicator::MicLevelIndicator(double size, QString icon, bool isMuted, bool isEnabled,
                                     MicrophoneLevelTracker* levelTracker, QColor levelFillColor, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_icon(std::move(icon))
    , m_isMuted(isMuted)
    , m_isEnabled(isEnabled)
    , m_tracker(levelTracker)
    , m_levelFillColor(levelFillColor)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_displayedLevel = v.toDouble();
        update();
    });
    // The tracker may be null, which leaves the level at 0. Otherwise its present level is shown
    // at once, without animating up from 0.
    if (m_tracker) {
        m_displayedLevel = m_tracker->level();
        connect(m_tracker, &MicrophoneLevelTracker::levelChanged, this, &MicLevelIndicator::onLevelChanged);
    }
}

QSize MicLevelIndicator::sizeHint() const
{
    // Rounded up so that a fractional disc fits: a size of 27.5 gives a 28 pixel widget, with the
    // disc centred in it.
    const int s = int(std::ceil(m_size));
    return {s, s};
}

void MicLevelIndicator::setMuted(bool muted)
{
    m_isMuted = muted;
    update();
}

void MicLevelIndicator::setEnabledForRecording(bool enabled)
{
    m_isEnabled = enabled;
    update();
}

void MicLevelIndicator::setIcon(const QString& icon)
{
    m_icon = icon;
    update();
}

void MicLevelIndicator::onLevelChanged(float level)
{
    m_animation->stop();
    // Starts from what is on screen, so a level arriving in mid-animation causes no jump: if 0.3
    // is shown on the way to 0.6 and 0.2 arrives, the fill falls from 0.3 to 0.2.
    m_animation->setStartValue(m_displayedLevel);
    m_animation->setEndValue(double(level));
    m_animation->start();
    update();
}

void MicLevelIndicator::setInks(std::function<QColor()> primary, std::function<QColor()> mutedSymbol,
                                std::function<QColor()> disabledSymbol)
{
    m_primary = std::move(primary);
    m_mutedSymbol = std::move(mutedSymbol);
    m_disabledSymbol = std::move(disabledSymbol);
    update();
}

QColor MicLevelIndicator::primaryColor() const
{
    // The ink is asked for on each call, so a change of the owner's scheme shows at the next
    // paint.
    return m_primary ? m_primary() : palette().color(QPalette::WindowText);
}

QColor MicLevelIndicator::symbolColorFor(bool isEnabled, bool isMuted, float level, const QColor& primary,
                                         const QColor& textSecondary)
{
    // The order sets the precedence: disabled wins over muted, and muted over the level. A level
    // of exactly 0.1 still gives the half-transparent ink.
    if (!isEnabled)
        return textSecondary;
    QColor c = primary;
    if (isMuted) {
        c.setAlphaF(0.35f);
        return c;
    }
    if (level > 0.1f)
        return Qt::white;
    c.setAlphaF(0.5f);
    return c;
}

QColor MicLevelIndicator::symbolColor() const
{
    // A disabled indicator skips the muted ink even when muted, and gets the disabled one below.
    if (m_isEnabled && m_isMuted && m_mutedSymbol)
        return m_mutedSymbol();
    const float level = m_tracker ? m_tracker->level() : 0.0f;
    return symbolColorFor(m_isEnabled, m_isMuted, level, primaryColor(), m_disabledSymbol ? m_disabledSymbol() : kTextSecondary);
}

void MicLevelIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_scale) {
        const double k = m_scale();
        const QPointF middle(width() / 2.0, height() / 2.0);
        // The transform nearest the drawing acts first: points move to the origin, are scaled,
        // then move back. In a 40 pixel widget at scale 0.5, the left edge goes from 0 to -20, -10
        // and finally 10, so the centre stays put.
        p.translate(middle);
        p.scale(k, k);
        p.translate(-middle);
    }
    const QRectF disc((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);

    QColor discColor = primaryColor();
    discColor.setAlphaF(float(discOpacity()));
    p.setPen(Qt::NoPen);
    p.setBrush(discColor);
    p.drawEllipse(disc);

    if (showsLevelFill()) {
        QPainterPath clip;
        clip.addEllipse(disc);
        // The clip cuts the rectangular column to the disc's outline; restore removes it before
        // the symbol is drawn. With a size of 40 and a level of 0.5, the column is 20 high,
        // measured from the bottom.
        p.save();
        p.setClipPath(clip);
        const double h = fillHeight();
        p.fillRect(QRectF(disc.left(), disc.bottom() - h, disc.width(), h), m_levelFillColor);
        p.restore();
    }

    // The microphone symbol, drawn at 0.4 × the diameter: capsule, cradle and stand.
    const double s = m_size * 0.4;
    const QPointF c = disc.center();
    const QColor sym = symbolColor();
    // The stroke grows with the symbol but stays at least 1 wide: a size of 20 gives s = 8 and
    // 0.72, raised to 1, while 40 gives 1.44.
    QPen pen(sym, std::max(1.0, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(sym);
    p.setPen(Qt::NoPen);
    const QRectF capsule(c.x() - s * 0.18, c.y() - s * 0.5, s * 0.36, s * 0.62);
    p.drawRoundedRect(capsule, s * 0.18, s * 0.18);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    const QRectF cradle(c.x() - s * 0.3, c.y() - s * 0.2, s * 0.6, s * 0.5);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
    // half turn therefore runs from the left through the bottom to the right, ending its lowest
    // point at 0.3 s, where the stand begins.
    p.drawArc(cradle, 180 * 16, 180 * 16);
    p.drawLine(QPointF(c.x(), c.y() + s * 0.3), QPointF(c.x(), c.y() + s * 0.45));
    p.drawLine(QPointF(c.x() - s * 0.15, c.y() + s * 0.45), QPointF(c.x() + s * 0.15, c.y() + s * 0.45));
    // The stroke depends on the icon name alone, not on m_isMuted, so an owner that mutes must
    // also set the icon to show it.
    if (m_icon.contains(QLatin1String("slash")))
        p.drawLine(QPointF(c.x() - s * 0.4, c.y() - s * 0.5), QPointF(c.x() + s * 0.4, c.y() + s * 0.5));
}

} // namespace orvel
