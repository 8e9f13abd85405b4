// Hotkeys: the record, pause and restart combinations, watched system-wide, and the drawing
// toggle, grabbed system-wide.

#include "shell/AppDelegate.h"

#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "platform/hotkeys/KeyDownMonitor.h"
#include "recording/RecordingManager.h"
#include "shell/RecordingOverlaysPresenter.h"

#include <qcoro/qcorotask.h>

namespace orvel {

void AppDelegate::setupHotkeys()
{
    MessageCenter& center = MessageCenter::defaultCenter();
    m_observations.emplace_back(center.observe<HotkeySettingsDidChange>([this](const HotkeySettingsDidChange&) {
        installHotkeyMonitors();
    }));
    // While the settings record a new combination nothing may fire, the old one included.
    m_observations.emplace_back(center.observe<HotkeyRecordingDidStart>([this](const HotkeyRecordingDidStart&) {
        m_isRecordingNewHotkey = true;
        installHotkeyMonitors();
    }));
    m_observations.emplace_back(center.observe<HotkeyRecordingDidStop>([this](const HotkeyRecordingDidStop&) {
        m_isRecordingNewHotkey = false;
        installHotkeyMonitors();
    }));
    // "Enable global shortcuts" only writes the setting: off stops the watch, on starts it again.
    connect(&SettingsManager::shared(), &SettingsManager::hotkeyEnabledChanged, this, &AppDelegate::installHotkeyMonitors,
            Qt::UniqueConnection);
    installHotkeyMonitors();
}

void AppDelegate::installHotkeyMonitors()
{
    m_globalHotkeyMonitor.reset();
    registerDrawingHotKey();
    const SettingsManager& s = SettingsManager::shared();
    if (!s.hotkeyEnabled() || m_isRecordingNewHotkey)
        return;
    if (!m_hadAccessibilityAtLaunch)
        return;
    // Watched, not grabbed: the press goes on to the window in front, another program's or one
    // of ours, so one watch serves the presses of both. The monitor hands each press over on a
    // later turn of the main loop.
    QPointer<AppDelegate> self(this);
    m_globalHotkeyMonitor = KeyDownMonitor::install([self](uint16_t keyCode, uint64_t modifiers) {
        if (!self)
            return;
        // The drawing hot key takes its press; a watch that saw it too would act twice on it.
        const SettingsManager& now = SettingsManager::shared();
        if (self->m_drawingHotKey && keyCode == now.drawingHotkeyKeyCode() && modifiers == now.drawingHotkeyModifiers())
            return;
        self->handleHotkey(keyCode, modifiers);
    });
}

void AppDelegate::registerDrawingHotKey()
{
    m_drawingHotKey.reset();
    m_failedHotkeys.erase(HotkeyRole::drawing);
    const SettingsManager& s = SettingsManager::shared();
    if (!s.drawingHotkeyEnabled() || m_isRecordingNewHotkey)
        return;
    m_drawingHotKey = GlobalHotKey::create(s.drawingHotkeyKeyCode(), s.drawingHotkeyModifiers(),
                                           [] { toggleDrawingFromHotKey(); });
    if (!m_drawingHotKey)
        m_failedHotkeys.insert(HotkeyRole::drawing);
}

void AppDelegate::handleHotkey(uint16_t keyCode, uint64_t modifiers)
{
    const SettingsManager& s = SettingsManager::shared();
    RecordingManager& manager = RecordingManager::shared();
    if (s.hotkeyEnabled() && keyCode == s.hotkeyKeyCode() && modifiers == s.hotkeyModifiers()) {
        QCoro::connect(manager.toggleRecording(), this, [] {});
        return;
    }
    if (s.pauseHotkeyEnabled() && manager.isRecording() && keyCode == s.pauseHotkeyKeyCode()
        && modifiers == s.pauseHotkeyModifiers()) {
        manager.togglePause();
        return;
    }
    if (s.restartHotkeyEnabled() && manager.isRecording() && keyCode == s.restartHotkeyKeyCode()
        && modifiers == s.restartHotkeyModifiers())
        QCoro::connect(manager.restartRecording(), this, [] {});
}

void AppDelegate::toggleDrawingFromHotKey()
{
    const SettingsManager& s = SettingsManager::shared();
    const RecordingManager& manager = RecordingManager::shared();
    if (!s.drawingHotkeyEnabled() || !s.drawingAnnotationsEnabled() || !manager.isRecording() || !manager.isScreenActive())
        return;
    if (sharedIfLaunched())
        RecordingOverlaysPresenter::shared().toggleDrawingMode();
}

} // namespace orvel
