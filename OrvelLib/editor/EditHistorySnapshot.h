#pragma once

#include "edit/Edit.h"
#include "edit/ZoomModel.h"

#include <optional>
#include <vector>

namespace orvel {

// One undo step of the editor: the edit as it stood, with the view around it that undo brings
// back (the timeline's range, the suggested-edits switch and the automatic zooms it holds back).
// Equal only when every field is: lists element by element, doubles exactly (a NaN equals
// nothing), an absent domain end only an absent one.
struct EditHistorySnapshot {
    Edit edit;
    double timelineDomainStart = 0;
    std::optional<double> timelineDomainEnd;
    bool suggestedEditsEnabled = false;
    std::vector<ZoomKeyframe> stashedAutoKeyframes;

    bool operator==(const EditHistorySnapshot&) const = default;
};

} // namespace orvel
