// Hotkeys: the record, pause and restart combinations and the drawing toggle, grabbed system-wide.

#include "shell/AppDelegate.h"

#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "platform/hotkeys/GlobalHotKey.h"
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
    // "Enable global shortcuts" only writes the setting: off releases the grabs, on takes them again.
    connect(&SettingsManager::shared(), &SettingsManager::hotkeyEnabledChanged, this, &AppDelegate::installHotkeyMonitors,
            Qt::UniqueConnection);
    installHotkeyMonitors();
}

void AppDelegate::installHotkeyMonitors()
{
    m_recordHotKey.reset();
    m_pauseHotKey.reset();
    m_restartHotKey.reset();
    m_failedHotkeys.erase(HotkeyRole::record);
    m_failedHotkeys.erase(HotkeyRole::pause);
    m_failedHotkeys.erase(HotkeyRole::restart);
    registerDrawingHotKey();
    const SettingsManager& s = SettingsManager::shared();
    if (!s.hotkeyEnabled() || m_isRecordingNewHotkey)
        return;
    QPointer<AppDelegate> self(this);
    auto dispatch = [self](uint16_t code, uint64_t modifiers) {
        return [self, code, modifiers] {
            if (self)
                self->handleHotkey(code, modifiers);
        };
    };
    m_recordHotKey = GlobalHotKey::create(s.hotkeyKeyCode(), s.hotkeyModifiers(),
                                          dispatch(s.hotkeyKeyCode(), s.hotkeyModifiers()));
    if (!m_recordHotKey)
        m_failedHotkeys.insert(HotkeyRole::record);
    const auto same = [&](uint16_t code, uint64_t modifiers) {
        return code == s.hotkeyKeyCode() && modifiers == s.hotkeyModifiers();
    };
    // A combination shared with the record hotkey acts as the record hotkey: one grab serves it.
    if (s.pauseHotkeyEnabled() && !same(s.pauseHotkeyKeyCode(), s.pauseHotkeyModifiers())) {
        m_pauseHotKey = GlobalHotKey::create(s.pauseHotkeyKeyCode(), s.pauseHotkeyModifiers(),
                                             dispatch(s.pauseHotkeyKeyCode(), s.pauseHotkeyModifiers()));
        if (!m_pauseHotKey)
            m_failedHotkeys.insert(HotkeyRole::pause);
    }
    if (s.restartHotkeyEnabled() && !same(s.restartHotkeyKeyCode(), s.restartHotkeyModifiers())
        && !(s.pauseHotkeyEnabled() && s.restartHotkeyKeyCode() == s.pauseHotkeyKeyCode()
             && s.restartHotkeyModifiers() == s.pauseHotkeyModifiers())) {
        m_restartHotKey = GlobalHotKey::create(s.restartHotkeyKeyCode(), s.restartHotkeyModifiers(),
                                               dispatch(s.restartHotkeyKeyCode(), s.restartHotkeyModifiers()));
        if (!m_restartHotKey)
            m_failedHotkeys.insert(HotkeyRole::restart);
    }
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

std::vector<GlobalHotKey*> AppDelegate::installedHotkeys() const
{
    std::vector<GlobalHotKey*> keys;
    for (const auto* key : {&m_recordHotKey, &m_pauseHotKey, &m_restartHotKey, &m_drawingHotKey})
        if (*key)
            keys.push_back(key->get());
    return keys;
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
