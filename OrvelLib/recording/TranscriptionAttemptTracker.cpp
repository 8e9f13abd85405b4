#include "recording/TranscriptionAttemptTracker.h"

#include "platform/MainThread.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace orvel {

TranscriptionAttemptTracker& TranscriptionAttemptTracker::shared()
{
    static TranscriptionAttemptTracker instance;
    return instance;
}

QString TranscriptionAttemptTracker::stem(const QString& recordingURL)
{
    return QFileInfo(recordingURL).completeBaseName();
}

bool TranscriptionAttemptTracker::waitForSettlement(const QString& recordingURL, double timeoutSeconds,
                                                    const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(-1.0, std::min(timeoutSeconds, 1e9))));
    const QString key = stem(recordingURL);
    for (;;) {
        // The stems live on the main thread: each check is asked there and its answer awaited, so a
        // settled attempt is found even with no time left. Only stop (the waiter going away, which
        // the main thread may be waiting for) ends the wait for an answer.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> settled = answer->get_future();
        runOnMain([answer, key] { answer->set_value(!shared().unsettledStems.contains(key)); });
        while (settled.wait_for(std::chrono::milliseconds(25)) != std::future_status::ready)
            if (stop.load())
                return false;
        if (settled.get())
            return true;
        if (stop.load() || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void TranscriptionAttemptTracker::runDeferredDeletion(const QString& recordingURL)
{
    const QString key = stem(recordingURL);
    unsettledStems.remove(key);
    const auto it = deferredDeletions.find(key);
    if (it == deferredDeletions.end())
        return;
    // Taken out before it runs, so a deletion that asks the tracker again finds the stem settled.
    std::function<void()> deletion = std::move(it->second);
    deferredDeletions.erase(it);
    if (deletion)
        deletion();
}

} // namespace orvel
