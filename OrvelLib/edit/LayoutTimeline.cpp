/*
 * Works out the frames and looks of the screen and camera at a given time. resolve finds the
 * segment in force, turns it into pixel slots with resolveSlots, blends from the previous segment
 * while a transition runs and finally enlarges the screen inside a fullscreen span. build carries
 * the segments and fullscreen spans from source time over to the output time of a playlist, and
 * the resulting timeline is then asked with output times. Segments have to be sorted by start,
 * because resolve takes neighbours in the list as neighbours in time.
 */
#include "edit/LayoutTimeline.h"

#include "edit/PlaylistTimeMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

using namespace layoutgeometry;

// Tells whether fitting the content leaves bars of more than 2 px in total. A 1600 by 1200 source
// in 1920 by 1080 scales to 1440 by 1080 and leaves 480, so it does; 1920 by 1079 leaves 1 and
// does not. Empty or NaN sizes give false.
bool needsLetterbox(SizeD content, SizeD container)
{
    const double w = content.width, h = content.height, cw = container.width, ch = container.height;
    if (!(w > 0) || !(h > 0) || !(cw > 0) || !(ch > 0))
        return false;
    const double k = std::min(cw / w, ch / h);
    return std::max(cw - w * k, ch - h * k) > 2.0;
}

// A placement given in the context wins without further tests. Otherwise a source that would leave
// bars is centred at 92 percent of its fitted size: 1600 by 1200 on 1920 by 1080 becomes 1324.8 by
// 993.6 at 297.6, 43.2.
std::optional<RectD> resolvedContentPlacement(const LayoutTimelineContext& context, SizeD source)
{
    if (context.contentPlacement)
        return context.contentPlacement;
    const double w = source.width, h = source.height, W = context.outputSize.width, H = context.outputSize.height;
    if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0))
        return std::nullopt;
    const double k = std::min(W / w, H / h);
    if (!(std::max(W - w * k, H - h * k) > 2))
        return std::nullopt;
    if (!(w > 10) || !(h > 10))
        return std::nullopt;
    const double pw = w * k * 0.92, ph = h * k * 0.92;
    return RectD { (W - pw) / 2, (H - ph) / 2, pw, ph };
}

namespace {

const ColorComponents opaqueBlack { 0, 0, 0, 1 };

std::optional<LayoutResolvedShadow> styleShadow(const LayoutShadowSpec& spec, double s)
{
    if (!(spec.opacity > 0))
        return std::nullopt;
    // The resolved shadow takes the horizontal offset first, whereas the spec lists top first.
    // Opacity and the scale factor are ratios and stay unscaled.
    return LayoutResolvedShadow { spec.left * s, spec.top * s, spec.blur * s, spec.opacity,
        parseHexColor(spec.colorHex, 1.0), spec.scale };
}

LayoutResolvedSlot styledSlot(const RectD& frame, const LayoutSlotStyle& style, double s)
{
    LayoutResolvedSlot slot;
    slot.frame = frame;
    slot.cornerRadius = style.cornerRadius * s;
    slot.borderWidth = style.borderWidth * s;
    slot.borderColor = parseHexColor(style.borderColorHex, 1.0);
    slot.shadow = styleShadow(style.shadow, s);
    slot.opacity = 1;
    slot.kind = LayoutSlotKind::styled;
    return slot;
}

double lerp(double a, double b, double e) { return a + (b - a) * e; }

} // namespace

