/*
 * Carries the choice of what happens behind the person in one camera frame: a variant holding one
 * effect together with that effect's own parameters. The effects processor branches on the
 * alternative and uses the whole value, with the frame size, as its cache key.
 */
#pragma once

#include "core/CameraBackgroundPreset.h"

#include <QString>

#include <cstdint>
#include <variant>

namespace orvel {

// The background effect one camera frame gets, derived from the effect settings per frame.
struct CameraBackgroundEffectConfig {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Blur {
        // In pixels of the full frame; the default 14 is applied as 3.5 on a copy shrunk by 4.
        double sigma = 14;
        bool operator==(const Blur&) const = default;
    };
    struct Preset {
        CameraBackgroundPreset preset;
        bool operator==(const Preset&) const = default;
    };
    struct BrandGradient {
        uint32_t rgb = 0;
        bool operator==(const BrandGradient&) const = default;
    };
    struct CustomImage {
        QString path;
        bool operator==(const CustomImage&) const = default;
    };
    std::variant<None, Blur, Preset, BrandGradient, CustomImage> value = None {};

    bool isNone() const { return std::holds_alternative<None>(value); }
    bool operator==(const CameraBackgroundEffectConfig&) const = default;
};

} // namespace orvel
