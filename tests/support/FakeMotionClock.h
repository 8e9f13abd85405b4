#pragma once

#include "design/OrvelMotion.h"

#include <functional>

namespace orvel::test {

// The design system's motion clock under the test's hand while the object lives: animations
// read it instead of the steady clock, so a test puts them where it wants them.
struct FakeMotionClock {
    double now = 1000;
    std::function<double()> saved = OrvelMotionClock::now();
    FakeMotionClock() { OrvelMotionClock::now() = [this] { return now; }; }
    ~FakeMotionClock() { OrvelMotionClock::now() = saved; }
    FakeMotionClock(const FakeMotionClock&) = delete;
    FakeMotionClock& operator=(const FakeMotionClock&) = delete;
};

} // namespace orvel::test
