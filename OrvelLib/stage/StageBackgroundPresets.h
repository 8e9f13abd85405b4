#pragma once

#include "core/StageBackground.h"

#include <QString>

#include <vector>

namespace orvel {

// One ready-made background of the background panel's swatches.
struct StageBackgroundPreset {
    QString id;
    StageBackground background;
};

// The ten built-in gradient presets in their fixed order, built once; any thread may read them.
const std::vector<StageBackgroundPreset>& stageBackgroundPresets();

} // namespace orvel
