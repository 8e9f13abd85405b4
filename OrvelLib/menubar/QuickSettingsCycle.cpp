/*
 * Moves a setting to its next enum case and writes it back through the store. The three settings
 * share one template, so the order of each list from allCases decides the cycle.
 */
#include "menubar/QuickSettingsCycle.h"

#include "core/SettingsManager.h"

#include <algorithm>

namespace orvel {

namespace {
// The last case wraps to the first, and so does a value that isn't in the list. The first test
// rules out end() before ++it runs. front() needs a list that isn't empty.
template <typename E> E following(E value)
{
    const auto cases = allCases<E>();
    auto it = std::find(cases.begin(), cases.end(), value);
    if (it == cases.end() || ++it == cases.end())
        return cases.front();
    return *it;
}
} // namespace

CountdownDuration QuickSettingsCycle::next(CountdownDuration v) { return following(v); }
RecordingQuality QuickSettingsCycle::next(RecordingQuality v) { return following(v); }
CanvasAspectRatio QuickSettingsCycle::next(CanvasAspectRatio v) { return following(v); }

void QuickSettingsCycle::advanceCountdown(SettingsManager& s) { s.setCountdownDuration(next(s.countdownDuration())); }
void QuickSettingsCycle::advanceQuality(SettingsManager& s) { s.setRecordingQuality(next(s.recordingQuality())); }
void QuickSettingsCycle::advanceAspect(SettingsManager& s) { s.setCanvasAspectRatio(next(s.canvasAspectRatio())); }

QString QuickSettingsCycle::countdownText(CountdownDuration value)
{
    const int s = seconds(value);
    return s == 0 ? QStringLiteral("Off") : QString::number(s) + QStringLiteral("s");
}

} // namespace orvel
