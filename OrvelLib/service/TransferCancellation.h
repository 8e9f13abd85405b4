#pragma once

#include "service/ServiceResult.h"

#include <QObject>

namespace orvel {

// Stops one transfer: the request it has under way ends at once, and it starts no other. The
// upload queue holds one for the run it has in flight. Main thread only.
class TransferCancellation : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    // Announces the cancellation once; later calls do nothing.
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }
    // What a transfer so stopped gives its caller.
    static ServiceError error();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace orvel
