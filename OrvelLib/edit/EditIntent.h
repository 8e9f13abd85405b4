#pragma once

#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The non-destructive edit of a recording: the stretches of source time that are played, in
// output order, each with its own mute and volume, and whether the whole track is muted.
// Decoding checks nothing; the edit operations keep clips at least 0.5 s long and ids unique.
struct EditIntent {
    struct Clip {
        QUuid id;
        double sourceStart = 0;
        double sourceEnd = 0;
        bool muted = false;
        double volume = 1.0;
        bool operator==(const Clip&) const = default;

        // Whether the clip can be played: finite numbers and a forward range.
        bool isPlayable() const;

        // "id" (upper case), "source_start", "source_end", "muted" only when true and "volume"
        // only when it differs from 1 by more than 0.0001. None when a bound is not finite (the
        // caller leaves the clip out); a volume that is not finite is left out.
        std::optional<nlohmann::json> toJSON() const;
        static std::optional<Clip> fromJSON(const nlohmann::json& value, std::string* error = nullptr);
    };

    std::vector<Clip> clips;
    bool mutedTrack = false;

    bool operator==(const EditIntent&) const = default;

    // True when the intent changes nothing of a recording of that duration: one unmuted clip at
    // volume 1 covering it within 0.01 s at both ends, track unmuted.
    bool isIdentity(double duration) const;

    // A decoded intent may hold reversed or non-finite clips; rendering and baking refuse those.
    bool hasUnplayableClip() const;

    // {"clips": [...], "muted_track": bool}. Clips whose bounds JSON cannot hold are left out and
    // logged.
    nlohmann::json toJSON() const;
    // Fails as a whole (error says why) on a missing required key, a wrong kind or a bad id.
    static std::optional<EditIntent> fromJSON(const nlohmann::json& value, std::string* error = nullptr);
};

} // namespace orvel
