#include "shell/RecordingOverlaysPresenter.h"

#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingOverlayWindow.h"
#include "overlays/RecordingBorderController.h"
#include "platform/screens/ScreenDisplayID.h"
#include "recording/RecordingManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace orvel {

RecordingOverlaysPresenter& RecordingOverlaysPresenter::shared()
{
    static RecordingOverlaysPresenter* instance = new RecordingOverlaysPresenter;
    return *instance;
}

void RecordingOverlaysPresenter::start()
{
    if (m_started)
        return;
    m_started = true;
    RecordingManager& session = RecordingManager::shared();
    for (auto signal : {&RecordingManager::isRecordingChanged, &RecordingManager::isScreenActiveChanged,
                        &RecordingManager::captureOutlineChanged})
        connect(&session, signal, this, &RecordingOverlaysPresenter::updateBorder, Qt::QueuedConnection);
    updateBorder();

    session.drawingOverlayVisibility = [](bool visible) { shared().setDrawingOverlayVisible(visible); };
    session.prepareRecordingWindows = [] { shared().prepareWindows(); };
    m_willStartToken = MessageCenter::defaultCenter().observe<RecordingWillStart>(
        [](const RecordingWillStart&) { shared().prepareWindows(); });  // made already unless the start was quick
    m_didStartToken = MessageCenter::defaultCenter().observe<RecordingDidStart>([](const RecordingDidStart&) {
        if (!SettingsManager::shared().drawingAnnotationsEnabled())
            return;
        // Shown once the recording has started, on the next turn of the main loop: showing it
        // clears and sends a full-screen transparent picture (0.15-0.3 s of the main thread on a
        // busy machine), which held the start's line when it was shown during the wait for the
        // capture's first frame: that frame came while the main thread was still painting. It has
        // no pixels until something is drawn, and its window exists before the capture starts,
        // so the capture leaves it out all the same.
        QTimer::singleShot(0, &shared(), [] {
            const RecordingManager& session = RecordingManager::shared();
            if ((session.isRecordingStarting() || session.isRecording()) && !session.isRecordingStopping()
                && SettingsManager::shared().drawingAnnotationsEnabled())
                shared().showDrawingOverlay();
        });
    });
    m_didStopToken = MessageCenter::defaultCenter().observe<RecordingDidStop>(
        [](const RecordingDidStop&) { shared().hideDrawingOverlay(); });
}

void RecordingOverlaysPresenter::updateBorder()
{
    const RecordingManager& session = RecordingManager::shared();
    std::optional<RecordingBorderController::Outline> outline;
    const std::optional<RecordingManager::CaptureOutline> capture = session.captureOutline();
    if (session.isRecording() && session.isScreenActive() && capture && capture->rect.width() > 0)
        outline = RecordingBorderController::Outline{capture->rect, capture->isWindow, capture->windowID};
    if (outline != RecordingBorderController::shared().recordingOutline())
        RecordingBorderController::shared().setRecordingOutline(outline);
}

void RecordingOverlaysPresenter::prepareWindows()
{
    RecordingBorderController::shared().prepare();
    if (m_overlay || m_preparedOverlay || !SettingsManager::shared().drawingAnnotationsEnabled())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_preparedOverlay = std::make_unique<DrawingOverlayWindow>(screen);
    m_preparedOverlay->winId();  // the native window, unmapped
}

void RecordingOverlaysPresenter::showDrawingOverlay()
{
    const uint32_t displayID = RecordingManager::shared().currentRecordingDisplayID();
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    if (!m_overlay)
        m_overlay = m_preparedOverlay ? std::move(m_preparedOverlay) : std::make_unique<DrawingOverlayWindow>(screen);
    m_overlay->moveToDisplay(displayID);
    m_overlay->show();
    m_overlay->raise();
}

void RecordingOverlaysPresenter::hideDrawingOverlay()
{
    m_preparedOverlay.reset();  // a start that ended before showing it
    if (m_overlay) {
        m_overlay->tearDown();
        m_overlay.reset();
    }
}

void RecordingOverlaysPresenter::setDrawingOverlayVisible(bool visible)
{
    if (!RecordingManager::shared().isRecording())
        return;
    if (visible) {
        showDrawingOverlay();
        return;
    }
    hideDrawingOverlay();
    DrawingModeManager::shared().setIsActive(false);
}

void RecordingOverlaysPresenter::toggleDrawingMode()
{
    DrawingModeManager& mode = DrawingModeManager::shared();
    mode.setIsActive(!mode.isActive());
}

} // namespace orvel
