/*
 * Provides the rules for adding and removing focus points in a zoom as a set of function objects,
 * which defaults() fills with calls to ZoomInspectorOperations. The functions are thin adapters
 * that keep no state: they reorder arguments and convert results to this class's own types. A
 * refusal comes out of the operations through toRules, and goes back through toTexts when
 * rejectionMessage needs its wording.
 */
#include "editor/EditorZoomRules.h"

#include "editor/ZoomInspectorOperations.h"
#include "editor/ZoomTexts.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The switch has no default label, so a compiler that checks enum switches can report an
// enumerator missing here. The final return covers values outside the enum.
FocusPointRefusal toTexts(EditorZoomRules::Refusal r)
{
    switch (r) {
    case EditorZoomRules::Refusal::none: return FocusPointRefusal::none;
    case EditorZoomRules::Refusal::outsideZoom: return FocusPointRefusal::outsideZoom;
    case EditorZoomRules::Refusal::tooCloseToEdge: return FocusPointRefusal::tooCloseToEdge;
    case EditorZoomRules::Refusal::tooCloseToFocusPoint: return FocusPointRefusal::tooCloseToFocusPoint;
    case EditorZoomRules::Refusal::tooShort: return FocusPointRefusal::zoomTooShort;
    }
    return FocusPointRefusal::none;
}

// Inverse of toTexts; a new refusal must be added to both, or it is lost as none. Note that
// tooShort pairs with zoomTooShort.
EditorZoomRules::Refusal toRules(FocusPointRefusal r)
{
    switch (r) {
    case FocusPointRefusal::none: return EditorZoomRules::Refusal::none;
    case FocusPointRefusal::outsideZoom: return EditorZoomRules::Refusal::outsideZoom;
    case FocusPointRefusal::tooCloseToEdge: return EditorZoomRules::Refusal::tooCloseToEdge;
    case FocusPointRefusal::tooCloseToFocusPoint: return EditorZoomRules::Refusal::tooCloseToFocusPoint;
    case FocusPointRefusal::zoomTooShort: return EditorZoomRules::Refusal::tooShort;
    }
    return EditorZoomRules::Refusal::none;
}

} // namespace

// Scans the whole chain, so the keyframes need not be sorted: 4 to 6 followed by 2 to 5 gives {2,
// 6}. An empty chain gives {0, 0}.
std::pair<double, double> EditorZoomRules::span(const std::vector<ZoomKeyframe>& chain)
{
    if (chain.empty())
        return {0, 0};
    double start = chain.front().startTime, end = chain.front().endTime;
    for (const auto& k : chain) {
        start = std::min(start, k.startTime);
        end = std::max(end, k.endTime);
    }
    return {start, end};
}

QString EditorZoomRules::rejectionMessage(Refusal refusal)
{
    // The inspector's words, so the command and the inspector refuse alike.
    return focusPointRejectionMessage(toTexts(refusal)).value_or(QString());
}

// The zoom editing operations themselves: the inspector, the lane and the editor's commands
// decide by the same code.
EditorZoomRules EditorZoomRules::defaults()
{
    EditorZoomRules r;
    r.insertRefusal = [](const std::vector<ZoomKeyframe>& chain, double t) {
        return toRules(ZoomInspectorOperations::focusPointRefusal(t, chain));
    };
    r.hasRoomForFocusPoint = [](const std::vector<ZoomKeyframe>& chain) {
        return ZoomInspectorOperations::hasRoomForFocusPoint(chain);
    };
    r.planFocusPointInsert = [](const std::vector<ZoomKeyframe>& chain, double t) -> std::optional<InsertPlan> {
        // An empty plan means the insert is not possible and is passed on as nullopt.
        const auto plan = ZoomInspectorOperations::planStopInsert(chain, t);
        if (!plan)
            return std::nullopt;
        return InsertPlan{plan->inserted, plan->chain};
    };
    r.focusPointNeighbour = [](const std::vector<ZoomKeyframe>& chain,
                               const std::string& id) -> std::optional<std::string> {
        const auto d = ZoomInspectorOperations::deletion(id, chain);
        // Outcomes other than remove have no neighbour to select.
        if (d.outcome != ZoomInspectorOperations::Deletion::Outcome::remove)
            return std::nullopt;
        return d.selectAfter;
    };
    r.removingFocusPoint = [](const std::string& id, const std::vector<ZoomKeyframe>& keyframes) {
        return ZoomInspectorOperations::keyframesRemovingStop(id, keyframes);
    };
    return r;
}

} // namespace orvel
