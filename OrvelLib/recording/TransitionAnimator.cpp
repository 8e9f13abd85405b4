#include "recording/TransitionAnimator.h"

#include <algorithm>

namespace orvel {

TransitionAnimator::LayoutState TransitionAnimator::LayoutState::cameraOnly(double videoWidth, double videoHeight)
{
    const double a = videoWidth / std::max(1.0, videoHeight);
    const double s = std::min(a * 0.85 * 0.75, 0.85);
    const double f = (4.0 / 3.0) * s / a;
    return {s, (1 - f) * 0.5, (1 - s) * 0.5, 0, 1, 1};
}

std::optional<TransitionAnimator::LayoutState> TransitionAnimator::step(double elapsed)
{
    if (!fromState || !toState)
        return currentValues;
    double t = duration > 0 ? elapsed / duration : 1;
    t = std::min(t, 1.0);
    const double e = t < 0.5 ? 4 * t * t * t : 0.5 * (2 * t - 2) * (2 * t - 2) * (2 * t - 2) + 1;
    const LayoutState& a = *fromState;
    const LayoutState& b = *toState;
    auto mix = [e](double x, double y) { return x + (y - x) * e; };
    currentValues = LayoutState{mix(a.cameraScale, b.cameraScale),         mix(a.cameraOffsetX, b.cameraOffsetX),
                                mix(a.cameraOffsetY, b.cameraOffsetY),     mix(a.screenOpacity, b.screenOpacity),
                                mix(a.gradientOpacity, b.gradientOpacity), mix(a.cameraOpacity, b.cameraOpacity)};
    if (t >= 1) {
        currentValues = b;
        isAnimating = false;
        fromState.reset();
        toState.reset();
    }
    return currentValues;
}

TransitionAnimator::TickLayout TransitionAnimator::stepForTick(double t, std::optional<double> startTime,
                                                               bool screenActive)
{
    TickLayout tick;
    if (!isAnimating) {
        tick.layout = currentValues;
        tick.showScreen = screenActive;
        return tick;
    }
    // A transition away from a layout that shows the screen: switching the screen off fades it
    // out while the stream still delivers frames.
    const bool screenFadingOut = fromState && fromState->screenOpacity > 0;
    // The frame clock's time excludes paused time; a start stamped after a pause would give a
    // negative elapsed time, which the easing would extrapolate beyond its start.
    const double elapsed = startTime ? std::max(0.0, t - *startTime) : 0.0;
    tick.layout = step(elapsed);
    tick.showScreen = screenActive || screenFadingOut;
    return tick;
}

}  // namespace orvel
