/*
 * Converts between source time and horizontal position on the editor's timeline, and settles what
 * a drag may do. Clips are drawn in list order, which after a reorder can differ from time order,
 * with a fixed gap at each seam; the width left after the gaps is shared out by duration. The
 * parameter c is the content width without the outer handles, and the forward and inverse mappings
 * must be given the same one. Drag methods take the value at the start of the drag plus the total
 * distance, so rounding does not build up. The helpers at the end cover scrolling, zoom, filmstrip
 * images and volume.
 */
#include "editor/TimelineGeometry.h"

#include "edit/EditedTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {
double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}
} // namespace

// Two handles at one seam move apart by equal shares until they are spacing apart. With spacing
// 20, a leading edge at 100 and its neighbour at 94, each moves 7, to 107 and 87.
double InteriorEdgeHandle::pillX(double spacing) const
{
    const double push = std::max(0.0, (spacing - std::abs(neighborX - x)) / 2);
    return id.isLeading ? x + push : x - push;
}

double InteriorEdgeHandle::dragTime(double startSourceTime, double dx, double pps) const
{
    // With no scale the drag counts as no movement instead of dividing by zero.
    const double d = pps > 0 ? dx / pps : 0;
    return std::min(std::max(startSourceTime + d, minSourceTime), maxSourceTime);
}

TimelineDomain TimelineGeometry::resolvedDomain() const
{
    return domain ? *domain : TimelineDomain(0, duration);
}

// At zoom 1 the content fills the viewport between the handles: a viewport of 1040 with handles 20
// wide gives 1000, and zoom 2 gives 2000.
double TimelineGeometry::contentWidth() const
{
    return effectiveZoom() * (viewportWidth - 2 * handleWidth);
}

double TimelineGeometry::totalSeamWidth() const
{
    return clips.size() >= 2 ? clipGap * double(clips.size() - 1) : 0;
}

// Gaps keep their size at any zoom, so they are taken off before time is scaled; the floor covers
// a row narrower than its gaps.
double TimelineGeometry::timeWidth(double c) const
{
    return std::max(c - totalSeamWidth(), 0.0);
}

double TimelineGeometry::pointsPerSecond(double c) const
{
    return timeWidth(c) / span();
}

double TimelineGeometry::seamOffset(double t) const
{
    if (clips.size() < 2)
        return 0;
    double offset = 0;
    for (size_t i = 0; i + 1 < clips.size(); ++i) {
        // The small tolerance makes a time on a clip's end count as past the seam even if rounding
        // left it just short. With three clips ending at 5, 9 and 12 and a gap of 4, time 5 gives
        // 4 and time 9.2 gives 8; the last clip has no seam after it.
        if (t + 0.0005 >= clips[i].sourceEnd)
            offset += clipGap;
    }
    return offset;
}

// The time's share of the domain, with collapsed stretches left out, scaled to the time width and
// then moved by the seams passed.
double TimelineGeometry::timeX(double t, double c) const
{
    return handleWidth + timeWidth(c) * resolvedDomain().collapsedOffset(t) + seamOffset(t);
}

// Sums the widths of the clips listed before i. With a domain of 10 s without collapsed gaps, a
// time width of 1000, handles of 20, an earliest start at 1 and a first clip of 3 s, clip 1 starts
// at 20 + 100 + 300 + a gap of 4 = 424. A bad index or no duration gives the content's left edge.
double TimelineGeometry::clipStartX(int i, double c) const
{
    const int n = int(clips.size());
    if (duration <= 0 || i < 0 || i >= n)
        return handleWidth;
    const TimelineDomain d = resolvedDomain();
    const double s = d.collapsedSpan();
    const double tw = timeWidth(c);
    double x = handleWidth;
    // The row's leading strip covers the time before the earliest clip; after a reorder the first
    // clip in the list need not be the earliest, and measuring from it would push the row past
    // the content's end.
    if (n > 1 && earliestClipStart() - d.start > 0)
        x += (earliestClipStart() - d.start) / s * tw;
    for (int j = 0; j < i; ++j)
        x += (clips[j].sourceEnd - clips[j].sourceStart) / s * tw + clipGap;
    return x;
}

double TimelineGeometry::clipEndX(int i, double c) const
{
    const int n = int(clips.size());
    if (duration <= 0 || i < 0 || i >= n)
        return handleWidth;
    return clipStartX(i, c) + timeWidth(c) * (clips[i].sourceEnd - clips[i].sourceStart) / span();
}

