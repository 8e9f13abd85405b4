#pragma once

#include <QString>

#include <optional>

namespace orvel {

// The zoom level typed into the inspector's field: "×", "x" and "X" dropped, "," read as ".",
// spaces and tabs trimmed, the rest a C-locale decimal that must be consumed whole. None for
// anything else (a line break included) and for infinities and NaN.
std::optional<double> parseZoomLevel(const QString& text);

} // namespace orvel
