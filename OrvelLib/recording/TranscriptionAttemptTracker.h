#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <map>

namespace orvel {

// Which recordings are still being transcribed. While a recording's transcription reads its
// microphone feed, a deletion of the recording's files asked for elsewhere is held back here and
// run when the attempt settles. Main thread only; nothing is persisted.
class TranscriptionAttemptTracker {
public:
    static TranscriptionAttemptTracker& shared();

    // A recording's stem: its file name without the extension.
    static QString stem(const QString& recordingURL);

    // From any thread but the main one: true as soon as the recording's attempt is not unsettled
    // (asked on the main thread at once, then every 25 ms), false when a check finds it unsettled
    // at or past the deadline (a timeout of 0 or less: the first check) or stop is set.
    static bool waitForSettlement(const QString& recordingURL, double timeoutSeconds, const std::atomic<bool>& stop);

    // Marks the recording's attempt settled and runs the deletion held back for it, if any.
    void runDeferredDeletion(const QString& recordingURL);

    QSet<QString> unsettledStems;
    // At most one held-back deletion per stem; a later one replaces an earlier one.
    std::map<QString, std::function<void()>> deferredDeletions;
};

} // namespace orvel