// Scans the whole list, because the first entry need not be the earliest in time.
double TimelineGeometry::earliestClipStart() const
{
    double t = clips.empty() ? 0 : clips.front().sourceStart;
    for (const auto& clip : clips)
        t = std::min(t, clip.sourceStart);
    return t;
}

double TimelineGeometry::latestClipEnd() const
{
    double t = clips.empty() ? 0 : clips.front().sourceEnd;
    for (const auto& clip : clips)
        t = std::max(t, clip.sourceEnd);
    return t;
}

std::optional<int> TimelineGeometry::clipIndexContaining(double t) const
{
    for (size_t i = 0; i < clips.size(); ++i) {
        // The end is exclusive, so a time shared by two touching clips belongs to the one that
        // starts there: with 0–5 and 5–9, time 5 gives the second.
        if (clips[i].sourceStart <= t && t < clips[i].sourceEnd)
            return int(i);
    }
    // Without this the end of the last listed clip would belong to no clip; the millisecond
    // absorbs rounding.
    if (!clips.empty() && t >= clips.back().sourceEnd - 0.001)
        return int(clips.size()) - 1;
    return std::nullopt;
}

std::optional<QUuid> TimelineGeometry::clipIDContaining(double t) const
{
    if (auto i = clipIndexContaining(t))
        return clips[size_t(*i)].id;
    return std::nullopt;
}

std::optional<int> TimelineGeometry::clipIndex(const QUuid& id) const
{
    for (size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].id == id)
            return int(i);
    }
    return std::nullopt;
}

// The id settles which clip is meant when one source time fits two places: at a shared boundary,
// the first clip's id puts the playhead at its right edge, and without an id it lands at the start
// of the next. An id no longer in the list falls back to the time.
double TimelineGeometry::playheadX(std::optional<QUuid> clipID, double t, double c) const
{
    if (clips.size() < 2)
        return timeX(t, c);
    std::optional<int> i;
    if (clipID)
        i = clipIndex(*clipID);
    if (!i)
        i = clipIndexContaining(t);
    if (!i)
        return timeX(t, c);
    const EditIntent::Clip& clip = clips[size_t(*i)];
    const double x0 = clipStartX(*i, c);
    // For a clip from 4 to 8, time 5 gives 0.25, a quarter of the way between its edges. The least
    // divisor keeps an empty clip from dividing by zero.
    const double f = clamp01((t - clip.sourceStart) / std::max(clip.sourceEnd - clip.sourceStart, 0.0001));
    return x0 + f * std::max(clipEndX(*i, c) - x0, 0.0);
}

// The way back from position to source time. Left of the first clip gives that clip's start, a
// position in a gap gives the end of the clip before it, and past the last clip gives the domain's
// end.
double TimelineGeometry::clipTime(double x, double c) const
{
    const TimelineDomain d = resolvedDomain();
    const size_t n = clips.size();
    if (n == 0)
        return d.start;
    if (n == 1)
        return d.time(c > 0 ? clamp01((x - handleWidth) / c) : 0);
    for (size_t i = 0; i < n; ++i) {
        const double x0 = clipStartX(int(i), c);
        const double x1 = clipEndX(int(i), c);
        const EditIntent::Clip& clip = clips[i];
        // Clips are met from left to right, so the first one whose right edge is not passed is the
        // one hit; the clamp takes care of positions left of it.
        if (x <= x1) {
            const double f = x1 - x0 > 0 ? clamp01((x - x0) / (x1 - x0)) : 0;
            return clip.sourceStart + f * (clip.sourceEnd - clip.sourceStart);
        }
        if (i + 1 < n && x <= x1 + clipGap)
            return clip.sourceEnd;
    }
    return d.end;
}

std::optional<int> TimelineGeometry::clipIndexAt(double x, double c) const
{
    for (size_t i = 0; i < clips.size(); ++i) {
        if (clipStartX(int(i), c) <= x && x <= clipEndX(int(i), c))
            return int(i);
    }
    return std::nullopt;
}

// The first clip whose middle lies right of x is the one to insert before. With clips at 0–100 and
// 104–204, x = 120 gives 1 and x = 160 gives 2, after the last.
int TimelineGeometry::reorderInsertionIndex(double x, double c) const
{
    for (size_t i = 0; i < clips.size(); ++i) {
        if ((clipStartX(int(i), c) + clipEndX(int(i), c)) / 2 > x)
            return int(i);
    }
    return int(clips.size());
}

bool TimelineGeometry::showsOuterHandle(bool leading) const
{
    if (clips.size() < 2)
        return true;
    if (!selectedClipID)
        return false;
    // With several clips the outer handles belong to the selected one, and only at the end of the
    // row where it stands.
    return *selectedClipID == (leading ? clips.front().id : clips.back().id);
}

