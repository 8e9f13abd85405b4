#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

// Enumerations with string raw values. A type opts in by specialising RawValues<E> with a
// constexpr `table` of {case, raw value} pairs in declaration order:
//
//   template <> struct RawValues<DrawingTool> {
//       static constexpr std::array table{RawValue{DrawingTool::pen, "pen"}, ...};
//   };
//
// Construction from a raw value matches the whole text exactly and case-sensitively.
template <typename E>
struct RawValue {
    E value;
    std::string_view raw;
};

template <typename E>
struct RawValues;

template <typename E>
QString rawValue(E value)
{
    for (const auto& entry : RawValues<E>::table) {
        if (entry.value == value)
            return QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size()));
    }
    return {};
}

template <typename E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto& entry : RawValues<E>::table) {
        if (text == QLatin1String(entry.raw.data(), qsizetype(entry.raw.size())))
            return entry.value;
    }
    return std::nullopt;
}

template <typename E>
std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto& entry : RawValues<E>::table)
        out.push_back(entry.value);
    return out;
}

} // namespace orvel
