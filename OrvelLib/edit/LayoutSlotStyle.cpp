/*
 * Supplies the default look of a slot and converts styles to and from JSON. Decoding is all or
 * nothing: fields are read into a local value, and the first missing or mistyped required key
 * gives none, so a half-read style never reaches the caller. A style nests its shadow as an
 * object, and a shadow that fails to decode fails the whole style. Writer and reader use the same
 * key names and have to change together.
 */
#include "edit/LayoutSlotStyle.h"

using json = nlohmann::json;

namespace orvel {

namespace {

// Integers and reals are both accepted, so 28 and 28.0 read alike. The output is untouched on
// failure.
bool readNumber(const json& o, const char* key, double& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        return false;
    out = it->get<double>();
    return true;
}

bool readText(const json& o, const char* key, std::string& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

json LayoutShadowSpec::toJSON() const
{
    return { { "top", top }, { "left", left }, { "scale", scale }, { "blur", blur }, { "opacity", opacity },
        { "colorHex", colorHex } };
}

std::optional<LayoutShadowSpec> LayoutShadowSpec::fromJSON(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    LayoutShadowSpec s;
    if (!readNumber(value, "top", s.top) || !readNumber(value, "left", s.left) || !readNumber(value, "scale", s.scale)
        || !readNumber(value, "blur", s.blur) || !readNumber(value, "opacity", s.opacity)
        || !readText(value, "colorHex", s.colorHex))
        return std::nullopt;
    return s;
}

LayoutSlotStyle LayoutSlotStyle::defaultStyle(EditorLayoutType type, bool isCamera)
{
    LayoutSlotStyle style;
    // Lengths refer to a canvas 1080 high; LayoutTimeline scales them, so this radius draws as 56
    // at a height of 2160.
    style.cornerRadius = 28;
    style.borderWidth = 0;
    style.borderColorHex = "#000000";
    const bool framedScreen = !isCamera && layouttype::isFramed(type);
    // A framed screen gets a wider, softer shadow straight below it; other slots get a tighter one
    // shifted sideways as well.
    style.shadow = { framedScreen ? 24.0 : 8.0, framedScreen ? 0.0 : 12.0, 1.001, framedScreen ? 48.0 : 15.0,
        framedScreen ? 0.4 : 0.5, "#151515" };
    if (isCamera && layouttype::isPip(type))
        style.shape = LayoutCameraShape::square;
    return style;
}

json LayoutSlotStyle::toJSON() const
{
    json o = { { "cornerRadius", cornerRadius }, { "borderWidth", borderWidth }, { "borderColorHex", borderColorHex },
        { "shadow", shadow.toJSON() } };
    // An unset shape is left out rather than written as null.
    if (shape)
        o["shape"] = layouttype::rawValue(*shape);
    return o;
}

std::optional<LayoutSlotStyle> LayoutSlotStyle::fromJSON(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    LayoutSlotStyle s;
    if (!readNumber(value, "cornerRadius", s.cornerRadius) || !readNumber(value, "borderWidth", s.borderWidth)
        || !readText(value, "borderColorHex", s.borderColorHex))
        return std::nullopt;
    auto shadow = value.find("shadow");
    if (shadow == value.end())
        return std::nullopt;
    auto spec = LayoutShadowSpec::fromJSON(*shadow);
    if (!spec)
        return std::nullopt;
    s.shadow = *spec;
    // A missing or null shape both mean no shape, while a text that shapeFromRaw does not know
    // rejects the style.
    if (auto it = value.find("shape"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        s.shape = layouttype::shapeFromRaw(it->get<std::string>());
        if (!s.shape)
            return std::nullopt;
    }
    return s;
}

} // namespace orvel
