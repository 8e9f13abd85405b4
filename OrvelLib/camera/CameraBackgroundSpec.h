#pragma once

#include "core/CameraBackgroundPreset.h"

#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace orvel {

// One colour stop of a background gradient: sRGB channels and alpha in 0...1, location 0...1.
struct CameraBackgroundGradientStop {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    double location = 0;
    bool operator==(const CameraBackgroundGradientStop&) const = default;
};

// One layer of a gradient background. Centres are in unit canvas coordinates, y from the top;
// linear angles run like CSS (0 up, 90 right, clockwise).
struct CameraBackgroundGradientLayer {
    enum class Kind { radialCircle, radialEllipse, linear };
    Kind kind = Kind::linear;
    double centerX = 0;
    double centerY = 0;
    double angleDegrees = 0;
    std::vector<CameraBackgroundGradientStop> stops;
    bool operator==(const CameraBackgroundGradientLayer&) const = default;

    static CameraBackgroundGradientLayer radialCircle(double x, double y, std::vector<CameraBackgroundGradientStop> s)
    {
        return {Kind::radialCircle, x, y, 0, std::move(s)};
    }
    static CameraBackgroundGradientLayer radialEllipse(double x, double y, std::vector<CameraBackgroundGradientStop> s)
    {
        return {Kind::radialEllipse, x, y, 0, std::move(s)};
    }
    static CameraBackgroundGradientLayer linear(double angle, std::vector<CameraBackgroundGradientStop> s)
    {
        return {Kind::linear, 0, 0, angle, std::move(s)};
    }
};

// How a background is drawn.
struct CameraBackgroundSpec {
    struct Solid {
        uint32_t rgb = 0;
        bool operator==(const Solid&) const = default;
    };
    // The backdrop fills the canvas first; layers[0] ends on top.
    struct Gradient {
        std::vector<CameraBackgroundGradientLayer> layers;
        uint32_t backdropHex = 0;
        bool operator==(const Gradient&) const = default;
    };
    // A photograph from the program's resources.
    struct BundledImage {
        QString resource;
        QString fileExtension;
        bool operator==(const BundledImage&) const = default;
    };
    std::variant<Solid, Gradient, BundledImage> value;
    bool operator==(const CameraBackgroundSpec&) const = default;
};

CameraBackgroundSpec spec(CameraBackgroundPreset preset);
// A left-to-right gradient from a lighter or darker companion of the colour to the colour itself.
CameraBackgroundSpec brandGradientSpec(uint32_t rgb);
// The companion colour: dark colours move 30 % towards white, others lose 0.15 of HSL lightness.
uint32_t brandGradientStartColor(uint32_t rgb);

} // namespace orvel
