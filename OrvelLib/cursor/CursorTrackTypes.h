/*
 * Defines the value types for the cursor side of a recording. Most compare field by field, and
 * several convert themselves to JSON and back. CursorTrackEvent is built through factories that
 * leave the position at zero unless the kind is enter. CursorSegmentAccumulator depends on the
 * order of calls: openAtStart first, then closeOpenSegment, after which nothing opens until reset.
 * It and CursorDegradeDecision reset by assigning a fresh value over themselves, so the member
 * defaults define their starting state.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// Cursor times are seconds of recording time; positions are UV (fractions of the captured frame,
// origin top left).

struct CursorMove {
    double t = 0;
    double x = 0;
    double y = 0;
    bool operator==(const CursorMove&) const = default;
};

// One primary-button transition.
struct CursorClick {
    double t = 0;
    bool down = false;
    bool operator==(const CursorClick&) const = default;
};

struct CursorTrackEvent {
    enum class Kind { down, up, exit, enter, pause };

    Kind kind = Kind::down;
    double t = 0;
    double x = 0; // enter only
    double y = 0; // enter only

    // The factories fill the struct by position. t, x and y are all doubles, so reordering the
    // fields would still compile and put values in the wrong place.
    static CursorTrackEvent down(double t) { return { Kind::down, t, 0, 0 }; }
    static CursorTrackEvent up(double t) { return { Kind::up, t, 0, 0 }; }
    static CursorTrackEvent exit(double t) { return { Kind::exit, t, 0, 0 }; }
    static CursorTrackEvent enter(double t, double x, double y) { return { Kind::enter, t, x, y }; }
    static CursorTrackEvent pause(double t) { return { Kind::pause, t, 0, 0 }; }

    bool operator==(const CursorTrackEvent& o) const
    {
        // Two exits at t = 3 are equal whatever their x and y hold, while two enters must also
        // agree on the position.
        return kind == o.kind && t == o.t && (kind != Kind::enter || (x == o.x && y == o.y));
    }

    static std::string kindName(Kind kind);
    nlohmann::json toJSONObject() const;
    static std::optional<CursorTrackEvent> fromJSONObject(const nlohmann::json& object);
};

struct SpringConfig {
    double tension = 0;
    double friction = 0;
    double mass = 1;
    bool operator==(const SpringConfig&) const = default;

    nlohmann::json toJSON() const;
    static std::optional<SpringConfig> fromJSON(const nlohmann::json& value);
};

// recording() returns a default-built value, so changing a default here changes what recordings
// use. A new field also needs its key in both toJSON and fromJSONObject.
struct CursorSolverParams {
    SpringConfig base { 530, 40, 1 };
    // The friction is 2 * sqrt(tension * mass) = 2 * sqrt(2000), the critical damping of an
    // ordinary spring, at which it settles without overshoot. Change tension and friction together
    // to keep that. base has 40 against a critical 46.04, so it lies a little below.
    SpringConfig snap { 2000, 89.44271909999159, 1 };
    SpringConfig drag { 1000, 40, 1 };
    double dt = 1.0 / 60.0;
    double leadSmoothing = 0.12;
    double clickLookahead = 0.5;
    double clickStiffenWindow = 0.175;
    double minSampleInterval = 0.01;
    double shakeThresholdUV = 0.015;
    double shakeWindow = 0.1;
    double idleGapThreshold = 0.2667;
    double settleOut = 0.3;
    double window = 0.25;
    double heartbeatPeriod = 1.0 / 60.0;

    bool operator==(const CursorSolverParams&) const = default;

    // The values a recording uses.
    static CursorSolverParams recording() { return CursorSolverParams {}; }

    // Stored form: times in milliseconds under their own keys ("lead_coeff", "click_snap_ms", ...).
    nlohmann::json toJSON() const;
    static std::optional<CursorSolverParams> fromJSONObject(const nlohmann::json& value);
};

struct CursorRippleInfo {
    bool enabled = false;
    double duration = 0;
    double maxRadius = 0;
    double pxPerPoint = 1;
    bool operator==(const CursorRippleInfo&) const = default;
};

struct CursorGlyphInfo {
    double scale = 0;
    double hotspotX = 0;
    double hotspotY = 0;
    double axSize = 1;
    double oversample = 1;
    bool operator==(const CursorGlyphInfo&) const = default;
};

// Equality covers the kind as well as the id, so display 5 and window 5 are different modes.
struct CursorCaptureMode {
    enum class Kind { display, window };
    Kind kind = Kind::display;
    uint32_t id = 0; // display identifier (RandR output) or window identifier

    static CursorCaptureMode display(uint32_t displayID) { return { Kind::display, displayID }; }
    static CursorCaptureMode window(uint32_t windowID) { return { Kind::window, windowID }; }
    bool isWindow() const { return kind == Kind::window; }
    std::string name() const { return kind == Kind::window ? "window" : "display"; }
    bool operator==(const CursorCaptureMode&) const = default;
};

// A span recorded without the system cursor in the frames.
struct CursorFreeSegment {
    double start = 0;
    double end = 0;
    bool operator==(const CursorFreeSegment&) const = default;

    nlohmann::json toJSON() const { return { { "start", start }, { "end", end } }; }
    static std::optional<CursorFreeSegment> fromJSON(const nlohmann::json& value);
    // The list under "cursor_free_segments" of a whole event log object.
    static std::vector<CursorFreeSegment> listFromJSONObject(const nlohmann::json& eventLog);
};

struct CursorPolishState {
    bool applied = false;
    double size = 1;
    bool operator==(const CursorPolishState&) const = default;

    nlohmann::json toJSON() const { return { { "applied", applied }, { "size", size } }; }
    static std::optional<CursorPolishState> fromJSONObject(const nlohmann::json& value);
};

// Between two resets this yields at most one segment, because the start is fixed at 0 and closing
// bars another. openAtStart followed by closeOpenSegment(12.5) leaves { 0, 12.5 } in collected.
struct CursorSegmentAccumulator {
    std::optional<double> openStart;
    bool closedForDegrade = false;
    std::vector<CursorFreeSegment> collected;

    // Opens a segment at 0 when capture starts with the smoothed cursor.
    void openAtStart()
    {
        if (!closedForDegrade && !openStart)
            openStart = 0;
    }
    // Closes the open segment at t (a degrade or the stop); no segment opens again afterwards.
    const std::vector<CursorFreeSegment>& closeOpenSegment(double t)
    {
        // Closing at 0 stores nothing, so no segment of zero length gets into the list.
        if (openStart && *openStart < t)
            collected.push_back({ *openStart, t });
        openStart.reset();
        // Set even when no segment was open, so a late openAtStart has no effect. A second close
        // adds nothing and returns the same list.
        closedForDegrade = true;
        // This refers to the member itself, so reset() empties what the caller sees; copy the list
        // to keep it longer.
        return collected;
    }
    void reset() { *this = CursorSegmentAccumulator {}; }
};

struct CursorDegradeDecision {
    // reasonFromRaw counts from 0 up to filterSwapped. Keep the values without gaps and
    // filterSwapped last, or move that bound when adding a reason.
    enum class Reason {
        samplerStarvation,
        solverStarvation,
        bufferUnavailable,
        ringOverflow,
        letterboxActivated,
        screenDisabled,
        fullscreenEntered,
        filterSwapped,
    };

    bool degraded = false;
    std::optional<Reason> reason;
    std::optional<double> lastAuthoritativeT;
    std::optional<double> graceStartT;

    static std::string rawValue(Reason reason);
    static std::optional<Reason> reasonFromRaw(const std::string& raw);
    void reset() { *this = CursorDegradeDecision {}; }
};

} // namespace orvel
