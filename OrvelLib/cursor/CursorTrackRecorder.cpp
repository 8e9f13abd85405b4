/*
 * Samples the pointer on a timer, works out when it is inside the captured content, and merges
 * this with button clicks into one ordered track. A tick runs displayStep or windowStep, which
 * pass positions to presenceUpdate; that queues events as pending, and takeClick queues clicks
 * beside them. drain then sorts the pending events, releases those up to a watermark, and adds
 * them to the lists that finish hands out, while emit sends them to the live handler. The
 * recording state in m_core is used on m_queue, which is what keeps ticks, clicks and control
 * calls from interleaving. start must come first, because without m_core the other operations have
 * nothing to work on.
 */
#include "cursor/CursorTrackRecorder.h"

#include "cursor/CursorTrackPayload.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/input/HostClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvel {

namespace {
// Besides setting the sampling rate, this is how far draining stays behind the current time, which
// leaves a click that arrives slightly late a chance to be sorted in before newer moves go out.
constexpr double kTick = 1.0 / 60.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

double CursorRecorderEvent::time() const
{
    switch (kind) {
    case Kind::move:
        return move.t;
    case Kind::click:
        return click.t;
    case Kind::track:
        return track.t;
    }
    return 0;
}

void CursorRecorderEvent::setTime(double t)
{
    switch (kind) {
    case Kind::move:
        move.t = t;
        break;
    case Kind::click:
        click.t = t;
        break;
    case Kind::track:
        track.t = t;
        break;
    }
}

// Compares just the member that kind selects; the other two carry no meaning and may differ.
bool CursorRecorderEvent::operator==(const CursorRecorderEvent& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::move:
        return move == o.move;
    case Kind::click:
        return click == o.click;
    case Kind::track:
        return track == o.track;
    }
    return false;
}

CursorTrackRecorder::Sources CursorTrackRecorder::Sources::system()
{
    return { &HostClock::now, &DesktopGeometry::pointerLocation, &DesktopGeometry::displayBounds,
        &CursorBoundsMapper::lookUpWindow };
}

CursorTrackRecorder::CursorTrackRecorder()
    : CursorTrackRecorder(Sources::system())
{ }

CursorTrackRecorder::CursorTrackRecorder(Sources sources)
    : m_sources(std::move(sources))
{ }

CursorTrackRecorder::~CursorTrackRecorder()
{
    stop();
    m_alive->store(false);
}

void CursorTrackRecorder::setOnEvent(EventHandler handler)
{
    m_queue.sync([&] { m_onEvent = std::move(handler); });
}

// Uses its own lock instead of the queue, so a caller checking for liveness does not wait behind a
// long-running tick.
double CursorTrackRecorder::lastTickHostTime() const
{
    std::lock_guard lock(m_livenessLock);
    return m_liveness;
}

void CursorTrackRecorder::start(const CursorCaptureMode& mode, ContentRectProvider provider,
    double sessionStartHostTime, double displayScale, SizeD captureSize, bool sampling)
{
    // m_started is not cleared again, not even by stop or discard, so one recorder serves one
    // recording.
    if (m_started)
        return;
    m_started = true;
    m_queue.sync([&] {
        m_core = Core {};
        m_core->sessionStartHostTime = sessionStartHostTime;
        if (mode.isWindow())
            m_core->mapper = CursorBoundsMapper();
        m_mode = mode;
        m_contentRectProvider = std::move(provider);
        m_displayScale = displayScale;
        m_captureSize = captureSize;
    });
    {
        std::lock_guard lock(m_livenessLock);
        // Seeded here so that the time before the first tick does not look like a sampler that has
        // stalled since 0.
        m_liveness = m_sources.now();
    }
    if (!sampling)
        return;
    // Only the left button is recorded; the handlers run on the main thread and hand the click's
    // time to the queue.
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // The handler holds the flag weakly: once the recorder is gone the lock fails, and once the
    // destructor has cleared the flag the load fails, so in both cases it returns before using
    // this.
    auto intake = [this, alive](const GlobalInputMonitor::Event& e) {
        auto a = alive.lock();
        if (!a || !a->load())
            return;
        const bool down = e.type == GlobalInputMonitor::EventType::leftMouseDown;
        const double timestamp = e.timestamp;
        m_queue.async([this, down, timestamp] { takeClick(down, timestamp); });
    };
    auto& monitor = GlobalInputMonitor::shared();
    m_mouseDownMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(GlobalInputMonitor::EventType::leftMouseDown), intake);
    m_mouseUpMonitor = monitor.addGlobalMonitor(
        GlobalInputMonitor::mask(GlobalInputMonitor::EventType::leftMouseUp), intake);
    startTimer();
}

