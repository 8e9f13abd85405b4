/*
 * Grows the stops of a radial gradient from one "#RRGGBB" text by splitting it into channels,
 * turning its hue in HSL, and shifting the result lighter or darker when it contrasts too little
 * with the original. Text enters through stops or rotatedWithContrast, which check it and put it
 * in upper case; the helpers beneath them parse without checking. No state is kept between calls.
 */
#include "core/RadialGradientDerivation.h"

#include <algorithm>
#include <cmath>

namespace orvel::RadialGradientDerivation {

namespace {

QString formatHex(int r, int g, int b)
{
    return QString::asprintf("#%02X%02X%02X", r, g, b);
}

int roundClamp(double v)
{
    return std::clamp(int(std::round(v)), 0, 255);
}

} // namespace

bool isValidHex(const QString& text)
{
    // The length is tested first, so at(0) and the loop below stay inside the text even when it is
    // empty.
    if (text.size() != 7 || text.at(0) != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (!hex)
            return false;
    }
    return true;
}

RGB rgbComponents(const QString& hex)
{
    // With no ok flag, text that does not parse becomes 0 and reads as black. "#2949E5" gives 41,
    // 73, 229.
    const uint value = QStringView(hex).mid(1).toUInt(nullptr, 16);
    return RGB { int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF) };
}

HSL hsl(double r, double g, double b)
{
    const double max = std::max({ r, g, b });
    const double min = std::min({ r, g, b });
    HSL out;
    out.lightness = (max + min) / 2;
    // A grey leaves hue and saturation at 0; going on would divide by a zero d.
    if (max == min)
        return out;
    const double d = max - min;
    out.saturation = out.lightness > 0.5 ? d / (2 - max - min) : d / (max + min);
    double h;
    // Adding 6 keeps the red sector from going negative: 1, 0, 0.5 gives -0.5 + 6 = 5.5, so a hue
    // of 0.917, or 330 degrees.
    if (max == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (max == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    out.hue = h / 6;
    return out;
}

double hueToChannel(double p, double q, double t)
{
    // One turn at most is added or taken off, so t has to arrive within a turn of the 0 to 1
    // range.
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 1.0 / 2)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

QString hexString(double r, double g, double b)
{
    auto channel = [](double c) { return c <= 0 ? 0 : int(std::round(std::min(c, 1.0) * 255)); };
    return formatHex(channel(r), channel(g), channel(b));
}

QString hueRotated(const QString& hex, double degrees)
{
    const RGB rgb = rgbComponents(hex);
    const HSL c = hsl(rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0);
    const double newHue = std::fmod(c.hue * 360 + degrees, 360.0);
    // A grey has no hue to turn and comes back as the same grey.
    if (c.saturation == 0)
        return hexString(c.lightness, c.lightness, c.lightness);
    const double l = c.lightness, s = c.saturation;
    // Red turned by 120 degrees has l 0.5 and s 1, so q is 1, p is 0 and t is 1/3; the channels
    // come out 0, 1, 0, which is "#00FF00".
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    const double t = newHue / 360;
    return hexString(hueToChannel(p, q, t + 1.0 / 3), hueToChannel(p, q, t), hueToChannel(p, q, t - 1.0 / 3));
}

double relativeLuminance(const QString& hex)
{
    const RGB rgb = rgbComponents(hex);
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1; the cap removes a rounding excess for white.
    return std::min(1.0, 0.2126 * linear(rgb.red) + 0.7152 * linear(rgb.green) + 0.0722 * linear(rgb.blue));
}

double contrastRatio(const QString& a, const QString& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Lighter over darker makes the argument order irrelevant. White and black give 1.05 / 0.05 =
    // 21.
    const double ratio = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    return std::round(ratio * 1000) / 1000;
}

QString lightened(const QString& hex, double f)
{
    const RGB c = rgbComponents(hex);
    // A channel of 100 with f 0.08 becomes 100 + 155 * 0.08 = 112.4, stored as 112.
    auto up = [f](int v) { return roundClamp(v + (255 - v) * f); };
    return formatHex(up(c.red), up(c.green), up(c.blue));
}

QString darkened(const QString& hex, double f)
{
    const RGB c = rgbComponents(hex);
    auto down = [f](int v) { return roundClamp(v * (1 - f)); };
    return formatHex(down(c.red), down(c.green), down(c.blue));
}

std::optional<QString> rotatedWithContrast(const QString& text, double degrees)
{
    if (!isValidHex(text))
        return std::nullopt;
    // HexColor compares text, so one letter case is needed for equal colours to give equal stops.
    const QString base = text.toUpper();
    const QString candidate = hueRotated(base, degrees);
    // The ratio arrives rounded to three decimals, so 2.9996 counts as 3 and passes.
    if (contrastRatio(base, candidate) >= 3.0)
        return candidate;
    // One correction only; the corrected colour is not measured again.
    return relativeLuminance(base) < 0.15 ? lightened(candidate, 0.08) : darkened(candidate, 0.05);
}

std::optional<Stops> stops(const QString& text)
{
    if (!isValidHex(text))
        return std::nullopt;
    const QString primary = text.toUpper();
    // The dereferences rely on the check above: rotatedWithContrast returns none only for text
    // that fails isValidHex.
    return Stops { HexColor { primary }, HexColor { *rotatedWithContrast(primary, 110) },
        HexColor { *rotatedWithContrast(primary, 90) }, HexColor { *rotatedWithContrast(primary, 70) } };
}

} // namespace orvel::RadialGradientDerivation