DragTarget TimelineGeometry::outerDragTarget(double x, double startX, double endX) const
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Distance to the handle's box, 0 inside it: a handle 20 wide centred on 100 covers 90 to 110,
    // so x = 115 is 5 away.
    auto distance = [&](double centre) {
        const double lo = centre - handleWidth / 2;
        const double hi = centre + handleWidth / 2;
        return x < lo ? lo - x : (x > hi ? x - hi : 0.0);
    };
    // A hidden handle is infinitely far, so it cannot be grabbed. On a tie the start handle wins.
    const double dStart = showsOuterHandle(true) ? distance(startX) : inf;
    const double dEnd = showsOuterHandle(false) ? distance(endX) : inf;
    if (dStart <= handleGrabTolerance && dStart <= dEnd)
        return DragTarget::startHandle;
    if (dEnd <= handleGrabTolerance)
        return DragTarget::endHandle;
    return DragTarget::scrub;
}

// Gives two handles per seam. For clips 0–5 and 6–10 with a least length of 0.5, the first clip's
// end may move from 0.5 to 6 and the second's start from 5 to 9.5: an edge can take back removed
// time but not run into its neighbour.
std::vector<InteriorEdgeHandle> TimelineGeometry::interiorEdgeHandles(double c) const
{
    std::vector<InteriorEdgeHandle> handles;
    const int n = int(clips.size());
    if (n < 2)
        return handles;
    for (int e = 0; e < n; ++e) {
        const EditIntent::Clip& clip = clips[size_t(e)];
        if (e > 0) {
            handles.push_back({ { clip.id, true }, clipStartX(e, c), clipEndX(e - 1, c),
                clips[size_t(e - 1)].sourceEnd, clip.sourceEnd - minimumTrimDuration });
        }
        if (e < n - 1) {
            handles.push_back({ { clip.id, false }, clipEndX(e, c), clipStartX(e + 1, c),
                clip.sourceStart + minimumTrimDuration, clips[size_t(e + 1)].sourceStart });
        }
    }
    return handles;
}

double TimelineGeometry::draggedTrimStart(double startValue, double dx, double pps, double trimEnd) const
{
    const double d = pps > 0 ? dx / pps : 0;
    // With clips the first one's end is the limit, otherwise the other trim handle is. The floor
    // of 0 is applied last and so wins over the least length.
    const double limit = clips.empty() ? trimEnd : clips.front().sourceEnd;
    return std::max(std::min(startValue + d, limit - minimumTrimDuration), 0.0);
}

double TimelineGeometry::draggedTrimEnd(double startValue, double dx, double pps, double trimStart) const
{
    const double d = pps > 0 ? dx / pps : 0;
    const double limit = clips.empty() ? trimStart : clips.back().sourceStart;
    return std::min(std::max(startValue + d, limit + minimumTrimDuration), duration);
}

// t is a slot counted before the move, 0 to n. The slots on either side of clip s would leave the
// order as it is, so they return nothing, like indexes out of range.
std::optional<std::vector<QUuid>> TimelineGeometry::reorderedIDs(int s, int t) const
{
    const int n = int(clips.size());
    if (s < 0 || s >= n || t < 0 || t > n || t == s || t == s + 1)
        return std::nullopt;
    std::vector<QUuid> ids;
    for (const auto& clip : clips)
        ids.push_back(clip.id);
    const QUuid moved = ids[size_t(s)];
    ids.erase(ids.begin() + s);
    // Taking the clip out shifts later slots down by one: moving the first of A, B, C to slot 3
    // inserts at 2 and gives B, C, A.
    ids.insert(ids.begin() + (t > s ? t - 1 : t), moved);
    return ids;
}

double TimelineGeometry::reorderMarkerX(int i, double c) const
{
    const int n = int(clips.size());
    if (i <= 0 || n == 0)
        return clipStartX(0, c);
    if (i >= n)
        return clipEndX(n - 1, c);
    return clipEndX(i - 1, c) + clipGap / 2;
}

std::pair<double, double> TimelineGeometry::gifBounds() const
{
    if (clips.empty()) {
        const TimelineDomain d = resolvedDomain();
        return { d.start, d.end };
    }
    return { earliestClipStart(), std::max(earliestClipStart(), latestClipEnd()) };
}

