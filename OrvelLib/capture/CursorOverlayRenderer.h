#pragma once

#include "cursor/CapturedGlyph.h"
#include "cursor/CursorPathSolver.h"
#include "cursor/MouseTracker.h"
#include "edit/ZoomModel.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

class PixelBuffer;

// Draws the click ripples and the smoothed cursor glyph into a frame leaving the delay line.
// Frames are premultiplied ARGB32 images (wrap a BGRA buffer's memory in a QImage to draw in place).
class CursorOverlayRenderer {
public:
    // Where a click lands in the frame (pixels, origin top left), and the frame's pixels per point.
    struct RipplePointMapper {
        double pixelsPerPoint = 1;
        std::function<std::optional<PointD>(const ClickEvent&)> map;
    };

    // Display recordings: clicks in root coordinates inside the recording bounds.
    static std::optional<RipplePointMapper> displayMapper(
        int width, int height, const RectD& recordingBounds);
    // Window recordings: the click's time placed on the raw cursor track (the window may have moved
    // under it); needs the ripple scale and the cursor session's start.
    static std::optional<RipplePointMapper> windowMapper(int width, int height,
        std::optional<double> rippleScale, std::optional<double> sessionStartHostTime, double pauseTimeOffset,
        const CursorRecentRawPositions& recentRaw);

    struct Ripples {
        std::vector<ClickEvent> clicks;
        double duration = 0.4;
        double maxRadius = 60;
    };

    // Ripples first, then the glyph with its hot spot on the cursor's position.
    static void draw(QImage& frame, const std::optional<Ripples>& ripples,
        const std::optional<RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
        const CapturedGlyph* glyph, double userSize, double tickHostTime);
    // The same drawing into an I420 frame as the H.264 encoders take it (BT.709, limited range):
    // the area drawn on is turned into pixels, drawn on and turned back, and only the samples of
    // the pixels that changed are written, so the rest of the frame keeps its exact values.
    static void drawI420(PixelBuffer& frame, const std::optional<Ripples>& ripples,
        const std::optional<RipplePointMapper>& mapper, const std::optional<SolvedCursorFrame>& cursor,
        const CapturedGlyph* glyph, double userSize, double tickHostTime);
    // Draws over `area` of an I420 frame as drawI420 does: draw paints into the area turned into
    // premultiplied pixels (its top left at origin in frame pixels), and only the samples of the
    // pixels it changed are written back.
    static void paintOverI420(PixelBuffer& frame, QRect area,
        const std::function<void(QImage& patch, QPoint origin)>& draw);
};

} // namespace orvel
