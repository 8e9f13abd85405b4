/*
 * Renders the output frames of an edited recording. For each request it takes one snapshot of the
 * configuration, picks the screen track, replaces a screen picture the feed dropped, replays the
 * cursor onto it, and then composes background, zoomed screen and camera, either slot by slot from
 * a resolved layout or as one screen with a camera bubble. Zoom, layout and background follow
 * composition time; cursor and camera fade follow source time, which differs once a time map is
 * set. The cursor path is costly to solve, so it is kept in a cache behind a lock and keyed by the
 * configuration's id.
 */
#include "render/ZoomVideoCompositor.h"

#include "camera/OverlayCompositor.h"
#include "core/CameraPictureCrop.h"
#include "cursor/CursorEffectsCompositor.h"
#include "cursor/CursorTrackPayload.h"
#include "platform/image/ImageScale.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// One shared set of defaults, so that the single-track and the layered path blur the same motion
// alike.
const ZoomGeneratorParams& defaultParams()
{
    static const ZoomGeneratorParams params;
    return params;
}

// Three running-sum box blurs along rows and columns: close to a Gaussian of that radius, at a
// cost that does not grow with the radius.
void boxBlurAlpha(std::vector<uint8_t>& a, int w, int h, int radius)
{
    if (radius < 1 || w <= 0 || h <= 0)
        return;
    // The passes need a second buffer: the running sum subtracts samples that have left the
    // window, and these must still hold their unblurred values.
    std::vector<uint8_t> tmp(a.size());
    // Blurs `count` lines of `length` samples; `stride` leads from line to line and `step` from
    // sample to sample. Rows use stride w and step 1, columns stride 1 and step w, so one routine
    // serves both directions.
    auto pass = [&](const uint8_t* src, uint8_t* dst, int count, int length, int stride, int step) {
        const int window = 2 * radius + 1;
        for (int line = 0; line < count; ++line) {
            const uint8_t* s = src + size_t(line) * stride;
            uint8_t* d = dst + size_t(line) * stride;
            // The first sum is the window centred on sample 0. Places outside the line count as 0,
            // so the shape fades out towards the edges of the buffer instead of being smeared
            // along them.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? s[size_t(i) * step] : 0;
            for (int i = 0; i < length; ++i) {
                // Adding half the window rounds to nearest: with radius 1 and a sum of 200, (200 +
                // 1) / 3 = 67. A full window of 255s gives exactly 255, so the result fits the
                // byte.
                d[size_t(i) * step] = uint8_t((sum + window / 2) / window);
                const int out = i - radius;
                const int in = i + radius + 1;
                // Slides the window by one sample, which costs one subtraction and one addition
                // whatever the radius.
                sum -= (out >= 0) ? s[size_t(out) * step] : 0;
                sum += (in < length) ? s[size_t(in) * step] : 0;
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(a.data(), tmp.data(), h, w, w, 1);
        // The column pass writes back into `a`, so each round starts from the last one's result
        // and the final one ends in the caller's buffer.
        pass(tmp.data(), a.data(), w, h, 1, w);
    }
}

// Channels are clamped to the range setRgbF takes. The alpha comes from the argument; the one
// stored in the components is not used.
QColor colourOf(const ColorComponents& c, double alpha)
{
    QColor q;
    q.setRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)), float(std::clamp(c.blue, 0.0, 1.0)),
              float(std::clamp(alpha, 0.0, 1.0)));
    return q;
}


} // namespace

VideoComposition ZoomVideoCompositor::makeVideoComposition(const MediaComposition& composition, QSize renderSize,
                                                           MediaTime frameDuration,
                                                           std::shared_ptr<ZoomVideoCompositorRegistrar> registrar)
{
    VideoComposition vc = VideoComposition::covering(composition, renderSize, frameDuration);
    for (auto& instruction : vc.instructions) {
        // Each instruction keeps its time range and source tracks and gains the registrar, from
        // which startRequest reads the configuration at render time, not now.
        instruction = std::make_shared<ZoomCompositionInstruction>(instruction->timeRange(), instruction->requiredSourceTrackIDs(),
                                                                   registrar);
    }
    // One compositor for the whole render: its cursor cache is built once.
    auto compositor = std::make_shared<ZoomVideoCompositor>();
    // The closure holds the compositor, so it lives as long as the composition or a copy of it
    // does, and repeated calls return the same instance.
    vc.makeCompositor = [compositor] { return compositor; };
    return vc;
}

// Chooses the track that supplies the screen. Without a configuration the first source is passed
// through as it is; a multi-track configuration names its own track, whatever comes first in the
// request; otherwise the first source is the screen, and with no source at all there is nothing to
// compose.
ZoomVideoCompositor::ScreenRoute ZoomVideoCompositor::screenTrackID(const std::optional<Config>& config,
                                                                    std::optional<int32_t> first)
{
    if (!config)
        return ScreenRoute{ScreenRoute::Kind::noConfiguration, first};
    if (config->multiTrack)
        return ScreenRoute{ScreenRoute::Kind::track, config->multiTrack->screenTrackID};
    if (first)
        return ScreenRoute{ScreenRoute::Kind::track, first};
    return ScreenRoute{ScreenRoute::Kind::none, std::nullopt};
}

