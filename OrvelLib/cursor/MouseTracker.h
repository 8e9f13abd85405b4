#pragma once

#include "platform/input/GlobalInputMonitor.h"
#include "edit/ZoomModel.h"

#include <QObject>

#include <mutex>
#include <vector>

namespace orvel {

// One remembered click for a ripple.
struct ClickEvent {
    PointD position; // global screen points, origin top left (root coordinates)
    double timestamp = 0; // host clock seconds when stored
    bool operator==(const ClickEvent&) const = default;
};

// The recent clicks, shared between the tracker (main thread) and the frame path.
class MouseStateStorage {
public:
    static constexpr size_t maxClicks = 10;

    void addClick(double x, double y, double now);
    void addClick(double x, double y);
    // The clicks younger than the lifetime, oldest first.
    std::vector<ClickEvent> recentClicks(double now) const;
    std::vector<ClickEvent> recentClicks() const;
    void clear();
    double expirationDuration() const;
    void setExpirationDuration(double seconds);

private:
    mutable std::mutex m_lock;
    std::vector<ClickEvent> m_clicks;
    double m_expirationDuration = 0.4;
};

// Watches left and right presses anywhere while a recording with cursor effects runs, so the
// ripple compositor can draw them.
class MouseTracker : public QObject {
    Q_OBJECT
public:
    static MouseTracker& shared();

    bool isTracking() const { return m_isTracking; }
    MouseStateStorage& stateStorage() { return m_storage; }

    // Main thread. Both do nothing when already in the asked state.
    void startTracking(double clickLifetime);
    void stopTracking();

    void handleClick(const GlobalInputMonitor::Event& event);

Q_SIGNALS:
    void isTrackingChanged(bool tracking);

private:
    MouseTracker() = default;

    bool m_isTracking = false;
    GlobalInputMonitor::Token m_leftClickMonitor = 0;
    GlobalInputMonitor::Token m_rightClickMonitor = 0;
    MouseStateStorage m_storage;
};

} // namespace orvel
