#pragma once

#include "platform/Logger.h"
#include "platform/media/PixelBuffer.h"

#include <QPointF>
#include <QRectF>
#include <QSize>

#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class DrawingStrokeManager;
class PixelBufferPool;

// Burns the visible strokes of the stroke store into screen frames before they are encoded. A
// frame with nothing to draw passes through untouched; otherwise the strokes are drawn over a
// pooled copy. Every failure lets the frame through unchanged. Called from the stream output's
// frame paths, possibly two at once: the pool has its own lock.
class DrawingAnnotationsCompositor {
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
                             const QRectF& recordingBounds, double primaryScreenHeight, double displayScaleFactor);

    // The whole frame, or the content rectangle (in pixels) when it and the bounds are larger
    // than 10 points each way.
    static Mapping mapping(QSize framePixels, std::optional<QRectF> contentRect, const QRectF& recordingBounds,
                           double displayScaleFactor);
    // A stroke point (global, top-left origin) in frame pixels.
    static QPointF framePoint(QPointF global, const QRectF& recordingBounds, const Mapping& mapping);

    // Pools made so far (tests: a size change remakes it).
    int poolGeneration() const;

private:
    PixelBufferRef makePixelBuffer(int width, int height);

    DrawingStrokeManager& m_store;
    mutable std::mutex m_poolLock;
    std::shared_ptr<PixelBufferPool> m_pool;
    int m_poolWidth = 0;
    int m_poolHeight = 0;
    int m_poolGeneration = 0;
    Logger m_logger;
};

} // namespace orvel
