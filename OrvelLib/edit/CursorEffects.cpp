/*
 * Converts the cursor effects to and from JSON and snaps sizes to the three steps. Reading starts
 * from a default object and overwrites what it finds, which is why writing can leave defaults out:
 * a missing key and a default value decode alike. Changing a default in the struct therefore
 * changes what stored objects without that key mean.
 */
#include "edit/CursorEffects.h"

#include "platform/Logger.h"

#include <cmath>

using json = nlohmann::json;

namespace orvel {

double CursorEffects::snappedSize(double s)
{
    // The strict comparisons settle ties: 1.5 stays at 1 and 2.5 at 2, while 2.6 is nearest to 3.
    // An infinite size makes all three distances equal and ends at 1.
    const double d1 = std::abs(1 - s), d2 = std::abs(2 - s), d3 = std::abs(3 - s);
    double out = d2 < d1 ? 2 : 1;
    if (d3 < std::min(d2, d1))
        out = 3;
    return out;
}

json CursorEffects::toJSON() const
{
    json o = json::object();
    if (!enabled)
        o["enabled"] = false;
    // JSON has no form for NaN or infinity. With the key left out, the size decodes as the default
    // 1.
    if (!std::isfinite(size)) {
        static const Logger log = makeLogger(QStringLiteral("CursorEffects"));
        log.warning(QStringLiteral("Cursor effects: left out a size that is not a finite number"));
    } else if (std::abs(size - 1) > 0.0001) {
        o["size"] = size;
    }
    if (!smoothMovement)
        o["smooth_movement"] = false;
    if (!highlightClicks)
        o["highlight_clicks"] = false;
    return o;
}

std::optional<CursorEffects> CursorEffects::fromJSON(const json& value, std::string* error)
{
    auto fail = [error](const std::string& why) -> std::optional<CursorEffects> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The reasons are said to the user (the editor's damage banner): in the editor's words.
    if (!value.is_object())
        return fail("the cursor effects can't be read");
    CursorEffects out;
    // False means present but of the wrong kind, such as the number 1 for a boolean. An absent or
    // null value returns true and leaves the default in the field.
    auto flag = [&](const char* key, bool& field) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return true;
        if (!it->is_boolean())
            return false;
        field = it->get<bool>();
        return true;
    };
    struct Flag {
        const char* key;
        bool* field;
        const char* name;
    };
    // A switch that can't be read leaves every cursor effect out: the editor shows the cursor as
    // it was recorded, and the user sets the switches again.
    for (const Flag& f : { Flag { "enabled", &out.enabled, "Cursor Effects" },
             Flag { "smooth_movement", &out.smoothMovement, "Smooth Movement" },
             Flag { "highlight_clicks", &out.highlightClicks, "Highlight Clicks" } }) {
        if (!flag(f.key, *f.field))
            return fail(std::string(f.name) + " couldn't be read; set the Cursor switches again");
    }
    if (auto it = value.find("size"); it != value.end() && !it->is_null()) {
        if (!it->is_number())
            return fail("the cursor's size is not a number");
        out.size = it->get<double>();
    }
    // Snapping comes last so that it covers any number in the file: a stored 2.4 is read as 2.
    out.size = snappedSize(out.size);
    return out;
}

} // namespace orvel
