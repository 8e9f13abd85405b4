#pragma once

namespace orvel {

// Why a window recording re-acquired its capture target.
enum class FullscreenRecoveryTrigger { enterFullscreen, exitFullscreen };

} // namespace orvel
