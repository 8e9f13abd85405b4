/*
 * Keeps a fixed, ordered table of gradient backgrounds, each paired with a text id, and hands the
 * same shared table to every caller.
 */
#include "stage/StageBackgroundPresets.h"

namespace orvel {

const std::vector<StageBackgroundPreset>& stageBackgroundPresets()
{
    // C++ runs this initialiser once even if several threads arrive together. As
    // StageBackgroundRenderer draws it, the angle 90 of yellowBlue runs from #f2f085 at the left
    // edge to #8bb5ff at the right.
    static const std::vector<StageBackgroundPreset> presets = {
        { QStringLiteral("yellow"), StageBackground::radialGradient(QStringLiteral("#e6e87a")) },
        { QStringLiteral("yellowBlue"),
            StageBackground::linearGradient(QStringLiteral("#f2f085"), QStringLiteral("#8bb5ff"), 90) },
        { QStringLiteral("blueBlack"), StageBackground::radialGradient(QStringLiteral("#7589f0")) },
        { QStringLiteral("blueWhite"), StageBackground::radialGradient(QStringLiteral("#8a7bd8")) },
        { QStringLiteral("greenBlueYellow"), StageBackground::radialGradient(QStringLiteral("#5073ff")) },
        { QStringLiteral("green"), StageBackground::radialGradient(QStringLiteral("#4f8837")) },
        { QStringLiteral("purple"), StageBackground::radialGradient(QStringLiteral("#c4c1ff")) },
        { QStringLiteral("purpleBlue"), StageBackground::radialGradient(QStringLiteral("#e9d7ff")) },
        { QStringLiteral("pinkBlue"), StageBackground::radialGradient(QStringLiteral("#8a6fe8")) },
        { QStringLiteral("pink"), StageBackground::radialGradient(QStringLiteral("#d678a5")) },
    };
    return presets;
}

} // namespace orvel
