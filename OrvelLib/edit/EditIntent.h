#pragma once

#include <QUuid>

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
};

} // namespace orvel
