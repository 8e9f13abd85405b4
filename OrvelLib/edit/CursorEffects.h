#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// How a re-render draws the recorded cursor. JSON keys "enabled", "size", "smooth_movement",
// "highlight_clicks".
struct CursorEffects {
    bool enabled = true;
    double size = 1.0;
    bool smoothMovement = true;
    bool highlightClicks = true;

    bool operator==(const CursorEffects&) const = default;
    // Exactly the default: any other size, however close to 1, is a choice.
    bool isDefault() const { return *this == CursorEffects{}; }

    nlohmann::json toJSON() const
    {
        return {{"enabled", enabled}, {"size", size}, {"smooth_movement", smoothMovement},
                {"highlight_clicks", highlightClicks}};
    }
    // All four keys with their types; anything else gives none.
    static std::optional<CursorEffects> fromJSON(const nlohmann::json& value)
    {
        if (!value.is_object())
            return std::nullopt;
        const auto flag = [&value](const char* key) -> std::optional<bool> {
            const auto it = value.find(key);
            return it != value.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
        };
        const auto size = value.find("size");
        const auto enabled = flag("enabled");
        const auto smooth = flag("smooth_movement");
        const auto highlight = flag("highlight_clicks");
        if (size == value.end() || !size->is_number() || !enabled || !smooth || !highlight)
            return std::nullopt;
        return CursorEffects{*enabled, size->get<double>(), *smooth, *highlight};
    }
};

} // namespace orvel
