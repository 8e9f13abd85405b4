#include "capture/FrameClock.h"

#include "capture/CapturePipeline.h"

#include "platform/media/MediaTime.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvel {

namespace {

// The clock's thread carries its label as the serial queues do theirs: the label's last 15
// characters, all a thread name holds.
constexpr std::string_view queueLabel = "com.tavimo.orvel.frameclock";

}  // namespace

FrameClock::FrameClock(double fps) : m_fps(fps > 0 ? fps : 30) {}

FrameClock::~FrameClock()
{
    stop();
}

void FrameClock::setRecordingStartTime(double hostSeconds)
{
    std::lock_guard lock(m_mutex);
    m_recordingStartTime = hostSeconds;
    m_pausedDuration = 0;
    m_pauseStartTime.reset();
}

void FrameClock::start(CapturePipeline& pipeline)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return;
        m_pipeline = &pipeline;
    }
    start();
}

void FrameClock::start()
{
    std::lock_guard lock(m_mutex);
    if (m_running)
        return;
    m_stopping = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void FrameClock::pause(double hostSeconds)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pauseStartTime)
            return;  // already paused: the suspension stays balanced
        m_pauseStartTime = hostSeconds;
        m_isSuspended = true;
    }
    m_cv.notify_all();
}

void FrameClock::resume(double hostSeconds)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_pauseStartTime)
            return;
        m_pausedDuration += hostSeconds - *m_pauseStartTime;
        m_pauseStartTime.reset();
        m_isSuspended = false;
    }
    m_cv.notify_all();
}

void FrameClock::stop()
{
    std::thread t;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_isSuspended = false;
        t = std::move(m_thread);
    }
    m_cv.notify_all();
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // stopped from its own tick
        else
            t.join();
    }
    std::lock_guard lock(m_mutex);
    m_running = false;
}

double FrameClock::pausedDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_pausedDuration;
}

double FrameClock::recordingStartTime() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingStartTime;
}

double FrameClock::elapsedRecordingTime() const
{
    return elapsedRecordingTime(hostTimeSeconds());
}

double FrameClock::elapsedRecordingTime(double hostNow) const
{
    std::lock_guard lock(m_mutex);
    if (m_recordingStartTime <= 0)
        return 0;
    return hostNow - m_recordingStartTime - m_pausedDuration;
}

bool FrameClock::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running && !m_stopping;
}

void FrameClock::run()
{
    pthread_setname_np(pthread_self(), std::string(queueLabel.substr(queueLabel.size() - 15)).c_str());
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_fps));
    auto deadline = Clock::now();
    std::unique_lock lock(m_mutex);
    const std::function<void(double)> tick = onTick;  // set before start
    CapturePipeline* const pipeline = m_pipeline;
    const std::function<void(int64_t)> skippedHandler = onTicksSkipped;
    for (;;) {
        if (m_stopping)
            return;
        if (m_isSuspended) {
            m_cv.wait(lock, [this] { return m_stopping || !m_isSuspended; });
            if (m_stopping)
                return;
            deadline = Clock::now();  // resume ticks at once, on a fresh grid
        }
        if (m_cv.wait_until(lock, deadline, [this] { return m_stopping || m_isSuspended; }))
            continue;
        // The tick carries the host time of its firing with the paused time taken out: it runs
        // with the wall clock while recording and stands still across a pause.
        const double t = std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - m_pausedDuration;
        lock.unlock();
        if (pipeline)
            pipeline->tick(t);
        else if (tick)
            tick(t);
        lock.lock();
        deadline += interval;
        // Behind by more than an interval (a long tick, a busy machine): the deadlines that
        // passed meanwhile fire once, at once, and the ticks stay on the grid after it; the
        // others are left out, never fired in a burst.
        const auto now = Clock::now();
        if (now - deadline >= interval) {
            const int64_t skipped = int64_t((now - deadline) / interval);
            deadline += skipped * interval;
            m_skippedTicks += skipped;
            if (skippedHandler) {
                lock.unlock();
                skippedHandler(skipped);
                lock.lock();
            }
        }
    }
}

}  // namespace orvel
