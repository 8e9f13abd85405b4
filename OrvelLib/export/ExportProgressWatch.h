#pragma once

#include "export/ExportClock.h"
#include "export/StallDetector.h"

#include <atomic>
#include <functional>
#include <memory>

namespace orvel {

// Polls a running export session every 2 seconds on the main thread: hands its progress to the
// caller and, once it has not advanced for the threshold, sets the stall flag and cancels the
// session, so that no export hangs for ever.
class ExportProgressWatch : public std::enable_shared_from_this<ExportProgressWatch> {
public:
    static constexpr double pollInterval = 2.0;

    struct Session {
        std::function<float()> progress;
        std::function<void()> cancel;
    };

    static std::shared_ptr<ExportProgressWatch> start(double threshold, Session session,
                                                      std::function<void(float)> onProgress,
                                                      std::shared_ptr<std::atomic<bool>> stallFlag,
                                                      std::shared_ptr<ExportClock> clock);

    // Ends the watch: a pending wait ends at once with one last poll of the progress, which
    // reports it and cancels nothing.
    void cancel();

    ExportProgressWatch(double threshold, Session session, std::function<void(float)> onProgress,
                        std::shared_ptr<std::atomic<bool>> stallFlag, std::shared_ptr<ExportClock> clock);

private:
    void scheduleNext();
    void poll();

    StallDetector m_detector;
    Session m_session;
    std::function<void(float)> m_onProgress;
    std::shared_ptr<std::atomic<bool>> m_stallFlag;
    std::shared_ptr<ExportClock> m_clock;
    std::function<void()> m_dropPending;
    bool m_done = false;
};

} // namespace orvel
