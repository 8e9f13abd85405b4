#pragma once

#include <QString>

#include <optional>

namespace orvel {

// The colour library behind stage backgrounds: colour texts "#RRGGBB", HSL hue rotation, WCAG 2.0
// luminance and contrast, and the stops of a radial gradient grown from one colour. Pure
// functions; any thread.
namespace RadialGradientDerivation {

struct HexColor {
    QString hex;
    bool operator==(const HexColor&) const = default;
};

struct Stops {
    HexColor primary;
    HexColor rotated110;
    HexColor rotated90;
    HexColor rotated70;
    bool operator==(const Stops&) const = default;
};

struct RGB {
    int red = 0;
    int green = 0;
    int blue = 0;
};

struct HSL {
    double hue = 0; // fraction of the full turn
    double saturation = 0;
    double lightness = 0;
};

// "#" followed by exactly six basic-Latin hexadecimal digits.
bool isValidHex(const QString& text);

// The following take texts that passed isValidHex.
RGB rgbComponents(const QString& hex);
HSL hsl(double red, double green, double blue);
double hueToChannel(double p, double q, double t);
QString hexString(double red, double green, double blue);
QString hueRotated(const QString& hex, double degrees);
double relativeLuminance(const QString& hex);
double contrastRatio(const QString& a, const QString& b); // rounded to three decimals
QString lightened(const QString& hex, double fraction);
QString darkened(const QString& hex, double fraction);

// Any text; none when it is not a colour text.
std::optional<QString> rotatedWithContrast(const QString& text, double degrees);
std::optional<Stops> stops(const QString& text);

} // namespace RadialGradientDerivation

} // namespace orvel
