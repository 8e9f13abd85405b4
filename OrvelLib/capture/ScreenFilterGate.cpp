/*
 * Settles what the filter gate does with the user's screen choice, from three inputs: the
 * permission preflight, the outcome of a content query and the selection. The checks run in a
 * fixed order, and the first that applies decides, so the selection counts only once the query has
 * succeeded. Nothing is stored between calls; describe turns a decision into text.
 */
#include "capture/ScreenFilterGate.h"

namespace orvel {

ScreenFilterGate::Decision ScreenFilterGate::decide(bool preflight, const std::optional<QueryOutcome>& outcome,
                                                    const ScreenShareSelection& selection)
{
    // A failed preflight wins even over a query that succeeded.
    if (!preflight)
        return {DecisionKind::permissionBroken, {}};
    if (!outcome)
        return {DecisionKind::transientFailure, QStringLiteral("no shareable-content result")};
    switch (outcome->kind) {
    case QueryOutcome::Kind::failed:
        return {DecisionKind::transientFailure, outcome->message};
    case QueryOutcome::Kind::declined:
        return {DecisionKind::permissionBroken, {}};
    case QueryOutcome::Kind::succeeded:
        break;
    }
    auto pick = [](bool present) {
        return Decision{present ? DecisionKind::buildSelected : DecisionKind::fallbackToActiveDisplay, {}};
    };
    // With displayIDs {3, 5}, a choice of display 5 gives buildSelected and display 7 gives
    // fallbackToActiveDisplay.
    switch (selection.kind) {
    case ScreenShareSelection::Kind::display:
        return pick(outcome->displayIDs.count(selection.displayID) > 0);
    case ScreenShareSelection::Kind::window:
        return pick(outcome->windowIDs.count(selection.window.id) > 0);
    case ScreenShareSelection::Kind::area:
        // Only the area's display is looked up; its rectangle is not checked here.
        return pick(outcome->displayIDs.count(selection.area.displayID) > 0);
    case ScreenShareSelection::Kind::activeDisplay:
        return {DecisionKind::buildSelected, {}};
    }
    return {DecisionKind::buildSelected, {}};
}

QString ScreenFilterGate::describe(const Decision& decision)
{
    switch (decision.kind) {
    case DecisionKind::transientFailure:
        return QStringLiteral("transientFailure(%1)").arg(decision.message);
    case DecisionKind::buildSelected:
        return QStringLiteral("buildSelected");
    case DecisionKind::fallbackToActiveDisplay:
        return QStringLiteral("fallbackToActiveDisplay");
    case DecisionKind::permissionBroken:
        return QStringLiteral("permissionBroken");
    }
    return {};
}

} // namespace orvel
