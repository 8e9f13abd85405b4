#pragma once

#include "platform/Geometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct PlaylistTimeMapSlot;

// Easing curve of a zoom.
enum class ZoomMotionPreset { focused, smooth };
std::string toRawValue(ZoomMotionPreset preset);
std::optional<ZoomMotionPreset> zoomMotionPresetFromRaw(const std::string& raw);

// Who made a keyframe.
enum class ZoomSource { autoClick, autoKeystroke, autoCursor, manual };
std::string toRawValue(ZoomSource source);
std::optional<ZoomSource> zoomSourceFromRaw(const std::string& raw);

// A point of the recorded content as fractions of its size; y runs downwards.
struct NormalizedPoint {
    double x = 0;
    double y = 0;
    bool operator==(const NormalizedPoint&) const = default;
};

// One zoom segment; times are seconds on the recording's own timeline unless mapped.
struct ZoomKeyframe {
    std::string id;
    NormalizedPoint target;
    double scale = 1;
    double startTime = 0;
    double endTime = 0;
    double inDuration = 0;
    double outDuration = 0;
    ZoomMotionPreset preset = ZoomMotionPreset::smooth;
    ZoomSource source = ZoomSource::manual;

    bool operator==(const ZoomKeyframe&) const = default;

    // Maps both ends from source to output time through the playlist's slots. An end in removed
    // time is clipped to the kept footage the keyframe covers; a keyframe that covers none is
    // dropped.
    static std::vector<ZoomKeyframe> mapToOutputTime(
        const std::vector<ZoomKeyframe>& keyframes, const std::vector<PlaylistTimeMapSlot>& timeMap);

    // The type's own JSON form (field names as keys, every key required).
    nlohmann::json toJSON() const;
    static std::optional<ZoomKeyframe> fromJSON(const nlohmann::json& value);
};

// One input event recorded during capture for automatic zoom.
struct ZoomTrigger {
    enum class Kind { leftClick, rightClick, keystroke, cursorSample, scroll };

    Kind kind = Kind::leftClick;
    double pts = 0;
    NormalizedPoint normalizedPosition;
    uint32_t displayID = 0;

    bool operator==(const ZoomTrigger&) const = default;

    static std::string kindName(Kind kind);
    static std::optional<Kind> kindFromRaw(const std::string& raw);
};

// Where the camera overlay sits on the output canvas (output pixels, origin top left, y down):
// a bubble 2 radiusPx wide and heightPx high (1.5 radiusPx when not given) about its centre.
struct CameraOverlayRegion {
    PointD centerPx;
    double radiusPx = 0;
    double cornerRadiusPx = 0;
    SizeD outputSize;
    // The recorder's bubble is a whole multiple of 4 pixels each way, so not always 4:3.
    double heightPx = 0;
    double height() const { return heightPx > 0 ? heightPx : 1.5 * radiusPx; }
    bool operator==(const CameraOverlayRegion&) const = default;
};

struct CameraShrinkParams {
    double shrinkAmount = 0;
};

} // namespace orvel
