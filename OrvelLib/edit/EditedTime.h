#pragma once

#include "edit/EditIntent.h"
#include "edit/PlaylistTimeMap.h"

#include <utility>
#include <vector>

namespace orvel {

// The one conversion between the editor's two time bases. Recording time is seconds of the
// recording's own media: the edit stores its clips, zooms, layouts and the playhead in it, so
// they survive a trim or a reorder unchanged. Edited time is seconds of what the edit plays and
// Apply writes: the clips back to back from 0. Everything the user reads or sets (the transport,
// the timeline's time labels, the zoom inspector, a zoom placed at the playhead) is edited time
// and passes through here, so two controls never name one moment by two times.
class EditedTime {
public:
    // Identity over a recording of that length while there are no clips.
    EditedTime(const std::vector<EditIntent::Clip>& clips, double duration);

    // Seconds the edit plays.
    double total() const { return m_total; }

    // The edited time that shows a recording time. A moment the edit removed reads as the start
    // of the first clip, in play order, that starts at or after it; past every clip, the end.
    double fromRecording(double recordingTime) const;
    // The same rule on a composition's time map, for what plays one (the preview's player, the
    // filmstrip's frames), which hold the map rather than the clips. A time that is not a number
    // reads as 0.
    static double fromRecording(const PlaylistTimeMap& map, double recordingTime);
    // The recording time shown at an edited time, clamped into the edit; the edit's end maps to
    // the last clip's end.
    double toRecording(double editedTime) const;

    // A recording range as the edit shows it; ends in removed time move as fromRecording moves them.
    std::pair<double, double> fromRecording(const std::pair<double, double>& range) const
    {
        return {fromRecording(range.first), fromRecording(range.second)};
    }

    // The recording time of the edit's first frame (the kept start).
    double keptStart() const;

private:
    std::vector<EditIntent::Clip> m_clips;
    double m_duration = 0;
    PlaylistTimeMap m_map;
    double m_total = 0;
};

} // namespace orvel
