/*
 * Builds and queries an edit timeline: tracks of source spans kept sorted and free of overlap,
 * with volume ramps for their sound. Both public inserts convert times to the 1/600 base and pass
 * through insert(), which turns down whatever would break that order. Lookups scan linearly and
 * hand out pointers into the vectors, so adding a track or segment can leave earlier pointers
 * dangling. A mix is tied to a composition only by track ID.
 */
#include "platform/media/MediaComposition.h"

#include <algorithm>

namespace orvel {

// The end is exclusive: with segments at 0-2 s and 2-5 s, time 2 s finds the second. Gap segments
// are returned too, so nullptr means nothing was placed there.
const CompositionSegment* CompositionTrack::segmentAt(MediaTime outputTime) const
{
    // Segments are few (one per clip): a scan is cheaper than keeping an index.
    for (const CompositionSegment& s : segments) {
        if (outputTime >= s.outputStart && outputTime < s.outputStart + s.duration)
            return &s;
    }
    return nullptr;
}

MediaTime CompositionTrack::duration() const
{
    MediaTime end = MediaTime::zero();
    for (const CompositionSegment& s : segments)
        end = std::max(end, s.outputStart + s.duration);
    return end;
}

int32_t MediaComposition::addTrack(MediaType type)
{
    // One above the highest ID in use: tracks 1 and 2 give 3.
    int32_t id = 1;
    for (const CompositionTrack& t : m_tracks)
        id = std::max(id, t.trackID + 1);
    CompositionTrack track;
    track.trackID = id;
    track.type = type;
    m_tracks.push_back(std::move(track));
    return id;
}

bool MediaComposition::insert(int32_t trackID, CompositionSegment segment)
{
    auto it = std::find_if(m_tracks.begin(), m_tracks.end(), [&](const CompositionTrack& t) { return t.trackID == trackID; });
    if (it == m_tracks.end() || !segment.duration.isValid() || segment.duration.value <= 0 || !segment.outputStart.isValid()
        || segment.outputStart < MediaTime::zero())
        return false;
    const MediaTime end = segment.outputStart + segment.duration;
    // Both comparisons are strict, so segments may touch: beside one at 0-2 s, one at 2-3 s is
    // accepted and one at 1-3 s refused.
    for (const CompositionSegment& s : it->segments) {
        if (segment.outputStart < s.outputStart + s.duration && s.outputStart < end)
            return false;
    }
    auto pos = std::upper_bound(it->segments.begin(), it->segments.end(), segment.outputStart,
        [](MediaTime t, const CompositionSegment& s) { return t < s.outputStart; });
    it->segments.insert(pos, std::move(segment));
    return true;
}

bool MediaComposition::insertTimeRange(int32_t trackID, const QString& sourcePath, int sourceStreamIndex, MediaTime start,
                                       MediaTime end, MediaTime at)
{
    // An empty path is refused because the segment would pass for a gap. An end before the start
    // gets through here; its negative duration makes insert() refuse it.
    if (sourcePath.isEmpty() || !start.isValid() || !end.isValid() || !at.isValid() || start < MediaTime::zero())
        return false;
    CompositionSegment s;
    s.sourcePath = sourcePath;
    s.sourceStreamIndex = sourceStreamIndex;
    s.sourceStart = start.convertScale(kCompositionTimescale);
    s.outputStart = at.convertScale(kCompositionTimescale);
    // The difference of the converted ends, so that back-to-back inserts stay back to back.
    s.duration = end.convertScale(kCompositionTimescale) - s.sourceStart;
    return insert(trackID, std::move(s));
}

bool MediaComposition::insertEmptyTimeRange(int32_t trackID, MediaTime at, MediaTime duration)
{
    // The source path stays empty, which is what marks the segment as a gap.
    CompositionSegment s;
    s.outputStart = at.convertScale(kCompositionTimescale);
    s.duration = duration.convertScale(kCompositionTimescale);
    return insert(trackID, std::move(s));
}

bool MediaComposition::setPreferredTransform(int32_t trackID, const VideoTransform& transform)
{
    for (CompositionTrack& t : m_tracks) {
        if (t.trackID == trackID) {
            t.preferredTransform = transform;
            return true;
        }
    }
    return false;
}

const CompositionTrack* MediaComposition::track(int32_t trackID) const
{
    for (const CompositionTrack& t : m_tracks) {
        if (t.trackID == trackID)
            return &t;
    }
    return nullptr;
}

std::vector<const CompositionTrack*> MediaComposition::tracks(MediaType type) const
{
    std::vector<const CompositionTrack*> out;
    for (const CompositionTrack& t : m_tracks) {
        if (t.type == type)
            out.push_back(&t);
    }
    return out;
}

MediaTime MediaComposition::duration() const
{
    // An empty composition reports 0 in the 1/600 base; std::max keeps its first argument on a
    // tie.
    MediaTime end = MediaTime(0, kCompositionTimescale);
    for (const CompositionTrack& t : m_tracks)
        end = std::max(end, t.duration());
    return end;
}

void AudioMixInputParameters::setVolumeRamp(float startGain, float endGain, MediaTimeRange range)
{
    // A ramp goes after those with the same start. Overlaps are accepted: gain() answers from the
    // first ramp in the list that contains the time.
    auto pos = std::upper_bound(ramps.begin(), ramps.end(), range.start,
        [](MediaTime t, const VolumeRamp& r) { return t < r.range.start; });
    ramps.insert(pos, VolumeRamp{range, startGain, endGain});
}

float AudioMixInputParameters::gain(MediaTime outputTime) const
{
    // Relies on the ramps being in time order. With one ramp from 1 to 0 over 2-4 s, the gain is 1
    // at 1 s, 0.5 at 3 s (u = 0.5), and from 4 s on the ramp's end gain of 0 holds.
    float g = 1;
    for (const VolumeRamp& r : ramps) {
        if (outputTime < r.range.start)
            break;
        if (r.range.contains(outputTime)) {
            const double span = r.range.duration.seconds();
            const double u = span > 0 ? (outputTime - r.range.start).seconds() / span : 0;
            return float(r.startGain + (r.endGain - r.startGain) * u);
        }
        g = r.endGain;
    }
    return g;
}

const AudioMixInputParameters* AudioMix::parameters(int32_t trackID) const
{
    for (const AudioMixInputParameters& p : inputParameters) {
        if (p.trackID == trackID)
            return &p;
    }
    return nullptr;
}

} // namespace orvel
