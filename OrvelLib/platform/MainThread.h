#pragma once

#include <functional>

namespace orvel {

// True on the thread that runs the Qt application's event loop.
bool isMainThread();

// Posts work to the main thread's event loop. Safe from any thread; from the main thread the work
// still runs later, on the next turn of the loop.
void runOnMain(std::function<void()> work);

// Runs work on the main thread and waits for it (inline when already there). Never call it from
// work the main thread is itself waiting on.
void runOnMainSync(const std::function<void()>& work);

} // namespace orvel
