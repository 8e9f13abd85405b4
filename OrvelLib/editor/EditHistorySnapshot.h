#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "render/ZoomModel.h"

#include <optional>
#include <vector>

namespace orvel {

// One undo step of the editor: a whole copy of the editable state. Equal only when every field
// is: lists element by element, doubles exactly (a NaN equals nothing), an absent domain end only
// an absent one.
struct EditHistorySnapshot {
    std::vector<EditIntent::Clip> clips;
    std::vector<ZoomKeyframe> keyframes;
    std::vector<EditorLayoutSegment> layoutSegments;
    bool enhanceAudio = false;
    bool mutedTrack = false;
    StageBackground stageBackground = StageBackground::defaultBackground();
    CursorEffects cursorEffects;
    double timelineDomainStart = 0;
    std::optional<double> timelineDomainEnd;
    bool suggestedEditsEnabled = false;
    std::vector<ZoomKeyframe> stashedAutoKeyframes;

    bool operator==(const EditHistorySnapshot&) const = default;
};

} // namespace orvel
