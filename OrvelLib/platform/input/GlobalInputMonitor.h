#pragma once

#include "platform/Geometry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvel {

// Global mouse-button, scroll and key-press events of the whole desktop, delivered on the main
// thread, for the trackers of a running recording. On X11 they come from XInput2 raw events on a
// private connection read by a private thread, which exist only while at least one monitor is
// installed: nothing listens to input between recordings.
//
// Like the other desktops' global monitors, it sees the input that goes to other programs only:
// a press on one of this program's windows (the window under the pointer names this process) or
// while this program holds the pointer grab, its release, and a key typed while one of its windows
// has the keyboard focus are not delivered.
//
// Key events carry their time only; which key was pressed is never read.
class GlobalInputMonitor {
public:
    enum class EventType : uint32_t {
        leftMouseDown = 1u << 0,
        leftMouseUp = 1u << 1,
        rightMouseDown = 1u << 2,
        rightMouseUp = 1u << 3,
        keyDown = 1u << 4,
        scrollWheel = 1u << 5,
    };
    using Mask = uint32_t;
    static constexpr Mask mask(EventType t) { return Mask(t); }

    struct Event {
        EventType type = EventType::leftMouseDown;
        double timestamp = 0; // host clock seconds (HostClock)
        // Pointer position in root coordinates at the event; absent for key events.
        std::optional<PointD> location;
    };

    using Token = uint64_t; // 0 = no monitor installed
    using Handler = std::function<void(const Event&)>;

    static GlobalInputMonitor& shared();

    // Installs a monitor for the event types in mask; the handler runs on the main thread. Returns
    // 0 when global input cannot be read (no display, no XInput2).
    Token addGlobalMonitor(Mask mask, Handler handler);
    void removeMonitor(Token token);

    // Whether the input connection is open (some monitor is installed).
    bool isListening() const { return m_listening.load(); }

    ~GlobalInputMonitor();

private:
    GlobalInputMonitor() = default;
    struct Reader;
    bool startLocked();
    static void stop(std::unique_ptr<Reader> reader);
    void run(Reader* reader);
    void deliver(const Event& event);

    struct Monitor {
        Mask mask;
        std::shared_ptr<Handler> handler;
    };

    std::mutex m_mutex;
    std::map<Token, Monitor> m_monitors;
    Token m_nextToken = 1;
    std::unique_ptr<Reader> m_reader;
    std::atomic<bool> m_listening { false };
};

} // namespace orvel