// A slot with a stored style follows the layout geometry and that style; one without gets a frame
// and look derived from the recording. Screen and camera choose between the two paths separately,
// so one segment may mix them.
LayoutResolvedLayout LayoutTimeline::resolveSlots(const EditorLayoutSegment& segment, const Context& context)
{
    const EditorLayoutType type = segment.type;
    const SizeD canvas = context.outputSize;
    const double W = canvas.width, H = canvas.height;
    const double s = H / 1080.0;
    LayoutResolvedLayout out;

    std::optional<double> screenAspect;
    bool letterboxed = false;
    // A source that nearly fills the canvas leaves the aspect unset, so screenSlotFrame uses the
    // canvas's own and small rounding differences cause no thin bars.
    if (context.screenSourceSize && needsLetterbox(*context.screenSourceSize, canvas)) {
        screenAspect = context.screenSourceSize->width / context.screenSourceSize->height;
        letterboxed = true;
    }

    if (layouttype::showsScreen(type)) {
        if (segment.screenStyle) {
            if (auto frame = screenSlotFrame(type, screenAspect, canvas))
                out.screen = styledSlot(*frame, *segment.screenStyle, s);
        } else {
            LayoutResolvedSlot slot;
            slot.borderColor = opaqueBlack;
            // Three choices in order: the placement for a source with bars, a 4 percent inset for
            // window recordings and the inset or framed types, and otherwise the whole canvas.
            std::optional<RectD> placed;
            if (letterboxed)
                placed = resolvedContentPlacement(context, *context.screenSourceSize);
            if (placed) {
                slot.frame = *placed;
                slot.cornerRadius = context.isWindowRecording ? 0 : 28 * H / 1080;
                slot.kind = LayoutSlotKind::placed;
            } else if (context.isWindowRecording || type == EditorLayoutType::spotlightScreenInset
                || layouttype::isFramed(type)) {
                slot.frame = { 0.04 * W, 0.04 * H, 0.92 * W, 0.92 * H };
            } else {
                slot.frame = { 0, 0, W, H };
            }
            out.screen = slot;
        }
    }

    if (layouttype::showsCamera(type)) {
        if (segment.cameraStyle) {
            const LayoutSlotStyle& style = *segment.cameraStyle;
            if (auto frame = cameraSlotFrame(type, context.pipRegion, canvas)) {
                RectD f = *frame;
                // The two camera spotlight types keep their full slot whatever the shape; applying
                // it would shrink them to a square or 4:3 box.
                if (type != EditorLayoutType::spotlightCameraFull && type != EditorLayoutType::spotlightCameraInset)
                    f = applyCameraShape(style.shape, f, canvas);
                LayoutResolvedSlot slot = styledSlot(f, style, s);
                // Half the shorter side replaces the style's radius, turning the square made by
                // applyCameraShape into a circle.
                if (style.shape == LayoutCameraShape::circle)
                    slot.cornerRadius = std::min(f.width, f.height) / 2;
                out.camera = slot;
            }
        } else {
            std::optional<RectD> frame;
            if (type == EditorLayoutType::spotlightCameraFull) {
                // The first term limits the 4:3 box to 85 percent of the canvas width, the second
                // to 85 percent of its height. At 1920 by 1080 the height decides and gives 1224
                // by 918; at 1080 by 1920 the width decides and gives 918 by 688.5.
                const double k = H > 0 ? std::min(0.85 * 0.75 * W / H, 0.85) : 0.85;
                const double ch = k * H, cw = 4 * ch / 3;
                frame = RectD { (W - cw) / 2, (H - ch) / 2, cw, ch };
            } else {
                frame = cameraSlotFrame(type, context.pipRegion, canvas);
            }
            if (frame) {
                LayoutResolvedSlot slot;
                slot.frame = *frame;
                // Without a recorded radius a camera 270 high gets 54.
                slot.cornerRadius = context.recordedCameraCornerRadiusPx.value_or(0.2 * frame->height);
                slot.borderColor = opaqueBlack;
                if (context.recordedCameraShadowEnabled)
                    slot.shadow = LayoutResolvedShadow { 12, 8, 15, 0.5, parseHexColor("#151515", 1.0), 1 };
                out.camera = slot;
            }
        }
    }

    // Only the inset camera and the styled full camera clear this flag; the unstyled full camera
    // keeps it with its 4:3 box.
    out.cameraFillsSlot = !(type == EditorLayoutType::spotlightCameraInset
        || (type == EditorLayoutType::spotlightCameraFull && segment.cameraStyle));
    out.cameraIsPip = layouttype::isCornerType(type);
    out.pipCorner = layouttype::corner(type).value_or(LayoutPipCorner::bottomRight);
    return out;
}

