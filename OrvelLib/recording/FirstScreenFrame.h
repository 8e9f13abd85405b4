#pragma once

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

namespace orvel {

// A recording's first tick shows the screen: one without a frame yet would draw the stage instead
// (black for a display recorded whole, which then is the recording's first frame and thumbnail;
// and the stage's first render and grain, 25 MB at 1080p, kept for the whole recording). A
// started stream delivers within a frame interval or two, but on a busy machine its first grab can
// take well over a few hundred milliseconds; one that stays silent is not waited for long. Waits
// until `hasFrame` holds or 2 s have passed; false as soon as `goesOn` fails.
inline QCoro::Task<bool> awaitFirstScreenFrame(std::function<bool()> hasFrame, std::function<bool()> goesOn)
{
    for (int waited = 0; waited < 2000 && !hasFrame(); waited += 10) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!goesOn())
            co_return false;
    }
    co_return true;
}

} // namespace orvel
