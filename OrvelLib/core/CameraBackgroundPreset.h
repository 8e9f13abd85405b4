/*
 * Names the built-in camera backgrounds and pairs each with a raw text. CameraBackgroundSelection
 * writes that text after "preset:" when it stores a choice and looks it up again when it reads one
 * back.
 */
#pragma once

#include "core/RawValueEnum.h"

#include <QString>

namespace orvel {

// The eight built-in camera backgrounds: four gradients and four photographs.
enum class CameraBackgroundPreset {
    blueBlack,
    yellow,
    blueWhite,
    greenBlueYellow,
    tavimoInterior,
    tavimoBubbles,
    tavimoCafe,
    tavimoOrangeChairs,
};

// These texts are part of the stored form, so renaming one makes choices saved under the old text
// read back as none. A new preset needs a row here as well as a label in title().
template <> struct RawValues<CameraBackgroundPreset> {
    static constexpr std::array table {
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::blueBlack, "blueBlack" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::yellow, "yellow" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::blueWhite, "blueWhite" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::greenBlueYellow, "greenBlueYellow" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::tavimoInterior, "tavimoInterior" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::tavimoBubbles, "tavimoBubbles" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::tavimoCafe, "tavimoCafe" },
        RawValue<CameraBackgroundPreset> { CameraBackgroundPreset::tavimoOrangeChairs, "tavimoOrangeChairs" },
    };
};

// The label of the preset's tile in the background picker.
QString title(CameraBackgroundPreset preset);

} // namespace orvel
