#pragma once

#include "core/CanvasAspectRatio.h"
#include "core/CountdownDuration.h"
#include "core/RecordingQuality.h"

#include <QString>

namespace orvel {

class SettingsManager;

// One click on a quick-settings row: the setting's next case in declaration order, the last
// followed by the first, written through the store.
struct QuickSettingsCycle {
    static CountdownDuration next(CountdownDuration value);
    static RecordingQuality next(RecordingQuality value);
    static CanvasAspectRatio next(CanvasAspectRatio value);

    static void advanceCountdown(SettingsManager& settings);
    static void advanceQuality(SettingsManager& settings);
    static void advanceAspect(SettingsManager& settings);

    // "Off", "3s", "5s"
    static QString countdownText(CountdownDuration value);
};

} // namespace orvel
