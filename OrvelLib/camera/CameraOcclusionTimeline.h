#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvel {

// The camera bubble's opacity over a recording, as keyframes sorted by time (seconds from the
// recording's first frame). Written live by the occlusion planner and applied again by the editor
// and the export. Stored in the event log under "camera_occlusion_fade".
struct CameraOcclusionTimeline {
    struct Keyframe {
        double t = 0;
        double opacity = 1;
        bool operator==(const Keyframe&) const = default;
    };

    std::vector<Keyframe> keyframes;

    bool operator==(const CameraOcclusionTimeline&) const = default;

    // Linear between keyframes, the end values beyond them, 1 with no keyframes.
    double opacity(double at) const;
    static double opacity(const std::vector<Keyframe>& keyframes, double at);

    // {"keyframes": [{"t": …, "opacity": …}, …]}; none when a value is not finite (JSON has no
    // such numbers).
    std::optional<nlohmann::json> jsonObject() const;
    // The stored value, which may be absent. Any malformed entry rejects the whole timeline.
    static std::optional<CameraOcclusionTimeline> fromJSONObject(const nlohmann::json* value);
};

} // namespace orvel
