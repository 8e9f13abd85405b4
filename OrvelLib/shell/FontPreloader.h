#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace orvel {

// Loads each of the program's faces once in the background, so the first window that uses them
// does not stall on font loading.
class FontPreloader {
public:
    static void start();
    // Returns when the preload has finished or the timeout has passed, whichever is first.
    static QCoro::Task<> waitUntilReady(std::chrono::milliseconds timeout);
    static bool isFinished();
    // Blocks until a started preload has finished: it reads the application's font database, so
    // it may not outlive the application object.
    static void waitForFinished();
};

} // namespace orvel