void CursorTrackRecorder::startTimer()
{
    m_timerStop = false;
    m_timerThread = std::thread([this] {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(kTick));
        auto deadline = clock::now() + period;
        std::unique_lock lock(m_timerMutex);
        while (!m_timerStop) {
            // Returns true when a stop was requested and false when the deadline passed; the
            // predicate also absorbs spurious wake-ups.
            if (m_timerCv.wait_until(lock, deadline, [this] { return m_timerStop; }))
                break;
            deadline += period;
            if (deadline < clock::now())
                deadline = clock::now() + period; // fell behind: keep the grid, skip the missed ticks
            // One tick at a time: a queue that is busy skips a tick instead of piling them up.
            if (!m_tickQueued.exchange(true)) {
                m_queue.async([this] {
                    // Cleared before the work rather than after, so the timer can queue the next
                    // tick while this one runs. At most one tick is waiting at a time.
                    m_tickQueued = false;
                    tick();
                });
            }
        }
    });
}

void CursorTrackRecorder::stopTimer()
{
    {
        // Setting the flag under the mutex closes the gap between the timer thread testing it and
        // starting to wait. Without the lock the notification could fall into that gap, and the
        // join would last until the next deadline.
        std::lock_guard lock(m_timerMutex);
        m_timerStop = true;
    }
    m_timerCv.notify_all();
    if (m_timerThread.joinable())
        m_timerThread.join();
}

// The monitors are removed and the timer thread joined before the final sync, so neither source
// adds work behind it. m_core is kept, so finish can still collect the track afterwards.
void CursorTrackRecorder::stop()
{
    if (m_mouseDownMonitor) {
        GlobalInputMonitor::shared().removeMonitor(m_mouseDownMonitor);
        m_mouseDownMonitor = 0;
    }
    if (m_mouseUpMonitor) {
        GlobalInputMonitor::shared().removeMonitor(m_mouseUpMonitor);
        m_mouseUpMonitor = 0;
    }
    stopTimer();
    // A tick already queued runs before this returns; none runs after.
    m_queue.sync([] {});
}

// Asks the provider anew on each call, so a content rectangle that changes during the recording is
// picked up. Without a provider the rectangle stays empty.
CursorBoundsMapper::ContentGeometry CursorTrackRecorder::geometry() const
{
    CursorBoundsMapper::ContentGeometry g;
    g.contentRect = m_contentRectProvider ? m_contentRectProvider() : std::nullopt;
    g.displayScale = m_displayScale;
    g.captureSize = m_captureSize;
    return g;
}

// Recording time leaves out pauses: host time 110 with a session start of 100 and a pause offset
// of 3 gives 7 seconds. m_core must exist.
double CursorTrackRecorder::recordingTime(double hostTime) const
{
    return hostTime - m_core->sessionStartHostTime - m_core->pauseOffset;
}

void CursorTrackRecorder::tick()
{
    // When the timer runs this, it is already on the queue, so it relies on a nested sync running
    // in place. Direct callers get the same ordering through it.
    m_queue.sync([&] {
        if (!m_core)
            return;
        const double now = m_sources.now();
        const std::optional<PointD> location = m_sources.pointerLocation();
        std::vector<CursorRecorderEvent> events;
        if (!m_mode.isWindow()) {
            events = displayStep(now, location, m_sources.displayBounds(m_mode.id));
        } else if (!m_core->isPaused) {
            events = windowStep(now, location, m_sources.lookUpWindow(m_mode.id));
        }
        {
            std::lock_guard lock(m_livenessLock);
            // Updated during a pause too, so this tells whether ticks are running, not whether
            // events are being produced.
            m_liveness = now;
        }
        emit(events);
    });
}

