#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// The corner of the frame that holds the camera bubble.
enum class OverlayAnchor { bottomRight, bottomLeft };

template <> struct RawValues<OverlayAnchor> {
    static constexpr std::array table {
        RawValue<OverlayAnchor> { OverlayAnchor::bottomRight, "bottomRight" },
        RawValue<OverlayAnchor> { OverlayAnchor::bottomLeft, "bottomLeft" },
    };
};

} // namespace orvel
