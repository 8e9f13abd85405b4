#pragma once

#include "capture/CursorOverlayRenderer.h"
#include "capture/FrameClockComposer.h"
#include "cursor/CursorEffectsCompositor.h"
#include "platform/media/PixelBuffer.h"
#include "render/SizedBGRAPool.h"

#include <QRectF>

#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class FrameAnnotator;
class LetterboxFillCompositor;
class MouseTracker;

// The compositor of the composite: what a frame-clock tick draws, apart from writing it. It keeps
// the live settings of the picture (the recorded area's geometry, the letterbox fill, click
// ripples, drawings), burns ripples and drawings into a screen frame, decides whether the stage
// shows, and composes the canvas from the screen, the stage and the camera bubble
// (FrameClockComposer) at the composite's size, from its own pools.
//
// Threads: the setters are called from the main thread and take locks; everything else runs on
// the composite writer's writing queue.
class CompositeFrameBuilder {
public:
    enum class ContentType { display, window };

    // The geometry of the recorded area, read in one go under the lock.
    struct Geometry {
        QRectF recordingBounds;  // screen points
        double primaryScreenHeight = 0;
        double displayScale = 1;  // pixels per point
        bool fullscreenRecovered = false;
        std::optional<ContentType> contentType;
        std::shared_ptr<LetterboxFillCompositor> fill;
        bool isWindow() const { return contentType == ContentType::window; }
    };

    CompositeFrameBuilder(int width, int height);
    ~CompositeFrameBuilder();
    CompositeFrameBuilder(const CompositeFrameBuilder&) = delete;
    CompositeFrameBuilder& operator=(const CompositeFrameBuilder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // --- Live settings (any thread) ---
    void setRecordingBounds(const QRectF& bounds, double primaryScreenHeight, double displayScale);
    void setFullscreenRecovered(bool recovered);
    void setLetterboxFill(std::shared_ptr<LetterboxFillCompositor> compositor, std::optional<ContentType> type);
    void updateCursorEffects(std::optional<CursorEffectsSettings> settings);
    std::optional<CursorEffectsSettings> cursorEffectsSettings() const;
    void setMouseTracker(MouseTracker* tracker);
    void setDrawingAnnotator(std::shared_ptr<FrameAnnotator> annotator);
    bool drawingAnnotationsEnabled() const;
    Geometry geometry() const;

    // --- Writing queue ---
    // The clicks whose ripples show now (none without ripples or clicks).
    std::optional<CursorOverlayRenderer::Ripples> recentRipples();
    // Ripples, then the visible drawing strokes, over a screen frame at capture size.
    PixelBufferRef annotate(PixelBufferRef frame, std::optional<QRect> contentRect);
    PixelBufferRef burnInDrawings(PixelBufferRef frame, std::optional<QRect> contentRect);
    // The letterbox fill of a frame whose content rectangle is known (points); the frame itself
    // without a fill compositor.
    PixelBufferRef fillLetterbox(PixelBufferRef frame, std::optional<QRect> contentRect);
    // A stretch to exactly the canvas; none when no canvas could be had.
    PixelBufferRef scaleToCanvas(const PixelBufferRef& frame);
    // The canvas of a screen-only tick: the screen filled and scaled to the canvas, or black
    // without a screen.
    PixelBufferRef screenOnlyFrame(PixelBufferRef frame, std::optional<QRect> contentRect);
    // Composes one frame with a camera opacity factor. `placement` receives the stage placement
    // when staged.
    PixelBufferRef composeLayoutFrame(PixelBufferRef screenFrame, const QImage& cameraFrame, PixelBufferRef stageFrame,
                                      const CompositeLayoutState& layout,
                                      const std::optional<CameraOverlaySettings>& overlaySettings,
                                      std::optional<QRect> contentRect, double cameraOpacityFactor,
                                      std::optional<LetterboxPlacement>* placement = nullptr);
    // The delay line's composition: the screen copy (cursor drawn) placed as decided at its tick.
    PixelBufferRef composeDelayed(const PixelBufferRef& screenBuffer, const QImage& screen, const QImage& cameraFrame,
                                  const PixelBufferRef& stageBuffer, const CompositeLayoutState& layout,
                                  const std::optional<CameraOverlaySettings>& overlaySettings,
                                  const std::optional<LetterboxPlacement>& placement, double cameraOpacityFactor);
    // What the bubble shows of a camera frame, cut and scaled to the bubble's size.
    QImage bubbleContent(const QImage& cameraFrame, const CompositeLayoutState& layout,
                         const CameraOverlaySettings& overlay);
    // The delay line's composition of a compact frame (an I420 canvas that the opaque screen
    // covers): the bubble made from bubbleContent's picture drawn over it in place. Only the
    // bubble's rectangle is turned into pixels and back; the rest keeps its exact samples.
    void composeBubbleI420(PixelBuffer& frame, QImage bubbleContent, const CompositeLayoutState& layout,
                           const CameraOverlaySettings& overlay, double cameraOpacityFactor);
    // Whether a screen frame at full opacity covers the whole canvas, leaving no stage visible.
    bool screenHidesStage(const PixelBufferRef& screenFrame, const CompositeLayoutState& layout,
                          std::optional<QRect> contentRect);
    // The stand-in for a hidden stage: one black canvas, made once and never written.
    PixelBufferRef hiddenStage();
    // A canvas-sized buffer from the pool.
    PixelBufferRef makeCanvas();
    // Touches the composer's buffers once, ahead of the first ticks.
    void warmUpComposer(int canvases);

private:
    FrameClockComposer& composer();
    FrameClockComposer::ScreenGeometry screenGeometry();
    PixelBufferRef composedBuffer(const QImage& out, const PixelBufferRef& screen, const QImage& screenImage,
                                  const PixelBufferRef& stage, const QImage& stageImage);

    const int m_width;
    const int m_height;
    SizedBGRAPool m_canvasPool;
    std::unique_ptr<FrameClockComposer> m_composer;
    PixelBufferRef m_hiddenStage;

    // Geometry and fill, shared with the main thread.
    mutable std::mutex m_boundsLock;
    Geometry m_geometry;

    // Click ripples, set from the main thread and read on the writing queue.
    mutable std::mutex m_effectsLock;
    std::optional<CursorEffectsSettings> m_cursorEffectsSettings;
    MouseTracker* m_mouseTracker = nullptr;
    std::shared_ptr<CursorEffectsCompositor> m_cursorEffectsCompositor;

    // Drawing annotations, switched from the main thread and read on the frame paths.
    mutable std::mutex m_drawingLock;
    std::shared_ptr<FrameAnnotator> m_drawingAnnotator;
};

}  // namespace orvel
