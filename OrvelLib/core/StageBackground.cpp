/*
 * Converts a background between its in-memory variant, its own JSON form and the hosting service's
 * upload form, and derives a pattern's extra colours from one base colour. Input runs from
 * fromJsonData to fromJson, where a Decoder fetches keys with a type check and records the failure
 * that stops the decoding, before a factory builds the value. Output runs from toJson to
 * toJsonData. uploadFormJSON is a separate path that replaces the gradient angle by an anchor and
 * adds derived pattern colours, which the own form leaves out.
 */
#include "core/StageBackground.h"

#include "core/RadialGradientDerivation.h"

#include <cmath>

namespace orvel {

using nlohmann::json;
namespace RGD = RadialGradientDerivation;

QStringList StageBackgroundEffects::names() const
{
    QStringList out;
    // The order of these tests fixes the order of the output: a rawValue of 5 (4 + 1) gives
    // "animated", "spiral".
    if (contains(animated))
        out << QStringLiteral("animated");
    if (contains(noise))
        out << QStringLiteral("noise");
    if (contains(spiral))
        out << QStringLiteral("spiral");
    return out;
}

QString serviceName(StagePatternKind kind)
{
    return kind == StagePatternKind::waves ? QStringLiteral("wave") : rawValue(kind);
}

// Each rotation that yields none falls back to the colour it started from, so the three foreground
// colours are set even for a hex that cannot be rotated; in the extreme they all equal primary.
StagePatternPalette StagePatternPalette::derived(StagePatternKind kind, const QString& hex)
{
    StagePatternPalette p;
    p.primary = hex.toUpper();
    // Kept apart from secondary because tertiary builds on it for every kind: marble takes its
    // secondary from primary with 40, yet its tertiary still comes from two successive steps of
    // 60.
    const QString first = RGD::rotatedWithContrast(p.primary, 60).value_or(p.primary);
    std::optional<QString> secondary;
    if (kind == StagePatternKind::marble)
        secondary = RGD::rotatedWithContrast(p.primary, 40);
    else if (kind == StagePatternKind::lightLeak)
        secondary = RGD::rotatedWithContrast(p.primary, 30);
    p.secondary = secondary.value_or(first);
    p.tertiary = RGD::rotatedWithContrast(first, 60).value_or(first);
    // The validity test comes first so that the luminance is computed only for a readable colour.
    // A dark primary gets white behind it and others black: 0.10 gives "#FFFFFF", while exactly
    // 0.15 gives "#000000", as does an invalid hex.
    if (RGD::isValidHex(p.primary))
        p.background = RGD::relativeLuminance(p.primary) < 0.15 ? QStringLiteral("#FFFFFF")
                                                                : QStringLiteral("#000000");
    else
        p.background = QStringLiteral("#000000");
    return p;
}

const StageBackground& StageBackground::defaultBackground()
{
    // Built once, on the first call, and alive until the program ends, so callers may hold on to
    // the reference.
    static const StageBackground value
        = StageBackground::linearGradient(QStringLiteral("#2949E5"), QStringLiteral("#E8EC1E"), 90);
    return value;
}

namespace {

json namesJson(const StageBackgroundEffects& effects)
{
    json array = json::array();
    for (const QString& name : effects.names())
        array.push_back(name.toStdString());
    return array;
}

std::string str(const QString& s)
{
    return s.toStdString();
}

// Typed access to the keys of one JSON object. It only refers to the object and the caller's error
// slot, so it must not outlive either; fromJson keeps it as a local. The error slot may be null,
// in which case failures show only in the return value.
struct Decoder {
    const json& object;
    StageBackgroundDecodingError* error;