std::vector<CursorRecorderEvent> CursorTrackRecorder::displayStep(
    double now, const std::optional<PointD>& location, const std::optional<RectD>& bounds)
{
    if (m_core->isPaused || m_core->captureEnded)
        return {};
    const double t = recordingTime(now);
    // Written as a negated comparison so that NaN is rejected along with times before the session
    // start.
    if (!(t >= 0))
        return {};
    presenceUpdate(t, CursorBoundsMapper::displayMapping(location, bounds));
    // A tick at 1.000 s releases events up to about 0.983 s; the newest sample waits for a later
    // drain.
    return drain(t - kTick);
}

std::vector<CursorRecorderEvent> CursorTrackRecorder::windowStep(
    double now, const std::optional<PointD>& location, const CursorBoundsMapper::WindowLookup& lookup)
{
    if (!m_core->mapper || m_core->isPaused || m_core->captureEnded)
        return {};
    const double t = recordingTime(now);
    if (!(t >= 0))
        return {};
    const auto g = geometry();
    std::vector<CursorBoundsMapper::MappedSample> mapped;
    switch (lookup.kind) {
    case CursorBoundsMapper::WindowLookup::Kind::bounds: {
        m_core->windowAbsent = false;
        const double tObs = recordingTime(lookup.observedAt);
        // Bounds are dated by when they were observed, not by this tick. An observation from
        // before the recording began is not passed to the mapper.
        if (tObs >= 0)
            mapped = m_core->mapper->observe(lookup.rect, tObs, g);
        break;
    }
    case CursorBoundsMapper::WindowLookup::Kind::gone:
        return windowGone(t);
    case CursorBoundsMapper::WindowLookup::Kind::unavailable:
        break;
    }
    // Reached with the flag set when the window was reported gone earlier and this lookup was
    // unavailable. Sampling resumes once a lookup delivers bounds again.
    if (m_core->windowAbsent)
        return {};
    m_core->mapper->enqueue(t, location);
    const auto resolved = m_core->mapper->process(g);
    mapped.insert(mapped.end(), resolved.begin(), resolved.end());
    for (const auto& s : mapped)
        presenceUpdate(s.t, s.uv);
    // Positions past the bounds watermark may still be waiting in the mapper, so draining further
    // could release a later event ahead of them.
    return drain(std::min(m_core->mapper->boundsWatermark, t - kTick));
}

std::vector<CursorRecorderEvent> CursorTrackRecorder::windowGone(double t)
{
    if (m_core->windowAbsent)
        return {};
    // Set on the first report, so repeated reports of a missing window do not add further exits.
    m_core->windowAbsent = true;
    for (const auto& s : m_core->mapper->flush(geometry()))
        presenceUpdate(s.t, s.uv);
    m_core->mapper->observations.clear();
    auto emitted = drain(kInf);
    if (m_core->presence != Presence::off) {
        m_core->presence = Presence::off;
        // The exit is dated to the last time the bounds were known, if there is one, rather than
        // to the tick that noticed the loss. boundaryTime still moves it behind everything already
        // drained.
        const double watermark = m_core->mapper->boundsWatermark;
        const auto exit = CursorTrackEvent::exit(boundaryTime(std::isfinite(watermark) ? watermark : t));
        m_core->trackEvents.push_back(exit);
        emitted.push_back(CursorRecorderEvent::ofTrack(exit));
    }
    return emitted;
}

