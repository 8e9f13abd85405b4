/*
 * Builds the JSON form of a level control summary, replacing figures JSON cannot hold: NaN or
 * infinity would otherwise be dumped as null.
 */
#include "audio/MicLevelControlReport.h"

#include <cmath>

namespace orvel {

nlohmann::json MicLevelControlReport::jsonObject() const
{
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    nlohmann::json j = nlohmann::json::object();
    j["enabled"] = enabled;
    j["device_has_input_volume"] = deviceHasInputVolume;
    j["digital_gain_db_mean"] = finite(digitalGainDBMean);
    j["digital_gain_db_max"] = finite(digitalGainDBMax);
    j["noise_floor_dbfs"] = finite(noiseFloorDBFS);
    // A missing key keeps an unknown volume apart from a real reading of 0.
    if (inputVolumeStart && std::isfinite(*inputVolumeStart))
        j["input_volume_start"] = *inputVolumeStart;
    if (inputVolumeEnd && std::isfinite(*inputVolumeEnd))
        j["input_volume_end"] = *inputVolumeEnd;
    return j;
}

} // namespace orvel
