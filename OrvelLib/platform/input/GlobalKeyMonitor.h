#pragma once

#include <functional>
#include <memory>

namespace orvel {

// Watches the whole X session for presses of one key (by keysym) without taking the key away
// from anyone: XInput2 raw key events on a private connection and thread. The handler runs on the
// main thread. Listening stops when the monitor is destroyed.
class GlobalKeyMonitor {
public:
    static constexpr unsigned escapeKeysym = 0xff1b;

    // nullptr when there is no X display or no XInput2.
    static std::unique_ptr<GlobalKeyMonitor> watch(unsigned keysym, std::function<void()> handler);
    ~GlobalKeyMonitor();

    GlobalKeyMonitor(const GlobalKeyMonitor&) = delete;
    GlobalKeyMonitor& operator=(const GlobalKeyMonitor&) = delete;

private:
    struct Impl;
    explicit GlobalKeyMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvel
