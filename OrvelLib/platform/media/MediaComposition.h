#pragma once

#include "platform/media/AssetWriter.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoTransform.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

// The time base of edit timelines: 600 divides evenly by every common frame rate.
constexpr int32_t kCompositionTimescale = 600;

struct MediaTimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::zero();
    MediaTime end() const { return start + duration; }
    bool contains(MediaTime t) const { return t >= start && t < end(); }
    bool isEmpty() const { return !duration.isValid() || duration.value <= 0; }
};

// One span of a source stream placed on a composition track: output [outputStart, outputStart +
// duration) shows the source from sourceStart on. An empty source path is a gap (nothing shown,
// silence heard).
struct CompositionSegment {
    QString sourcePath;
    int sourceStreamIndex = -1;  // the file's stream; -1 for the first stream of the track's type
    MediaTime sourceStart = MediaTime::zero();
    MediaTime outputStart = MediaTime::zero();
    MediaTime duration = MediaTime::zero();
    // Source time shown at an output time inside the segment.
    MediaTime sourceTime(MediaTime outputTime) const { return sourceStart + (outputTime - outputStart); }
    bool isGap() const { return sourcePath.isEmpty(); }
};

struct CompositionTrack {
    int32_t trackID = 0;
    MediaType type = MediaType::Video;
    std::vector<CompositionSegment> segments;  // in output order, not overlapping
    // Video: how the track's pictures are shown, carried over from its source so that a turned
    // or mirrored movie plays as its own player shows it.
    VideoTransform preferredTransform;
    // The segment that covers an output time, or nullptr.
    const CompositionSegment* segmentAt(MediaTime outputTime) const;
    MediaTime duration() const;
};

// Tracks of source ranges on one output timeline: what an edit plays, in which order. A value:
// copies are independent.
class MediaComposition {
public:
    // Adds an empty track with the next free ID (IDs start at 1).
    int32_t addTrack(MediaType type);
    // Places source [start, end) of a file's stream on a track at an output time, all converted to
    // the composition's 1/600 time base; the segments after it are not moved. False (nothing
    // changed) for an unknown track, a reversed or empty range, or an overlap with another segment.
    bool insertTimeRange(int32_t trackID, const QString& sourcePath, int sourceStreamIndex, MediaTime start,
                         MediaTime end, MediaTime at);
    // A gap of silence or black on a track.
    bool insertEmptyTimeRange(int32_t trackID, MediaTime at, MediaTime duration);
    // False (nothing changed) for an unknown track.
    bool setPreferredTransform(int32_t trackID, const VideoTransform& transform);

    const std::vector<CompositionTrack>& tracks() const { return m_tracks; }
    const CompositionTrack* track(int32_t trackID) const;
    std::vector<const CompositionTrack*> tracks(MediaType type) const;
    // The end of the longest track.
    MediaTime duration() const;

private:
    bool insert(int32_t trackID, CompositionSegment segment);
    std::vector<CompositionTrack> m_tracks;
};

// A constant or ramped gain over an output span.
struct VolumeRamp {
    MediaTimeRange range;
    float startGain = 1;
    float endGain = 1;
};

// Gains of one audio track over output time; outside every ramp the track plays at the gain of
// the ramp before (1 before the first).
struct AudioMixInputParameters {
    int32_t trackID = 0;
    std::vector<VolumeRamp> ramps;  // in time order
    void setVolumeRamp(float startGain, float endGain, MediaTimeRange range);
    float gain(MediaTime outputTime) const;
};

struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
    const AudioMixInputParameters* parameters(int32_t trackID) const;
};

} // namespace orvel
