/*
 * Runs a chain of single waits: scheduleNext arms one, poll reports the progress and arms the
 * next, until a stall or cancel sets m_done. Either ending is final.
 */
#include "export/ExportProgressWatch.h"

namespace orvel {

ExportProgressWatch::ExportProgressWatch(double threshold, Session session, std::function<void(float)> onProgress,
                                         std::shared_ptr<std::atomic<bool>> stallFlag,
                                         std::shared_ptr<ExportClock> clock)
    : m_detector(threshold)
    , m_session(std::move(session))
    , m_onProgress(std::move(onProgress))
    , m_stallFlag(std::move(stallFlag))
    , m_clock(std::move(clock))
{
}

// The first wait is armed here and not in the constructor, because shared_from_this works only
// once a shared_ptr owns the watch.
std::shared_ptr<ExportProgressWatch> ExportProgressWatch::start(double threshold, Session session,
                                                                std::function<void(float)> onProgress,
                                                                std::shared_ptr<std::atomic<bool>> stallFlag,
                                                                std::shared_ptr<ExportClock> clock)
{
    auto watch = std::make_shared<ExportProgressWatch>(threshold, std::move(session), std::move(onProgress),
                                                       std::move(stallFlag), std::move(clock));
    watch->scheduleNext();
    return watch;
}

void ExportProgressWatch::scheduleNext()
{
    // The pending call keeps the watch alive; the session's owner need not.
    m_dropPending = m_clock->schedule(pollInterval, [self = shared_from_this()] { self->poll(); });
}

void ExportProgressWatch::poll()
{
    // This wait has fired, so its drop function is spent.
    m_dropPending = nullptr;
    if (m_done)
        return;
    // A session without a progress function counts as standing at 0.
    const float progress = m_session.progress ? m_session.progress() : 0.f;
    if (m_onProgress)
        m_onProgress(progress);
    if (m_detector.observe(progress, m_clock->now())) {
        // Set before the session is cancelled, so a cancel() called from within that finds the
        // watch ended and returns. The stall flag also comes first, so code run by the session's
        // cancel can already read it.
        m_done = true;
        if (m_stallFlag)
            m_stallFlag->store(true);
        if (m_session.cancel)
            m_session.cancel();
        return;
    }
    scheduleNext();
}

void ExportProgressWatch::cancel()
{
    // After a stall or an earlier cancel, no further progress is reported.
    if (m_done)
        return;
    m_done = true;
    if (m_dropPending) {
        // Moved to a local so the member is already empty while the drop runs; a moved-from
        // function has no specified state, hence the explicit null.
        auto drop = std::move(m_dropPending);
        m_dropPending = nullptr;
        drop();
    }
    // The last poll: the caller hears the final progress, nothing is cancelled any more.
    if (m_onProgress)
        m_onProgress(m_session.progress ? m_session.progress() : 0.f);
}

} // namespace orvel
