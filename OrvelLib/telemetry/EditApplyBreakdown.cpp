/*
 * Judges what kinds of change one applied edit holds and turns the verdict into telemetry labels.
 * make() does the judging, from clips, zoom keyframes, cursor effects and layout segments.
 * summaryLabel() and facetEvents() read only the fields it filled, so a new kind of change needs a
 * place in all three. The telemetryToken() overloads supply the tail of the layout and
 * camera-shape labels.
 */
#include "telemetry/EditApplyBreakdown.h"

#include <algorithm>

namespace orvel {

namespace {

// Source time a trim or a gap must exceed to count: below it, clip edges that only look apart.
constexpr double tolerance = 0.01;

template <typename T>
void addOnce(std::vector<T>& list, T value)
{
    // A linear search keeps the list in order of first appearance, which later becomes the order
    // of the events.
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

} // namespace

std::vector<EditIntent::Clip> sortClipsBySourceStart(std::vector<EditIntent::Clip> clips)
{
    // Stable, so clips with the same start keep the order they came in; the by-value parameter
    // leaves the caller's list as it was.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const EditIntent::Clip& a, const EditIntent::Clip& b) { return a.sourceStart < b.sourceStart; });
    return clips;
}

EditApplyBreakdown EditApplyBreakdown::make(const AppliedEdit& edit, double sourceDuration, bool cursorReplayReady)
{
    EditApplyBreakdown out;
    const std::vector<EditIntent::Clip> sorted = sortClipsBySourceStart(edit.intent.clips);
    // An edit without clips leaves trimmed false. For a 60 s recording, clips 0 to 20 and 25 to 60
    // reach both ends, so nothing is trimmed, but the 5 s between them sets deletedRanges below.
    if (!sorted.empty())
        out.trimmed = sorted.front().sourceStart > tolerance || sorted.back().sourceEnd < sourceDuration - tolerance;
    // Only neighbours in source order are compared, hence the sort. Overlapping clips give a
    // negative gap and count as nothing deleted.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].sourceStart - sorted[i - 1].sourceEnd > tolerance)
            out.deletedRanges = true;
    // Clips that merely touch still count as a split, with no deleted range.
    out.splitClips = sorted.size() >= 2;

    // One edit can set both flags; every source other than manual counts as automatic.
    for (const ZoomKeyframe& keyframe : edit.zoomKeyframes) {
        if (keyframe.source == ZoomSource::manual)
            out.manualZooms = true;
        else
            out.autoZooms = true;
    }

    const CursorEffects& cursor = edit.cursorEffects;
    // Without a ready replay all three flags stay false, whatever the edit asks for.
    if (cursorReplayReady && cursor.enabled) {
        out.bigCursor = cursor.size >= 2.0;
        out.highlightClicks = cursor.highlightClicks;
        out.smoothMovement = cursor.smoothMovement;
    }
    out.audioEnhanced = edit.enhanceAudio;
    out.backgroundEdited = edit.backgroundEdited;

    // The count takes in every segment while the types are listed once each: three segments of two
    // types give a count of 3 and two types.
    if (edit.layoutsEdited) {
        out.layoutCount = int(edit.layoutSegments.size());
        for (const EditorLayoutSegment& segment : edit.layoutSegments)
            addOnce(out.layoutTypes, segment.type);
    }
    // A chosen camera shape counts even when the layouts are otherwise unedited; the square of a
    // picture-in-picture layout is its default, not a choice.
    for (const EditorLayoutSegment& segment : edit.layoutSegments) {
        if (!segment.cameraStyle || !segment.cameraStyle->shape)
            continue;
        const LayoutCameraShape shape = *segment.cameraStyle->shape;
        // A circle on a picture-in-picture layout is still counted, and so is a square on any
        // other layout.
        if (layouttype::isPip(segment.type) && shape == LayoutCameraShape::square)
            continue;
        addOnce(out.cameraShapes, shape);
    }
    return out;
}

QString EditApplyBreakdown::summaryLabel() const
{
    // layoutTypes is not tested because make() fills it only together with a layoutCount above
    // zero.
    const bool suggested = autoZooms || audioEnhanced || bigCursor || smoothMovement;
    const bool manual = manualZooms || trimmed || splitClips || deletedRanges || backgroundEdited || layoutCount > 0
                        || !cameraShapes.empty();
    if (suggested && manual)
        return QStringLiteral("record-suggested-and-manual-edits");
    if (suggested)
        return QStringLiteral("record-suggested-edits-only");
    if (manual)
        return QStringLiteral("record-manual-edits-only");
    return QStringLiteral("record-no-edits");
}

std::vector<EditApplyBreakdown::FacetEvent> EditApplyBreakdown::facetEvents() const
{
    std::vector<FacetEvent> out;
    // The order of this table is the order in which the events come out.
    const std::pair<bool, const char*> flags[] = {
        {autoZooms, "record-auto-zoom"},
        {manualZooms, "record-manual-zoom"},
        {bigCursor, "record-big-cursor"},
        {highlightClicks, "record-highlight-clicks"},
        {smoothMovement, "record-smooth-movement"},
        {audioEnhanced, "record-enhanced-audio"},
        {trimmed, "record-trim"},
        {splitClips, "record-split"},
        {deletedRanges, "record-delete-range"},
        {backgroundEdited, "record-background"},
    };
    for (const auto& [set, label] : flags)
        if (set)
            out.push_back({QString::fromLatin1(label), std::nullopt});
    // Each type carries the total segment count, not its own share, so three segments of two types
    // give two events that both say 3.
    for (const EditorLayoutType type : layoutTypes)
        out.push_back({QStringLiteral("record-layout-") + telemetryToken(type), layoutCount});
    for (const LayoutCameraShape shape : cameraShapes)
        out.push_back({QStringLiteral("record-camera-shape-") + telemetryToken(shape), std::nullopt});
    return out;
}

QString telemetryToken(EditorLayoutType type)
{
    // There is no default case, so a compiler's switch warning can point out a new enumerator that
    // lacks a token.
    switch (type) {
    case EditorLayoutType::spotlightScreenFull: return QStringLiteral("spotlight-screen-full");
    case EditorLayoutType::spotlightScreenInset: return QStringLiteral("spotlight-screen-inset");
    case EditorLayoutType::spotlightCameraFull: return QStringLiteral("spotlight-camera-full");
    case EditorLayoutType::spotlightCameraInset: return QStringLiteral("spotlight-camera-inset");
    case EditorLayoutType::gridCameraRight: return QStringLiteral("grid-camera-right");
    case EditorLayoutType::gridCameraLeft: return QStringLiteral("grid-camera-left");
    case EditorLayoutType::pipTopLeft: return QStringLiteral("picture-in-picture-top-left");
    case EditorLayoutType::pipTopRight: return QStringLiteral("picture-in-picture-top-right");
    case EditorLayoutType::pipBottomLeft: return QStringLiteral("picture-in-picture-bottom-left");
    case EditorLayoutType::pipBottomRight: return QStringLiteral("picture-in-picture-bottom-right");
    case EditorLayoutType::framedBottomLeft: return QStringLiteral("framed-bottom-left");
    case EditorLayoutType::framedBottomRight: return QStringLiteral("framed-bottom-right");
    case EditorLayoutType::audioOnly: return QStringLiteral("audio-only");
    }
    // Reached only by a value outside the listed enumerators; the label then ends right after its
    // prefix.
    return {};
}

QString telemetryToken(LayoutCameraShape shape)
{
    switch (shape) {
    case LayoutCameraShape::square: return QStringLiteral("square");
    case LayoutCameraShape::circle: return QStringLiteral("circle");
    case LayoutCameraShape::rectangle: return QStringLiteral("rectangle");
    }
    return {};
}

} // namespace orvel
