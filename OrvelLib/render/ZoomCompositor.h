#pragma once

#include "platform/Geometry.h"
#include "cursor/ZoomKeyframeGenerator.h"
#include "edit/ZoomModel.h"

#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// Zoom state at one moment: scale (1 = none), the target point kept inside the frame, and how far
// the zoom is in (0 to about 1).
struct ZoomState {
    double scale = 1;
    NormalizedPoint target{0.5, 0.5};
    double weight = 0;
};

// Turns zoom keyframes into what the viewer sees: chains of touching keyframes, the eased state
// at a time, and zoomed frames with a directional blur while the view moves. Stateless; every
// operation is pure and may run on any thread. Images are premultiplied BGRA in canvas pixels,
// origin top left.
class ZoomCompositor {
public:
    ZoomCompositor() = delete;

    struct Chain {
        std::vector<ZoomKeyframe> keyframes;  // by start time, never empty
    };
    struct Contribution {
        double weight = 0;
        double scale = 1;
        NormalizedPoint target;
        ZoomMotionPreset preset = ZoomMotionPreset::focused;
    };
    using TargetMapping = std::function<NormalizedPoint(NormalizedPoint)>;

    // The preset's curve at u (clamped to [0, 1]); 0 for NaN.
    static double ease(double u, ZoomMotionPreset preset);
    static std::vector<Chain> chains(const std::vector<ZoomKeyframe>& keyframes);
    static std::optional<Chain> chain(const std::string& keyframeID, const std::vector<ZoomKeyframe>& keyframes);
    static ZoomState state(const std::vector<ZoomKeyframe>& keyframes, double t, const TargetMapping& mapping = {});
    // The state with its target in canvas fractions for content placed at a rectangle.
    static ZoomState state(const std::vector<ZoomKeyframe>& keyframes, double t, const RectD& contentPlacement,
                           const SizeD& outputSize);
    static NormalizedPoint canvasPoint(NormalizedPoint p, const RectD& contentPlacement, const SizeD& outputSize);
    static std::vector<Contribution> contributions(const std::vector<ZoomKeyframe>& keyframes, double t);
    // The part of the bounds a zoom of that scale around the target shows (y downwards).
    static RectD visibleRect(double scale, NormalizedPoint target, const RectD& bounds);

    struct MotionBlur {
        double radius = 0;  // pixels; no blur at 0.5 or below
        double angle = 0;   // radians, counter-clockwise from +x with y upwards
    };
    static MotionBlur motionBlur(const std::vector<ZoomKeyframe>& keyframes, double t, const RectD& reference,
                                 const ZoomGeneratorParams& params);

    // One W x H frame: the (inset) screen cropped and scaled by the zoom, blurred while the view
    // moves, over the background (which zooms at 30 % of the screen's zoom when inset).
    static QImage composeFrame(const QImage& screen, const QImage* background, bool inset,
                               const std::optional<RectD>& contentPlacement, const std::vector<ZoomKeyframe>& keyframes,
                               const ZoomGeneratorParams& params, int W, int H, const ZoomState& zoom, double t);
    // The same into an existing W x H image, every pixel of which it writes.
    static void composeFrameInto(QImage& out, const QImage& screen, const QImage* background, bool inset,
                                 const std::optional<RectD>& contentPlacement, const std::vector<ZoomKeyframe>& keyframes,
                                 const ZoomGeneratorParams& params, int W, int H, const ZoomState& zoom, double t);

    // White rounded rectangle of the rectangle's rounded size (a null image when it rounds to
    // nothing); the radius is limited to half the shorter side.
    static QImage roundedRectMask(const RectD& rect, double cornerRadius);
    // Stroked rounded-rectangle outline lying wholly inside a width x height image.
    static std::optional<QImage> roundedRectBorder(double width, double height, double cornerRadius, double lineWidth,
                                                   double red, double green, double blue, double alpha);

    // Box blur of a premultiplied image along a direction, over [-radius, radius].
    static void applyMotionBlur(QImage& image, double radius, double angle);
};

} // namespace orvel