// Maps output time to recording time. Without a usable time map the two are the same. Times
// outside the output are clamped first, so with 10 s of output t = 12 is looked up at 10; if the
// map has no answer, t itself is returned.
double ZoomVideoCompositor::sourceTime(const Config& config, double t)
{
    if (!config.multiTrack || !config.multiTrack->timeMap || !(config.multiTrack->timeMap->totalOutputDuration > 0))
        return t;
    const PlaylistTimeMap& map = *config.multiTrack->timeMap;
    const double clamped = std::clamp(t, 0.0, map.totalOutputDuration);
    const auto mapped = map.sourceTime(clamped);
    return mapped ? mapped->second : t;
}

// A null image means that there is no background renderer; the composing paths test for it and go
// without.
QImage ZoomVideoCompositor::backgroundImage(const Config& config, double t)
{
    if (!config.multiTrack || !config.multiTrack->gradientRenderer)
        return QImage();
    return config.multiTrack->gradientRenderer->renderPixelBuffer(t);
}

// An empty result sends the frame down the single-track path instead of the layered one.
std::optional<LayoutResolvedLayout> ZoomVideoCompositor::resolvedLayout(const Config& config, double t)
{
    if (!config.multiTrack || config.multiTrack->timeline.segments.empty())
        return std::nullopt;
    return config.multiTrack->timeline.resolve(t);
}

bool ZoomVideoCompositor::insetFlag(const Config& config, double t)
{
    if (!config.multiTrack || !config.multiTrack->isWindowRecording)
        return false;
    for (const auto& s : config.fullscreenSegments) {
        // Segments are half open: with one from 2 to 5 the screen fills the frame at 2 and is
        // inset again at exactly 5.
        if (s.start <= t && t < s.end)
            return false;
    }
    return true;
}

void ZoomVideoCompositor::startRequest(VideoCompositionRequest& request)
{
    PixelBufferRef out = request.newPixelBuffer();
    if (!out) {
        request.finishCancelled();
        return;
    }
    std::optional<Config> config;
    // The frame is drawn from this one local configuration, so a change in the registrar halfway
    // cannot mix two settings in one picture. An instruction of another type leaves it empty and
    // leads to the plain pass-through.
    if (auto* instruction = dynamic_cast<const ZoomCompositionInstruction*>(request.instruction()))
        config = instruction->registrar() ? instruction->registrar()->snapshot() : std::nullopt;
    const std::optional<int32_t> first =
        request.sourceTrackIDs().empty() ? std::nullopt : std::optional<int32_t>(request.sourceTrackIDs().front());
    const ScreenRoute route = screenTrackID(config, first);
    // The view paints straight into the output buffer, which is why pixelsChanged is called on the
    // buffer before it is handed over.
    QImage target = out->imageView();
    if (route.kind == ScreenRoute::Kind::noConfiguration) {
        PixelBufferRef src = first ? request.sourceFrame(*first) : nullptr;
        // Nothing to show is black, not whatever the pool's buffer last held.
        target.fill(Qt::black);
        if (src) {
            QPainter p(&target);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // Stretched to the whole output, without keeping the aspect ratio.
            p.drawImage(QRectF(0, 0, target.width(), target.height()), src->imageView());
        }
        out->pixelsChanged();
        request.finish(out);
        return;
    }
    // With a configuration but no screen the request is cancelled, unlike the pass-through above,
    // which finishes with a black frame.
    if (route.kind == ScreenRoute::Kind::none || !route.trackID) {
        request.finishCancelled();
        return;
    }
    PixelBufferRef screenFrame = request.sourceFrame(*route.trackID);
    if (!screenFrame) {
        request.finishCancelled();
        return;
    }
    // This is composition time. It drives the zoom, the layout, the background and the inset;
    // sourceT below is the matching moment of the recording, for the cursor and the camera's fade.
    const double t = request.compositionTime().seconds();
    QImage screen = screenFrame->imageView();
    const ZoomState zoom = ZoomCompositor::state(config->keyframes, t);
    const double sourceT = sourceTime(*config, t);
    if (config->multiTrack && config->multiTrack->recordedFill) {
        // A tick the screen feed dropped: the recording's own picture of it, where it has one.
        const std::optional<VideoCompositionRequest::SourceTiming> timing = request.sourceTiming(*route.trackID);
        // Filling is tried only if the feed answered with a frame held over from before the asked
        // time or taken from after it. This comes before the cursor is replayed, so that the
        // cursor lands on the picture finally used.
        if (timing
            && (RecordedScreenFill::isHeldOver(timing->asked, timing->frameStart)
                || RecordedScreenFill::isFromLater(timing->asked, timing->frameStart))) {
            std::vector<QRect> drawn;
            // The places where the recorder may have drawn its cursor into the composite are
            // passed along, because there the composite can differ from the bare screen feed.
            if (config->multiTrack->cursor)
                drawn = recordedCursorRects(*config->multiTrack->cursor, config->id, timing->asked, screen.size());
            // Without a recorded picture for the tick the frame the feed gave stays in use.
            if (std::optional<QImage> filled
                = config->multiTrack->recordedFill->pictureAt(timing->asked, timing->frameStart, screen, drawn))
                screen = std::move(*filled);
        }
    }
    if (config->multiTrack && config->multiTrack->cursor) {
        // The first segment that holds the time draws the cursor and ends the search, so
        // overlapping segments do not draw it twice. Outside the segments the screen is left as
        // captured.
        for (const CursorFreeSegment& s : config->multiTrack->cursor->segments) {
            if (s.start <= sourceT && sourceT < s.end) {
                screen = drawCursor(screen, *config->multiTrack->cursor, config->multiTrack->cursorEffects, config->id, sourceT);
                break;
            }
        }
    }
    const QImage background = backgroundImage(*config, t);
    const bool inset = insetFlag(*config, t);
    const std::optional<CameraLayout>& camera = config->multiTrack ? config->multiTrack->camera : std::nullopt;
    PixelBufferRef cameraFrame = camera ? request.sourceFrame(camera->cameraTrackID) : nullptr;
    QImage cameraImage = cameraFrame ? cameraFrame->imageView() : QImage();
    // A tick the camera feed lacks: the bubble, where it is drawn as the recorder drew it, is the
    // composite's own of that tick.
    std::optional<QImage> recordedCanvas;
    // Looked up only when there is a camera frame at all: the recorded canvas replaces a stale
    // frame's picture, while a missing camera leaves the bubble out.
    if (cameraFrame && config->multiTrack && config->multiTrack->recordedFill) {
        const std::optional<VideoCompositionRequest::SourceTiming> timing = request.sourceTiming(camera->cameraTrackID);
        if (timing && RecordedScreenFill::isHeldOver(timing->asked, timing->frameStart))
            recordedCanvas = config->multiTrack->recordedFill->recordedFrameAt(timing->asked, timing->frameStart);
    }
    if (std::optional<LayoutResolvedLayout> layout = resolvedLayout(*config, t)) {
        layerMultiTrackFrame(target, screen, background, *layout, zoom, config->keyframes, t, sourceT, camera,
                             cameraFrame ? &cameraImage : nullptr, recordedCanvas ? &*recordedCanvas : nullptr);
    } else {
        composeSingleTrack(target, screen, background, inset, *config, zoom, t, sourceT, cameraFrame ? &cameraImage : nullptr,
                           recordedCanvas ? &*recordedCanvas : nullptr);
    }
    out->pixelsChanged();
    request.finish(out);
}

