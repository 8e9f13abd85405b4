#pragma once

#include "edit/ZoomModel.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// The zoom editing rules the editor's commands consult: where a focus point may go, how a zoom
// is re-timed around a new one or without a removed one.
// defaults() is built on the zoom editing operations the inspector and the lane use themselves.
struct EditorZoomRules {
    enum class Refusal { none, outsideZoom, tooCloseToEdge, tooCloseToFocusPoint, tooShort };
    struct InsertPlan {
        ZoomKeyframe inserted;
        std::vector<ZoomKeyframe> chain;
    };

    // The refusal of a new focus point at t in a zoom (outside, edge, focus point; else none).
    std::function<Refusal(const std::vector<ZoomKeyframe>& chain, double t)> insertRefusal;
    std::function<bool(const std::vector<ZoomKeyframe>& chain)> hasRoomForFocusPoint;
    std::function<std::optional<InsertPlan>(const std::vector<ZoomKeyframe>& chain, double t)> planFocusPointInsert;
    // The id after the given one in the start-sorted chain, the one before for the last; none for
    // a chain of one or an id not in it.
    std::function<std::optional<std::string>(const std::vector<ZoomKeyframe>& chain, const std::string& id)>
        focusPointNeighbour;
    // The whole list with that focus point taken out of its zoom, sorted by start.
    std::function<std::vector<ZoomKeyframe>(const std::string& id, const std::vector<ZoomKeyframe>& keyframes)>
        removingFocusPoint;

    static EditorZoomRules defaults();

    // The user text of a refusal; empty for none.
    static QString rejectionMessage(Refusal refusal);
    // The chain span: smallest start to largest end.
    static std::pair<double, double> span(const std::vector<ZoomKeyframe>& chain);
};

} // namespace orvel