// Cubic ease in and out, held to 0 and 1 outside the range. 0.25 gives 0.0625 and 0.75 gives
// 0.9375; the halves meet at 0.5.
double LayoutTimeline::ease(double p)
{
    if (p <= 0)
        return 0;
    if (p > 1)
        return 1;
    if (p < 0.5)
        return 4 * p * p * p;
    const double f = 2 * p - 2;
    return 0.5 * f * f * f + 1;
}

RectD LayoutTimeline::blendRect(const RectD& a, const RectD& b, double e)
{
    const double cx = lerp(a.x + a.width / 2, b.x + b.width / 2, e);
    const double cy = lerp(a.y + a.height / 2, b.y + b.height / 2, e);
    const double w = lerp(a.width, b.width, e), h = lerp(a.height, b.height, e);
    return { cx - w / 2, cy - h / 2, w, h };
}

std::optional<LayoutResolvedShadow> LayoutTimeline::blendShadow(const std::optional<ResolvedShadow>& a,
    const std::optional<ResolvedShadow>& b, double e)
{
    if (!a && !b)
        return std::nullopt;
    // A missing side borrows the other's offsets, blur and scale with zero opacity, so the shadow
    // fades in place instead of growing from nothing.
    ResolvedShadow from = a ? *a : *b;
    ResolvedShadow to = b ? *b : *a;
    if (!a)
        from.opacity = 0;
    if (!b)
        to.opacity = 0;
    ResolvedShadow out;
    out.offsetX = lerp(from.offsetX, to.offsetX, e);
    out.offsetY = lerp(from.offsetY, to.offsetY, e);
    out.blur = lerp(from.blur, to.blur, e);
    out.opacity = lerp(from.opacity, to.opacity, e);
    out.scale = lerp(from.scale, to.scale, e);
    // Colour is not blended: the new one applies from the start of the transition, as with the
    // border colour in blendSlot.
    out.color = b ? b->color : a->color;
    if (!(out.opacity > 0.001))
        return std::nullopt;
    return out;
}

// A slot present on one side only keeps its frame and fades. At a progress of 0.25 an arriving
// slot has a quarter of its opacity and a leaving one three quarters.
std::optional<LayoutResolvedSlot> LayoutTimeline::blendSlot(const std::optional<ResolvedSlot>& a,
    const std::optional<ResolvedSlot>& b, double e)
{
    if (!a && !b)
        return std::nullopt;
    if (!a) {
        ResolvedSlot out = *b;
        out.opacity = e * b->opacity;
        return out;
    }
    if (!b) {
        ResolvedSlot out = *a;
        out.opacity = (1 - e) * a->opacity;
        return out;
    }
    ResolvedSlot out;
    out.frame = blendRect(a->frame, b->frame, e);
    out.cornerRadius = lerp(a->cornerRadius, b->cornerRadius, e);
    out.borderWidth = lerp(a->borderWidth, b->borderWidth, e);
    out.opacity = lerp(a->opacity, b->opacity, e);
    out.borderColor = b->borderColor;
    out.shadow = blendShadow(a->shadow, b->shadow, e);
    // Differing kinds count as styled while they blend, so applyFullscreen leaves the screen alone
    // until the transition is over.
    out.kind = a->kind == b->kind ? a->kind : LayoutSlotKind::styled;
    return out;
}

LayoutResolvedLayout LayoutTimeline::applyFullscreen(const ResolvedLayout& layout, double t) const
{
    if (fullscreenSegments.empty() || !layout.screen || layout.screen->kind == LayoutSlotKind::styled)
        return layout;
    const auto it = std::find_if(fullscreenSegments.begin(), fullscreenSegments.end(),
        [t](const FullscreenSegment& f) { return f.start <= t && t < f.end; });
    if (it == fullscreenSegments.end())
        return layout;
    // This is 1 / 0.92 and undoes the 92 percent inset: a width of 1766.4 becomes 1920. The result
    // is capped at the canvas and centred on it.
    constexpr double grow = 1.0869565217391304;
    const double W = context.outputSize.width, H = context.outputSize.height;
    ResolvedLayout out = layout;
    RectD& f = out.screen->frame;
    const double w = std::min(W, f.width * grow), h = std::min(H, f.height * grow);
    f = { (W - w) / 2, (H - h) / 2, w, h };
    return out;
}

