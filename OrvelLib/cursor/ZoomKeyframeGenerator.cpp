/*
 * Builds zoom keyframes from time-stamped input events in one forward pass through generate:
 * events in full-screen spans or around scrolling are dropped, clicks and keystrokes are grouped
 * into anchors, cursor samples add anchors in the gaps, and each anchor becomes one keyframe.
 * fusePans then joins neighbours that lie far apart in the frame, and constrain fits targets,
 * scales and times to the frame, the camera circle and the recording. The steps share only
 * read-only params. The grouping functions compare each event with the one before it, so they need
 * input sorted by time, which generate provides.
 */
#include "cursor/ZoomKeyframeGenerator.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel::ZoomKeyframeGenerator {

namespace {

// Orders by time with a time that is not a number last, so sorting stays well defined.
double sortKey(double t)
{
    return std::isnan(t) ? std::numeric_limits<double>::infinity() : t;
}

bool isClick(const ZoomTrigger& t)
{
    return t.kind == ZoomTrigger::Kind::leftClick || t.kind == ZoomTrigger::Kind::rightClick;
}

// Needs at least one point, since it divides by the count.
NormalizedPoint mean(const std::vector<NormalizedPoint>& points)
{
    double x = 0, y = 0;
    for (const auto& p : points) {
        x += p.x;
        y += p.y;
    }
    return { x / double(points.size()), y / double(points.size()) };
}

ZoomSource sourceFor(AnchorKind kind)
{
    switch (kind) {
    case AnchorKind::click:
        return ZoomSource::autoClick;
    case AnchorKind::typing:
        return ZoomSource::autoKeystroke;
    case AnchorKind::synthetic:
        return ZoomSource::autoCursor;
    }
    return ZoomSource::autoClick;
}

void clampTarget(ZoomKeyframe& k)
{
    // Half the visible width at this scale, as a fraction of the frame: scale 2 gives 0.25, so the
    // target stays within 0.25 to 0.75. Below scale 1 the bounds cross; nested min and max still
    // give a defined result there, which std::clamp would not.
    const double m = 0.5 / k.scale;
    k.target.x = std::min(std::max(k.target.x, m), 1 - m);
    k.target.y = std::min(std::max(k.target.y, m), 1 - m);
}

} // namespace

// Each scroll opens a window of length tail or extends the last one. With tail 1, scrolls at 2.0,
// 2.6 and 5.0 give the windows 2.0 to 3.6 and 5.0 to 6.0.
std::vector<ScrollWindow> scrollWindows(const std::vector<ZoomTrigger>& triggers, double tail)
{
    std::vector<ScrollWindow> windows;
    if (!(tail > 0))
        return windows;
    std::vector<ZoomTrigger> scrolls;
    for (const auto& t : triggers) {
        if (t.kind == ZoomTrigger::Kind::scroll)
            scrolls.push_back(t);
    }
    std::stable_sort(scrolls.begin(), scrolls.end(),
        [](const auto& a, const auto& b) { return sortKey(a.pts) < sortKey(b.pts); });
    for (const auto& s : scrolls) {
        if (!windows.empty() && s.pts <= windows.back().end)
            windows.back().end = std::max(windows.back().end, s.pts + tail);
        else
            windows.push_back({ s.pts, s.pts + tail });
    }
    return windows;
}

// A click is compared with the previous click of its group, not the first, so a group can last
// longer than the limit: clicks on one spot at 0, 1.4 and 2.8 form one anchor although the limit
// is 1.5. The group holds pointers into triggers, which must stay unchanged meanwhile.
std::vector<Anchor> clickAnchors(const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params)
{
    std::vector<Anchor> anchors;
    std::vector<const ZoomTrigger*> group;
    auto close = [&] {
        if (group.empty())
            return;
        std::vector<NormalizedPoint> points;
        for (const auto* c : group)
            points.push_back(c->normalizedPosition);
        anchors.push_back({ group.front()->pts, group.back()->pts, mean(points), params.clickAnchorScale,
            AnchorKind::click, int64_t(group.size()) });
        group.clear();
    };
    for (const auto& c : triggers) {
        if (!isClick(c))
            continue;
        if (!group.empty()) {
            const ZoomTrigger& p = *group.back();
            const double dist = std::hypot(c.normalizedPosition.x - p.normalizedPosition.x,
                c.normalizedPosition.y - p.normalizedPosition.y);
            // Written as a negated "within limits" so that a time or distance that is not a number
            // ends the group.
            if (!(c.pts - p.pts <= params.clickCollapseMaxDelta && dist <= params.clickCollapseMaxRadius))
                close();
        }
        group.push_back(&c);
    }
    // No later click arrives to end the last group, so it is closed here.
    close();
    return anchors;
}