GifDragTarget TimelineGeometry::gifDragTarget(double sx, double gx0, double gx1) const
{
    const double d0 = std::abs(sx - gx0);
    const double d1 = std::abs(sx - gx1);
    // Handles are tested before the body, so close to an end the drag resizes the range instead of
    // moving it.
    const double reach = handleWidth * 0.5 + handleGrabTolerance;
    if (d0 <= reach && d0 <= d1)
        return GifDragTarget::startHandle;
    if (d1 <= reach)
        return GifDragTarget::endHandle;
    if (gx0 < sx && sx < gx1)
        return GifDragTarget::move;
    return GifDragTarget::scrub;
}

std::pair<double, double> TimelineGeometry::draggedGifRange(GifDragTarget target, double a, double b, double dx,
    double pps) const
{
    // The range is dragged and limited in edited time, the cut stretches between the clips left
    // out, as the lane shows it; the result goes back to source time.
    const TimelineDomain d = resolvedDomain();
    if (!d.collapsedGaps.empty()) {
        const auto edited = [&](double t) { return d.collapsedOffset(std::clamp(t, d.start, d.end)) * d.collapsedSpan(); };
        const auto source = [&](double e) { return d.time(e / d.collapsedSpan()); };
        // The copy has one clip spanning the bounds in edited time and a domain given no gaps, so
        // the nested call takes the plain path below.
        TimelineGeometry flat = *this;
        flat.domain = TimelineDomain(0, d.collapsedSpan());
        flat.clips = { EditIntent::Clip { QUuid(), edited(gifBounds().first), edited(gifBounds().second), false, 1.0 } };
        const auto [ea, eb] = flat.draggedGifRange(target, edited(a), edited(b), dx, pps);
        return { source(ea), source(eb) };
    }
    const auto [lo, hi] = gifBounds();
    const double len = hi - lo;
    const double maxLen = len < gifMaxLength ? len : gifMaxLength;
    // Never above the longest length, so the two limits stay compatible on a recording shorter
    // than the least trim.
    const double minLen = std::min(minimumTrimDuration, maxLen);
    const double dt = pps > 0 ? dx / pps : 0;
    switch (target) {
    case GifDragTarget::startHandle:
        // The far end stays put. With a longest length of 10, dragging the start from 6 by -5 s
        // while the end is at 14 stops at 4, not 1.
        return { std::min(b - minLen, std::max({ a + dt, lo, b - maxLen })), b };
    case GifDragTarget::endHandle:
        return { a, std::max(a + minLen, std::min({ b + dt, hi, a + maxLen })) };
    case GifDragTarget::move: {
        const double l = b - a;
        // Moving keeps the length: 6–9 within 0–10, moved by 3 s, stops at 7–10.
        const double s = std::min(hi - l, std::max(lo, a + dt));
        return { s, s + l };
    }
    case GifDragTarget::scrub:
        break;
    }
    return { a, b };
}

double TimelineGeometry::maximumScrollOffset() const
{
    return std::max(fullWidth() - viewportWidth, 0.0);
}

double TimelineGeometry::clampedScrollTarget(double x) const
{
    // Puts x in the middle of the viewport where the content allows: x = 900 in a viewport of 800
    // scrolls to 500.
    return std::min(maximumScrollOffset(), std::max(x - viewportWidth / 2, 0.0));
}

bool TimelineGeometry::playheadOutOfView(double x, double scrollOffsetX) const
{
    return x < scrollOffsetX + handleWidth || x > scrollOffsetX + viewportWidth - handleWidth;
}

double TimelineGeometry::lanesHeight(bool layoutLane, bool zoomLane)
{
    double h = trackHeight;
    if (layoutLane)
        h += zoomTrackTopSpacing + layoutTrackHeight;
    if (zoomLane)
        h += zoomTrackTopSpacing + zoomTrackHeight;
    return h;
}

double ZoomReveal::minimumWidth(int stops)
{
    // The 150 floor decides up to five stops; six need about 162.
    return std::max(16.0 * std::max(stops - 1, 0) + 16 + 13 * std::sqrt(2.0) + 48, 150.0);
}

double ZoomReveal::maximumZoom(double duration)
{
    return std::max(8.0, 0.1 * duration);
}

double ZoomReveal::zoomFor(double currentZoom, double f0, double f1, double zoom1Width, int stops, double duration)
{
    // The stretch's width at zoom 1. If that is 100 and 150 are needed, the zoom rises to 1.5; a
    // larger current zoom is kept, up to the maximum.
    const double w1 = std::max(0.0001, f1 - f0) * zoom1Width;
    return std::min(std::max(currentZoom, minimumWidth(stops) / w1), maximumZoom(duration));
}

double EdgeScroll::speed(double vx, double w)
{
    if (w <= 64)
        return 0;
    if (vx < zone)
        return -(150 + 1450 * std::min(1.0, (zone - vx) / 96));
    if (vx > w - zone)
        return 150 + 1450 * std::min(1.0, (vx - (w - zone)) / 96);
    return 0;
}

