#pragma once

#include <QEasingCurve>

namespace orvel {

// Lengths in logical pixels, opacities as fractions.
namespace OrvelCornerRadius {
inline constexpr double sm = 8, md = 12, lg = 16, xl = 20;
}
namespace OrvelControlHeight {
inline constexpr double sm = 24, md = 34, lg = 36;
}
namespace OrvelSpacing {
inline constexpr double xs = 4, sm = 8, md = 12, lg = 16, xl = 20, xxl = 24;
}

// A timed transition: what Qt's property animations take.
struct OrvelAnimation {
    int durationMs = 0;
    QEasingCurve curve;
};

namespace OrvelHighlight {
inline constexpr double hover = 0.08;
inline constexpr double pressed = 0.12;
inline constexpr double hoverOnOrvel = 0.14;
inline constexpr double disabledOpacity = 0.4;
const OrvelAnimation& transition(); // ease-in-out, 0.1 s
}

namespace OrvelAnimations {
const OrvelAnimation& hover(); // ease-in-out, 0.15 s
const OrvelAnimation& fade(); // ease-in-out, 0.2 s
// A spring of response 0.4 s and damping fraction 0.8, run until it has settled.
const OrvelAnimation& cardAppear();
// The spring's position (0 at rest before, 1 at rest after) t seconds after release.
double springPosition(double response, double dampingFraction, double t);
// A transition given as a duration and a named curve. Ease-in-out is the one of hover() and fade();
// ease-out starts at full speed and settles (the cubic Bézier 0, 0, 0.58, 1).
OrvelAnimation easeInOut(int durationMs);
OrvelAnimation easeOut(int durationMs);
// The platform's default animation, for a change made "with the default animation": ease-in-out,
// 0.35 s.
const OrvelAnimation& standard();
}

} // namespace orvel
