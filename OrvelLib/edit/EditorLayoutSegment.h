#pragma once

#include "edit/EditorLayoutType.h"
#include "edit/LayoutSlotStyle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct LayoutTimelineContext;

// One layout segment: the arrangement in force from startTime (source seconds) until the next
// segment's start, the last one until the end of the recording. A style stays absent until the
// slot is styled.
struct EditorLayoutSegment {
    std::string id;
    double startTime = 0;
    EditorLayoutType type = EditorLayoutType::pipBottomRight;
    double transitionDuration = 0;
    std::optional<LayoutSlotStyle> screenStyle;
    std::optional<LayoutSlotStyle> cameraStyle;

    bool operator==(const EditorLayoutSegment&) const = default;

    // Orders by startTime for a stable sort; a start that is not a number sorts last.
    static bool startsBefore(const EditorLayoutSegment& a, const EditorLayoutSegment& b);

    // A new segment id: the first eight characters of a random UUID's text, in lower case.
    static std::string newID();

    // The "layout_timings" array of a list, one object per segment in the order given; the camera
    // slot's scale and offset come from resolving the segment with the context. Numbers that are
    // not finite are left out and logged (a segment whose start is not finite is left out whole).
    static nlohmann::json layoutTimingsJSON(const std::vector<EditorLayoutSegment>& segments,
        const LayoutTimelineContext& context);

    // The segments of a "layout_timings" value, sorted by startTime (stable). Never fails: entries
    // without a numeric "timing" are skipped, every other unreadable value takes its default.
    // Anything but an array reads as an empty list.
    static std::vector<EditorLayoutSegment> parseLayoutTimings(const std::optional<nlohmann::json>& value);
};

} // namespace orvel
