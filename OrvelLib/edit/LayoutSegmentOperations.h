#pragma once

#include "edit/EditorLayoutSegment.h"

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The editor's changes to a layout list. Each returns a new list (or a plain answer); an id that
// matches no segment leaves the list unchanged. Times are source seconds.

// Whether a new segment may begin at t: strictly inside the recording and at least 0.1 s from
// every segment start and from the end. Never for an empty list.
bool canAddLayoutBoundary(double t, const std::vector<EditorLayoutSegment>& segments, double duration);

// The segment in force at t (the last starting at or before it; 0 before them all); none for an
// empty list.
std::optional<size_t> activeLayoutSegmentIndex(double t, const std::vector<EditorLayoutSegment>& segments);

// A new segment from t on, as Add layout makes it wherever it is offered: a copy of the segment in
// force at t (its type and styles) with a fresh id and a 0.4 s transition, in the list sorted by
// start. None where no segment may begin (canAddLayoutBoundary).
struct AddedLayoutSegment {
    std::vector<EditorLayoutSegment> segments;
    std::string id;
};
std::optional<AddedLayoutSegment> addLayoutSegment(double t, const std::vector<EditorLayoutSegment>& segments,
    double duration);

// The list without that segment; the first segment is never removed.
std::vector<EditorLayoutSegment> deleteLayoutSegment(const std::string& id,
    const std::vector<EditorLayoutSegment>& segments);

// The segment's type changed and both styles filled in; the camera shape follows the new type's
// default unless both types are picture-in-picture, or both framed.
std::vector<EditorLayoutSegment> setLayoutType(EditorLayoutType type, const std::string& id,
    const std::vector<EditorLayoutSegment>& segments);

// The segment's camera shape set, both styles filled in.
std::vector<EditorLayoutSegment> setCameraShape(LayoutCameraShape shape, const std::string& id,
    const std::vector<EditorLayoutSegment>& segments);

// The list (sorted) without the segments lying wholly inside the deleted stretch [from, to],
// give or take the tolerance; the input unchanged when nothing would remain.
std::vector<EditorLayoutSegment> pruneLayoutSegments(const std::vector<EditorLayoutSegment>& segments, double from,
    double to, double duration, double tolerance);

} // namespace orvel
