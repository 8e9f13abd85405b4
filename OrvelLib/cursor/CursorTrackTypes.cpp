/*
 * Turns cursor values into JSON and back for the event log. The single-value readers return
 * nullopt when a required field can't be had, so a caller gets a complete value or nothing;
 * listFromJSONObject instead skips a bad entry and keeps the others. Solver times are seconds in
 * memory and milliseconds in the file, so toJSON multiplies by 1000 what fromJSONObject divides,
 * and both have to name the same keys. Degrade reasons are read back by searching through the
 * names that rawValue writes.
 */
#include "cursor/CursorTrackTypes.h"

#include "core/JsonValues.h"

namespace orvel {

using namespace jsonvalues;

// fromJSONObject compares against these same strings, so a kind added or renamed here has to
// change there as well.
std::string CursorTrackEvent::kindName(Kind kind)
{
    switch (kind) {
    case Kind::down:
        return "down";
    case Kind::up:
        return "up";
    case Kind::exit:
        return "exit";
    case Kind::enter:
        return "enter";
    case Kind::pause:
        return "pause";
    }
    // Every kind returns above, so this is reached only by a value cast from outside the enum.
    return "down";
}

nlohmann::json CursorTrackEvent::toJSONObject() const
{
    nlohmann::json o { { "t", t }, { "k", kindName(kind) } };
    // Positions are written for enter alone. operator== ignores x and y for the other kinds, so an
    // event still equals itself after a round trip.
    if (kind == Kind::enter)
        o["pos"] = { { "x", x }, { "y", y } };
    return o;
}

std::optional<CursorTrackEvent> CursorTrackEvent::fromJSONObject(const nlohmann::json& d)
{
    auto t = number(d, "t");
    auto k = string(d, "k");
    if (!t || !k)
        return std::nullopt;
    if (*k == "down")
        return down(*t);
    if (*k == "up")
        return up(*t);
    if (*k == "exit")
        return exit(*t);
    if (*k == "pause")
        return pause(*t);
    // An enter without a full position is refused. Filling in zeros would put the cursor in the
    // top left corner, which is a real position.
    if (*k == "enter") {
        const nlohmann::json* pos = object(d, "pos");
        if (!pos)
            return std::nullopt;
        auto x = number(*pos, "x");
        auto y = number(*pos, "y");
        if (!x || !y)
            return std::nullopt;
        return enter(*t, *x, *y);
    }
    // An unknown kind gives nullopt, not the "down" that kindName falls back to.
    return std::nullopt;
}

nlohmann::json SpringConfig::toJSON() const
{
    return { { "tension", tension }, { "friction", friction }, { "mass", mass } };
}

// All three fields are required; the struct's own defaults, such as a mass of 1, don't stand in
// for a missing one.
std::optional<SpringConfig> SpringConfig::fromJSON(const nlohmann::json& v)
{
    auto t = number(v, "tension");
    auto f = number(v, "friction");
    auto m = number(v, "mass");
    if (!t || !f || !m)
        return std::nullopt;
    return SpringConfig { *t, *f, *m };
}

nlohmann::json CursorSolverParams::toJSON() const
{
    // Times are scaled to milliseconds: a clickStiffenWindow of 0.175 is stored as 175. lead_coeff
    // and shake_uv are not times and go out unscaled.
    return {
        { "base", base.toJSON() },
        { "snap", snap.toJSON() },
        { "drag", drag.toJSON() },
        { "sim_step_ms", dt * 1000 },
        { "lead_coeff", leadSmoothing },
        { "click_snap_ms", clickLookahead * 1000 },
        { "click_stiffen_ms", clickStiffenWindow * 1000 },
        { "min_sample_interval_ms", minSampleInterval * 1000 },
        { "shake_uv", shakeThresholdUV },
        { "shake_ms", shakeWindow * 1000 },
        { "idle_freeze_ms", idleGapThreshold * 1000 },
        { "settle_out_ms", settleOut * 1000 },
        { "lookahead_ms", window * 1000 },
        { "heartbeat_ms", heartbeatPeriod * 1000 },
    };
}

std::optional<CursorSolverParams> CursorSolverParams::fromJSONObject(const nlohmann::json& v)
{
    if (!v.is_object())
        return std::nullopt;
    // Gives nullopt both for a missing spring and for one that lacks a field, so the check below
    // covers the two cases at once.
    auto springAt = [&](const char* key) -> std::optional<SpringConfig> {
        const nlohmann::json* o = object(v, key);
        return o ? SpringConfig::fromJSON(*o) : std::nullopt;
    };
    auto b = springAt("base"), s = springAt("snap"), d = springAt("drag");
    auto sim = number(v, "sim_step_ms"), lead = number(v, "lead_coeff"), snapMs = number(v, "click_snap_ms"),
         stiff = number(v, "click_stiffen_ms"), minInt = number(v, "min_sample_interval_ms"),
         shakeUV = number(v, "shake_uv"), shakeMs = number(v, "shake_ms"), idle = number(v, "idle_freeze_ms"),
         settle = number(v, "settle_out_ms"), look = number(v, "lookahead_ms"),
         heart = number(v, "heartbeat_ms");
    // One missing key refuses the whole set, so stored values are not mixed with the current
    // defaults.
    if (!b || !s || !d || !sim || !lead || !snapMs || !stiff || !minInt || !shakeUV || !shakeMs || !idle
        || !settle || !look || !heart)
        return std::nullopt;
    CursorSolverParams p;
    p.base = *b;
    p.snap = *s;
    p.drag = *d;
    // Undoes the scaling in toJSON, so a stored 500 for click_snap_ms becomes 0.5 seconds.
    p.dt = *sim / 1000;
    p.leadSmoothing = *lead;
    p.clickLookahead = *snapMs / 1000;
    p.clickStiffenWindow = *stiff / 1000;
    p.minSampleInterval = *minInt / 1000;
    p.shakeThresholdUV = *shakeUV;
    p.shakeWindow = *shakeMs / 1000;
    p.idleGapThreshold = *idle / 1000;
    p.settleOut = *settle / 1000;
    p.window = *look / 1000;
    p.heartbeatPeriod = *heart / 1000;
    return p;
}

std::optional<CursorFreeSegment> CursorFreeSegment::fromJSON(const nlohmann::json& v)
{
    auto s = number(v, "start");
    auto e = number(v, "end");
    if (!s || !e)
        return std::nullopt;
    return CursorFreeSegment { *s, *e };
}

// A missing list and an empty one give the same empty result.
std::vector<CursorFreeSegment> CursorFreeSegment::listFromJSONObject(const nlohmann::json& eventLog)
{
    std::vector<CursorFreeSegment> out;
    const nlohmann::json* list = array(eventLog, "cursor_free_segments");
    if (!list)
        return out;
    for (const auto& e : *list) {
        if (auto seg = fromJSON(e))
            out.push_back(*seg);
    }
    return out;
}

std::optional<CursorPolishState> CursorPolishState::fromJSONObject(const nlohmann::json& v)
{
    auto applied = boolean(v, "applied");
    auto size = number(v, "size");
    if (!applied || !size)
        return std::nullopt;
    return CursorPolishState { *applied, *size };
}

std::string CursorDegradeDecision::rawValue(Reason reason)
{
    switch (reason) {
    case Reason::samplerStarvation:
        return "sampler_starvation";
    case Reason::solverStarvation:
        return "solver_starvation";
    case Reason::bufferUnavailable:
        return "buffer_unavailable";
    case Reason::ringOverflow:
        return "ring_overflow";
    case Reason::letterboxActivated:
        return "letterbox_activated";
    case Reason::screenDisabled:
        return "screen_disabled";
    case Reason::fullscreenEntered:
        return "fullscreen_entered";
    case Reason::filterSwapped:
        return "filter_swapped";
    }
    return {};
}

std::optional<CursorDegradeDecision::Reason> CursorDegradeDecision::reasonFromRaw(const std::string& raw)
{
    // Tries each reason in turn against rawValue, so the names are kept in one place. The loop
    // ends at filterSwapped, and text that matches no reason gives nullopt.
    for (int i = 0; i <= int(Reason::filterSwapped); ++i) {
        if (rawValue(Reason(i)) == raw)
            return Reason(i);
    }
    return std::nullopt;
}

} // namespace orvel
