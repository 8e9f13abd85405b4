#include "capture/FrameClockComposer.h"

#include <vector>

#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>

namespace orvel {

namespace {
constexpr double kEdgeTolerance = 2;
constexpr double kMinimumContent = 10;
constexpr double kInsetScale = 0.92;
constexpr double kCornerRadiusAt1080 = 28;

QImage asArgb(const QImage& img)
{
    if (img.format() == QImage::Format_ARGB32_Premultiplied || img.format() == QImage::Format_RGB32)
        return img;
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Coverage of a pixel centre by a corner's quarter disc of radius r centred at (cx, cy), with a
// one-pixel soft edge.
inline double cornerCoverage(double px, double py, double cx, double cy, double r)
{
    const double d = std::hypot(px - cx, py - cy);
    return std::clamp(r + 0.5 - d, 0.0, 1.0);
}

inline uint32_t mix(uint32_t under, uint32_t over, double a)
{
    const uint32_t k = uint32_t(std::lround(a * 256));
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t u = (under >> (8 * c)) & 0xFF, o = (over >> (8 * c)) & 0xFF;
        out |= ((u * (256 - k) + o * k) >> 8) << (8 * c);
    }
    return out;
}
} // namespace

FrameClockComposer::FrameClockComposer(int videoWidth, int videoHeight)
    : m_width(videoWidth)
    , m_height(videoHeight)
{ }

QImage FrameClockComposer::imageOf(const PixelBufferRef& buffer)
{
    if (!buffer || buffer->format() != PixelFormat::BGRA)
        return {};
    // The view keeps the buffer alive for as long as any copy of the image exists.
    auto* keep = new PixelBufferRef(buffer);
    return QImage(
        buffer->data(0), buffer->width(), buffer->height(), buffer->stride(0),
        QImage::Format_ARGB32_Premultiplied, [](void* p) { delete static_cast<PixelBufferRef*>(p); }, keep);
}

PixelBufferRef FrameClockComposer::bufferOf(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    QImage img = asArgb(image);
    auto* holder = new QImage(img);
    uint8_t* data = const_cast<uint8_t*>(holder->constBits());
    return PixelBuffer::wrap(PixelFormat::BGRA, img.width(), img.height(), { data, nullptr, nullptr },
        { int(img.bytesPerLine()), 0, 0 }, [holder] { delete holder; });
}

std::optional<LetterboxPlacement> FrameClockComposer::stagePlacement(
    QSize frame, const std::optional<QRectF>& contentRect, QSize canvas, const ScreenGeometry& g)
{
    const double W = canvas.width(), H = canvas.height();
    const double w = frame.width(), h = frame.height();
    const bool window = g.contentType == ContentType::window;
    QRectF source;
    bool smaller = false;
    if (contentRect) {
        QRectF px = *contentRect;
        if (g.displayScaleFactor > 1)
            px = QRectF(px.x() * g.displayScaleFactor, px.y() * g.displayScaleFactor,
                px.width() * g.displayScaleFactor, px.height() * g.displayScaleFactor);
        source = px;
        smaller = px.width() < w - kEdgeTolerance || px.height() < h - kEdgeTolerance;
    } else {
        source = QRectF(0, 0, w, h);
    }
    const bool computed = source.width() > 0 && source.height() > 0 && W > 0 && H > 0;
    if (!computed)
        return std::nullopt;
    const double fit = std::min(W / source.width(), H / source.height());
    const double gap = std::max(W - source.width() * fit, H - source.height() * fit);
    const bool bars = gap > kEdgeTolerance;
    const bool staged = (contentRect ? (window || smaller || bars) : bars) && source.width() > kMinimumContent
        && source.height() > kMinimumContent;
    if (!staged)
        return std::nullopt;
    bool styled;
    double radius;
    if (window) {
        styled = !g.isFullscreenRecovered;
        radius = 0;
    } else {
        styled = bars;
        radius = bars ? kCornerRadiusAt1080 * H / 1080 : 0;
    }
    LetterboxPlacement p;
    p.scale = fit * (styled ? kInsetScale : 1);
    p.offset = QPointF((W - source.width() * p.scale) / 2, (H - source.height() * p.scale) / 2);
    p.cropRect = QRectF(source.x(), h - source.y() - source.height(), source.width(), source.height());
    p.cornerRadius = radius;
    return p;
}

std::optional<LetterboxPlacement> FrameClockComposer::delayedPlacement(QSize ring, QSize canvas,
    bool isWindow, const std::optional<QRectF>& contentRect, const std::optional<QSize>& captureSize,
    double displayScale, bool isFullscreenRecovered)
{
    const double rw = ring.width(), rh = ring.height(), W = canvas.width(), H = canvas.height();
    if (!(rw > 0 && rh > 0 && W > 0 && H > 0))
        return std::nullopt;
    QRectF source(0, 0, rw, rh);
    const bool useContent = isWindow && contentRect && captureSize && captureSize->width() > 0
        && captureSize->height() > 0;
    if (useContent) {
        QRectF px = *contentRect;
        if (displayScale > 1)
            px = QRectF(px.topLeft() * displayScale, px.size() * displayScale);
        const double sx = rw / captureSize->width(), sy = rh / captureSize->height();
        source = QRectF(px.x() * sx, px.y() * sy, px.width() * sx, px.height() * sy);
    }
    if (!(source.width() > 0 && source.height() > 0))
        return std::nullopt;
    const double fit = std::min(W / source.width(), H / source.height());
    const double gap = std::max(W - source.width() * fit, H - source.height() * fit);
    const bool bars = gap > kEdgeTolerance;
    if (!bars && !(isWindow && useContent))
        return std::nullopt;
    if (source.width() <= kMinimumContent || source.height() <= kMinimumContent)
        return std::nullopt;
    const bool styled = isWindow ? !isFullscreenRecovered : true;
    LetterboxPlacement p;
    p.scale = fit * (styled ? kInsetScale : 1);
    p.offset = QPointF((W - source.width() * p.scale) / 2, (H - source.height() * p.scale) / 2);
    p.cropRect = QRectF(source.x(), rh - source.y() - source.height(), source.width(), source.height());
    p.cornerRadius = isWindow ? 0 : kCornerRadiusAt1080 * H / 1080;
    return p;
}

void FrameClockComposer::warmUp(int count)
{
    std::vector<QImage> canvases;
    for (int i = 0; i < count; ++i) {
        QImage canvas = m_canvasPool.take(m_width, m_height);
        if (canvas.isNull())
            break;
        canvas.fill(Qt::black);
        canvases.push_back(std::move(canvas));
    }
}

QImage FrameClockComposer::composeStaged(
    const QImage& frameIn, const QImage& stage, const LetterboxPlacement& pl)
{
    const QImage frame = asArgb(frameIn);
    QImage out = m_canvasPool.take(m_width, m_height);
    if (out.isNull())
        return {};
    // Stage first (scaled to the canvas when it is not canvas-sized).
    if (stage.size() == out.size()
        && (stage.format() == QImage::Format_ARGB32_Premultiplied
            || stage.format() == QImage::Format_RGB32)) {
        for (int y = 0; y < m_height; ++y)
            std::memcpy(out.scanLine(y), stage.constScanLine(y), size_t(m_width) * 4);
    } else if (!stage.isNull()) {
        const QImage s = asArgb(stage);
        libyuv::ARGBScale(s.constBits(), int(s.bytesPerLine()), s.width(), s.height(), out.bits(),
            int(out.bytesPerLine()), m_width, m_height, libyuv::kFilterBilinear);
    } else {
        out.fill(Qt::black);
    }
    // Source rectangle in the frame's top-left pixels.
    const QRectF crop = pl.cropRect;
    const double srcTop = frame.height() - crop.y() - crop.height();
    QRect src(int(std::lround(crop.x())), int(std::lround(srcTop)), int(std::lround(crop.width())),
        int(std::lround(crop.height())));
    src &= frame.rect();
    if (src.isEmpty())
        return out;
    const int dw = std::max(1, int(std::lround(crop.width() * pl.scale)));
    const int dh = std::max(1, int(std::lround(crop.height() * pl.scale)));
    const int dx = int(std::lround(pl.offset.x()));
    const int dy = int(std::lround(m_height - pl.offset.y() - crop.height() * pl.scale));
    QImage scaled = m_scratchPool.take(dw, dh);
    if (scaled.isNull())
        return out;
    const uint8_t* origin
        = frame.constBits() + qsizetype(src.y()) * frame.bytesPerLine() + qsizetype(src.x()) * 4;
    libyuv::ARGBScale(origin, int(frame.bytesPerLine()), src.width(), src.height(), scaled.bits(),
        int(scaled.bytesPerLine()), dw, dh, libyuv::kFilterBox);
    // The screen content is opaque: copy it in, then soften the four corners against the stage.
    const QRect target = QRect(dx, dy, dw, dh) & out.rect();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        std::memcpy(out.scanLine(y) + qsizetype(target.left()) * 4,
            scaled.constScanLine(y - dy) + qsizetype(target.left() - dx) * 4, size_t(target.width()) * 4);
    }
    const double r = std::clamp(pl.cornerRadius, 0.0, std::min(dw, dh) / 2.0);
    if (r > 0) {
        const int ri = int(std::ceil(r)) + 1;
        const QImage& stageImg = stage;
        const bool stageExact = stageImg.size() == out.size();
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = corner & 1, bottom = corner & 2;
            const double cx = right ? dx + dw - r : dx + r;
            const double cy = bottom ? dy + dh - r : dy + r;
            const int x0 = right ? dx + dw - ri : dx, y0 = bottom ? dy + dh - ri : dy;
            for (int y = std::max(y0, 0); y < std::min(y0 + ri, m_height); ++y) {
                auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
                for (int x = std::max(x0, 0); x < std::min(x0 + ri, m_width); ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    const bool inCornerBox = (right ? px > cx : px < cx) && (bottom ? py > cy : py < cy);
                    if (!inCornerBox)
                        continue;
                    const double a = cornerCoverage(px, py, cx, cy, r);
                    if (a >= 1)
                        continue;
                    const uint32_t under = stageExact
                        ? reinterpret_cast<const uint32_t*>(stageImg.constScanLine(y))[x]
                        : 0xFF000000u;
                    row[x] = mix(under, row[x], a);
                }
            }
        }
    }
    return out;
}

