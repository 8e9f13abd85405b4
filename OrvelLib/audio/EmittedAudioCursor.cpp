/*
 * Compares each block's start with the frame where the previous one ended and decides where it is
 * written; an empty block changes nothing.
 */
#include "audio/EmittedAudioCursor.h"

namespace orvel {

std::optional<EmittedAudioCursor::Placement> EmittedAudioCursor::advance(int64_t s, int64_t n)
{
    if (n <= 0)
        return std::nullopt;
    Placement p;
    if (!nextFrame) {
        nextFrame = s + n;
        p.writeFrame = s;
        if (s > 0)
            p.gap = Gap{0, s};
        return p;
    }
    const int64_t expected = *nextFrame;
    p.drift = s - expected;
    const int64_t magnitude = p.drift < 0 ? -p.drift : p.drift;
    if (magnitude <= toleranceFrames) {
        // With 1000 expected, a start at 1240 is still written at 1000, while 1241 leaves a gap of
        // 241 frames.
        p.writeFrame = expected;
        nextFrame = expected + n;
        return p;
    }
    p.writeFrame = s;
    nextFrame = s + n;
    if (p.drift > 0)
        p.gap = Gap{expected, p.drift};
    p.resynchronized = true;
    return p;
}

} // namespace orvel
