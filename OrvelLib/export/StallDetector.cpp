/*
 * Measures time since the last counted advance; smaller steps leave lastProgress alone, so they
 * add up.
 */
#include "export/StallDetector.h"

namespace orvel {

bool StallDetector::observe(float progress, double now)
{
    if (!lastAdvance)
        lastAdvance = now;
    if (progress > lastProgress + 0.0001f) {
        lastProgress = progress;
        lastAdvance = now;
        return false;
    }
    return now - *lastAdvance >= threshold;
}

} // namespace orvel