std::vector<Anchor> typingAnchors(const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params)
{
    std::vector<Anchor> anchors;
    std::vector<const ZoomTrigger*> burst;
    auto close = [&] {
        // Bursts below the minimum leave no anchor: with a minimum of 3, two lone key presses
        // cause no zoom.
        if (int64_t(burst.size()) >= params.keystrokeClusterMinCount) {
            std::vector<NormalizedPoint> points;
            for (const auto* k : burst)
                points.push_back(k->normalizedPosition);
            anchors.push_back({ burst.front()->pts, burst.back()->pts, mean(points), params.typingAnchorScale,
                AnchorKind::typing, 0 });
        }
        burst.clear();
    };
    for (const auto& k : triggers) {
        if (k.kind != ZoomTrigger::Kind::keystroke)
            continue;
        if (!burst.empty() && !(k.pts - burst.back()->pts <= params.keystrokeClusterMaxGap))
            close();
        burst.push_back(&k);
    }
    close();
    return anchors;
}

// Follows the cursor between one anchor's end and the next one's start, adding an anchor whenever
// it leaves the current view. Samples before the first anchor or after the last add nothing.
// Without anchors or samples the input comes back in its given order, otherwise sorted by start.
std::vector<Anchor> syntheticAnchors(const std::vector<Anchor>& input,
    const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params)
{
    std::vector<const ZoomTrigger*> samples;
    for (const auto& t : triggers) {
        if (t.kind == ZoomTrigger::Kind::cursorSample)
            samples.push_back(&t);
    }
    if (input.empty() || samples.empty())
        return input;
    std::vector<Anchor> anchors = input;
    std::stable_sort(anchors.begin(), anchors.end(),
        [](const Anchor& a, const Anchor& b) { return sortKey(a.firstPts) < sortKey(b.firstPts); });
    std::vector<Anchor> result;
    for (size_t i = 0; i < anchors.size(); ++i) {
        const Anchor& a = anchors[i];
        result.push_back(a);
        if (i + 1 == anchors.size())
            break;
        const Anchor& next = anchors[i + 1];
        NormalizedPoint c = a.position;
        double s = a.scale;
        for (const ZoomTrigger* q : samples) {
            if (!(q->pts > a.lastPts && q->pts < next.firstPts))
                continue;
            // Half the view, widened by the margin: at scale 1.75 and margin 0.2 this is 1.2 * 0.5
            // / 1.75, about 0.343, and a move beyond that on either axis counts as an escape.
            const double h = (params.cursorEscapeMargin + 1) * 0.5 / s;
            const double dx = std::abs(q->normalizedPosition.x - c.x);
            const double dy = std::abs(q->normalizedPosition.y - c.y);
            const bool escapes = !(dx <= h) || !(dy <= h);
            if (!escapes)
                continue;
            result.push_back({ q->pts, q->pts, q->normalizedPosition, params.syntheticAnchorScale,
                AnchorKind::synthetic, 0 });
            // Later samples are measured against the new anchor, so a cursor that stays near it
            // adds no further ones.
            c = q->normalizedPosition;
            s = params.syntheticAnchorScale;
        }
    }
    return result;
}

// The ramp in ends exactly at firstPts, and the hold is counted from lastPts. With the defaults, a
// single click at 10 gives 9 to 11.8 (hold 0.8, ramp out 1).
ZoomKeyframe keyframe(const Anchor& a, const ZoomGeneratorParams& params)
{
    double span = a.lastPts - a.firstPts;
    if (a.kind == AnchorKind::typing)
        span += params.keystrokeClusterTailHold;
    double base = span;
    // Repeated clicks lengthen the hold even when they come fast: five within 0.4 give 5 * 0.2 =
    // 1.0, which beats both the span and the minimum of 0.8.
    if (a.collapsedClickCount >= 2)
        base = std::max(
            span, std::min(double(a.collapsedClickCount) * params.dwellPerClick, params.maxClickDwell));
    double hold = std::max(base, params.minPeakHold);
    if (base <= 0 && a.collapsedClickCount < 2)
        hold = std::max(params.minPeakHold, 0.0);
    ZoomKeyframe k;
    // The first eight hex digits of a random UUID, so ids differ from run to run even for equal
    // input.
    k.id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
    k.target = a.position;
    k.scale = a.scale;
    k.startTime = a.firstPts - params.inDuration;
    k.endTime = a.lastPts + hold + params.outDuration;
    k.inDuration = params.inDuration;
    k.outDuration = params.outDuration;
    k.preset = ZoomMotionPreset::smooth;
    k.source = sourceFor(a.kind);
    return k;
}

