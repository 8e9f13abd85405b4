/*
 * Copies a BGRA video frame and draws the store's visible strokes onto the copy, leaving the
 * incoming frame untouched. composite() works out a mapping from global coordinates to frame
 * pixels, takes the output buffer from a pool and paints each stroke. Finished strokes come from a
 * cache of opaque rasters, so a fade only changes the opacity they are drawn with; strokes in
 * progress are drawn directly. Pool and cache have separate locks, and the painting itself holds
 * neither.
 */
#include "overlays/DrawingAnnotationsCompositor.h"

#include "overlays/DrawingStrokeManager.h"
#include "platform/media/PixelBufferPool.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// Calls a raster may go unused (two frame paths take turns) before it is dropped.
constexpr uint64_t kRasterKeepCalls = 4;

}  // namespace

DrawingAnnotationsCompositor::DrawingAnnotationsCompositor(DrawingStrokeManager* store)
    : m_store(store ? *store : DrawingStrokeManager::shared())
    , m_logger(makeLogger(QStringLiteral("DrawingAnnotationsCompositor")))
{
}

DrawingAnnotationsCompositor::~DrawingAnnotationsCompositor() = default;

// Gives the scale and offset from recording bounds to frame pixels. A content rectangle of 960x540
// at (0, 20) with display scale 2 becomes 1920x1080 at (0, 40); with bounds of 960x540 that yields
// a scale of 2 and an offset of (0, 40). Rectangles of 10 or less on a side are ignored in favour
// of the whole frame, and empty bounds give the identity instead of a division by zero.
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

// With bounds at (100, 50), scale 2 and no offset, the global point (150, 80) lands on (100, 60).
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

// A running total that clearing or dropping rasters does not lower, unlike rastersHeld().
int64_t DrawingAnnotationsCompositor::rastersMade() const
{
    std::lock_guard lock(m_rasterLock);
    return m_rastersMade;
}

size_t DrawingAnnotationsCompositor::rastersHeld() const
{
    std::lock_guard lock(m_rasterLock);
    return m_rasters.size();
}

// Keeps one pool for the latest frame size and replaces it when the size changes. If that fails,
// m_pool stays empty, so the next call tries again.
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
        // The local reference keeps this pool alive after the lock is released, even if another
        // thread swaps in one of a different size.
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
    // Whenever drawing is impossible or pointless the original frame is handed back, so a caller
    // gets its picture with or without strokes.
    if (!frame || frame->format() != PixelFormat::BGRA)
        return frame;
    std::vector<VisibleStroke> strokes = m_store.visibleStrokes();
    if (strokes.empty()) {
        // The last stroke has faded: its rasters go with it.
        std::lock_guard lock(m_rasterLock);
        m_rasters.clear();
        m_rasterBytes = 0;
        return frame;
    }
    if (primaryScreenHeight <= 0)
        return frame;
    const int width = frame->width();
    const int height = frame->height();
    PixelBufferRef out = makePixelBuffer(width, height);
    if (!out)
        return frame;

    const int rowBytes = std::min(frame->stride(), out->stride());
    // Buffers may pad their rows differently. Equal strides allow a single copy; otherwise each
    // row is copied to its own start, limited to the shorter stride.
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
    const auto map = [&](QPointF p) { return framePoint(p, recordingBounds, m); };
    const QRectF frameRect(0, 0, width, height);

    // The stroke's raster: the opaque stroke cut to the frame, at whole-pixel origin so its
    // antialiasing matches drawing it in place.
    auto rasterise = [&](const DrawingStroke& stroke) {
        Raster r;
        const QPainterPath path = strokePath(stroke, map);
        if (path.isEmpty())
            return r;
        const QPen pen = strokePen(stroke, m.sx);
        // Half the pen's width lies outside the path, and 2 more pixels leave room for
        // antialiasing: a pen of 6 gives a margin of 5.
        const double margin = pen.widthF() / 2 + 2;
        const QRectF area = path.boundingRect().adjusted(-margin, -margin, margin, margin).intersected(frameRect);
        if (area.isEmpty())
            return r;
        // Rounds outwards: an area from 10.4 to 20.2 starts at 10 and is 21 - 10 = 11 pixels wide.
        r.origin = QPoint(int(std::floor(area.left())), int(std::floor(area.top())));
        const QSize size(int(std::ceil(area.right())) - r.origin.x(), int(std::ceil(area.bottom())) - r.origin.y());
        r.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (r.image.isNull())
            return r;
        r.image.fill(Qt::transparent);
        QPainter p(&r.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-QPointF(r.origin));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        return r;
    };

    struct Layer {
        QImage image;
        QPoint origin;
        double opacity;
        // Points into the local strokes vector, which must therefore stay unchanged until painting
        // is over.
        const VisibleStroke* direct;
    };
    std::vector<Layer> layers;
    layers.reserve(strokes.size());
    {
        std::lock_guard lock(m_rasterLock);
        const uint64_t call = ++m_calls;
        for (const VisibleStroke& v : strokes) {
            const DrawingStroke& s = v.stroke;
            // One point makes no line, and the key below needs a first and a last point.
            if (s.points.size() < 2)
                continue;
            if (v.inProgress) {
                layers.push_back({{}, {}, 0, &v});  // a new raster every frame would buy nothing
                continue;
            }
            // Holds the stroke's identity and look together with the frame size and mapping, so a
            // resized or moved recording makes new rasters. Opacity is left out on purpose of the
            // fade: it is applied when drawing.
            const RasterKey key{s.createdAt, double(s.points.size()), s.points.front().x(), s.points.front().y(),
                                s.points.back().x(), s.points.back().y(), double(int(s.tool)),
                                double(int(s.thickness)), double(int(s.color)), double(width), double(height),
                                m.sx, m.sy, m.offset.x(), m.offset.y(), recordingBounds.x(), recordingBounds.y()};
            auto it = m_rasters.find(key);
            if (it == m_rasters.end()) {
                // Tested before the new raster is added, so the last one admitted may carry the
                // total past the limit.
                if (m_rasterBytes >= rasterCacheLimit) {
                    layers.push_back({{}, {}, 0, &v});  // the cache is full: drawn in place
                    continue;
                }
                Raster made = rasterise(s);
                ++m_rastersMade;
                m_rasterBytes += size_t(made.image.sizeInBytes());
                // A stroke outside the frame is stored too, with a null image of 0 bytes, which
                // saves working it out again on each frame.
                it = m_rasters.emplace(key, std::move(made)).first;
            }
            it->second.lastUsed = call;
            // QImage shares its pixels by reference count, so the layer stays valid after the lock
            // is released, even if another call drops the raster.
            if (!it->second.image.isNull())
                layers.push_back({it->second.image, it->second.origin, strokeOpacity(v), nullptr});
        }
        for (auto it = m_rasters.begin(); it != m_rasters.end();) {
            // A raster last used in call 10 survives through call 14 and is dropped in call 15.
            if (it->second.lastUsed + kRasterKeepCalls < call) {
                m_rasterBytes -= size_t(it->second.image.sizeInBytes());
                it = m_rasters.erase(it);
            } else {
                ++it;
            }
        }
    }

    QPainter painter(&image);
    // Layers keep the store's order, so cached and directly drawn strokes overlap as they would if
    // all were drawn in place.
    for (const Layer& layer : layers) {
        if (layer.direct) {
            paintVisibleStroke(painter, *layer.direct, map, m.sx);
            continue;
        }
        painter.setOpacity(layer.opacity);
        painter.drawImage(layer.origin, layer.image);
    }
    painter.end();
    return out;
}

} // namespace orvel
