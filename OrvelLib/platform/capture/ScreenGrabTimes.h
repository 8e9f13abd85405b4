#pragma once

#include <algorithm>
#include <cstdint>

namespace orvel {

// What the screen grabs that left windows out cost so far: the server held per grab, the grab's
// CPU and wall time on the stream's thread, and the grabs that made no frame (what lay beneath the
// program's windows could not be known).
struct ScreenGrabTimes {
    int64_t grabs = 0;
    int64_t serverHeldNs = 0;
    int64_t serverHeldMaxNs = 0;
    int64_t cpuNs = 0;
    int64_t wallNs = 0;
    int64_t wallMaxNs = 0;
    int64_t noFrame = 0;

    ScreenGrabTimes& operator+=(const ScreenGrabTimes& o)
    {
        grabs += o.grabs;
        serverHeldNs += o.serverHeldNs;
        serverHeldMaxNs = std::max(serverHeldMaxNs, o.serverHeldMaxNs);
        cpuNs += o.cpuNs;
        wallNs += o.wallNs;
        wallMaxNs = std::max(wallMaxNs, o.wallMaxNs);
        noFrame += o.noFrame;
        return *this;
    }
};

} // namespace orvel
