/*
 * Edits a layout list by value: the input is left alone and the caller has to store the returned
 * list. A segment has no end of its own but lasts until the next start, so the lookups and edits
 * depend on the list being in start order. Edits that take an id search for it first and hand back
 * an unchanged copy when nothing matches. Adding combines the boundary check with the in-force
 * lookup and sorts the result again.
 */
#include "edit/LayoutSegmentOperations.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

using Segments = std::vector<EditorLayoutSegment>;

Segments::const_iterator findSegment(const Segments& segments, const std::string& id)
{
    return std::find_if(segments.begin(), segments.end(), [&](const EditorLayoutSegment& s) { return s.id == id; });
}

// Two types outside both groups, such as the two grid types, do not count as a family, so
// setLayoutType resets the camera shape between them.
bool sameFamily(EditorLayoutType a, EditorLayoutType b)
{
    return (layouttype::isPip(a) && layouttype::isPip(b)) || (layouttype::isFramed(a) && layouttype::isFramed(b));
}

} // namespace

bool canAddLayoutBoundary(double t, const Segments& segments, double duration)
{
    if (segments.empty())
        return false;
    // The negated form also refuses a NaN time or duration.
    if (!(0 < t && t < duration))
        return false;
    if (std::abs(duration - t) < 0.1)
        return false;
    // With a start at 5.0, a boundary at 5.05 is refused and one at 5.2 is accepted.
    return std::none_of(segments.begin(), segments.end(),
        [t](const EditorLayoutSegment& s) { return std::abs(s.startTime - t) < 0.1; });
}

std::optional<size_t> activeLayoutSegmentIndex(double t, const Segments& segments)
{
    if (segments.empty())
        return std::nullopt;
    size_t index = 0;
    // The last match in list order wins, so the answer is right only for a list sorted by start.
    // With starts 0, 4 and 9, a time of 6 gives index 1.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].startTime <= t)
            index = i;
    }
    return index;
}

std::optional<AddedLayoutSegment> addLayoutSegment(double t, const Segments& segments, double duration)
{
    const auto active = activeLayoutSegmentIndex(t, segments);
    if (!canAddLayoutBoundary(t, segments, duration) || !active)
        return std::nullopt;
    EditorLayoutSegment copy = segments[*active];
    copy.id = EditorLayoutSegment::newID();
    copy.startTime = t;
    copy.transitionDuration = 0.4;
    // The id is read here because the next line moves the copy away.
    AddedLayoutSegment added { segments, copy.id };
    added.segments.push_back(std::move(copy));
    std::stable_sort(added.segments.begin(), added.segments.end(), EditorLayoutSegment::startsBefore);
    return added;
}

Segments deleteLayoutSegment(const std::string& id, const Segments& segments)
{
    auto it = findSegment(segments, id);
    // Keeping the first entry means this call cannot empty the list. The time of a removed segment
    // passes to the one before it.
    if (it == segments.end() || it == segments.begin())
        return segments;
    Segments out = segments;
    // The iterator belongs to the input list, so it is turned into an offset before it is used on
    // the copy.
    out.erase(out.begin() + (it - segments.begin()));
    return out;
}

Segments setLayoutType(EditorLayoutType type, const std::string& id, const Segments& segments)
{
    auto it = findSegment(segments, id);
    if (it == segments.end())
        return segments;
    Segments out = segments;
    EditorLayoutSegment& seg = out[size_t(it - segments.begin())];
    const EditorLayoutType old = seg.type;
    // Styles already present carry over to the new type; only missing ones take its defaults.
    LayoutSlotStyle screen = seg.screenStyle.value_or(LayoutSlotStyle::defaultStyle(type, false));
    LayoutSlotStyle camera = seg.cameraStyle.value_or(LayoutSlotStyle::defaultStyle(type, true));
    // A circle survives a change between two picture-in-picture types, becomes a square on
    // entering that family and is cleared on leaving it.
    if (!sameFamily(old, type))
        camera.shape = layouttype::isPip(type) ? std::optional(LayoutCameraShape::square) : std::nullopt;
    seg.type = type;
    seg.screenStyle = screen;
    seg.cameraStyle = camera;
    return out;
}

Segments setCameraShape(LayoutCameraShape shape, const std::string& id, const Segments& segments)
{
    auto it = findSegment(segments, id);
    if (it == segments.end())
        return segments;
    Segments out = segments;
    EditorLayoutSegment& seg = out[size_t(it - segments.begin())];
    // The screen style is filled in too, which moves that slot to the styled path of
    // LayoutTimeline::resolveSlots.
    if (!seg.screenStyle)
        seg.screenStyle = LayoutSlotStyle::defaultStyle(seg.type, false);
    if (!seg.cameraStyle)
        seg.cameraStyle = LayoutSlotStyle::defaultStyle(seg.type, true);
    seg.cameraStyle->shape = shape;
    return out;
}

Segments pruneLayoutSegments(const Segments& segments, double from, double to, double duration, double tolerance)
{
    Segments sorted = segments;
    std::stable_sort(sorted.begin(), sorted.end(), EditorLayoutSegment::startsBefore);
    const double lo = from - tolerance, hi = to + tolerance;
    Segments kept;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const double start = sorted[i].startTime;
        // Ends come from the full sorted list, not from the kept entries, so dropping one segment
        // does not lengthen its neighbour for this test. The last one ends at the duration.
        const double end = i + 1 < sorted.size() ? sorted[i + 1].startTime : duration;
        // Deleting 4 to 8 with a tolerance of 0.1 drops a segment from 4.05 to 7.9 but keeps one
        // from 3 to 7. Kept segments are not moved in time.
        const bool inside = start >= lo && end <= hi;
        if (!inside)
            kept.push_back(sorted[i]);
    }
    return kept.empty() ? segments : kept;
}

} // namespace orvel
