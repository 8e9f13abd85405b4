#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/ZoomModel.h"

#include <optional>
#include <vector>

namespace orvel {

// The edit of one recording as one value: the kept clips and the track's mute, the zooms, the
// layout sections, the stage background, the cursor effects and speech enhancement. Its times are
// recording time (EditedTime converts them to what the edit plays). Two edits are equal when every
// field is: lists element by element, doubles exactly.
struct Edit {
    // The kept clips and the track's mute, as the edit operations and the time maps take them.
    EditIntent intent;
    std::vector<ZoomKeyframe> zoomKeyframes;
    std::vector<EditorLayoutSegment> layoutSegments;
    StageBackground stageBackground = StageBackground::defaultBackground();
    CursorEffects cursorEffects;
    bool enhanceAudio = false;

    bool operator==(const Edit&) const = default;
};

// An edit on its way from Apply to the recording's file, with which of its picture parts differ
// from what the recording holds (its recorded or last applied layouts, background and cursor).
// Only those are written again: a part left as it was keeps what the recording has, whatever
// the editor showed for it.
struct AppliedEdit : Edit {
    bool layoutsEdited = false;
    bool backgroundEdited = false;
    bool cursorEdited = false;

    // The cursor effects when they were edited.
    std::optional<CursorEffects> cursorOverride() const
    {
        return cursorEdited ? std::optional<CursorEffects>(cursorEffects) : std::nullopt;
    }

    bool operator==(const AppliedEdit&) const = default;
};

} // namespace orvel