QImage FrameClockComposer::scaleToCanvas(const QImage& frameIn)
{
    if (frameIn.isNull() || frameIn.width() == 0 || frameIn.height() == 0)
        return {};
    QImage out = m_canvasPool.take(m_width, m_height);
    if (out.isNull())
        return {};
    const QImage frame = asArgb(frameIn);
    libyuv::ARGBScale(frame.constBits(), int(frame.bytesPerLine()), frame.width(), frame.height(), out.bits(),
        int(out.bytesPerLine()), m_width, m_height, libyuv::kFilterBox);
    return out;
}

QRectF FrameClockComposer::bubbleRect(const CompositeLayoutState& layout, int W, int H)
{
    const QSizeF b = cameraBubbleSize(H * layout.cameraScale);
    return QRectF(
        std::floor(W * layout.cameraOffsetX), std::floor(H * layout.cameraOffsetY), b.width(), b.height());
}

QImage FrameClockComposer::composeLayout(const QImage& screen, const QImage& camera, const QImage& stage,
    const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlay, double factor)
{
    if (screen.isNull() && camera.isNull())
        return stage;
    const int gw = stage.width(), gh = stage.height();
    const QImage* first = screen.isNull() ? nullptr : &screen;
    LayeredImage base
        = OverlayCompositor::crossFade(first, stage, layout.screenOpacity, layout.gradientOpacity);
    // Screen and stage frames carry full alpha: what they cover hides what lies below.
    {
        LayeredImage marked;
        for (auto l : base.layers()) {
            l.opaque = true;
            marked = LayeredImage(l.image, l.position, l.opacity, true).over(marked);
        }
        base = marked;
    }
    auto fallback = [&] { return screen.isNull() ? stage : screen; };
    if (camera.isNull() || !overlay) {
        QImage out = m_overlay.makePooledBuffer(gw, gh);
        if (out.isNull())
            return fallback();
        base.render(out);
        return out;
    }
    QImage out = m_overlay.makePooledBuffer(gw, gh);
    if (out.isNull())
        return fallback();
    bubbleLayers(camera, layout, *overlay, factor).over(base).render(out);
    return out;
}