// Extends a keyframe into the next one when the gap between them is short and the next target lies
// outside its widened view. A keyframe ending at 11.8 before one starting at 13 then ends at 13.5.
// Expects keyframes in time order and compares neighbours only.
std::vector<ZoomKeyframe> fusePans(std::vector<ZoomKeyframe> k, const ZoomGeneratorParams& params)
{
    if (k.size() < 2 || !(params.panFuseMaxGap > 0))
        return k;
    for (size_t i = 1; i < k.size(); ++i) {
        ZoomKeyframe& p = k[i - 1];
        const ZoomKeyframe& c = k[i];
        if (p.endTime >= c.startTime)
            continue;
        if (c.startTime - p.endTime > params.panFuseMaxGap)
            continue;
        const double h = (params.cursorEscapeMargin + 1) * 0.5 / p.scale;
        // The next target is still near the current view, so the gap stays.
        if (std::abs(c.target.x - p.target.x) <= h && std::abs(c.target.y - p.target.y) <= h)
            continue;
        p.endTime = c.startTime + params.panFuseOverlapDuration;
    }
    return k;
}

std::vector<ZoomKeyframe> constrain(std::vector<ZoomKeyframe> keyframes,
    const std::optional<CameraOverlayRegion>& camera, const std::optional<RectD>& contentRect,
    const ZoomGeneratorParams& params, double duration, double contentAreaFraction)
{
    for (auto& k : keyframes)
        clampTarget(k);

    if (camera && !keyframes.empty()) {
        const PointD o = camera->centerPx;
        // Targets are kept at least this far, in pixels, from the centre of the camera overlay.
        const double r = camera->radiusPx * params.pipShrinkFactor + params.pipMarginPx;
        const RectD F
            = contentRect.value_or(RectD { 0, 0, camera->outputSize.width, camera->outputSize.height });
        for (auto& k : keyframes) {
            const double px = F.x + F.width * k.target.x;
            const double py = F.y + F.height * k.target.y;
            const double dx = px - o.x, dy = py - o.y;
            if (dx * dx + dy * dy >= r * r)
                continue;
            // The push goes straight away from the circle's centre. If the target sits on that
            // centre there is no direction, so the middle of the content is used, and failing
            // that, towards smaller y.
            double ux, uy;
            const double len = std::hypot(dx, dy);
            if (len > 1e-6) {
                ux = dx / len;
                uy = dy / len;
            } else {
                const double cx = F.x + F.width / 2 - o.x, cy = F.y + F.height / 2 - o.y;
                const double clen = std::hypot(cx, cy);
                if (clen > 1e-6) {
                    ux = cx / clen;
                    uy = cy / clen;
                } else {
                    ux = 0;
                    uy = -1;
                }
            }
            // With content of 1000 by 1000, a circle at (700, 700) and r 100, a target at (700,
            // 660) moves to (700, 600), which is (0.7, 0.6).
            if (F.width > 0 && F.height > 0)
                k.target = { (o.x + r * ux - F.x) / F.width, (o.y + r * uy - F.y) / F.height };
            else
                k.target = { 0.5, 0.5 };
            // The push may cross the frame margin, and the margin has the last word.
            clampTarget(k);
        }
    }

    if (contentAreaFraction < params.smallContentRectAreaFraction) {
        for (auto& k : keyframes)
            k.scale = std::min(params.smallContentRectScaleCap, k.scale);
    }

    std::vector<ZoomKeyframe> kept;
    for (auto k : keyframes) {
        k.startTime = std::max(0.0, k.startTime);
        k.endTime = std::min(duration, k.endTime);
        const double length = k.endTime - k.startTime;
        // Drops what clipping left too short, including negative lengths and ones that are not a
        // number.
        if (!(length > 0.1))
            continue;
        const double ramps = k.inDuration + k.outDuration;
        if (length < ramps) {
            // Shrinks both ramps in proportion to 90% of the length: length 1 with ramps of 1 and
            // 1 gives 0.45 each and leaves 0.1 at full zoom.
            const double f = 0.9 * length / ramps;
            k.inDuration *= f;
            k.outDuration *= f;
        }
        kept.push_back(k);
    }

    if (!kept.empty()) {
        ZoomKeyframe& first = kept.front();
        if (params.recordingLeadInGuard > first.startTime) {
            // Delays the start but keeps the moment of full zoom: start 0 with a ramp of 1 becomes
            // start 0.5 with a ramp of 0.5.
            const double peak = first.startTime + first.inDuration;
            const double s = std::min(peak - 0.05, params.recordingLeadInGuard);
            const double remaining = peak - s;
            first.inDuration
                = first.inDuration * std::max(remaining, 0.05) / std::max(first.inDuration, 0.05);
            first.startTime = s;
        }
        ZoomKeyframe& last = kept.back();
        if (params.recordingLeadOutGuard > last.outDuration) {
            // Measured after the lead-in step, because first and last may be the same keyframe.
            // Length 1 with ramps of 0.45 ends up with 0.7 out and 0.3 in.
            const double length = last.endTime - last.startTime;
            const double out = std::min(params.recordingLeadOutGuard, std::max(length - 0.05, 0.05));
            last.outDuration = out;
            last.inDuration = std::min(last.inDuration, std::max(length - out, 0.05));
        }
    }
    return kept;
}

