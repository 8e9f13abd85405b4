#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/ZoomModel.h"

#include <QSizeF>

#include <optional>
#include <vector>

namespace orvel {

// The edit state that the post-recording editor hands back and the upload queue bakes.
struct UploadEditPayload {
    std::vector<EditIntent::Clip> clips;
    std::vector<ZoomKeyframe> zoomKeyframes;
    // The edited layouts (source time, sorted by start) and cursor effects; none: the recorded ones.
    std::vector<EditorLayoutSegment> layoutSegments;
    std::optional<CursorEffects> cursorEffects;
    std::optional<RectD> contentPlacement;
    QSizeF outputResolution;
    StageBackground stageBackground = StageBackground::defaultBackground();
    bool stageBackgroundEdited = false;
    bool enhanceAudio = false;
    bool mutedTrack = false;
};

} // namespace orvel