LayeredImage FrameClockComposer::bubbleLayers(const QImage& camera, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay, double factor)
{
    if (!(layout.cameraOpacity * factor > 0))
        return {};
    return bubbleLayersOf(bubbleContent(camera, layout, overlay), layout, overlay, factor);
}

QImage FrameClockComposer::bubbleContent(const QImage& camera, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay) const
{
    if (!(layout.cameraOpacity > 0))
        return {};
    const QRectF bubble = bubbleRect(layout, m_width, m_height);
    return OverlayCompositor::bubbleContent(camera, int(bubble.width()), int(bubble.height()), overlay.mirrored);
}

LayeredImage FrameClockComposer::bubbleLayersOf(QImage content, const CompositeLayoutState& layout,
    const CameraOverlaySettings& overlay, double factor)
{
    const double opacity = layout.cameraOpacity * factor;
    if (!(opacity > 0))
        return {};
    const QRectF bubble = bubbleRect(layout, m_width, m_height);
    const int bw = int(bubble.width()), bh = int(bubble.height());
    LayeredImage rounded
        = m_overlay.roundedCameraImage(std::move(content), overlay, bw, bh, bubble.x(), bubble.y(), m_height);
    auto shadow = m_overlay.shadowImage(overlay, bw, bh, bubble.x(), bubble.y(), m_height);
    if (opacity < 1) {
        rounded = rounded.withOpacity(opacity);
        if (shadow)
            shadow = shadow->withOpacity(opacity);
    }
    return shadow ? rounded.over(*shadow) : rounded;
}