// Draws the zoomed screen over the whole output and then the camera bubble on top. The bubble is
// placed in output pixels after the zoom, so it is not magnified with the screen; it shrinks
// instead.
void ZoomVideoCompositor::composeSingleTrack(QImage& out, const QImage& screen, const QImage& background, bool inset,
                                             const Config& config, const ZoomState& zoom, double t, double sourceT,
                                             const QImage* camera, const QImage* recordedCanvas)
{
    const int W = out.width();
    const int H = out.height();
    ZoomCompositor::composeFrameInto(out, screen, background.isNull() ? nullptr : &background, inset, config.contentPlacement,
                                     config.keyframes, defaultParams(), W, H, zoom, t);
    if (!config.multiTrack || !config.multiTrack->camera || !camera || camera->isNull())
        return;
    const CameraLayout& cam = *config.multiTrack->camera;
    const double opacity = cam.occlusionFade ? cam.occlusionFade->opacity(sourceT) : 1.0;
    // Stops for a fully faded bubble, and for an opacity that is NaN.
    if (!(opacity > 0))
        return;
    const CameraOverlayRegion& o = cam.overlay;
    RectD r{o.centerPx.x - o.radiusPx, o.centerPx.y - o.height() / 2, 2 * o.radiusPx, o.height()};
    // The bubble shrinks as the zoom comes in: with a shrink amount of 0.3 and a weight of 1 it is
    // drawn at 0.7 of its size, at weight 0.5 at 0.85.
    const double s = 1 - zoom.weight * cam.shrink.shrinkAmount;
    if (std::abs(s - 1) > 0.0001) {
        // The bottom edge and the nearer side edge stay where they are, so the bubble keeps its
        // margins. In a frame 1920 wide, a bubble from 1600 to 1800 shrunk to 0.7 is 140 wide and
        // starts at 1660, its right edge still at 1800.
        const double bottom = r.maxY();
        const bool left = o.centerPx.x <= W / 2.0;
        const double nw = r.width * s;
        const double nh = r.height * s;
        r = RectD{left ? r.x : r.maxX() - nw, bottom - nh, nw, nh};
    }
    if (!(r.width > 1) || !(r.height > 1))
        return;
    // The recorded bubble drawn again as the recorder drew it (the same crop, scaling, mask and
    // shadow, on whole pixels), so that the first edit leaves the bubble's picture as it was.
    const QRect place(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
    // The recorder's own bubble of the tick, where it is drawn at its recorded place and size, whole.
    if (recordedCanvas && recordedCanvas->size() == out.size() && opacity >= 1 && std::abs(s - 1) <= 0.0001
        && recordedCanvas->rect().contains(place)) {
        // Unlike drawBubble below, this takes no mirror flag: the cut-out comes from the composite
        // as it was recorded.
        OverlayCompositor::drawBubbleContent(out, recordedCanvas->copy(place).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                             place, o.cornerRadiusPx * s, cam.cameraShadowEnabled, opacity);
        return;
    }
    OverlayCompositor::drawBubble(out, *camera, place, o.cornerRadiusPx * s, cam.mirrored, cam.cameraShadowEnabled, opacity);
}

// Cuts the camera picture to a slot of w x h pixels, filling it. The size is raised to at least 1
// x 1, and a null camera or a failed scaling gives a fully transparent picture, so the result can
// be styled like any other.
QImage ZoomVideoCompositor::fillRect(const QImage& camera, int w, int h, bool mirrored)
{
    QImage out(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    if (camera.isNull() || camera.width() <= 0 || camera.height() <= 0) {
        out.fill(Qt::transparent);
        return out;
    }
    // The part of the picture the slot shows is the camera crop the recorder drew its bubble
    // with, placed and scaled by the one rule the recorder's bubble is (scaleRegion), so the first
    // edit shows the bubble's picture where the recording had it, to the part of a pixel.
    const QRectF crop = cameracrop::slotRect(camera.size(), out.width(), out.height());
    // Only a camera picture in neither of these two 32-bit formats is converted; the others go to
    // scaleRegion without a copy.
    const bool argb = camera.format() == QImage::Format_ARGB32_Premultiplied || camera.format() == QImage::Format_RGB32;
    if (crop.isEmpty() || !scaleRegion(argb ? camera : camera.convertToFormat(QImage::Format_ARGB32_Premultiplied), crop, out)) {
        out.fill(Qt::transparent);
        return out;
    }
    if (!mirrored)
        return out;
    // The crop is centred: mirroring the slot's picture mirrors the camera's.
    return out.mirrored(true, false);
}

// Paints the slot's rounded shape into an alpha mask, blurs it and fills it with the shadow's
// colour. The result is larger than the slot by the margin on each side, so the caller must draw
// it that much further up and left.
QImage ZoomVideoCompositor::shadowImage(double w, double h, double cornerRadius, const LayoutResolvedShadow& shadow,
                                        double alpha, int* margin)
{
    const double blur = shadow.blur > 0.01 ? shadow.blur : 0;
    // The blur spreads beyond the shape and would be cut off without room: blur 10 gives 40 pixels
    // a side, so a 300 x 200 slot needs an image of 380 x 280. Without blur the margin is 8.
    const int m = int(std::ceil(std::max(8.0, 4 * blur)));
    // Set before the early return, so the caller has the margin even when the image is null.
    if (margin)
        *margin = m;
    const int iw = int(std::lround(w));
    const int ih = int(std::lround(h));
    if (iw <= 0 || ih <= 0)
        return QImage();
    const int fw = iw + 2 * m;
    const int fh = ih + 2 * m;
    QImage mask(fw, fh, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const double sc = std::abs(shadow.scale - 1) > 0.0001 ? shadow.scale : 1.0;
        // The origin moves to the slot's centre first, so that the shadow's scale grows or shrinks
        // it evenly on all sides.
        p.translate(m + w / 2, m + h / 2);
        p.scale(sc, sc);
        // A radius above half the shorter side is cut to it, which gives a pill shape.
        const double r = std::clamp(cornerRadius, 0.0, std::min(w, h) / 2);
        p.drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), r, r);
    }
    if (blur > 0) {
        std::vector<uint8_t> a(size_t(fw) * fh);
        // Copied row by row because QImage pads its rows to 4 bytes, while the blur expects them
        // packed.
        for (int y = 0; y < fh; ++y)
            std::memcpy(a.data() + size_t(y) * fw, mask.constScanLine(y), size_t(fw));
        // Three boxes of this half-width have the variance of a Gaussian of sigma = blur.
        const int box = std::max(1, int(std::lround((std::sqrt(4.0 * blur * blur + 1) - 1) / 2)));
        boxBlurAlpha(a, fw, fh, box);
        for (int y = 0; y < fh; ++y)
            std::memcpy(mask.scanLine(y), a.data() + size_t(y) * fw, size_t(fw));
    }
    QImage coloured(fw, fh, QImage::Format_ARGB32_Premultiplied);
    coloured.fill(colourOf(shadow.color, alpha));
    QPainter p(&coloured);
    // DestinationIn keeps the colour in proportion to the mask's alpha, which turns the flat fill
    // into the soft shape.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    return coloured;
}

