#include "overlays/DrawingAnnotationsCompositor.h"

#include "overlays/DrawingStrokeManager.h"
#include "platform/media/PixelBufferPool.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace orvel {

DrawingAnnotationsCompositor::DrawingAnnotationsCompositor(DrawingStrokeManager* store)
    : m_store(store ? *store : DrawingStrokeManager::shared())
    , m_logger(makeLogger(QStringLiteral("DrawingAnnotationsCompositor")))
{
}

DrawingAnnotationsCompositor::~DrawingAnnotationsCompositor() = default;

DrawingAnnotationsCompositor::Mapping DrawingAnnotationsCompositor::mapping(QSize framePixels,
                                                                            std::optional<QRectF> contentRect,
                                                                            const QRectF& recordingBounds,
                                                                            double displayScaleFactor)
{
    if (contentRect) {
        QRectF px = *contentRect;
        if (displayScaleFactor > 1)
            px = QRectF(px.topLeft() * displayScaleFactor, px.size() * displayScaleFactor);
        if (px.width() > 10 && px.height() > 10 && recordingBounds.width() > 10 && recordingBounds.height() > 10)
            return Mapping{px.width() / recordingBounds.width(), px.height() / recordingBounds.height(), px.topLeft()};
    }
    if (recordingBounds.width() <= 0 || recordingBounds.height() <= 0)
        return Mapping{1, 1, {}};
    return Mapping{framePixels.width() / recordingBounds.width(), framePixels.height() / recordingBounds.height(), {}};
}

QPointF DrawingAnnotationsCompositor::framePoint(QPointF global, const QRectF& recordingBounds, const Mapping& m)
{
    // Strokes and bounds share the top-left origin, so no flip is needed here.
    return QPointF((global.x() - recordingBounds.x()) * m.sx + m.offset.x(),
                   (global.y() - recordingBounds.y()) * m.sy + m.offset.y());
}

int DrawingAnnotationsCompositor::poolGeneration() const
{
    std::lock_guard lock(m_poolLock);
    return m_poolGeneration;
}

PixelBufferRef DrawingAnnotationsCompositor::makePixelBuffer(int width, int height)
{
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(m_poolLock);
        if (!m_pool || width != m_poolWidth || height != m_poolHeight) {
            m_pool.reset();
            auto made = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, width, height, 3);
            if (!made->isValid()) {
                m_logger.error(QStringLiteral("Failed to create pixel buffer pool: %1").arg(-1));
                return nullptr;
            }
            m_pool = std::move(made);
            m_poolWidth = width;
            m_poolHeight = height;
            ++m_poolGeneration;
        }
        pool = m_pool;
    }
    PixelBufferRef buffer = pool->makeBuffer();
    if (!buffer)
        m_logger.error(QStringLiteral("Failed to create pixel buffer from pool: %1").arg(-1));
    return buffer;
}

PixelBufferRef DrawingAnnotationsCompositor::composite(const PixelBufferRef& frame, std::optional<QRectF> contentRect,
                                                       const QRectF& recordingBounds, double primaryScreenHeight,
                                                       double displayScaleFactor)
{
    if (!frame || frame->format() != PixelFormat::BGRA)
        return frame;
    std::vector<VisibleStroke> strokes = m_store.visibleStrokes();
    if (strokes.empty() || primaryScreenHeight <= 0)
        return frame;
    const int width = frame->width();
    const int height = frame->height();
    PixelBufferRef out = makePixelBuffer(width, height);
    if (!out)
        return frame;

    const int rowBytes = std::min(frame->stride(), out->stride());
    if (frame->stride() == out->stride()) {
        std::memcpy(out->data(), frame->data(), size_t(height) * size_t(frame->stride()));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(out->data() + size_t(y) * out->stride(), frame->data() + size_t(y) * frame->stride(), rowBytes);
    }

    QImage image = out->imageView();
    if (image.isNull())
        return frame;
    const Mapping m = mapping(QSize(width, height), contentRect, recordingBounds, displayScaleFactor);
    QPainter painter(&image);
    const auto map = [&](QPointF p) { return framePoint(p, recordingBounds, m); };
    for (const VisibleStroke& s : strokes)
        paintVisibleStroke(painter, s, map, m.sx);
    painter.end();
    return out;
}

} // namespace orvel