std::optional<LayoutResolvedLayout> LayoutTimeline::resolve(double t) const
{
    if (segments.empty())
        return std::nullopt;
    // Index 0 also serves times before the first start.
    size_t k = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].startTime <= t)
            k = i;
    }
    ResolvedLayout current = resolveSlots(segments[k], context);

    const EditorLayoutSegment& seg = segments[k];
    const double s = seg.startTime;
    // The last segment has no successor, so only its own duration limits its transition.
    const double next = k + 1 < segments.size() ? segments[k + 1].startTime : std::numeric_limits<double>::max();
    const double span = next - s;
    if (k > 0 && seg.transitionDuration > 0 && s <= t && span >= 0) {
        // A transition belongs to the start of the later segment and is cut to that segment's
        // length. With a start at 5, a duration of 0.4 and the next start at 5.2, it finishes
        // within 0.2, and 5.1 is halfway.
        const double d = std::min(span, seg.transitionDuration);
        if (d > 0 && t < s + d) {
            const double e = ease((t - s) / d);
            // The previous segment can be resolved without its own transition, because the limit
            // above ends that transition no later than this segment's start.
            const ResolvedLayout previous = resolveSlots(segments[k - 1], context);
            current.screen = blendSlot(previous.screen, current.screen, e);
            current.camera = blendSlot(previous.camera, current.camera, e);
        }
    }
    return applyFullscreen(current, t);
}

// Each playlist slot contributes the segment in force at its source start, followed by the
// segments that begin inside it. The context is carried over as it is. A map without slots gives a
// timeline without segments, for which resolve returns none.
LayoutTimeline LayoutTimeline::build(const PlaylistTimeMap& map) const
{
    if (segments.empty())
        return *this;
    LayoutTimeline out;
    out.context = context;
    if (map.slots.empty())
        return out;

    for (size_t i = 0; i < map.slots.size(); ++i) {
        const PlaylistTimeMapSlot& slot = map.slots[i];
        // One source segment may show up in several slots; the slot number keeps the copied ids
        // apart, as in x-s0 and x-s2.
        const std::string suffix = "-s" + std::to_string(i);
        const double a = slot.sourceStart;

        const EditorLayoutSegment* inForce = &segments.front();
        for (const EditorLayoutSegment& seg : segments) {
            if (seg.startTime <= a)
                inForce = &seg;
        }
        EditorLayoutSegment candidate = *inForce;
        candidate.id = inForce->id + suffix;
        candidate.startTime = slot.outputStart;
        // The transition is kept only when the first slot begins right at the segment's own start.
        // Any other slot opening becomes a hard cut, since it would otherwise replay a transition
        // at the join.
        candidate.transitionDuration
            = (i == 0 && std::abs(inForce->startTime - a) < 0.0005) ? inForce->transitionDuration : 0;
        // When the look at the join equals the last one added, that segment simply runs on.
        // Comparing with the last entry relies on the slots being visited in output order.
        const bool repeats = !out.segments.empty() && out.segments.back().type == candidate.type
            && out.segments.back().screenStyle == candidate.screenStyle
            && out.segments.back().cameraStyle == candidate.cameraStyle;
        if (!repeats)
            out.segments.push_back(std::move(candidate));

        for (const EditorLayoutSegment& seg : segments) {
            // The 0.0005 margins leave out a segment starting at the slot's opening, which the
            // candidate already covers, and one starting at its end.
            if (seg.startTime > a + 0.0005 && seg.startTime < slot.sourceEnd - 0.0005) {
                EditorLayoutSegment moved = seg;
                moved.id = seg.id + suffix;
                // For a slot that takes source time 10 to output time 4, a segment starting at 12
                // moves to 6.
                moved.startTime = seg.startTime - a + slot.outputStart;
                out.segments.push_back(std::move(moved));
            }
        }
    }
    // The fullscreen spans go through the same slots, so resolve can compare them and the segments
    // with one output time.
    out.fullscreenSegments = PlaylistTimeMap::mapSpans(fullscreenSegments, map.slots);
    std::stable_sort(out.segments.begin(), out.segments.end(), EditorLayoutSegment::startsBefore);
    return out;
}

} // namespace orvel
