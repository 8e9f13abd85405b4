#pragma once

#include <string>

namespace orvel {

// Scheduling priority of the calling thread. Linux keeps a nice value per thread, and threads
// inherit it from the thread that creates them: an encoder opened on a lowered thread runs its
// own worker threads at that priority too. Raising a nice value needs no privilege (lowering it
// again does), so work that should give way under load is lowered once, for good.
class ThreadPriority {
public:
    // Adds `increment` (clamped to 0..19) to the calling thread's nice value; false when refused.
    static bool lowerCurrentThread(int increment);
    // Lowers by `increment` every thread of the process named `name` (as its first 15 characters
    // read in /proc/self/task); how many were lowered.
    static int lowerThreadsNamed(const std::string& name, int increment);
    static int currentNiceValue();
};

} // namespace orvel