// Draws one slot onto the frame: the shadow first, then the content with rounded corners, its
// border on top. Mask and border are applied to the slot's own picture, not to the frame, so the
// corners cut nothing out of what lies below.
void ZoomVideoCompositor::styleSlot(QImage& below, QImage content, const RectD& rect, double cornerRadius,
                                    double borderWidth, const ColorComponents& borderColor,
                                    const std::optional<LayoutResolvedShadow>& shadow, double opacity)
{
    const double w = rect.width;
    const double h = rect.height;
    QPainter p(&below);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (shadow && shadow->opacity * opacity > 0.001) {
        int margin = 0;
        // The slot's opacity goes into the shadow's alpha here; the painter's own opacity is set
        // only after the shadow is drawn, so it does not fade the shadow again.
        const QImage s = shadowImage(w, h, cornerRadius, *shadow, shadow->opacity * opacity, &margin);
        // Taking off the margin brings the shape inside the shadow image back over the slot: at x
        // = 100, with a margin of 40 and no offset, the image starts at 60.
        if (!s.isNull())
            p.drawImage(QPointF(rect.x + shadow->offsetX - margin, rect.y + shadow->offsetY - margin), s);
    }
    // Taken by value: a caller that hands over its only reference is masked in place, uncopied.
    QImage slot = content.size() == QSize(int(std::lround(w)), int(std::lround(h))) ? std::move(content)
                                                                                     : content.scaled(int(std::lround(w)), int(std::lround(h)));
    // Scaling to a size that rounds to 0 gives a null image, and then there is nothing left to
    // draw.
    if (slot.isNull())
        return;
    if (slot.format() != QImage::Format_ARGB32_Premultiplied)
        slot = slot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // This painter lives in its own block so that it has finished with the slot's picture
        // before that picture is drawn onto the frame.
        QPainter s(&slot);
        if (cornerRadius > 0.5) {
            const QImage mask = ZoomCompositor::roundedRectMask(RectD{0, 0, w, h}, cornerRadius);
            if (!mask.isNull()) {
                s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                s.drawImage(0, 0, mask);
                // Back to normal blending, or the border drawn next would act as another mask and
                // erase the content.
                s.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
        }
        if (borderWidth > 0.05) {
            if (auto border = ZoomCompositor::roundedRectBorder(w, h, cornerRadius, borderWidth, borderColor.red,
                                                                 borderColor.green, borderColor.blue, borderColor.alpha))
                s.drawImage(0, 0, *border);
        }
    }
    // Fades content and border as one picture, so the content does not show through a half-faded
    // border.
    if (opacity < 1)
        p.setOpacity(std::max(0.0, opacity));
    p.drawImage(QPointF(rect.x, rect.y), slot);
}

