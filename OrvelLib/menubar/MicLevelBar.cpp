/*
 * Paints a rounded vertical track with a fill that eases towards the microphone's level. Tracker
 * signals and setLive both go through animateTo, which records the target at once, while the
 * animation writes m_shown step by step and asks for each repaint. The tracker is held by
 * reference and read again in setLive, so it must outlive the bar's use.
 */
#include "menubar/MicLevelBar.h"

#include "audio/MicrophoneLevelTracker.h"
#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace orvel {

MicLevelBar::MicLevelBar(MicrophoneLevelTracker& tracker, double barWidth, double barHeight, QColor fill, QWidget* parent)
    : QWidget(parent), m_barWidth(barWidth), m_barHeight(barHeight), m_fill(fill), m_tracker(tracker)
{
    setFixedSize(int(std::ceil(barWidth)), int(std::ceil(barHeight)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(120);
    // Ease-out over 0.12 s whenever the level changes.
    m_animation->setEasingCurve(OrvelAnimations::easeOut(120).curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toDouble();
        update();
    });
    connect(&tracker, &MicrophoneLevelTracker::levelChanged, this, [this](float level) {
        if (m_live)
            animateTo(level);
    });
    // Both values start at the current level, so the first paint shows it without an animation
    // from zero.
    m_target = m_shown = tracker.level();
}

void MicLevelBar::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    // Once m_live is false the fill is no longer painted, whatever m_shown holds. Easing to 0
    // triggers the repaint and lets the bar rise from the bottom when it goes live again.
    animateTo(live ? m_tracker.level() : 0.0);
}

void MicLevelBar::animateTo(double level)
{
    // The comparison is with the target, not the shown value, so a repeated level does not restart
    // an ease that is under way.
    if (level == m_target)
        return;
    m_target = level;
    m_animation->stop();
    // Starting from the value on screen avoids a jump when a new level arrives in mid-ease.
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(level);
    m_animation->start();
}

double MicLevelBar::levelHeight(double level, double barHeight, bool live)
{
    if (!live)
        return 0;
    // With a 20 px bar, level 0.5 gives 10 px and level 0.05 gives 1 px, raised to 3. Level 0.02
    // gives 0.4 px, which paintEvent drops.
    const double minimum = level > 0.02 ? 3.0 : 0.0;
    return std::max(minimum, level * barHeight);
}

void MicLevelBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = m_barWidth / 2;
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, m_barWidth, m_barHeight), r, r);
    p.fillPath(track, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.15));
    const double h = levelHeight(m_shown, m_barHeight, m_live);
    if (h < 0.5)
        return; // a sub-pixel sliver shows as nothing
    QPainterPath level;
    // The radius is capped at half the fill's height, so a 3 px fill has corners of at most 1.5
    // px.
    level.addRoundedRect(QRectF(0, m_barHeight - h, m_barWidth, h), std::min(r, h / 2), std::min(r, h / 2));
    p.fillPath(level, m_fill);
}

} // namespace orvel
