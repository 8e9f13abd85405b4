#include "edit/EditorLayoutSegment.h"

#include "core/JsonValues.h"
#include "edit/LayoutTimeline.h"
#include "platform/Logger.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

using json = nlohmann::json;

namespace orvel {

namespace {

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("Layout"));
    return log;
}

// Writes a number under key, or leaves the key out (and says so) when JSON cannot hold it.
void putNumber(json& o, const char* key, double value, const std::string& where)
{
    if (std::isfinite(value)) {
        o[key] = value;
        return;
    }
    logger().warning(QStringLiteral("Layout timings: left out a value that is not a finite number at %1.%2")
                         .arg(QString::fromStdString(where), QString::fromLatin1(key)));
}

json styleObject(const LayoutSlotStyle& style, const std::string& where)
{
    json border = json::object();
    putNumber(border, "radius", style.cornerRadius, where + ".border");
    putNumber(border, "width", style.borderWidth, where + ".border");
    border["color"] = style.borderColorHex;
    border["style"] = "solid";
    json shadow = json::object();
    const std::string sw = where + ".shadow";
    putNumber(shadow, "top", style.shadow.top, sw);
    putNumber(shadow, "left", style.shadow.left, sw);
    putNumber(shadow, "scale", style.shadow.scale, sw);
    putNumber(shadow, "blur", style.shadow.blur, sw);
    putNumber(shadow, "opacity", style.shadow.opacity, sw);
    shadow["color"] = style.shadow.colorHex;
    json o = { { "border", std::move(border) }, { "shadow", std::move(shadow) } };
    if (style.shape)
        o["shape"] = layouttype::rawValue(*style.shape);
    return o;
}

double numberOr(const json& o, const char* key, double fallback)
{
    return jsonvalues::number(o, key).value_or(fallback);
}

std::optional<LayoutSlotStyle> readStyle(const json& slot)
{
    const json* style = jsonvalues::object(slot, "style");
    if (!style)
        return std::nullopt;
    LayoutSlotStyle out;
    out.cornerRadius = 0;
    out.borderWidth = 0;
    out.borderColorHex = "#000000";
    if (const json* border = jsonvalues::object(*style, "border")) {
        out.cornerRadius = numberOr(*border, "radius", 0);
        out.borderWidth = numberOr(*border, "width", 0);
        out.borderColorHex = jsonvalues::string(*border, "color").value_or("#000000");
    }
    out.shadow = LayoutShadowSpec { 0, 0, 1, 0, 0, "#151515" };
    if (const json* shadow = jsonvalues::object(*style, "shadow")) {
        out.shadow.top = numberOr(*shadow, "top", 0);
        out.shadow.left = numberOr(*shadow, "left", 0);
        out.shadow.scale = numberOr(*shadow, "scale", 1);
        out.shadow.blur = numberOr(*shadow, "blur", 0);
        out.shadow.opacity = numberOr(*shadow, "opacity", 0);
        out.shadow.colorHex = jsonvalues::string(*shadow, "color").value_or("#151515");
    }
    if (auto shape = jsonvalues::string(*style, "shape"))
        out.shape = layouttype::shapeFromRaw(*shape);
    return out;
}

} // namespace

bool EditorLayoutSegment::startsBefore(const EditorLayoutSegment& a, const EditorLayoutSegment& b)
{
    const bool an = std::isnan(a.startTime), bn = std::isnan(b.startTime);
    if (an || bn)
        return !an && bn;
    return a.startTime < b.startTime;
}

std::string EditorLayoutSegment::newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
}

json EditorLayoutSegment::layoutTimingsJSON(const std::vector<EditorLayoutSegment>& segments,
    const LayoutTimelineContext& context)
{
    json out = json::array();
    const double W = context.outputSize.width, H = context.outputSize.height;
    for (size_t i = 0; i < segments.size(); ++i) {
        const EditorLayoutSegment& seg = segments[i];
        const std::string where = "layout_timings[" + std::to_string(i) + "]";
        if (!std::isfinite(seg.startTime)) {
            logger().warning(QStringLiteral("Layout timings: left out segment %1, its start is not a finite number")
                                 .arg(QString::fromStdString(seg.id)));
            continue;
        }
        json o = { { "id", seg.id }, { "timing", seg.startTime }, { "timing_type", "layout" },
            { "layout_type", layouttype::rawValue(seg.type) } };
        json slots = json::array();
        if (layouttype::showsScreen(seg.type)) {
            json slot = { { "source", "screen" }, { "scale", 1 }, { "offset", { { "x", 0 }, { "y", 0 } } } };
            if (seg.screenStyle)
                slot["style"] = styleObject(*seg.screenStyle, where + ".screen");
            slots.push_back(std::move(slot));
        }
        if (layouttype::showsCamera(seg.type)) {
            json slot = { { "source", "camera" } };
            const auto resolved = LayoutTimeline::resolveSlots(seg, context);
            if (resolved.camera && H > 0) {
                const RectD& r = resolved.camera->frame;
                putNumber(slot, "scale", r.height / H, where + ".camera");
                json offset = json::object();
                putNumber(offset, "x", W > 0 ? r.minX() / W : 0.0, where + ".camera.offset");
                putNumber(offset, "y", (H - r.maxY()) / H, where + ".camera.offset");
                slot["offset"] = std::move(offset);
            } else {
                slot["scale"] = 1;
                slot["offset"] = { { "x", 0 }, { "y", 0 } };
            }
            if (seg.cameraStyle)
                slot["style"] = styleObject(*seg.cameraStyle, where + ".camera");
            slots.push_back(std::move(slot));
        }
        o["slots"] = std::move(slots);
        if (seg.transitionDuration > 0) {
            json transition = { { "easing", "ease_in_out" } };
            putNumber(transition, "duration", seg.transitionDuration, where + ".transition");
            o["transition"] = std::move(transition);
        } else {
            o["transition"] = nullptr;
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<EditorLayoutSegment> EditorLayoutSegment::parseLayoutTimings(const std::optional<json>& value)
{
    std::vector<EditorLayoutSegment> out;
    if (!value || !value->is_array())
        return out;
    for (const json& entry : *value) {
        auto timing = jsonvalues::number(entry, "timing");
        if (!timing)
            continue;
        EditorLayoutSegment seg;
        seg.startTime = *timing;
        seg.type = EditorLayoutType::pipBottomRight;
        if (auto raw = jsonvalues::string(entry, "layout_type"))
            seg.type = layouttype::fromRaw(*raw).value_or(EditorLayoutType::pipBottomRight);
        if (const json* transition = jsonvalues::object(entry, "transition"))
            seg.transitionDuration = jsonvalues::number(*transition, "duration").value_or(0);
        if (const json* slots = jsonvalues::arrayOfObjects(entry, "slots")) {
            for (const json& slot : *slots) {
                const auto source = jsonvalues::string(slot, "source");
                if (source == "screen")
                    seg.screenStyle = readStyle(slot);
                else if (source == "camera")
                    seg.cameraStyle = readStyle(slot);
            }
        }
        seg.id = jsonvalues::string(entry, "id").value_or(newID());
        out.push_back(std::move(seg));
    }
    std::stable_sort(out.begin(), out.end(), startsBefore);
    return out;
}

} // namespace orvel