double EdgeScroll::nextOffset(double current, double speed, double dt, double maximumOffset)
{
    // Capping the time step keeps a late frame from jumping: at speed 1600 one call moves about 53
    // at most.
    return std::clamp(current + speed * std::min(dt, 1.0 / 30), 0.0, std::max(maximumOffset, 0.0));
}

int FilmstripSampling::targetCount(int thumbnailCount, double timelineZoom)
{
    const double k = std::round(std::max(timelineZoom, 1.0)); // halves away from zero
    return int(std::min(double(thumbnailCount) * k, double(maximumImages)));
}

std::vector<double> FilmstripSampling::sampleTimes(int count, double duration)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // Spreads the samples evenly with both ends included: five over 8 s fall at 0, 2, 4, 6 and
        // 8, the last then held back by the end margin. A single sample is taken at 0.
        const double t = i * duration / std::max(count - 1, 1);
        times.push_back(std::min(t, std::max(duration - endMargin, 0.0)));
    }
    return times;
}

double FilmstripSampling::outputTime(const PlaylistTimeMap& map, double t)
{
    // The edited time the user reads for that moment; at or past the composition's end, where no
    // picture of the recording is drawn, the frame a margin before it: the last clip's end and
    // the removed time after it show the same last picture.
    const double edited = EditedTime::fromRecording(map, t);
    return edited < map.totalOutputDuration ? edited : std::max(map.totalOutputDuration - endMargin, 0.0);
}

FilmstripTiling FilmstripTiling::make(double fullWidth, int k, double aspect, double trackHeight)
{
    FilmstripTiling tiling;
    // A tile is never wider than the row divided by k, so k images each find room: a row of 1000
    // with k = 20 narrows a tile of 80 to 50.
    tiling.tileWidth = std::min(std::max(0.1, aspect) * trackHeight, fullWidth / std::max(k, 1));
    const double m = std::ceil(fullWidth / std::max(1.0, tiling.tileWidth));
    tiling.tileCount = int(std::clamp(m, 1.0, 800.0));
    return tiling;
}

int FilmstripTiling::imageIndex(int j, int m, int k)
{
    // Picks the image at the tile's centre: with 5 images over 10 tiles, tile 3 gives 5 × 3.5 / 10
    // = 1.75, so image 1. k must be at least 1.
    return std::min(k - 1, int(std::floor(double(k) * (j + 0.5) / std::max(m, 1))));
}

std::vector<double> ZoomSliderScale::zoomSteps(double z)
{
    if (z > 1)
        return { 1, std::pow(z, 0.25), std::sqrt(z), std::pow(z, 0.75), z };
    return { 1 };
}

// The 1% margin skips a stop the zoom already stands on but for rounding: from 3.99 upwards the
// next is 8, not 4. Past the outermost stop it returns that stop.
double ZoomSliderScale::nextStep(int direction, const std::vector<double>& stops, double c)
{
    if (stops.empty())
        return c;
    if (direction > 0) {
        for (double s : stops) {
            if (s > 1.01 * c)
                return s;
        }
        return stops.back();
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        if (*it < 0.99 * c)
            return *it;
    }
    return stops.front();
}

double ZoomSliderScale::knobX(double zoom, double maxZoom, double trackWidth)
{
    if (!(maxZoom > 1))
        return 0;
    // Logarithmic, so equal knob distances multiply the zoom equally: 4 of at most 16 sits halfway
    // along. zoomAt is the inverse. A maximum of 1 is handled above, as its logarithm of 0 would
    // be the divisor.
    return trackWidth * std::log(std::min(maxZoom, std::max(1.0, zoom))) / std::log(maxZoom);
}

double ZoomSliderScale::zoomAt(double x, double maxZoom, double trackWidth)
{
    if (trackWidth > 0 && maxZoom > 1)
        return std::pow(maxZoom, clamp01(x / trackWidth));
    return 1;
}

double ClipVolume::stepped(double volume, int direction)
{
    return direction < 0 ? std::max(0.0, volume - step) : std::min(1.0, volume + step);
}

bool ClipVolume::canStep(double volume, int direction, bool muted)
{
    if (muted)
        return false;
    // The margins treat a volume that repeated steps left a hair from 0 or 1 as having reached it.
    return direction < 0 ? volume > 0.0001 : volume < 0.9999;
}

int ClipVolume::percent(double volume)
{
    // Rounded, not cut: 0.29 × 100 comes out just under 29 in floating point.
    return int(std::round(volume * 100));
}

} // namespace orvel
