#pragma once

#include "edit/EditorLayoutType.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace orvel {

// Drop shadow of a layout slot. Lengths are points of a canvas 1080 high; the renderer scales
// them by the output height over 1080. Factors and opacity are not scaled.
struct LayoutShadowSpec {
    double top = 0;
    double left = 0;
    double scale = 1;
    double blur = 0;
    double opacity = 0;
    std::string colorHex = "#151515";

    bool operator==(const LayoutShadowSpec&) const = default;

    // Coded form: every key written and required ("top", "left", "scale", "blur", "opacity",
    // "colorHex"). Decoding gives none on a missing key or a value of the wrong kind.
    nlohmann::json toJSON() const;
    static std::optional<LayoutShadowSpec> fromJSON(const nlohmann::json& value);
};

// The look of one slot (screen or camera) of a layout segment.
struct LayoutSlotStyle {
    double cornerRadius = 0;
    double borderWidth = 0;
    std::string borderColorHex = "#000000";
    LayoutShadowSpec shadow;
    std::optional<LayoutCameraShape> shape;

    bool operator==(const LayoutSlotStyle&) const = default;

    // The style a slot gets when the editor first styles it.
    static LayoutSlotStyle defaultStyle(EditorLayoutType type, bool isCamera);

    // Coded form: "cornerRadius", "borderWidth", "borderColorHex", "shadow" always, "shape" when
    // present. Decoding gives none on a missing required key, a wrong kind or an unknown shape.
    nlohmann::json toJSON() const;
    static std::optional<LayoutSlotStyle> fromJSON(const nlohmann::json& value);
};

} // namespace orvel
