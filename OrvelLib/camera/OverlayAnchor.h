#pragma once

namespace orvel {

enum class OverlayAnchor { bottomRight, bottomLeft };

} // namespace orvel