// Turns a position, or its absence, into enter, move or exit by comparing it with the previous
// presence. From unknown, a first position inside gives a plain move and a first one outside gives
// an exit; enter needs a preceding off. Values are put on the storage grid here, so the live
// stream carries the same numbers that packing will store.
void CursorTrackRecorder::presenceUpdate(double t, const std::optional<PointD>& uv)
{
    const double tq = CursorTrackPayload::onTimeGrid(t);
    if (!uv) {
        if (m_core->presence != Presence::off)
            addPending(CursorRecorderEvent::ofTrack(CursorTrackEvent::exit(tq)));
        m_core->presence = Presence::off;
        return;
    }
    const double qx = CursorTrackPayload::onUVGrid(uv->x);
    const double qy = CursorTrackPayload::onUVGrid(uv->y);
    if (m_core->presence == Presence::off)
        addPending(CursorRecorderEvent::ofTrack(CursorTrackEvent::enter(tq, qx, qy)));
    else
        addPending(CursorRecorderEvent::ofMove({ tq, qx, qy }));
    m_core->presence = Presence::on;
}

void CursorTrackRecorder::addPending(const CursorRecorderEvent& event)
{
    // The sequence number keeps arrival order as the last tie-breaker in drain.
    m_core->pending.push_back({ m_core->nextSeq++, event });
}

std::vector<CursorRecorderEvent> CursorTrackRecorder::drain(double watermark)
{
    std::vector<CursorRecorderEvent> emitted;
    auto& pending = m_core->pending;
    if (pending.empty())
        return emitted;
    // Equal times are ordered click, boundary event, move. With moves at 1.000 and 1.017, a click
    // at 1.017 and a watermark of 1.017, the result is move, click, move.
    std::stable_sort(pending.begin(), pending.end(), [](const PendingEntry& a, const PendingEntry& b) {
        const double ta = a.event.time(), tb = b.event.time();
        if (ta < tb)
            return true;
        if (tb < ta)
            return false;
        if (a.event.rank() != b.event.rank())
            return a.event.rank() < b.event.rank();
        return a.seq < b.seq;
    });
    size_t n = 0;
    for (; n < pending.size(); ++n) {
        CursorRecorderEvent event = pending[n].event;
        if (!(event.time() <= watermark))
            break;
        // Late arrivals take the time of the last emitted event: the stream never goes back.
        const double te = std::max(event.time(), m_core->lastEmittedT);
        m_core->lastEmittedT = te;
        event.setTime(te);
        // The stored lists receive the adjusted time as well, so they agree with the live stream.
        switch (event.kind) {
        case CursorRecorderEvent::Kind::move:
            m_core->moves.push_back(event.move);
            break;
        case CursorRecorderEvent::Kind::click:
            m_core->clicks.push_back(event.click);
            break;
        case CursorRecorderEvent::Kind::track:
            m_core->trackEvents.push_back(event.track);
            break;
        }
        emitted.push_back(event);
    }
    pending.erase(pending.begin(), pending.begin() + long(n));
    return emitted;
}

// Gives a boundary a time strictly after the last emitted event, on the millisecond grid. With the
// last event at 2.500, a requested 2.498 becomes 2.501. The result becomes the new lower limit, so
// events that arrive later cannot fall before the boundary.
double CursorTrackRecorder::boundaryTime(double t)
{
    uint64_t ms = CursorTrackPayload::quantizeMs(t < 0 ? 0 : t);
    if (m_core->lastEmittedT != -kInf) {
        const uint64_t m = CursorTrackPayload::quantizeMs(m_core->lastEmittedT);
        if (m >= ms)
            ms = m + 1;
    }
    const double time = double(ms) / 1000.0;
    m_core->lastEmittedT = time;
    return time;
}

void CursorTrackRecorder::emit(const std::vector<CursorRecorderEvent>& events)
{
    if (!m_onEvent)
        return;
    for (const auto& e : events)
        m_onEvent(e);
}

void CursorTrackRecorder::takeClick(bool down, double timestamp)
{
    m_queue.sync([&] {
        // Clicks count only while the latest processed sample was inside; before the first one,
        // presence is unknown and they are dropped.
        if (!m_core || m_core->isPaused || m_core->captureEnded || m_core->presence != Presence::on)
            return;
        const double t = recordingTime(timestamp);
        if (!(t >= 0))
            return;
        addPending(CursorRecorderEvent::ofClick({ CursorTrackPayload::onTimeGrid(t), down }));
    });
}

