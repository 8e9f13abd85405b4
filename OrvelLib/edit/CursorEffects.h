#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace orvel {

// How the recorded cursor is drawn when a recording is re-rendered with edits. Stored sparsely
// under "cursor_effects": only choices that differ from the defaults are written.
struct CursorEffects {
    bool enabled = true;
    double size = 1; // 1, 2 or 3 after decoding
    bool smoothMovement = true;
    bool highlightClicks = true;

    bool operator==(const CursorEffects&) const = default;

    // A size snapped to 1, 2 or 3; ties go to the smaller size, a NaN gives 1.
    static double snappedSize(double size);

    // The sparse object; a size that is not finite is left out and logged.
    nlohmann::json toJSON() const;
    // Null counts as absent; a value of the wrong kind fails the whole decode (error says which).
    static std::optional<CursorEffects> fromJSON(const nlohmann::json& value, std::string* error = nullptr);
};

} // namespace orvel
