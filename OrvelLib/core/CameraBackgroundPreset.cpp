/*
 * Maps each camera background preset to its English label; the text used for storage is a separate
 * table in the header, so rewording a label leaves saved choices readable.
 */
#include "core/CameraBackgroundPreset.h"

namespace orvel {

QString title(CameraBackgroundPreset preset)
{
    switch (preset) {
    case CameraBackgroundPreset::blueBlack:
        return QStringLiteral("Blue & black");
    case CameraBackgroundPreset::yellow:
        return QStringLiteral("Yellow");
    case CameraBackgroundPreset::blueWhite:
        return QStringLiteral("Blue & white");
    case CameraBackgroundPreset::greenBlueYellow:
        return QStringLiteral("Green, blue & yellow");
    case CameraBackgroundPreset::tavimoInterior:
        return QStringLiteral("Interior with plants");
    case CameraBackgroundPreset::tavimoBubbles:
        return QStringLiteral("Blue bubbles");
    case CameraBackgroundPreset::tavimoCafe:
        return QStringLiteral("Chairs beside table");
    case CameraBackgroundPreset::tavimoOrangeChairs:
        return QStringLiteral("Orange chairs");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the label is
    // then a null string.
    return {};
}

} // namespace orvel
