#pragma once

#include "camera/CameraOverlaySettings.h"
#include "camera/OverlayCompositor.h"
#include "capture/LetterboxFillCompositor.h"
#include "platform/image/ImagePool.h"
#include "platform/media/PixelBuffer.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

namespace orvel {

// The layout of one composite frame: the camera bubble's height as a fraction of the canvas
// height, its origin as fractions of the canvas (origin at the bottom left), and the opacities of
// the screen, the stage and the camera.
struct CompositeLayoutState {
    double cameraScale = 0.25;
    double cameraOffsetX = 0;
    double cameraOffsetY = 0;
    double screenOpacity = 1;
    double gradientOpacity = 1;
    double cameraOpacity = 1;
};

// The composition of the frame-clock tick of the composite: the stage decision and geometry,
// scaling to the canvas, and the layout composition with the camera bubble. The writer calls it on
// its writing queue; pools and the overlay compositor are used by one thread at a time.
class FrameClockComposer {
public:
    enum class ContentType { display, window };

    struct ScreenGeometry {
        std::optional<ContentType> contentType;
        bool isFullscreenRecovered = false;
        double displayScaleFactor = 1;
    };

    // What a frame needs of the writer's effect compositors (the not-staged letterbox fill); the
    // tick works without it.
    using LetterboxFill
        = std::function<QImage(const QImage& frame, const QRectF& contentPixels, bool insetsContent)>;

    FrameClockComposer(int videoWidth, int videoHeight);

    int videoWidth() const { return m_width; }
    int videoHeight() const { return m_height; }
    OverlayCompositor& overlayCompositor() { return m_overlay; }
    void setLetterboxFill(LetterboxFill fill) { m_letterboxFill = std::move(fill); }
    void setHasOverlayCompositor(bool has) { m_hasOverlayCompositor = has; }
    bool hasOverlayCompositor() const { return m_hasOverlayCompositor; }

    // Whether and how a w x h screen frame is staged on the canvas (none: not staged).
    static std::optional<LetterboxPlacement> stagePlacement(
        QSize frame, const std::optional<QRectF>& contentRect, QSize canvas, const ScreenGeometry& geometry);

    // The stage placement of a frame leaving the cursor delay line, in ring space (ring: the size
    // of the delayed screen copies). Only a window capture uses its content rectangle (points,
    // origin top left, at capture size); a display frame is staged only when the ring's aspect
    // leaves bars on the canvas.
    static std::optional<LetterboxPlacement> delayedPlacement(QSize ring, QSize canvas, bool isWindowCapture,
        const std::optional<QRectF>& contentRect, const std::optional<QSize>& captureSize, double displayScale,
        bool isFullscreenRecovered);

    // The screen frame (after ripples and drawings) to the final composite frame: staged or
    // filled, scaled to the canvas, and laid out with the camera. `placementOut` receives the
    // stage placement when the frame was staged.
    QImage composeFrame(const QImage& screenFrame, const QImage& cameraFrame, const QImage& stageFrame,
        const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlay,
        const std::optional<QRectF>& contentRect, const ScreenGeometry& geometry,
        double cameraOpacityFactor = 1, std::optional<LetterboxPlacement>* placementOut = nullptr);

    // The rest of the composition once the stage decision is made: staged with the placement
    // (none: not staged), scaled to the canvas, laid out with the camera.
    QImage composePlaced(const QImage& screenFrame, const QImage& cameraFrame, const QImage& stageFrame,
        const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlay,
        const std::optional<LetterboxPlacement>& placement, double cameraOpacityFactor = 1);

    // A stretch to exactly the canvas (separate horizontal and vertical factors); null when the
    // source is empty or no buffer is left.
    QImage scaleToCanvas(const QImage& frame);
    QImage composeLayout(const QImage& screen, const QImage& camera, const QImage& stage,
        const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlay,
        double cameraOpacityFactor);

    // The bubble rectangle for a layout (bottom-left origin canvas pixels), as the composition
    // draws it.
    static QRectF bubbleRect(const CompositeLayoutState& layout, int canvasWidth, int canvasHeight);

    // What a layout's bubble shows of a camera frame: the picture cut and scaled to the bubble
    // (null without a camera frame or with the bubble faded out). Small beside the frame, it can
    // wait in its stead.
    QImage bubbleContent(const QImage& camera, const CompositeLayoutState& layout,
        const CameraOverlaySettings& overlay) const;
    // The camera bubble and its shadow made from bubbleContent's picture, at the layout's place
    // and opacity (empty at opacity 0).
    LayeredImage bubbleLayersOf(QImage content, const CompositeLayoutState& layout,
        const CameraOverlaySettings& overlay, double factor);

    // Pixel buffers and images share memory both ways without a copy.
    static QImage imageOf(const PixelBufferRef& buffer);
    static PixelBufferRef bufferOf(const QImage& image);

    // Takes and writes `count` canvases once, so the first composed frames find their pages
    // mapped; they go back to the pool.
    void warmUp(int count);

private:
    // The camera bubble and its shadow at the layout's place and opacity (empty at opacity 0).
    LayeredImage bubbleLayers(const QImage& camera, const CompositeLayoutState& layout,
        const CameraOverlaySettings& overlay, double factor);

    int m_width;
    int m_height;
    ImagePool m_canvasPool { 3 };
    ImagePool m_scratchPool { 2 };
    OverlayCompositor m_overlay;
    bool m_hasOverlayCompositor = true;
    LetterboxFill m_letterboxFill;
};

} // namespace orvel
