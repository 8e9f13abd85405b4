#pragma once

#include <optional>

namespace orvel {

// The live layout of the composite and its eased transitions. The recording controller keeps one
// under its transition lock; every frame-clock tick steps it and composes with the result.
struct TransitionAnimator {
    // Fractions of the canvas: the camera bubble's height and origin, and the three opacities.
    struct LayoutState {
        double cameraScale = 0;
        double cameraOffsetX = 0;
        double cameraOffsetY = 0;
        double screenOpacity = 0;
        double gradientOpacity = 0;
        double cameraOpacity = 0;
        friend bool operator==(const LayoutState&, const LayoutState&) = default;

        // The bubble centred on the stage, at most 0.85 of the canvas either way (a 4:3 tile).
        static LayoutState cameraOnly(double videoWidth, double videoHeight);
        // What a switch animates from when the animator has no layout yet.
        static LayoutState defaultStart() { return {0.2, 0, 0, 1, 0, 1}; }
    };

    std::optional<LayoutState> fromState;
    std::optional<LayoutState> toState;
    double duration = 0.5;
    bool isAnimating = false;
    std::optional<LayoutState> currentValues;
    // Reserved: carried over unchanged by every writer.
    std::optional<LayoutState> pendingFrom;
    std::optional<LayoutState> pendingTo;
    std::optional<double> pendingDuration;

    // Advances a running transition to `elapsed` seconds since it began (cubic ease-in-out) and
    // returns the layout; without a running transition, the current layout unchanged.
    std::optional<LayoutState> step(double elapsed);

    // One frame-clock tick's layout, and whether the tick shows the screen's frame.
    struct TickLayout {
        std::optional<LayoutState> layout;  // none: no layout was set yet
        bool showScreen = true;
    };
    // Steps a running transition to clock time t (it began at startTime; unknown: at t). With the
    // screen off the tick still shows the screen while a transition fades it out, so switching
    // it off does not cut it away mid-fade.
    TickLayout stepForTick(double t, std::optional<double> startTime, bool screenActive);
};

}  // namespace orvel
