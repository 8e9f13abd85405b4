#pragma once

#include <string>
#include <string_view>

namespace orvel {

// A colour as four components, each in 0...1.
struct ColorComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const ColorComponents&) const = default;
};

// Reads "#RRGGBB" (either case, "#" optional, spaces and tabs around it ignored). Text it cannot
// read gives black at the given alpha; it never fails.
ColorComponents parseHexColor(std::string_view text, double alpha = 1.0);

// Rounds to the nearest whole number, halves away from zero (the layout geometry's rounding).
double nearestWhole(double x);

} // namespace orvel