// Paints the frame from back to front: background, screen slot, camera slot. A slot that is absent
// or has no opacity is left out, and the layers below show.
void ZoomVideoCompositor::layerMultiTrackFrame(QImage& out, const QImage& screen, const QImage& background,
                                               const LayoutResolvedLayout& layout, const ZoomState& zoom,
                                               const std::vector<ZoomKeyframe>& keyframes, double t, double sourceT,
                                               const std::optional<CameraLayout>& camera, const QImage* cameraFrame,
                                               const QImage* recordedCanvas)
{
    const int W = out.width();
    const int H = out.height();
    {
        QPainter p(&out);
        // Source mode overwrites the pixels the output buffer already held; blending would let
        // them show through a translucent background.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (background.isNull()) {
            p.fillRect(QRect(0, 0, W, H), Qt::black);
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(0, 0, W, H), background);
        }
    }
    if (layout.screen && layout.screen->opacity > 0) {
        const LayoutResolvedSlot& slot = *layout.screen;
        // A plain screen is handed to the single-track composer, which writes every pixel of the
        // output, the background included. That is why the background is passed on again.
        if (slot.kind == LayoutSlotKind::plain) {
            const double o = std::min(1.0, slot.opacity);
            QImage faded;
            const QImage* source = &screen;
            // The composer has no opacity argument, so the screen itself is faded onto a
            // transparent picture beforehand. At full opacity this copy is saved.
            if (o < 1) {
                faded = QImage(screen.size(), QImage::Format_ARGB32_Premultiplied);
                faded.fill(Qt::transparent);
                QPainter f(&faded);
                f.setOpacity(o);
                f.drawImage(0, 0, screen);
                source = &faded;
            }
            // The screen counts as inset when the slot is narrower than the output by more than
            // half a pixel: in a frame 1920 wide, 1900 is inset and 1919.7 is not.
            ZoomCompositor::composeFrameInto(out, *source, background.isNull() ? nullptr : &background, W - 0.5 > slot.frame.width,
                                             std::nullopt, keyframes, defaultParams(), W, H, zoom, t);
        } else if (slot.frame.width > 1 && slot.frame.height > 1 && screen.width() > 0 && screen.height() > 0) {
            const int sw = int(std::lround(slot.frame.width));
            const int sh = int(std::lround(slot.frame.height));
            QImage content(std::max(1, sw), std::max(1, sh), QImage::Format_ARGB32_Premultiplied);
            content.fill(Qt::transparent);
            {
                QPainter c(&content);
                c.setRenderHint(QPainter::SmoothPixmapTransform, true);
                // Stretched onto the slot (each axis on its own), then cropped by the zoom.
                QRectF from(0, 0, screen.width(), screen.height());
                // Below this scale the whole screen is shown, which avoids resampling for a zoom
                // nobody can see.
                if (zoom.scale > 1.0001) {
                    // The visible part is worked out in slot units and then converted to screen
                    // pixels. For a 1920 x 1080 screen in a 960 x 540 slot, a centred zoom of 2
                    // shows 480 x 270 from (240, 135), and with kx = ky = 2 that is 960 x 540 from
                    // (480, 270).
                    const RectD v = ZoomCompositor::visibleRect(zoom.scale, zoom.target, RectD{0, 0, slot.frame.width, slot.frame.height});
                    const double kx = screen.width() / slot.frame.width;
                    const double ky = screen.height() / slot.frame.height;
                    from = QRectF(v.x * kx, v.y * ky, v.width * kx, v.height * ky);
                }
                c.drawImage(QRectF(0, 0, slot.frame.width, slot.frame.height), screen, from);
            }
            // The blur is applied to the content before styling, so it softens the moving picture
            // but not the slot's corners, border or shadow.
            if (zoom.scale > 1.0001 && !keyframes.empty()) {
                const auto blur = ZoomCompositor::motionBlur(keyframes, t, RectD{0, 0, slot.frame.width, slot.frame.height},
                                                             defaultParams());
                if (blur.radius > 0.5)
                    ZoomCompositor::applyMotionBlur(content, blur.radius, blur.angle);
            }
            // Content is given up here, so styleSlot can mask it in place without a copy.
            styleSlot(out, std::move(content), slot.frame, slot.cornerRadius, slot.borderWidth, slot.borderColor, slot.shadow, slot.opacity);
        }
    }
    if (camera && layout.camera && layout.camera->opacity > 0 && cameraFrame && !cameraFrame->isNull()) {
        const LayoutResolvedSlot& slot = *layout.camera;
        const double o = slot.opacity * (camera->occlusionFade ? camera->occlusionFade->opacity(sourceT) : 1.0);
        // Only a picture-in-picture camera makes way for the zoom; in other layouts the slot keeps
        // its size.
        const double s = layout.cameraIsPip ? 1 - zoom.weight * camera->shrink.shrinkAmount : 1.0;
        if (!(o > 0))
            return;
        RectD r = slot.frame;
        if (std::abs(s - 1) > 0.0001) {
            const double nw = r.width * s;
            const double nh = r.height * s;
            // The shrunken slot keeps the corner it is assigned to: at bottom right, a 200 x 100
            // slot at s = 0.7 becomes 140 x 70 and moves by 60 and 30, so its right and bottom
            // edges stay put.
            r = RectD{isLeftCorner(layout.pipCorner) ? r.x : r.maxX() - nw, isTopCorner(layout.pipCorner) ? r.y : r.maxY() - nh, nw, nh};
        }
        if (!layout.cameraFillsSlot) {
            const double aspect = double(cameraFrame->width()) / cameraFrame->height();
            if (aspect > 0 && r.width > 0 && r.height > 0 && std::abs(aspect - r.width / r.height) >= 0.0001) {
                // Fits the whole camera picture into the slot, centred. A 16:9 camera in a 400 x
                // 400 slot is 400 x 225 and moves down by 87.5; a picture of aspect 0.5 would be
                // 800 high, so the height is held at 400 and the width becomes 200.
                double fw = r.width;
                double fh = fw / aspect;
                if (fh > r.height) {
                    fh = r.height;
                    fw = fh * aspect;
                }
                r = RectD{r.x + (r.width - fw) / 2, r.y + (r.height - fh) / 2, fw, fh};
            }
        }
        if (!(r.width > 1) || !(r.height > 1))
            return;
        const CameraOverlayRegion& recorded = camera->overlay;
        // The recorded bubble's rectangle in canvas pixels, to tell whether the slot still lies
        // where the recorder drew it.
        const RectD bubble{recorded.centerPx.x - recorded.radiusPx, recorded.centerPx.y - recorded.height() / 2,
                           2 * recorded.radiusPx, recorded.height()};
        const QRect place(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
        // The slot is the recorded bubble, whole: the composite's picture of it stands in for the
        // camera frame the feed lacks.
        const bool asRecorded = recordedCanvas && recordedCanvas->size() == out.size() && o >= 1 && std::abs(s - 1) <= 0.0001
            && std::abs(r.x - bubble.x) < 1 && std::abs(r.y - bubble.y) < 1 && std::abs(r.width - bubble.width) < 1
            && std::abs(r.height - bubble.height) < 1 && recordedCanvas->rect().contains(place);
        QImage filled = asRecorded
            ? recordedCanvas->copy(place).convertToFormat(QImage::Format_ARGB32_Premultiplied)
            : fillRect(*cameraFrame, place.width(), place.height(), camera->mirrored);
        std::optional<LayoutResolvedShadow> shadow = slot.shadow;
        if (shadow)
            shadow->opacity *= o;
        // Radius and border shrink with the slot, so a smaller bubble keeps its proportions.
        styleSlot(out, std::move(filled), r, slot.cornerRadius * s, slot.borderWidth * s, slot.borderColor, shadow, o);
    }
}

