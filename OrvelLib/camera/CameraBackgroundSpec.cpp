/*
 * Describes backgrounds as data, without drawing: presets become gradient stacks or references to
 * bundled photographs, and a brand colour becomes a two-stop gradient. The small helpers build
 * stops and wrap layers into a spec. For a brand colour, brandGradientStartColor derives the
 * companion colour from luminance and HSL lightness, and brandGradientSpec places it before the
 * original.
 */
#include "camera/CameraBackgroundSpec.h"

#include "core/RadialGradientDerivation.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

using Stop = CameraBackgroundGradientStop;
using Layer = CameraBackgroundGradientLayer;

// Location comes before alpha: rgb(255, 255, 255, 0.6, 0) is a fully transparent white at 0.6, not
// an opaque stop at 0.
Stop rgb(int r, int g, int b, double location, double alpha = 1)
{
    return {r / 255.0, g / 255.0, b / 255.0, alpha, location};
}

CameraBackgroundSpec gradient(std::vector<Layer> layers, uint32_t backdrop)
{
    return {CameraBackgroundSpec::Gradient {std::move(layers), backdrop}};
}

CameraBackgroundSpec photo(const char* resource, const char* extension)
{
    return {CameraBackgroundSpec::BundledImage {QString::fromLatin1(resource), QString::fromLatin1(extension)}};
}

int channel(double v)
{
    return std::clamp(int(std::round(v * 255)), 0, 255); // std::round: halves away from zero
}

// Undoes the sRGB transfer curve for one 8-bit channel, since luminance weights apply to linear
// light. Values up to 10 (10/255 ≈ 0.0392) take the straight segment, higher ones the power curve.
double linearised(int n)
{
    const double c = n / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

// Layers are listed top first. Glows fade out by repeating their colour with alpha 0, so only
// opacity changes, and the last layer of each gradient preset is opaque and hides the backdrop.
// Centres count y from the top: 0.85 in blueBlack is near the bottom edge.
CameraBackgroundSpec spec(CameraBackgroundPreset preset)
{
    switch (preset) {
    case CameraBackgroundPreset::blueBlack:
        return gradient({Layer::radialEllipse(0.5, 0.85,
                                              {rgb(165, 181, 255, 0), rgb(117, 137, 240, 0.3), rgb(76, 99, 210, 0.6),
                                               rgb(42, 53, 128, 0.85), rgb(26, 31, 64, 1)})},
                        0x7589F0);
    case CameraBackgroundPreset::yellow:
        return gradient({Layer::radialCircle(0.4, 0.6, {rgb(248, 247, 193, 0), rgb(230, 232, 122, 0.5), rgb(191, 196, 75, 1)})},
                        0xE6E87A);
    case CameraBackgroundPreset::blueWhite:
        return gradient({Layer::radialEllipse(0, 0, {rgb(255, 255, 255, 0, 0.8), rgb(255, 255, 255, 0.6, 0)}),
                         Layer::radialEllipse(0, 1, {rgb(255, 255, 255, 0, 0.6), rgb(255, 255, 255, 0.5, 0)}),
                         Layer::linear(135, {rgb(245, 243, 255, 0), rgb(138, 123, 216, 1)})},
                        0x8A7BD8);
    case CameraBackgroundPreset::greenBlueYellow:
        return gradient({Layer::radialCircle(0, 0, {rgb(125, 197, 110, 0), rgb(125, 197, 110, 0.55, 0)}),
                         Layer::radialCircle(1, 0, {rgb(80, 115, 255, 0), rgb(80, 115, 255, 0.55, 0)}),
                         Layer::radialCircle(1, 1, {rgb(245, 245, 164, 0), rgb(245, 245, 164, 0.6, 0)}),
                         Layer::radialCircle(0, 1, {rgb(217, 213, 255, 0), rgb(217, 213, 255, 0.55, 0)}),
                         Layer::radialCircle(0.5, 0.5, {rgb(255, 255, 255, 0), rgb(244, 247, 249, 1)})},
                        0x5073FF);
    case CameraBackgroundPreset::tavimoInterior:
        return photo("live-background-1", "png");
    case CameraBackgroundPreset::tavimoBubbles:
        return photo("live-background-2", "png");
    case CameraBackgroundPreset::tavimoCafe:
        return photo("live-background-3", "jpg");
    case CameraBackgroundPreset::tavimoOrangeChairs:
        return photo("live-background-4", "png");
    }
    // Reached only by a value outside the enumerators; it draws as plain black.
    return gradient({}, 0);
}

uint32_t brandGradientStartColor(uint32_t hex)
{
    const int R = int((hex >> 16) & 0xFF), G = int((hex >> 8) & 0xFF), B = int(hex & 0xFF);
    const double L = 0.2126 * linearised(R) + 0.7152 * linearised(G) + 0.0722 * linearised(B);
    int outR, outG, outB;
    // Relative luminance decides, not HSL lightness, so a pure blue (L = 0.0722) counts as dark
    // and is lifted. A channel of 55 becomes 55 + 0.3 · 200 = 115.
    if (L < 0.15) {
        auto lift = [](int n) { return std::clamp(int(std::round((255 - n) * 0.3 + n)), 0, 255); };
        outR = lift(R);
        outG = lift(G);
        outB = lift(B);
    } else {
        const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double l = (mx + mn) / 2;
        double h = 0, s = 0;
        // For a grey both stay 0, which avoids dividing by zero. Otherwise the hue is counted in
        // sixths of the circle from the largest channel; adding 6 keeps it positive when red leads
        // and blue exceeds green, as 0xFF0080 gives about 5.5, or 330°.
        if (mx != mn) {
            const double d = mx - mn;
            s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
            if (mx == r)
                h = (g - b) / d + (g < b ? 6 : 0);
            else if (mx == g)
                h = (b - r) / d + 2;
            else
                h = (r - g) / d + 4;
            h *= 60;
        }
        const double l2 = std::clamp(l - 0.15, 0.0, 1.0);
        if (s == 0) {
            // 0x808080 has lightness 0.502, drops to 0.352 and comes out as 0x5A5A5A.
            outR = outG = outB = channel(l2);
        } else {
            // q and p are the largest and smallest channel of the darkened colour, with l2 as
            // their mean. The thirds below shift the hue for red and blue, so hueToChannel also
            // receives values under 0 or over 1: hue 0 asks for blue at -1/3.
            const double q = l2 < 0.5 ? l2 * (1 + s) : l2 + s - l2 * s;
            const double p = 2 * l2 - q;
            const double hh = h / 360;
            outR = channel(RadialGradientDerivation::hueToChannel(p, q, hh + 1.0 / 3));
            outG = channel(RadialGradientDerivation::hueToChannel(p, q, hh));
            outB = channel(RadialGradientDerivation::hueToChannel(p, q, hh - 1.0 / 3));
        }
    }
    return uint32_t(outR) << 16 | uint32_t(outG) << 8 | uint32_t(outB);
}

CameraBackgroundSpec brandGradientSpec(uint32_t hex)
{
    const uint32_t start = brandGradientStartColor(hex);
    auto stop = [](uint32_t c, double location) {
        return rgb(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), location);
    };
    // The companion sits at the left edge and the given colour at the right: 0x808080 runs from
    // 0x5A5A5A to itself. Both stops are opaque, so the backdrop stays hidden.
    return gradient({Layer::linear(90, {stop(start, 0), stop(hex, 1)})}, hex);
}

} // namespace orvel
