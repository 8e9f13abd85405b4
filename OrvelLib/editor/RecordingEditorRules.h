#pragma once

#include "edit/EditIntent.h"
#include "edit/EditedTime.h"
#include "edit/PlaylistTimeMap.h"
#include "edit/ZoomModel.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvel {

// The editor's small pure rules over its edit state: when clips count as an edit, how keyframes
// are ordered, which time the preview plays for a source time, and the time texts.
namespace RecordingEditorRules {

// Whether clips and the track flag describe an edit of a recording of that duration. An empty
// list is no edit; otherwise the negation of EditIntent::isIdentity.
bool clipsHaveEdits(const std::vector<EditIntent::Clip>& clips, bool mutedTrack, double duration);

// Whether the preview must play a composition rather than the recording itself: false for no
// clips; true for a muted track or several clips; one clip only when it is muted, has a volume
// other than 1 or does not cover the recording within 0.01 s.
bool previewNeedsComposition(const std::vector<EditIntent::Clip>& clips, bool mutedTrack, double duration);

// The clip list differs from the applied one: another count, another id at some index, or an
// edge moved by more than 1 ms. Mute and volume are not compared.
bool clipsChanged(const std::vector<EditIntent::Clip>& clips, const std::vector<EditIntent::Clip>& initialClips);

// The fit of a fresh recording's clips to its media's real length d, once the media is open: the
// last clip (and the applied baseline's) ends at d when it ended at the old length or runs past d,
// and the first starts no later than d - 0.5 s.
struct FittedClips {
    std::vector<EditIntent::Clip> clips;
    std::vector<EditIntent::Clip> initialClips;
};
FittedClips fitClipsToMediaDuration(std::vector<EditIntent::Clip> clips, std::vector<EditIntent::Clip> initialClips,
                                    double oldDuration, double mediaDuration);

// Stable sort by startTime ascending.
void sortKeyframesByStartTime(std::vector<ZoomKeyframe>& keyframes);

// The time map of what a preview with that edit mounted plays: none while it plays the recording
// itself (previewNeedsComposition is false), else the map of the mounted clips. The editor model
// and the preview each hold the edit they mounted and ask this.
std::optional<PlaylistTimeMap> previewTimeMap(const EditIntent& mounted, double duration);

// The player time a source time plays at (map absent: the recording itself, the same time); in
// removed time, EditedTime's rule: the start of the next kept clip in play order, or the end.
double previewTime(const std::optional<PlaylistTimeMap>& map, double sourceTime);

// Where playback resumes after the preview is rebuilt from `from` (what the player plays now,
// at player time t) to `to`: the same source moment in the new output, snapped forward out of
// removed time, kept at least 1/15 s before the new end and never below 0.
double refreshResumeTime(const EditIntent& from, const EditIntent& to, double duration, double playerTime);

// A player seek for a source time under the mounted edit (map absent: the recording itself):
// removed time snaps to the next kept clip, past the last one 1/15 s before the end, a negative
// time and one that is not a number to 0; an edit shorter than 1/15 s always to 0.
double seekTarget(const std::optional<PlaylistTimeMap>& map, double sourceTime, double duration);

// "%d:%02d" of the nearest whole second (halves up); negative and NaN read 0:00.
QString formatMinutesSeconds(double seconds);
// "%d:%02d.%d", the tenth the moment lies in; negative and non-finite read 0:00.0. Every time the
// editor shows (transport, timeline, zoom inspector and edges, damage banner) and Restore's card
// is worded by it, so one moment never reads as two times.
QString formatPlaybackTime(double seconds);
// How much of a recording cut short plays, in one wording wherever it is said: "only 0:14.4 of
// 0:30.0 can be played".
QString playableText(double reached, double length);

} // namespace RecordingEditorRules

} // namespace orvel
