// Live control of a running recording and the notices it shows.

#include "recording/RecordingManager.h"

#include "overlays/RecordingToastManager.h"
#include "overlays/WindowClosedBanner.h"

#include <QPointer>

namespace orvel {

void RecordingManager::installNoticeSession()
{
    QPointer<RecordingManager> self(this);
    RecordingToastManager::Session session;
    session.currentRecordingDisplayID = [self] { return self ? self->currentRecordingDisplayID() : 0u; };
    session.cameraDroppedAtStart = [self] { return self && self->cameraDroppedAtStart(); };
    RecordingToastManager::shared().setSession(std::move(session));
}

void RecordingManager::showWindowClosedBanner(uint32_t displayID)
{
    // A newer banner replaces the last one.
    m_windowClosedBanner = std::make_shared<WindowClosedBanner>();
    m_windowClosedBanner->show(displayID);
}

}  // namespace orvel