// ---- Cursor replay ----------------------------------------------------------------------------

std::pair<size_t, size_t> ZoomVideoCompositor::activeRippleRange(const std::vector<CursorClickRipple>& clicks, double now,
                                                                 double duration)
{
    if (clicks.empty() || !(duration > 0))
        return {0, 0};
    const auto lo = std::lower_bound(clicks.begin(), clicks.end(), now - duration,
                                     [](const CursorClickRipple& c, double v) { return c.t < v; });
    const auto hi = std::upper_bound(clicks.begin(), clicks.end(), now,
                                     [](double v, const CursorClickRipple& c) { return v < c.t; });
    const size_t a = size_t(lo - clicks.begin());
    const size_t b = std::max(a, size_t(hi - clicks.begin()));
    return {a, b};
}

// Limits the cursor's size to between a quarter and four times normal, so 10 becomes 4. Zero,
// negative and non-finite values count as unset and give 1.
double ZoomVideoCompositor::cursorSizeFactor(double value)
{
    if (!std::isfinite(value) || !(value > 0))
        return 1;
    return std::clamp(value, 0.25, 4.0);
}

// Returns the decoded and solved cursor data for this configuration, building it on first use. The
// lock is held through the build, so frames rendered at the same time wait for it instead of
// solving the path twice.
std::shared_ptr<const CursorReplayCache> ZoomVideoCompositor::buildCursorReplayCache(const CursorReplay& replay,
                                                                                    const QUuid& configID)
{
    std::lock_guard l(m_cacheLock);
    // The id alone decides: a replay changed under the same id would still be served from the old
    // data. Callers hold a shared pointer, so theirs stays valid when another configuration
    // replaces the cache.
    if (m_cursorCache && m_cursorCache->configID == configID)
        return m_cursorCache;
    auto cache = std::make_shared<CursorReplayCache>();
    cache->configID = configID;
    cache->raw.moves = CursorTrackPayload::decodeSamples(replay.track.samplesB64, replay.track.t0Ms);
    const auto clicks = replay.track.clicks();
    const auto boundaries = replay.track.boundaryEvents();
    cache->timeline = CursorPathSolver::solve(cache->raw.moves, clicks, boundaries, replay.track.params);
    cache->raw.bounds = CursorRawBoundaries(boundaries, true);
    if (replay.track.glyph) {
        // The sidecar is outside input: decoded with the size limits of the image store.
        QImage image = StageBackgroundImageStore::decodeBounded(replay.glyphPath);
        // If the picture cannot be read the glyph stays empty: no cursor is drawn, but the click
        // ripples still are.
        if (!image.isNull()) {
            CapturedGlyph glyph;
            glyph.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            glyph.scale = replay.track.glyph->scale;
            glyph.hotspotNorm = PointD{replay.track.glyph->hotspotX, replay.track.glyph->hotspotY};
            glyph.axSize = replay.track.glyph->axSize;
            const double o = replay.track.glyph->oversample;
            // Drawing divides by this value, so zero, negative and non-finite ones are replaced by
            // 1.
            glyph.oversample = std::isfinite(o) && o > 0 ? o : 1;
            cache->glyph = std::move(glyph);
        }
    }
    // Presses make ripples, releases do not. The list keeps the order of the clicks, which the
    // binary search in activeRippleRange relies on.
    for (const CursorClick& c : clicks) {
        if (!c.down)
            continue;
        // The ripple sits where the raw path was at the press, not on the smoothed path; a press
        // without a known position gets none.
        if (auto pos = cache->raw.position(c.t))
            cache->clickRipples.push_back(CursorClickRipple{c.t, pos->x, pos->y});
    }
    cache->ripple = replay.track.ripple;
    m_cursorCache = cache;
    return cache;
}

