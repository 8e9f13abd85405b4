#pragma once

#include "camera/CameraOverlaySettings.h"
#include "platform/Logger.h"
#include "platform/image/ImagePool.h"
#include "platform/image/LayeredImage.h"

#include <QImage>

#include <mutex>
#include <optional>

namespace orvel {

// Draws the camera bubble (aspect-filled, optionally mirrored, rounded, with a drop shadow) over
// frames. One per recording, used by one thread at a time. Bubble geometry is given in frame
// pixels with the origin at the bottom-left corner; the images it returns are positioned in
// top-left canvas pixels, which frameRect() converts.
class OverlayCompositor {
public:
    OverlayCompositor();

    // The screen frame with the bubble drawn in, in a new pooled buffer; the screen frame itself
    // when there is no camera frame or no buffer.
    QImage compose(const QImage& screen, const QImage& camera, const CameraOverlaySettings& settings,
        const std::optional<QRectF>& captureRect);

    QImage makePooledBuffer(int width, int height);

    // The camera frame's part that a bw x bh slot shows (the camera crop), scaled to bw x bh and
    // optionally mirrored.
    static QImage bubbleContent(const QImage& camera, int bw, int bh, bool mirrored);

    // Bubble content clipped to its rounded rectangle and placed at (x, y) (bottom-left origin)
    // on a canvas `canvasHeight` pixels high. Content made for the bubble (w x h) is clipped in
    // place: pass it by move to spare a copy.
    LayeredImage roundedCameraImage(QImage bubble, const CameraOverlaySettings& settings, double w,
        double h, double x, double y, int canvasHeight);
    // The bubble's drop shadow, or nothing when shadows are off.
    std::optional<LayeredImage> shadowImage(
        const CameraOverlaySettings& settings, double w, double h, double x, double y, int canvasHeight);
    // The bubble as layers: content made for `place` (top-left canvas pixels) clipped to its
    // rounded rectangle, over its drop shadow when asked, both at `opacity`.
    LayeredImage bubbleLayers(QImage content, const QRect& place, double cornerRadius, bool shadow, double opacity);
    // A rounded bubble over its shadow (when there is one), both at `opacity` (0...1).
    static LayeredImage stackedBubble(LayeredImage rounded, std::optional<LayeredImage> shadow, double opacity);
    // The one drawing of the camera bubble: the recorder's frames and the editor's re-render both
    // come here, so that the first edit shows the bubble the recording holds. Draws the part of
    // the camera picture `place` shows (aspect-filled, mirrored when asked), rounded, over its
    // shadow, onto the canvas at `place` (top-left canvas pixels). Thread-safe.
    static void drawBubble(QImage& canvas, const QImage& camera, const QRect& place, double cornerRadius,
        bool mirrored, bool shadow, double opacity);
    // The same drawing of a bubble whose content (premultiplied, the place's size) is already made.
    static void drawBubbleContent(QImage& canvas, QImage content, const QRect& place, double cornerRadius, bool shadow,
        double opacity);
    static LayeredImage crossFade(
        const QImage* first, const QImage& second, double firstOpacity, double secondOpacity);

    static QImage roundedImage(const QImage& image, double w, double h, double radius);
    // Coverage (0-255, one byte a pixel) of the rounded rectangle (0, 0, w, h) with corner radius
    // `radius`, antialiased as roundedImage draws it.
    static QImage roundedMask(int w, int h, double radius);
    // Scales each premultiplied pixel of `image` by the mask's coverage at the same place.
    static void applyMask(QImage& image, const QImage& mask);

    // Top-left canvas rectangle of a bottom-left-origin rectangle.
    static QRect frameRect(double x, double y, double w, double h, int canvasHeight);

private:
    LayeredImage roundedAt(QImage bubble, const QRect& place, double radius);
    std::optional<LayeredImage> shadowAt(const QRect& place, double radius);

    Logger m_logger;
    ImagePool m_pool { 3 };
    // The blurred shadow depends only on the bubble size and radius: made once per change.
    struct ShadowKey {
        int w = 0, h = 0;
        double radius = -1;
        bool operator==(const ShadowKey&) const = default;
    };
    ShadowKey m_shadowKey;
    QImage m_shadow;
    // The bubble's rounded mask, likewise made once per size and radius.
    ShadowKey m_maskKey;
    QImage m_mask;
};

} // namespace orvel
