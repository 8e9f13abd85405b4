/*
 * Builds the timed transitions that widgets share. Each named one is a local static, made on its
 * first call and handed out by reference. The spring has no ready-made Qt curve, so its duration
 * is worked out from its decay and a custom easing function samples its motion over that time.
 */
#include "design/OrvelTokens.h"

#include <cmath>
#include <numbers>

namespace orvel {

namespace {
constexpr double springResponse = 0.4;
constexpr double springDamping = 0.8;
// Time until the spring's envelope falls below 1/1000 of its travel.
double springSettleSeconds()
{
    // With the values above, omega is about 15.7 per second, and ln(1000) / (0.8 * 15.7) gives
    // about 0.55 s, so cardAppear lasts 550 ms.
    const double omega = 2 * std::numbers::pi / springResponse;
    return std::log(1000.0) / (springDamping * omega);
}
qreal springCurve(qreal progress)
{
    // The formula is still up to a thousandth off at the end; returning 1 makes the animation land
    // exactly on its target.
    if (progress >= 1)
        return 1;
    // The result passes 1 on the way, peaking about 1.5 % over at a third of a second, so animated
    // values must bear a slight overshoot.
    return OrvelAnimations::springPosition(springResponse, springDamping, progress * springSettleSeconds());
}
} // namespace

OrvelAnimation OrvelAnimations::easeInOut(int durationMs)
{
    return OrvelAnimation{durationMs, QEasingCurve(QEasingCurve::InOutQuad)};
}

OrvelAnimation OrvelAnimations::easeOut(int durationMs)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return OrvelAnimation{durationMs, curve};
}

const OrvelAnimation& OrvelAnimations::standard()
{
    static const OrvelAnimation a = easeInOut(350);
    return a;
}

const OrvelAnimation& OrvelHighlight::transition()
{
    static const OrvelAnimation a = OrvelAnimations::easeInOut(100);
    return a;
}

const OrvelAnimation& OrvelAnimations::hover()
{
    static const OrvelAnimation a = OrvelAnimations::easeInOut(150);
    return a;
}

const OrvelAnimation& OrvelAnimations::fade()
{
    static const OrvelAnimation a = OrvelAnimations::easeInOut(200);
    return a;
}

const OrvelAnimation& OrvelAnimations::cardAppear()
{
    static const OrvelAnimation a = [] {
        QEasingCurve curve;
        curve.setCustomType(&springCurve);
        return OrvelAnimation{int(std::lround(springSettleSeconds() * 1000)), curve};
    }();
    return a;
}

double OrvelAnimations::springPosition(double response, double dampingFraction, double t)
{
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    // At a damping of 1 omegaD would be 0 and the division below would fail; above 1 the root has
    // no real value. Both take the critically damped form, which doesn't overshoot.
    if (zeta >= 1)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

} // namespace orvel
