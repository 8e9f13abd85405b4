#pragma once

#include "cursor/MouseTracker.h"
#include "edit/ZoomModel.h"
#include "platform/image/ImagePool.h"

#include <QImage>

#include <optional>
#include <vector>

namespace orvel {

// The settings a recording's click ripples are drawn with.
struct CursorEffectsSettings {
    bool enabled = false;
    double rippleDuration = 0.4;
    double rippleMaxRadius = 60;

    // The user's settings ("cursorEffectsEnabled", "cursorRippleDuration", "cursorRippleMaxRadius"),
    // each its default when absent or of the wrong kind.
    static CursorEffectsSettings current();
};

// Draws the ripples of recent clicks over screen frames. One per recording; frames are
// premultiplied ARGB32 images (BGRA in memory).
class CursorEffectsCompositor {
public:
    CursorEffectsCompositor();

    struct Ripple {
        QImage image;
        double side = 0;
    };
    // The ring of one ripple at progress p (0...1), maximum radius R points, s pixels per point;
    // none when it would be 4 pixels or less.
    static std::optional<Ripple> makeRippleImage(double progress, double maxRadius, double scale);

    // The frame with the ripples of the clicks that are still young and inside the recording
    // bounds (root coordinates); the frame itself when nothing is drawn.
    QImage processFrame(const QImage& frame, const std::vector<ClickEvent>& clicks, bool enabled,
        const std::optional<RectD>& contentRect, double rippleDuration, double rippleMaxRadius,
        const RectD& recordingBounds, double displayScale, double now);
    QImage processFrame(const QImage& frame, const std::vector<ClickEvent>& clicks, bool enabled,
        const std::optional<RectD>& contentRect, double rippleDuration, double rippleMaxRadius,
        const RectD& recordingBounds, double displayScale);

    // An output image of the frame's size from the pool, which is remade when the size changes;
    // null when none can be had.
    QImage makeOutputBuffer(int width, int height);

private:
    ImagePool m_pool { 3 };
};

} // namespace orvel