// Lists the rectangles, in frame pixels, that the recorder's drawn cursor and ripples may cover at
// a moment. They are generous on purpose: a rectangle too large costs little, one too small would
// miss a part of the cursor.
std::vector<QRect> ZoomVideoCompositor::recordedCursorRects(const CursorReplay& replay, const QUuid& configID, double now,
                                                            QSize frame)
{
    std::vector<QRect> out;
    const bool drawn = std::any_of(replay.segments.begin(), replay.segments.end(),
                                   [&](const CursorFreeSegment& s) { return s.start <= now && now < s.end; });
    if (!drawn || frame.isEmpty())
        return out;  // the screen's own cursor, in the composite as in the feed
    const std::shared_ptr<const CursorReplayCache> cache = buildCursorReplayCache(replay, configID);
    const double W = frame.width(), H = frame.height();
    if (cache->ripple && cache->ripple->enabled) {
        const double duration = cache->ripple->duration;
        const auto [from, to] = activeRippleRange(cache->clickRipples, now, duration);
        // The largest ring the ripple grows to, wherever it is in its course.
        const auto ring = CursorEffectsCompositor::makeRippleImage(1.0 - 1e-6, cache->ripple->maxRadius, cache->ripple->pxPerPoint);
        // The 8 extra pixels leave 4 on each side for rounding. If no ring can be made, the side
        // comes from the radius alone, at 4 pixels a point.
        const int side = ring ? int(std::ceil(ring->side)) + 8 : int(std::ceil(2 * cache->ripple->maxRadius * 4)) + 8;
        for (size_t i = from; i < to; ++i) {
            const CursorClickRipple& c = cache->clickRipples[i];
            out.emplace_back(int(std::floor(c.x * W)) - side / 2, int(std::floor(c.y * H)) - side / 2, side, side);
        }
    }
    if (cache->glyph) {
        // Where the recorder's cursor was drawn, with a margin for its path and its shadow: the
        // smoothed path as recorded, at the recorded size.
        const CapturedGlyph& g = *cache->glyph;
        const double k = cursorSizeFactor(replay.recordedCursorSize) / g.oversample;
        const double dw = g.image.width() * k, dh = g.image.height() * k;
        // A 64 x 48 glyph with oversample 2 at size 1 is 32 x 24 on the frame, so the margin is 16
        // and the rectangle 64 x 56. Small cursors get at least 12.
        const double margin = std::max(12.0, 0.5 * std::max(dw, dh));
        std::vector<UVPoint> places;
        // Both the raw and the smoothed position are covered, as the two can lie apart while the
        // cursor moves fast.
        if (const std::optional<UVPoint> raw = cache->raw.position(now))
            places.push_back(*raw);
        if (const auto solved = SolvedCursorFrame::sample(cache->timeline, now))
            places.push_back(UVPoint{solved->x, solved->y});
        for (const UVPoint& p : places) {
            const double x = W * p.x - g.hotspotNorm.x * dw, y = H * p.y - g.hotspotNorm.y * dh;
            // toAlignedRect rounds outwards, so no partly covered pixel is left out.
            out.push_back(QRectF(x - margin, y - margin, dw + 2 * margin, dh + 2 * margin).toAlignedRect());
        }
    }
    return out;
}

