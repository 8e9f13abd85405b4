#pragma once

#include <QObject>

namespace orvel {

// Cuts the queue's waits for one task short: a cancelled task in a retry wait ends at once
// instead of sleeping out its back-off. Main thread only.
class UploadCancellation : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    // Announces the cancellation once; later calls do nothing.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace orvel