    // Returns false in every case, so that text and number can report and leave in one statement.
    bool fail(StageBackgroundDecodingError::Kind kind, const char* key, QString description) const
    {
        if (error)
            *error = StageBackgroundDecodingError { kind, QString::fromLatin1(key), std::move(description) };
        return false;
    }
    bool corrupted(const char* key, QString description) const
    {
        return fail(StageBackgroundDecodingError::Kind::dataCorrupted, key, std::move(description));
    }
    bool text(const char* key, QString& out) const
    {
        auto it = object.find(key);
        if (it == object.end())
            return fail(StageBackgroundDecodingError::Kind::keyNotFound, key,
                QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
        if (!it->is_string())
            return fail(StageBackgroundDecodingError::Kind::typeMismatch, key,
                QStringLiteral("Expected to decode String but found another kind of value."));
        out = QString::fromStdString(it->get<std::string>());
        return true;
    }
    bool number(const char* key, double& out) const
    {
        auto it = object.find(key);
        if (it == object.end())
            return fail(StageBackgroundDecodingError::Kind::keyNotFound, key,
                QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
        // Integers pass this test too, so an angle written as 90 is read as 90.0.
        if (!it->is_number())
            return fail(StageBackgroundDecodingError::Kind::typeMismatch, key,
                QStringLiteral("Expected to decode Double but found another kind of value."));
        out = it->get<double>();
        return true;
    }
    // Effects are optional and never make decoding fail: a missing key or a value that is not an
    // array gives the empty set, and the error slot stays untouched.
    StageBackgroundEffects effects() const
    {
        StageBackgroundEffects e;
        auto it = object.find("effects");
        if (it == object.end() || !it->is_array())
            return e;
        // The whole array is checked before a bit is set, so ["noise", 3] yields no effects rather
        // than noise alone. It also keeps get<std::string>() in the second loop from throwing.
        for (const auto& item : *it) {
            if (!item.is_string())
                return {}; // not an array of texts: read as no effects
        }
        // Unknown names are skipped, and repeats change nothing because bits are or-ed in:
        // ["spiral", "animated", "spiral"] gives 4 | 1 = 5.
        for (const auto& item : *it) {
            const std::string name = item.get<std::string>();
            if (name == "animated")
                e.rawValue |= StageBackgroundEffects::animated;
            else if (name == "noise")
                e.rawValue |= StageBackgroundEffects::noise;
            else if (name == "spiral")
                e.rawValue |= StageBackgroundEffects::spiral;
        }
        return e;
    }
};

} // namespace

std::optional<json> StageBackground::toJson() const
{
    json out = json::object();
    if (auto s = as<Solid>()) {
        out["type"] = "solid";
        out["hex"] = str(s->hex);
    } else if (auto g = as<LinearGradient>()) {
        // nlohmann would write NaN or infinity as null, which number() rejects as a type mismatch
        // on reading, so the value is refused here instead.
        if (!std::isfinite(g->angle))
            return std::nullopt;
        out["type"] = "linear_gradient";
        out["from"] = str(g->from);
        out["to"] = str(g->to);
        out["angle"] = g->angle;
        // The key is left out when there is nothing to name, and effects() reads a missing key as
        // the empty set. Bits outside the three known ones count as nothing, so a rawValue of 8 is
        // not written.
        if (!g->effects.isEmpty())
            out["effects"] = namesJson(g->effects);
    } else if (auto r = as<RadialGradient>()) {
        out["type"] = "radial_gradient";
        out["from"] = str(r->from);
        if (!r->effects.isEmpty())
            out["effects"] = namesJson(r->effects);
    } else if (auto p = as<Pattern>()) {
        out["type"] = "pattern";
        out["kind"] = str(rawValue(p->kind));
        out["hex"] = str(p->hex);
    } else if (auto i = as<Image>()) {
        out["type"] = "image";
        out["filename"] = str(i->filename);
        out["mode"] = str(rawValue(i->mode));
    }
    return out;
}

std::optional<QByteArray> StageBackground::toJsonData() const
{
    auto j = toJson();
    if (!j)
        return std::nullopt;
    return QByteArray::fromStdString(j->dump());
}

// Reads type first and then just the keys that type needs, stopping at the first failure: {"type":
// "solid"} reports keyNotFound at "hex". The error is written only on failure, so a caller should
// look at it only when the result is none.
std::optional<StageBackground> StageBackground::fromJson(
    const json& object, StageBackgroundDecodingError* error)
{
    if (!object.is_object()) {
        if (error)
            *error = { StageBackgroundDecodingError::Kind::notAnObject, {},
                QStringLiteral("Expected to decode a keyed container.") };
        return std::nullopt;
    }
    const Decoder d { object, error };
    QString type;
    if (!d.text("type", type))
        return std::nullopt;
    // Read before the type is known, which is harmless because effects() cannot fail; only the two
    // gradient cases use the result.
    const StageBackgroundEffects effects = d.effects();

    if (type == QLatin1String("solid")) {
        QString hex;
        if (!d.text("hex", hex))
            return std::nullopt;
        if (!RGD::isValidHex(hex)) {
            d.corrupted("hex", QStringLiteral("Invalid hex: ") + hex);
            return std::nullopt;
        }
        return solid(hex);
    }
    if (type == QLatin1String("linear_gradient")) {
        QString from, to;
        double angle = 0;
        // The || chain stops at the first key that fails, so the error names that one and is not
        // overwritten by later keys.
        if (!d.text("from", from) || !d.text("to", to) || !d.number("angle", angle))
            return std::nullopt;
        if (!RGD::isValidHex(from) || !RGD::isValidHex(to)) {
            d.corrupted("from", QStringLiteral("Invalid hex in linear gradient"));
            return std::nullopt;
        }
        return linearGradient(from, to, angle, effects);
    }
    if (type == QLatin1String("radial_gradient")) {
        QString from;
        if (!d.text("from", from))
            return std::nullopt;
        if (!RGD::isValidHex(from)) {
            d.corrupted("from", QStringLiteral("Invalid hex in radial gradient"));
            return std::nullopt;
        }
        return radialGradient(from, effects);
    }
    if (type == QLatin1String("pattern")) {
        QString kindText, hex;
        if (!d.text("kind", kindText) || !d.text("hex", hex))
            return std::nullopt;
        // The text must be a raw value from the table: "waves" is accepted here, whereas the
        // service's "wave" is not.
        const auto kind = fromRawValue<StagePatternKind>(kindText);
        if (!kind) {
            d.corrupted("kind", QStringLiteral("Unknown pattern kind: ") + kindText);
            return std::nullopt;
        }
        if (!RGD::isValidHex(hex)) {
            d.corrupted("hex", QStringLiteral("Invalid hex in pattern"));
            return std::nullopt;
        }
        return pattern(*kind, hex);
    }
    if (type == QLatin1String("image")) {
        QString filename, modeText;
        if (!d.text("filename", filename) || !d.text("mode", modeText))
            return std::nullopt;
        const auto mode = fromRawValue<StageImageMode>(modeText);
        if (!mode) {
            d.corrupted("mode", QStringLiteral("Unknown image mode: ") + modeText);
            return std::nullopt;
        }
        return image(filename, *mode);
    }
    d.corrupted("type", QStringLiteral("Unknown StageBackground type: ") + type);
    return std::nullopt;
}

std::optional<StageBackground> StageBackground::fromJsonData(
    const QByteArray& data, StageBackgroundDecodingError* error)
{
    // With no callback and exceptions turned off, malformed text comes back as a discarded value
    // instead of a throw. That value must be caught here, or fromJson would report it as
    // notAnObject.
    json parsed = json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (parsed.is_discarded()) {
        if (error)
            *error = { StageBackgroundDecodingError::Kind::dataCorrupted, {},
                QStringLiteral("The given data was not valid JSON.") };
        return std::nullopt;
    }
    return fromJson(parsed, error);
}

// Builds the service's form, which differs from toJson in its key names and in "color" for a
// solid. isPortrait matters only to brandPop.
std::optional<json> StageBackground::uploadFormJSON(bool isPortrait) const
{
    json out = json::object();
    if (auto s = as<Solid>()) {
        out["type"] = "color";
        out["value"] = str(s->hex);
    } else if (auto g = as<LinearGradient>()) {
        // The comparisons are exact, and whatever matches none of them keeps "left": 90 gives
        // "left", and so does 45.
        const char* anchor = "left";
        if (g->angle == 270)
            anchor = "right";
        else if (g->angle == 0)
            anchor = "top";
        else if (g->angle == 180)
            anchor = "bottom";
        out["type"] = "linear_gradient";
        out["from"] = str(g->from);
        out["to"] = str(g->to);
        out["anchor"] = anchor;
        // Unlike in toJson, the key is written even when the set is empty, as an empty array.
        out["effects"] = namesJson(g->effects);
    } else if (auto r = as<RadialGradient>()) {
        out["type"] = "radial_gradient";
        out["from"] = str(r->from);
        out["effects"] = namesJson(r->effects);
    } else if (auto p = as<Pattern>()) {
        // The colour sent is the palette's upper-case primary, so "#ff8800" goes out as "#FF8800"
        // while toJson keeps it as given.
        const StagePatternPalette palette = StagePatternPalette::derived(p->kind, p->hex);
        out["type"] = str(serviceName(p->kind));
        out["value"] = str(palette.primary);
        // Each kind sends only the derived colours listed for it, and the key names vary: waves
        // uses "secondary" where the others use "secondary_color". There is no default, so a
        // compiler can warn when a new kind is not handled.
        switch (p->kind) {
        case StagePatternKind::colorBand:
        case StagePatternKind::rings:
            out["secondary_color"] = str(palette.secondary);
            out["tertiary_color"] = str(palette.tertiary);
            break;
        case StagePatternKind::waves:
            out["secondary"] = str(palette.secondary);
            break;
        case StagePatternKind::brandPop:
            out["background_color"] = str(palette.background);
            out["direction"] = isPortrait ? "top" : "right";
            break;
        case StagePatternKind::gridlines:
            out["background_color"] = str(palette.background);
            break;
        case StagePatternKind::marble:
        case StagePatternKind::lightLeak:
            out["secondary_color"] = str(palette.secondary);
            break;
        case StagePatternKind::whimsical:
        case StagePatternKind::tvSignalOff:
            break;
        }
    } else {
        // Only an image gets here, as the other four cases are handled above.
        return std::nullopt;
    }
    return out;
}

} // namespace orvel