// Returns the screen with the click ripples and then the cursor drawn on it, so the cursor stays
// on top. Positions are fractions of the screen, so a screen of another size needs no adjustment.
// With effects present but switched off, the screen comes back unchanged.
QImage ZoomVideoCompositor::drawCursor(const QImage& screen, const CursorReplay& replay,
                                       const std::optional<CursorEffects>& effects, const QUuid& configID, double now)
{
    if (effects && !effects->enabled)
        return screen;
    if (screen.isNull() || screen.width() <= 0 || screen.height() <= 0)
        return screen;
    const double W = screen.width();
    const double H = screen.height();
    const std::shared_ptr<const CursorReplayCache> cache = buildCursorReplayCache(replay, configID);
    // Painted on a deep copy, because the screen may be a view into the source frame's own buffer.
    QImage out = screen.copy();
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The user's choice in the effects, if there is one, overrides the setting stored with the
    // recording.
    const bool ripples = cache->ripple && (effects ? effects->highlightClicks : cache->ripple->enabled);
    if (ripples) {
        const double duration = cache->ripple->duration;
        const auto [from, to] = activeRippleRange(cache->clickRipples, now, duration);
        for (size_t i = from; i < to; ++i) {
            const CursorClickRipple& c = cache->clickRipples[i];
            // How far the ripple has run: a click at 1.9 seen at 2.0 with a duration of 0.5 is at
            // 0.2. At 1 it is over.
            const double progress = (now - c.t) / duration;
            if (!(duration > 0) || progress < 0 || progress >= 1)
                continue;
            auto ring = CursorEffectsCompositor::makeRippleImage(progress, cache->ripple->maxRadius, cache->ripple->pxPerPoint);
            if (!ring)
                continue;
            const double cx = c.x * W;
            const double cy = c.y * H;
            // Rounded down to whole pixels, so the ring is copied without being resampled.
            p.drawImage(QPointF(std::floor(cx - ring->side / 2), std::floor(cy - ring->side / 2)), ring->image);
        }
    }
    std::optional<UVPoint> position;
    bool visible = true;
    double sizeValue = 1;
    // The smoothed path is also the default without effects, at the recorded size. If it has no
    // sample for this time, the position stays empty and no cursor is drawn; the raw path is not
    // used in its place.
    if (!effects || effects->smoothMovement) {
        if (auto f = SolvedCursorFrame::sample(cache->timeline, now)) {
            position = UVPoint{f->x, f->y};
            visible = f->visible;
        }
        sizeValue = effects ? effects->size : replay.recordedCursorSize;
    } else {
        position = cache->raw.position(now);
        visible = !cache->raw.isHidden(now);
        sizeValue = effects->size;
    }
    const double f = cursorSizeFactor(sizeValue);
    if (cache->glyph && position && visible) {
        const CapturedGlyph& g = *cache->glyph;
        // The glyph picture is larger than its normal size by the oversample factor: at 2 and size
        // 1, k is 0.5, and only at size 2 are its pixels drawn one to one.
        const double k = f / g.oversample;
        const double dw = g.image.width() * k;
        const double dh = g.image.height() * k;
        // Shifts the picture so that its hotspot, not its corner, lies on the position: a glyph
        // drawn 32 wide with the hotspot at 0.25 starts 8 pixels to the left.
        const double x = W * position->x - g.hotspotNorm.x * dw;
        const double y = position->y * H - g.hotspotNorm.y * dh;
        if (std::abs(k - 1) < 1e-9) {
            p.drawImage(QPointF(x, y), g.image);
        } else if (k < 1) {
            // Shrinking goes through QImage's smooth scaling, which averages the source pixels;
            // the painter's bilinear filter would skip some at small sizes and leave jagged edges.
            // The size is kept at 1 x 1 or more so the picture is never null.
            const QImage small = g.image.scaled(std::max(1, int(std::lround(dw))), std::max(1, int(std::lround(dh))),
                                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.drawImage(QPointF(x, y), small);
        } else {
            p.drawImage(QRectF(x, y, dw, dh), g.image);
        }
    }
    return out;
}

} // namespace orvel
