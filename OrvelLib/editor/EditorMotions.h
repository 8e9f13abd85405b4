#pragma once

#include "design/OrvelTokens.h"

#include <QPointF>

namespace orvel {

// The editor window's own transitions, each with its duration and curve; all run on the motion
// clock and are skipped when the desktop asks for less motion (OrvelMotion).
namespace EditorMotions {

// The apply overlay fades in and out: 0.2 s, ease-in-out.
inline const OrvelAnimation& applyOverlay()
{
    return OrvelAnimations::fade();
}

// A toast shown or dismissed: 0.2 s, ease-out.
inline const OrvelAnimation& toast()
{
    static const OrvelAnimation a = OrvelAnimations::easeOut(200);
    return a;
}

// The GIF export's capsules and the zoom-error banner come and go with the default animation.
inline const OrvelAnimation& capsule()
{
    return OrvelAnimations::standard();
}

// A seam handle's bar fading in under the pointer: 0.12 s, ease-out.
inline const OrvelAnimation& seamHandle()
{
    static const OrvelAnimation a = OrvelAnimations::easeOut(120);
    return a;
}

// A split segment's label dimming under the pointer or a press: 0.1 s, ease-in-out.
inline const OrvelAnimation& splitSegment()
{
    static const OrvelAnimation a = OrvelAnimations::easeInOut(100);
    return a;
}

// A compact zoom bar's hover: 0.12 s, ease-in-out.
inline const OrvelAnimation& compactZoomBar()
{
    static const OrvelAnimation a = OrvelAnimations::easeInOut(120);
    return a;
}

// The zoom inspector's header line and scroll cues: 0.15 s, ease-out.
inline const OrvelAnimation& scrollCue()
{
    static const OrvelAnimation a = OrvelAnimations::easeOut(150);
    return a;
}

// Where the toast, the GIF export's capsules and the banners sit: this far below the top edge.
inline constexpr int capsuleTop = 60;

// How far a capsule at the top of the window moves to come in from (or go out to) the top edge:
// its top and its height, so that it starts and ends wholly above the window.
inline QPointF fromTopEdge(double top, double height)
{
    return QPointF(0, -(top + height));
}

} // namespace EditorMotions

} // namespace orvel
