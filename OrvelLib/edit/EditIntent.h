#pragma once

#include <QUuid>

#include <cmath>
#include <vector>

namespace orvel {

// The edit state of a recording: its clips in playback order and whether its track is muted.
struct EditIntent {
    struct Clip {
        QUuid id;
        double sourceStart = 0;
        double sourceEnd = 0;
        bool muted = false;
        double volume = 1.0;
        bool operator==(const Clip&) const = default;
    };

    std::vector<Clip> clips;
    bool mutedTrack = false;

    bool operator==(const EditIntent&) const = default;

    // The whole recording as it is: the track not muted, one unmuted clip at volume 1 from the
    // start (within 0.01 s) to the end (within 0.01 s).
    bool isIdentity(double duration) const
    {
        if (mutedTrack || clips.size() != 1)
            return false;
        const Clip& c = clips.front();
        return !c.muted && std::abs(c.volume - 1.0) < 0.0001 && c.sourceStart < 0.01 && c.sourceEnd >= duration - 0.01;
    }
};

} // namespace orvel
