#pragma once

#include "core/RawValueEnum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>

namespace orvel {

// Effects a gradient background may carry, as a bit set.
struct StageBackgroundEffects {
    static constexpr int64_t animated = 1;
    static constexpr int64_t noise = 2;
    static constexpr int64_t spiral = 4;

    int64_t rawValue = 0;

    bool contains(int64_t member) const { return (rawValue & member) == member; }
    bool isEmpty() const { return (rawValue & (animated | noise | spiral)) == 0; }
    // Names of the members present, always "animated", "noise", "spiral" in that order; bits
    // outside these three have no name.
    QStringList names() const;
    bool operator==(const StageBackgroundEffects&) const = default;
};

enum class StagePatternKind {
    colorBand,
    waves,
    whimsical,
    brandPop,
    gridlines,
    rings,
    marble,
    lightLeak,
    tvSignalOff
};

template <> struct RawValues<StagePatternKind> {
    static constexpr std::array table {
        RawValue<StagePatternKind> { StagePatternKind::colorBand, "color_band" },
        RawValue<StagePatternKind> { StagePatternKind::waves, "waves" },
        RawValue<StagePatternKind> { StagePatternKind::whimsical, "whimsical" },
        RawValue<StagePatternKind> { StagePatternKind::brandPop, "brand_pop" },
        RawValue<StagePatternKind> { StagePatternKind::gridlines, "gridlines" },
        RawValue<StagePatternKind> { StagePatternKind::rings, "rings" },
        RawValue<StagePatternKind> { StagePatternKind::marble, "marble" },
        RawValue<StagePatternKind> { StagePatternKind::lightLeak, "light_leak" },
        RawValue<StagePatternKind> { StagePatternKind::tvSignalOff, "tv_signal_off" },
    };
};

// The kind's name in the hosting service's form; differs from the raw value only for waves.
QString serviceName(StagePatternKind kind);

enum class StageImageMode { fill, tile };

template <> struct RawValues<StageImageMode> {
    static constexpr std::array table {
        RawValue<StageImageMode> { StageImageMode::fill, "fill" },
        RawValue<StageImageMode> { StageImageMode::tile, "tile" },
    };
};

// The four colours a pattern is painted with, derived from its kind and base colour.
struct StagePatternPalette {
    QString primary;
    QString secondary;
    QString tertiary;
    QString background;

    static StagePatternPalette derived(StagePatternKind kind, const QString& hex);
    bool operator==(const StagePatternPalette&) const = default;
};

// Why a JSON form did not decode: the key it failed at and the decoder's description.
struct StageBackgroundDecodingError {
    enum class Kind { dataCorrupted, keyNotFound, typeMismatch, notAnObject };
    Kind kind = Kind::dataCorrupted;
    QString key;
    QString description;
};

// What is drawn behind the recorded screen and camera: a plain value, compared by value. Colour
// texts are kept exactly as given (no case folding), so "#ffffff" and "#FFFFFF" differ.
class StageBackground {
public:
    struct Solid {
        QString hex;
        bool operator==(const Solid&) const = default;
    };
    struct LinearGradient {
        QString from;
        QString to;
        double angle = 0; // degrees, kept as given; a NaN angle equals nothing
        StageBackgroundEffects effects;
        bool operator==(const LinearGradient&) const = default;
    };
    struct RadialGradient {
        QString from;
        StageBackgroundEffects effects;
        bool operator==(const RadialGradient&) const = default;
    };
    struct Pattern {
        StagePatternKind kind = StagePatternKind::colorBand;
        QString hex;
        bool operator==(const Pattern&) const = default;
    };
    struct Image {
        QString filename;
        StageImageMode mode = StageImageMode::fill;
        bool operator==(const Image&) const = default;
    };
    using Value = std::variant<Solid, LinearGradient, RadialGradient, Pattern, Image>;

    StageBackground(Value value)
        : m_value(std::move(value))
    { }
    template <typename Case,
        typename = std::enable_if_t<
            std::is_constructible_v<Value, Case> && !std::is_same_v<std::decay_t<Case>, Value>>>
    StageBackground(Case value)
        : m_value(std::move(value))
    { }

    static StageBackground solid(QString hex) { return Solid { std::move(hex) }; }
    static StageBackground linearGradient(
        QString from, QString to, double angle, StageBackgroundEffects effects = {})
    {
        return LinearGradient { std::move(from), std::move(to), angle, effects };
    }
    static StageBackground radialGradient(QString from, StageBackgroundEffects effects = {})
    {
        return RadialGradient { std::move(from), effects };
    }
    static StageBackground pattern(StagePatternKind kind, QString hex)
    {
        return Pattern { kind, std::move(hex) };
    }
    static StageBackground image(QString filename, StageImageMode mode)
    {
        return Image { std::move(filename), mode };
    }

    // Linear gradient "#2949E5" to "#E8EC1E" at 90 degrees, no effects.
    static const StageBackground& defaultBackground();

    const Value& value() const { return m_value; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_value); }

    // The JSON form ("type" plus the case's keys). None when a number cannot be written
    // (a non-finite angle): JSON has no such numbers.
    std::optional<nlohmann::json> toJson() const;
    std::optional<QByteArray> toJsonData() const;

    static std::optional<StageBackground> fromJson(
        const nlohmann::json& json, StageBackgroundDecodingError* error = nullptr);
    static std::optional<StageBackground> fromJsonData(
        const QByteArray& data, StageBackgroundDecodingError* error = nullptr);

    // The hosting service's form; none for images.
    std::optional<nlohmann::json> uploadFormJSON(bool isPortrait) const;

    bool operator==(const StageBackground&) const = default;

private:
    Value m_value;
};

} // namespace orvel