QImage FrameClockComposer::composeFrame(const QImage& screenFrame, const QImage& cameraFrame,
    const QImage& stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlay, const std::optional<QRectF>& contentRect,
    const ScreenGeometry& geometry, double factor, std::optional<LetterboxPlacement>* placementOut)
{
    if (placementOut)
        placementOut->reset();
    QImage frame = screenFrame;
    if (frame.isNull()) {
        // Screen off.
        if (!m_hasOverlayCompositor)
            return stageFrame;
        return composeLayout(QImage(), cameraFrame, stageFrame, layout, overlay, factor);
    }
    auto placement = stagePlacement(frame.size(), contentRect, QSize(m_width, m_height), geometry);
    if (placement) {
        if (placementOut)
            *placementOut = placement;
    } else if (contentRect && m_letterboxFill) {
        QRectF px = *contentRect;
        if (geometry.displayScaleFactor > 1)
            px = QRectF(px.topLeft() * geometry.displayScaleFactor, px.size() * geometry.displayScaleFactor);
        const bool inset = geometry.contentType == ContentType::window && !geometry.isFullscreenRecovered;
        QImage filled = m_letterboxFill(frame, px, inset);
        if (!filled.isNull())
            frame = std::move(filled);
    }
    return composePlaced(frame, cameraFrame, stageFrame, layout, overlay, placement, factor);
}

QImage FrameClockComposer::composePlaced(const QImage& screenFrame, const QImage& cameraFrame,
    const QImage& stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlay, const std::optional<LetterboxPlacement>& placement,
    double factor)
{
    QImage frame = screenFrame;
    // A frame made here (staged or scaled) belongs to this tick alone: the bubble can be drawn
    // straight into it.
    bool ownsFrame = false;
    if (placement) {
        if (QImage staged = composeStaged(frame, stageFrame, *placement); !staged.isNull()) {
            frame = std::move(staged);
            ownsFrame = true;
        }
    }
    if (frame.width() != m_width || frame.height() != m_height) {
        if (QImage scaled = scaleToCanvas(frame); !scaled.isNull()) {
            frame = std::move(scaled);
            ownsFrame = true;
        }
    }
    if (!m_hasOverlayCompositor)
        return frame;
    // An opaque screen covering the canvas with no bubble over it is the composite as it stands:
    // drawing it into a fresh canvas would copy every pixel for nothing.
    const bool bubbleShows = !cameraFrame.isNull() && overlay && layout.cameraOpacity * factor > 0;
    if (!bubbleShows && layout.screenOpacity >= 1 && frame.width() == m_width && frame.height() == m_height
        && (frame.format() == QImage::Format_ARGB32_Premultiplied || frame.format() == QImage::Format_RGB32))
        return frame;
    // The screen at full opacity hides the stage entirely (its pixels are opaque), so the layout
    // is the frame with the bubble on top.
    if (ownsFrame && layout.screenOpacity >= 1 && frame.size() == stageFrame.size() && !cameraFrame.isNull()
        && overlay && frame.format() == QImage::Format_ARGB32_Premultiplied && frame.isDetached()) {
        bubbleLayers(cameraFrame, layout, *overlay, factor).renderOver(frame);
        return frame;
    }
    return composeLayout(frame, cameraFrame, stageFrame, layout, overlay, factor);
}

} // namespace orvel
