#pragma once

#include "cursor/CursorTrackTypes.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// One recording's cursor track as stored under the event log's "cursor_track".
struct CursorTrackPayload {
    CursorSolverParams params;
    uint32_t t0Ms = 0;
    std::string samplesB64;
    std::vector<CursorTrackEvent> events;
    std::optional<CursorRippleInfo> ripple;
    std::optional<CursorGlyphInfo> glyph;
    std::optional<std::string> mode;
    std::optional<double> boundsHoldP95Ms;

    bool operator==(const CursorTrackPayload&) const = default;

    // Merges clicks and boundary events into one time-ordered list (a click goes first at equal
    // times) and packs the moves.
    static CursorTrackPayload make(const CursorSolverParams& params, const std::vector<CursorMove>& moves,
        const std::vector<CursorClick>& clicks, const std::vector<CursorTrackEvent>& trackEvents,
        uint32_t t0Ms, std::optional<CursorRippleInfo> ripple, std::optional<CursorGlyphInfo> glyph,
        std::optional<std::string> mode, std::optional<double> boundsHoldP95Ms);

    // Packed moves: 6-byte little-endian records (dt ms, x and y as UV x 32768), Base64.
    static std::string packSamples(const std::vector<CursorMove>& moves, uint32_t t0Ms);
    static std::vector<CursorMove> decodeSamples(const std::string& samplesB64, uint32_t t0Ms);

    nlohmann::json toJSONObject() const;
    // Either a complete payload or nothing.
    static std::optional<CursorTrackPayload> fromJSONObject(const nlohmann::json& value);

    std::vector<CursorClick> clicks() const;
    std::vector<CursorTrackEvent> boundaryEvents() const;

    // Whole milliseconds, halves away from zero, clamped to 0...UINT32_MAX (not a number gives 0).
    static uint32_t quantizeMs(double seconds);
    // UV x 32768, halves away from zero, clamped to the signed 16-bit range (not a number gives 0).
    static int16_t quantizeUV(double v);
    // The grid values the stored form gives back.
    static double onTimeGrid(double seconds) { return quantizeMs(seconds) / 1000.0; }
    static double onUVGrid(double v) { return quantizeUV(v) / 32768.0; }
};

} // namespace orvel
