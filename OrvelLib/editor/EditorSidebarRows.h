#pragma once

#include "edit/CursorEffects.h"

#include <QWidget>

#include <functional>

class QProgressBar;

namespace orvel {

class EditorSwitch;
class OrvelLabel;
class OrvelSectionRow;

// The rows of the sidebar's Audio section: speech enhancement (its switch while it can be offered,
// a note when the recording has no speech) and Mute. Every switch only reports the user's choice;
// the owner writes it into the edit and passes the new state back.
class EditorAudioSection : public QWidget {
    Q_OBJECT
public:
    struct State {
        bool enhanceAvailable = false;
        bool enhanceDeclinedNoSpeech = false;
        bool enhanceAudio = false;
        bool enhancePreviewRendering = false;
        bool mutedTrack = false;
    };
    explicit EditorAudioSection(QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return m_state; }
    std::function<void(bool)> onEnhanceAudioChanged;
    std::function<void(bool)> onMutedTrackChanged;

    // Which rows show now (for tests and the screenshots).
    bool showsEnhanceSwitch() const;
    bool showsNoSpeechNote() const;
    QString muteToolTip() const;

private:
    State m_state;
    OrvelSectionRow* m_enhanceRow;
    OrvelSectionRow* m_noSpeechRow;
    EditorSwitch* m_enhanceSwitch;
    QWidget* m_enhanceSpinner;
    EditorSwitch* m_muteSwitch;
    QWidget* m_muteRowContent;
};

// The rows of the sidebar's Cursor section: the effects switch and, while it is on, Big cursor,
// Highlight clicks and Smooth movement. Each switch reports the whole effects value with only its
// own member changed.
class EditorCursorSection : public QWidget {
    Q_OBJECT
public:
    explicit EditorCursorSection(QWidget* parent = nullptr);

    void setCursorEffects(const CursorEffects& effects);
    const CursorEffects& cursorEffects() const { return m_effects; }
    std::function<void(const CursorEffects&)> onCursorEffectsChanged;

    bool showsDependentRows() const;
    // What the switches write: Big cursor on is size 3, off is size 1; it reads on from size 2 up.
    static CursorEffects withBigCursor(CursorEffects effects, bool on);
    static bool bigCursorOn(const CursorEffects& effects) { return effects.size >= 2; }

private:
    void report(const CursorEffects& effects);
    CursorEffects m_effects;
    OrvelSectionRow* m_enabledRow;
    QWidget* m_dependent;
    EditorSwitch* m_enabled;
    EditorSwitch* m_big;
    EditorSwitch* m_highlight;
    EditorSwitch* m_smooth;
};

} // namespace orvel
