#include "recording/TranscriptionAttemptTracker.h"

#include <QFileInfo>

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
