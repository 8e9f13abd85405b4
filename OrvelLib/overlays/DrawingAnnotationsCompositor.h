#pragma once

#include "capture/FrameAnnotator.h"
#include "platform/Logger.h"
#include "platform/media/PixelBuffer.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class DrawingStrokeManager;
class PixelBufferPool;

// Burns the visible strokes of the stroke store into screen frames before they are encoded. A
// frame with nothing to draw passes through untouched; otherwise the strokes are drawn over a
// pooled copy. Every failure lets the frame through unchanged. Called from the stream output's
// frame paths, possibly two at once: the pool and the raster cache have their own locks.
//
// Each stroke is rasterised once per frame size and mapping, opaque, and blended into every
// frame with its fade's opacity: stroking antialiased paths anew for every frame costs far more
// than a frame's time at 4K with a few dozen strokes. Rasters not used for a few frames are
// dropped, and past a memory limit strokes are drawn directly instead of cached.
class DrawingAnnotationsCompositor : public FrameAnnotator {
public:
    // From screen points to frame pixels.
    struct Mapping {
        double sx = 1;
        double sy = 1;
        QPointF offset;
    };

    explicit DrawingAnnotationsCompositor(DrawingStrokeManager* store = nullptr);
    ~DrawingAnnotationsCompositor();

    // frame: BGRA at capture size. contentRect: where the content lies in the frame, in points
    // (only while letterboxing). recordingBounds: the captured region in global points.
    PixelBufferRef composite(const PixelBufferRef& frame, std::optional<QRectF> contentRect,
                             const QRectF& recordingBounds, double primaryScreenHeight,
                             double displayScaleFactor) override;

    // The whole frame, or the content rectangle (in pixels) when it and the bounds are larger
    // than 10 points each way.
    static Mapping mapping(QSize framePixels, std::optional<QRectF> contentRect, const QRectF& recordingBounds,
                           double displayScaleFactor);
    // A stroke point (global, top-left origin) in frame pixels.
    static QPointF framePoint(QPointF global, const QRectF& recordingBounds, const Mapping& mapping);

    // Pools made so far (tests: a size change remakes it).
    int poolGeneration() const;
    // Stroke rasters made so far and held now (tests).
    int64_t rastersMade() const;
    size_t rastersHeld() const;

    // Bytes of stroke rasters kept at most.
    static constexpr size_t rasterCacheLimit = 192u << 20;

private:
    PixelBufferRef makePixelBuffer(int width, int height);

    // A stroke at one frame size and mapping: its time, points, style and the geometry.
    using RasterKey = std::array<double, 17>;
    struct Raster {
        QImage image;  // premultiplied, the stroke at full opacity; null: nothing of it in the frame
        QPoint origin;
        uint64_t lastUsed = 0;
    };

    DrawingStrokeManager& m_store;
    mutable std::mutex m_poolLock;
    std::shared_ptr<PixelBufferPool> m_pool;
    int m_poolWidth = 0;
    int m_poolHeight = 0;
    int m_poolGeneration = 0;
    mutable std::mutex m_rasterLock;
    std::map<RasterKey, Raster> m_rasters;
    size_t m_rasterBytes = 0;
    uint64_t m_calls = 0;
    int64_t m_rastersMade = 0;
    Logger m_logger;
};

} // namespace orvel
