#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// A recording's summary of automatic level control, stored in the event log under
// "mic_level_control".
struct MicLevelControlReport {
    bool enabled = false;
    bool deviceHasInputVolume = false;
    std::optional<float> inputVolumeStart;
    std::optional<float> inputVolumeEnd;
    float digitalGainDBMean = 0;
    float digitalGainDBMax = 0;
    float noiseFloorDBFS = 0;

    bool operator==(const MicLevelControlReport&) const = default;

    // Non-finite figures are written as absent (volumes) or 0, never as invalid JSON numbers.
    nlohmann::json jsonObject() const;
};

} // namespace orvel
