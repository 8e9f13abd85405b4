#pragma once

#include <cstdint>
#include <optional>

namespace orvel {

// Places consecutive audio blocks on a 48 kHz output time line: small jitter is absorbed by
// snapping to the expected frame, larger jumps resynchronize (forward jumps leave a gap to fill).
struct EmittedAudioCursor {
    struct Gap {
        int64_t startFrame = 0;
        int64_t frameCount = 0;
        bool operator==(const Gap&) const = default;
    };
    struct Placement {
        int64_t writeFrame = 0;
        std::optional<Gap> gap;
        bool resynchronized = false;
        int64_t drift = 0;
        bool operator==(const Placement&) const = default;
    };

    int64_t toleranceFrames = 240;
    std::optional<int64_t> nextFrame;

    std::optional<Placement> advance(int64_t startFrame, int64_t frameCount);
};

} // namespace orvel
