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
    m_willStartToken = MessageCenter::defaultCenter().observe<RecordingWillStart>([](const RecordingWillStart&) {
        RecordingBorderController::shared().prepare();
        if (SettingsManager::shared().drawingAnnotationsEnabled())
            shared().showDrawingOverlay();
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

void RecordingOverlaysPresenter::showDrawingOverlay()
{
    const uint32_t displayID = RecordingManager::shared().currentRecordingDisplayID();
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    if (!m_overlay)
        m_overlay = std::make_unique<DrawingOverlayWindow>(screen);
    m_overlay->moveToDisplay(displayID);
    m_overlay->show();
    m_overlay->raise();
}

void RecordingOverlaysPresenter::hideDrawingOverlay()
{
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