std::vector<ZoomKeyframe> generate(const std::vector<ZoomTrigger>& input, SizeD outputSize,
    const std::optional<CameraOverlayRegion>& camera, const std::optional<RectD>& contentRect,
    double duration, const std::vector<Span>& fullscreen)
{
    const ZoomGeneratorParams params;
    if (input.empty())
        return {};
    std::vector<ZoomTrigger> triggers = input;
    std::stable_sort(triggers.begin(), triggers.end(),
        [](const auto& a, const auto& b) { return sortKey(a.pts) < sortKey(b.pts); });
    std::erase_if(triggers, [&](const ZoomTrigger& t) {
        for (const Span& s : fullscreen) {
            // The span also claims the 2 time units before it: 10 to 20 removes events from 8 up
            // to, but not including, 20.
            if (s.start - 2 <= t.pts && t.pts < s.end)
                return true;
        }
        return false;
    });
    // Computed after the full-screen filter, so scrolls removed there suppress nothing.
    const auto windows = scrollWindows(triggers, params.scrollSuppressionTail);
    std::erase_if(triggers, [&](const ZoomTrigger& t) {
        if (t.kind == ZoomTrigger::Kind::scroll)
            return true;
        for (const ScrollWindow& w : windows) {
            if (w.start <= t.pts && t.pts <= w.end)
                return true;
        }
        return false;
    });
    if (triggers.empty())
        return {};
    std::vector<Anchor> anchors = clickAnchors(triggers, params);
    const auto typing = typingAnchors(triggers, params);
    anchors.insert(anchors.end(), typing.begin(), typing.end());
    // Cursor samples alone never cause a zoom; they only add to clicks and typing.
    if (anchors.empty())
        return {};
    std::stable_sort(anchors.begin(), anchors.end(),
        [](const Anchor& a, const Anchor& b) { return sortKey(a.firstPts) < sortKey(b.firstPts); });
    anchors = syntheticAnchors(anchors, triggers, params);
    std::vector<ZoomKeyframe> keyframes;
    for (const Anchor& a : anchors)
        keyframes.push_back(keyframe(a, params));
    keyframes = fusePans(std::move(keyframes), params);
    // Without a content rectangle the fraction is 1, so the default small-content cap does not
    // apply. A 960 by 540 rectangle in 1920 by 1080 gives 0.25, which is just not below the limit
    // of 0.25.
    double fraction = 1;
    if (contentRect) {
        double a = contentRect->width * contentRect->height;
        const double area = outputSize.width * outputSize.height;
        if (area >= 1)
            a /= area;
        fraction = std::max(a, 0.01);
    }
    return constrain(std::move(keyframes), camera, contentRect, params, duration, fraction);
}

} // namespace orvel::ZoomKeyframeGenerator
