#pragma once

#include "core/MessageCenter.h"
#include "settings/SettingsEnvironment.h"

#include <QObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

class QAbstractButton;
class QLabel;

namespace orvel {

class LinkButton;
class SettingsText;
class SettingsToggleRow;

// While running, takes every key press of the program: the first key typed with at least one of
// Ctrl, Alt, Shift or Super that the hot keys can grab is reported; Escape cancels; other keys
// are swallowed. The global shortcuts are suspended from start to stop (HotkeyRecordingDidStart
// and HotkeyRecordingDidStop).
class HotkeyRecorder : public QObject {
    Q_OBJECT
public:
    explicit HotkeyRecorder(std::function<bool(uint16_t, uint64_t)> canGrab, QObject* parent = nullptr);
    ~HotkeyRecorder() override;
    void start();
    // Ends a running capture; posts HotkeyRecordingDidStop when one ran.
    void stop();
    bool isRecording() const { return m_recording; }

Q_SIGNALS:
    void captured(uint16_t keyCode, uint64_t modifiers);
    void cancelled();
    // A combination another program holds: not taken, the capture goes on.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(uint16_t, uint64_t)> m_canGrab;
    bool m_recording = false;
    std::optional<std::tuple<unsigned long, quint32, int, int>> m_lastPress;
};

// One global shortcut: its title and, by state, the recorder ("Type shortcut…"), its chip (with a
// remove button while hovered, for the optional ones) or "Set…".
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    ShortcutRow(const SettingsEnvironment& env, ShortcutSlot slot, QWidget* parent = nullptr);
    ShortcutSlot slot() const { return m_slot; }
    bool isRecording() const { return m_recorder->isRecording(); }
    void beginRecording();
    void stopRecording();
    void sync();
    QString chipText() const;
    QWidget* chip() const;
    QWidget* setButton() const;
    QWidget* removeButton() const;
    // How far the remove button has faded in (0 while it is hidden).
    double removeOpacity() const;
    bool showsInUse() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void recordingCompleted(uint16_t keyCode, uint64_t modifiers);
    void removeShortcut();

    const SettingsEnvironment& m_env;
    ShortcutSlot m_slot;
    HotkeyRecorder* m_recorder;
    QWidget* m_recordingBox;
    SettingsText* m_recordingText;
    QWidget* m_setBox;
    class ShortcutChip* m_chip;
    class ShortcutChip* m_set;
    QAbstractButton* m_remove;
    SettingsText* m_inUse;
    bool m_hovered = false;
};

// The Shortcuts page: the master switch and the four rows.
class ShortcutsPage : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsPage(const SettingsEnvironment& env, QWidget* parent = nullptr);
    ~ShortcutsPage() override;
    // Gives up any capture (the page is leaving the screen).
    void stopCapture();
    ShortcutRow* row(ShortcutSlot slot) const;
    SettingsToggleRow* enableRow() const { return m_enable; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    SettingsToggleRow* m_enable;
    QWidget* m_block;
    std::vector<ShortcutRow*> m_rows;
    std::vector<MessageObservation> m_observations;
};

} // namespace orvel
