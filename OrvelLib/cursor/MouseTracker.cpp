/*
 * Remembers recent mouse presses for a limited time. startTracking sets that lifetime and installs
 * one global monitor for left presses and one for right; both lead to handleClick, which stores
 * the position with the host clock's time. Readers get copies made under the storage's mutex, and
 * stopTracking removes the monitors before it empties the list.
 */
#include "cursor/MouseTracker.h"

#include "platform/input/HostClock.h"

namespace orvel {

void MouseStateStorage::addClick(double x, double y)
{
    addClick(x, y, HostClock::now());
}

void MouseStateStorage::addClick(double x, double y, double now)
{
    std::lock_guard lock(m_lock);
    // A click exactly as old as the lifetime has expired, as in recentClicks. The negated test
    // also removes a click whose age is NaN.
    std::erase_if(m_clicks, [&](const ClickEvent& c) { return !(now - c.timestamp < m_expirationDuration); });
    // The bound counts the list once the expired clicks have left, just before the append.
    const bool wasFull = m_clicks.size() >= maxClicks;
    m_clicks.push_back({ { x, y }, now });
    if (wasFull)
        m_clicks.erase(m_clicks.begin());
}

std::vector<ClickEvent> MouseStateStorage::recentClicks(double now) const
{
    std::lock_guard lock(m_lock);
    std::vector<ClickEvent> out;
    for (const auto& c : m_clicks) {
        // Adding is what prunes the list, so expired clicks can still be in it and have to be
        // filtered out here.
        if (now - c.timestamp < m_expirationDuration)
            out.push_back(c);
    }
    return out;
}

std::vector<ClickEvent> MouseStateStorage::recentClicks() const
{
    return recentClicks(HostClock::now());
}

void MouseStateStorage::clear()
{
    std::lock_guard lock(m_lock);
    m_clicks.clear();
}

double MouseStateStorage::expirationDuration() const
{
    std::lock_guard lock(m_lock);
    return m_expirationDuration;
}

void MouseStateStorage::setExpirationDuration(double seconds)
{
    std::lock_guard lock(m_lock);
    m_expirationDuration = seconds;
}

MouseTracker& MouseTracker::shared()
{
    // Allocated and not deleted, so no destructor runs for it during program exit.
    static MouseTracker* instance = new MouseTracker();
    return *instance;
}

void MouseTracker::startTracking(double clickLifetime)
{
    if (m_isTracking)
        return;
    m_isTracking = true;
    Q_EMIT isTrackingChanged(true);
    m_storage.setExpirationDuration(clickLifetime);
    auto handler = [this](const GlobalInputMonitor::Event& e) { handleClick(e); };
    auto& monitor = GlobalInputMonitor::shared();
    m_leftClickMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(GlobalInputMonitor::EventType::leftMouseDown), handler);
    m_rightClickMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(GlobalInputMonitor::EventType::rightMouseDown), handler);
}

void MouseTracker::stopTracking()
{
    if (!m_isTracking)
        return;
    m_isTracking = false;
    Q_EMIT isTrackingChanged(false);
    if (m_leftClickMonitor) {
        GlobalInputMonitor::shared().removeMonitor(m_leftClickMonitor);
        // A zero token means no monitor, so the same one is not removed twice.
        m_leftClickMonitor = 0;
    }
    if (m_rightClickMonitor) {
        GlobalInputMonitor::shared().removeMonitor(m_rightClickMonitor);
        m_rightClickMonitor = 0;
    }
    m_storage.clear();
}

void MouseTracker::handleClick(const GlobalInputMonitor::Event& event)
{
    if (event.location)
        m_storage.addClick(event.location->x, event.location->y);
}

} // namespace orvel
