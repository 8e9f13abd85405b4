/*
 * Collects clicks, key presses, scrolls and cursor samples while a recording runs and turns them
 * into triggers placed by content fraction and recording time. Starting installs input monitors
 * and a timer that is armed again after each sample; their callbacks run the handlers, which drop
 * what arrives while paused, map the point through the capture filter and append to the buffer.
 * Times are host times less the session start and the pause offset, so whoever pauses must keep
 * that offset current. A click leaves behind the position that later key presses borrow. Stopping
 * leaves the buffer alone, so it can be drained afterwards.
 */
#include "render/ZoomTriggerTracker.h"

#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/input/HostClock.h"

#include <algorithm>
#include <cmath>

namespace orvel {

using EventType = GlobalInputMonitor::EventType;

void ZoomTriggerBuffer::append(const ZoomTrigger& trigger)
{
    std::lock_guard lock(m_lock);
    m_triggers.push_back(trigger);
}

// Swaps the list for an empty one under the lock, so a trigger appended at the same moment lands
// either in this result or in the next, never in both.
std::vector<ZoomTrigger> ZoomTriggerBuffer::drain()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_triggers, {});
}

size_t ZoomTriggerBuffer::size() const
{
    std::lock_guard lock(m_lock);
    return m_triggers.size();
}

// The instance is never deleted, so its timer and monitors are not torn down while the process
// exits.
ZoomTriggerTracker& ZoomTriggerTracker::shared()
{
    static ZoomTriggerTracker* instance = new ZoomTriggerTracker();
    return *instance;
}

ZoomTriggerTracker::ZoomTriggerTracker()
{
    m_cursorSampleTimer.setTimerType(Qt::PreciseTimer);
    m_cursorSampleTimer.setSingleShot(true);
    connect(&m_cursorSampleTimer, &QTimer::timeout, this, [this] {
        sampleCursor();
        // Tested after the sample: once stopTracking has cleared the flag, the single-shot timer
        // is not armed again.
        if (!m_sampling)
            return;
        ++m_nextSampleTick;
        scheduleCursorSample();
    });
}

int ZoomTriggerTracker::cursorSampleDelayMs(double elapsed, int64_t* tick)
{
    constexpr double period = 1.0 / 30;
    // With tick 2 due at 0.067 s and 0.150 s elapsed, the tick becomes floor(4.5) + 1 = 5, due at
    // 0.167 s, and the wait is 17 ms. On time, tick 1 at elapsed 0 waits 33 ms.
    if (double(*tick) * period < elapsed)
        *tick = int64_t(std::floor(elapsed / period)) + 1;
    return std::max(0, int(std::lround((double(*tick) * period - elapsed) * 1000)));
}

// A timer counts whole milliseconds: each tick is timed from the sampler's start, not from the
// tick before, so the ticks take turns at 33 and 34 ms and keep 1/30 s apart on average.
void ZoomTriggerTracker::scheduleCursorSample()
{
    const double elapsed = double(m_samplerStarted.nsecsElapsed()) / 1e9;
    m_cursorSampleTimer.start(cursorSampleDelayMs(elapsed, &m_nextSampleTick));
}

ZoomTriggerTracker::~ZoomTriggerTracker()
{
    stopTracking();
}

// Only the buffer has a lock. A handler called from another thread logs a fault and drops its
// event instead of touching the other fields.
bool ZoomTriggerTracker::onMainThread(const char* handler) const
{
    if (isMainThread())
        return true;
    static const Logger log = makeLogger(QStringLiteral("ZoomTriggerTracker"));
    log.fault(QStringLiteral("OrvelLib/ZoomTriggerTracker: %1 called off the main thread")
                  .arg(QLatin1String(handler)));
    return false;
}

void ZoomTriggerTracker::startTracking(const ZoomCaptureFilter& filter, double sessionStartHostTime)
{
    // A second start while tracking changes nothing: the first filter and session start stay in
    // force.
    if (isTracking())
        return;
    m_filter = filter;
    m_sessionStartHostTime = sessionStartHostTime;
    setPauseOffset(0);
    setPaused(false);
    m_lastAcceptedClick.reset();
    m_lastScrollPts.reset();
    m_cachedWindowFrame.reset();
    auto& monitor = GlobalInputMonitor::shared();
    m_leftClickMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(EventType::leftMouseDown), [this](const auto& e) { handleClick(e); });
    m_rightClickMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(EventType::rightMouseDown), [this](const auto& e) { handleClick(e); });
    m_keyDownMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(EventType::keyDown), [this](const auto& e) { handleKey(e); });
    m_scrollMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(EventType::scrollWheel), [this](const auto& e) { handleScroll(e); });
    m_sampling = true;
    // There is no tick 0: the first sample comes about 33 ms after the start.
    m_nextSampleTick = 1;
    m_samplerStarted.start();
    scheduleCursorSample();
}

void ZoomTriggerTracker::stopTracking()
{
    for (GlobalInputMonitor::Token* token :
        { &m_leftClickMonitor, &m_rightClickMonitor, &m_keyDownMonitor, &m_scrollMonitor }) {
        if (*token) {
            GlobalInputMonitor::shared().removeMonitor(*token);
            *token = 0;
        }
    }
    m_sampling = false;
    m_cursorSampleTimer.stop();
    // With the filter disabled normalize finds no position, so a late click or scroll records
    // nothing. The pause state and offset keep their values until the next start.
    m_filter = ZoomCaptureFilter::disabled();
    m_lastAcceptedClick.reset();
    m_lastScrollPts.reset();
    m_cachedWindowFrame.reset();
}