std::optional<double> CursorTrackRecorder::setPaused(bool paused)
{
    std::optional<double> result;
    m_queue.sync([&] {
        if (!m_core || paused == m_core->isPaused)
            return;
        if (!paused) {
            m_core->isPaused = false;
            return;
        }
        const double now = m_sources.now();
        if (m_core->mapper) {
            for (const auto& s : m_core->mapper->flush(geometry()))
                presenceUpdate(s.t, s.uv);
            m_core->mapper->observations.clear();
        }
        // Draining without a limit puts everything sampled so far ahead of the pause mark. The
        // pause itself goes into the stored list and back to the caller as the result, not through
        // the event handler.
        const auto emitted = drain(kInf);
        const double t = boundaryTime(recordingTime(now));
        m_core->trackEvents.push_back(CursorTrackEvent::pause(t));
        m_core->isPaused = true;
        emit(emitted);
        result = t;
    });
    return result;
}

bool CursorTrackRecorder::setPauseOffset(double offset)
{
    bool had = false;
    m_queue.sync([&] {
        if (!m_core)
            return;
        // Replaces the previous offset instead of adding to it, so the caller passes the total:
        // after pauses of 3 s and 2 s that is 5. Samples taken after resuming are dated with
        // whatever value is set at that moment.
        m_core->pauseOffset = offset;
        had = true;
    });
    return had;
}

std::optional<double> CursorTrackRecorder::endCapture()
{
    std::optional<double> result;
    m_queue.sync([&] {
        if (!m_core || m_core->captureEnded)
            return;
        // Set before the pause check, so capture also ends when paused. In that case setPaused has
        // already drained the events, and no exit time is returned.
        m_core->captureEnded = true;
        if (m_core->isPaused)
            return;
        const double now = m_sources.now();
        if (m_core->mapper) {
            for (const auto& s : m_core->mapper->flush(geometry()))
                presenceUpdate(s.t, s.uv);
        }
        const auto emitted = drain(kInf);
        if (m_core->presence == Presence::on) {
            m_core->presence = Presence::off;
            const double t = boundaryTime(recordingTime(now));
            m_core->trackEvents.push_back(CursorTrackEvent::exit(t));
            result = t;
        }
        emit(emitted);
    });
    return result;
}

void CursorTrackRecorder::switchWindow(uint32_t windowID)
{
    m_queue.sync([&] {
        if (!m_mode.isWindow() || !m_core)
            return;
        m_mode = CursorCaptureMode::window(windowID);
        if (!m_core->mapper || m_core->captureEnded)
            return;
        m_core->windowAbsent = false;
        // Takes the queued samples out of the mapper before its observations are cleared, so they
        // are not matched with the bounds of the new window.
        for (const auto& s : m_core->mapper->flush(geometry()))
            presenceUpdate(s.t, s.uv);
        m_core->mapper->observations.clear();
        emit(drain(m_core->mapper->boundsWatermark));
    });
}

CursorTrackRecorder::FinishedTrack CursorTrackRecorder::finish()
{
    FinishedTrack result;
    m_queue.sync([&] {
        if (!m_core)
            return;
        // A pause or endCapture has already flushed the mapper, so this is needed just for a track
        // that is still active.
        if (m_core->mapper && !m_core->captureEnded && !m_core->isPaused) {
            for (const auto& s : m_core->mapper->flush(geometry()))
                presenceUpdate(s.t, s.uv);
        }
        // Must run before the lists are moved out, because drain appends the remaining events to
        // them. The exchange leaves empty lists behind, so a repeated call does not return the
        // same events twice.
        emit(drain(kInf));
        result.moves = std::exchange(m_core->moves, {});
        result.clicks = std::exchange(m_core->clicks, {});
        result.trackEvents = std::exchange(m_core->trackEvents, {});
        if (m_core->mapper)
            result.boundsHoldP95Ms = m_core->mapper->holdP95Ms();
    });
    return result;
}

void CursorTrackRecorder::discard()
{
    // Dropping the state turns later ticks, clicks and control calls into no-ops, and finish then
    // returns an empty track.
    m_queue.sync([&] { m_core.reset(); });
}

} // namespace orvel
