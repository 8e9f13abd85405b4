#include "editor/RecordingEditorRules.h"

#include <algorithm>
#include <cmath>

namespace orvel::RecordingEditorRules {

namespace {
constexpr double frameGuard = 1.0 / 15.0;
}

bool clipsHaveEdits(const std::vector<EditIntent::Clip>& clips, bool mutedTrack, double duration)
{
    // No clips yet is the recording as it is; otherwise the intent's own test of "unedited".
    return !clips.empty() && !EditIntent{clips, mutedTrack}.isIdentity(duration);
}

bool previewNeedsComposition(const std::vector<EditIntent::Clip>& clips, bool mutedTrack, double duration)
{
    return clipsHaveEdits(clips, mutedTrack, duration);
}

bool clipsChanged(const std::vector<EditIntent::Clip>& clips, const std::vector<EditIntent::Clip>& initialClips)
{
    if (clips.size() != initialClips.size())
        return true;
    for (size_t i = 0; i < clips.size(); ++i) {
        const auto& a = clips[i];
        const auto& b = initialClips[i];
        if (a.id != b.id)
            return true;
        // A NaN edge compares as moved.
        if (!(std::abs(a.sourceStart - b.sourceStart) <= 0.001) || !(std::abs(a.sourceEnd - b.sourceEnd) <= 0.001))
            return true;
    }
    return false;
}

FittedClips fitClipsToMediaDuration(std::vector<EditIntent::Clip> clips, std::vector<EditIntent::Clip> initialClips,
                                    double oldDuration, double d)
{
    const bool endedAtOld = (clips.empty() ? oldDuration : clips.back().sourceEnd) >= oldDuration - 0.01;
    if (!initialClips.empty() && (initialClips.back().sourceEnd > d || initialClips.back().sourceEnd >= oldDuration - 0.01))
        initialClips.back().sourceEnd = d;
    if (!clips.empty()) {
        if (endedAtOld || clips.back().sourceEnd > d)
            clips.back().sourceEnd = d;
        clips.front().sourceStart = std::min(clips.front().sourceStart, std::max(d - 0.5, 0.0));
    }
    return FittedClips{std::move(clips), std::move(initialClips)};
}

void sortKeyframesByStartTime(std::vector<ZoomKeyframe>& keyframes)
{
    std::stable_sort(keyframes.begin(), keyframes.end(),
                     [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
}

std::optional<PlaylistTimeMap> previewTimeMap(const EditIntent& mounted, double duration)
{
    if (!previewNeedsComposition(mounted.clips, mounted.mutedTrack, duration))
        return std::nullopt;
    return PlaylistTimeMap(mounted.clips);
}

double previewTime(const std::optional<PlaylistTimeMap>& map, double sourceTime)
{
    return map ? EditedTime::fromRecording(*map, sourceTime) : sourceTime;
}

double refreshResumeTime(const EditIntent& from, const EditIntent& to, double duration, double playerTime)
{
    const std::optional<PlaylistTimeMap> newMap = previewTimeMap(to, duration);
    const double newEnd = newMap ? newMap->totalOutputDuration : (to.clips.empty() ? duration : to.clips.back().sourceEnd);

    double s = playerTime;
    if (const auto oldMap = previewTimeMap(from, duration)) {
        if (const auto mapped = oldMap->sourceTime(playerTime))
            s = mapped->second;
    }
    const double a = previewTime(newMap, s);
    const double resume = std::min(std::max(0.0, newEnd - frameGuard), std::max(0.0, a));
    // On the 1/600 s grid the player seeks on.
    return std::round(resume * 600.0) / 600.0;
}

double seekTarget(const std::optional<PlaylistTimeMap>& map, double sourceTime, double duration)
{
    // A time that is not a number is no moment of the recording: it seeks to the start, with a
    // composition mounted or not (max(NaN, 0) would keep the NaN and seek to the end).
    const double o = std::isnan(sourceTime) ? 0.0 : previewTime(map, sourceTime);
    const double total = map ? map->totalOutputDuration : duration;
    const double target = std::min(std::max(total - frameGuard, 0.0), std::max(o, 0.0));
    return std::isfinite(target) ? target : 0.0;
}

QString formatMinutesSeconds(double seconds)
{
    const double x = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    const double rounded = std::floor(x + 0.5);
    const long long s = std::isfinite(rounded) ? static_cast<long long>(std::min(rounded, 9.0e15)) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString formatPlaybackTime(double seconds)
{
    const double x = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 9.0e14) : 0.0;
    // Whole tenths, rounded down: a moment reads the tenth it lies in (59.96 reads 0:59.9, 65.38
    // reads 1:05.3), and a sum that lands a hair under a tenth (2.0 as 1.9999999999) still reads it.
    const auto tenths = static_cast<long long>(std::floor(x * 10.0 + 1e-6));
    return QStringLiteral("%1:%2.%3").arg(tenths / 600).arg((tenths / 10) % 60, 2, 10, QLatin1Char('0')).arg(tenths % 10);
}

QString playableText(double reached, double length)
{
    return QStringLiteral("only %1 of %2 can be played").arg(formatPlaybackTime(reached), formatPlaybackTime(length));
}

} // namespace orvel::RecordingEditorRules