void ZoomTriggerTracker::setPaused(bool paused)
{
    if (m_isPaused == paused)
        return;
    m_isPaused = paused;
    Q_EMIT isPausedChanged(paused);
}

void ZoomTriggerTracker::setPauseOffset(double offset)
{
    if (m_pauseOffset == offset)
        return;
    m_pauseOffset = offset;
    Q_EMIT pauseOffsetChanged(offset);
}

// A good lookup serves for 0.1 s, so at 30 samples a second most ticks reuse it, while a moved
// window is still followed soon. A failed lookup, or a frame of 1 or less on a side, clears the
// cache, and the next call asks again at once.
std::optional<RectD> ZoomTriggerTracker::windowFrame()
{
    const double now = HostClock::now();
    if (m_cachedWindowFrame && now - m_cachedWindowFrame->fetchedAt < 0.1)
        return m_cachedWindowFrame->rect;
    const auto lookup = DesktopGeometry::lookUpWindow(m_filter.id);
    if (lookup.kind == DesktopGeometry::WindowLookup::Kind::bounds && lookup.rect.width > 1
        && lookup.rect.height > 1) {
        m_cachedWindowFrame = CachedFrame { lookup.rect, now };
        return lookup.rect;
    }
    m_cachedWindowFrame.reset();
    return std::nullopt;
}

std::optional<std::pair<NormalizedPoint, uint32_t>> ZoomTriggerTracker::normalize(const PointD& q)
{
    std::optional<RectD> region;
    uint32_t display = 0;
    switch (m_filter.kind) {
    case ZoomCaptureFilter::Kind::display:
        region = DesktopGeometry::displayBounds(m_filter.id);
        display = m_filter.id;
        break;
    case ZoomCaptureFilter::Kind::window:
        region = windowFrame();
        display = DesktopGeometry::mainDisplayID();
        break;
    case ZoomCaptureFilter::Kind::area:
        region = m_filter.rect;
        display = m_filter.id;
        break;
    case ZoomCaptureFilter::Kind::disabled:
        return std::nullopt;
    }
    // Root coordinates already have their origin at the top left: no flip needed here.
    if (!region || !(region->width > 0) || !(region->height > 0) || !region->contains(q.x, q.y))
        return std::nullopt;
    // A point at x = 300 in a region that starts at 100 and is 800 wide gives (300 - 100) / 800 =
    // 0.25.
    return std::make_pair(
        NormalizedPoint { (q.x - region->x) / region->width, (q.y - region->y) / region->height }, display);
}

void ZoomTriggerTracker::handleClick(const GlobalInputMonitor::Event& event)
{
    if (!onMainThread("click handler") || m_isPaused)
        return;
    const auto kind = event.type == EventType::rightMouseDown ? ZoomTrigger::Kind::rightClick
                                                              : ZoomTrigger::Kind::leftClick;
    const auto position = event.location ? normalize(*event.location) : std::nullopt;
    if (!position) {
        // After a click outside the content the typing is taken to happen outside too: key presses
        // are dropped until the next click inside.
        m_lastAcceptedClick.reset();
        return;
    }
    // An event at host time 112.5, in a session begun at 100 with a pause offset of 2, is at 10.5
    // on the recording's timeline.
    const double pts = event.timestamp - m_sessionStartHostTime - m_pauseOffset;
    m_buffer.append({ kind, pts, position->first, position->second });
    m_lastAcceptedClick = AcceptedClick { pts, position->first };
}

void ZoomTriggerTracker::handleKey(const GlobalInputMonitor::Event& event)
{
    if (!onMainThread("key handler") || m_isPaused || !m_lastAcceptedClick)
        return;
    // Which key was pressed is never known here; the typing happens where the user last clicked.
    const double pts = event.timestamp - m_sessionStartHostTime - m_pauseOffset;
    m_buffer.append({ ZoomTrigger::Kind::keystroke, pts, m_lastAcceptedClick->position,
        DesktopGeometry::mainDisplayID() });
}

void ZoomTriggerTracker::handleScroll(const GlobalInputMonitor::Event& event)
{
    if (!onMainThread("scroll handler") || m_isPaused)
        return;
    const auto position = event.location ? normalize(*event.location) : std::nullopt;
    if (!position)
        return;
    const double pts = event.timestamp - m_sessionStartHostTime - m_pauseOffset;
    // Measured from the last recorded scroll, not the last one seen: of scrolls at 1.00, 1.03 and
    // 1.06 s the first and third are kept.
    if (m_lastScrollPts && pts - *m_lastScrollPts < 0.05)
        return;
    m_lastScrollPts = pts;
    m_buffer.append({ ZoomTrigger::Kind::scroll, pts, position->first, position->second });
}

void ZoomTriggerTracker::sampleCursor()
{
    // The timer goes on ticking through a pause; its ticks just record nothing.
    if (!onMainThread("cursor sampler") || m_isPaused || m_filter.kind == ZoomCaptureFilter::Kind::disabled)
        return;
    const auto location = DesktopGeometry::pointerLocation();
    if (!location)
        return;
    const auto position = normalize(*location);
    if (!position)
        return;
    const double pts = HostClock::now() - m_sessionStartHostTime - m_pauseOffset;
    // Drops a sample from before the session's start; written negated so that NaN is dropped as
    // well.
    if (!(pts >= 0))
        return;
    m_buffer.append({ ZoomTrigger::Kind::cursorSample, pts, position->first, position->second });
}

} // namespace orvel
