#pragma once

#include "core/MessageCenter.h"
#include "design/ConfirmationCard.h"
#include "overlays/RecordingHUDSession.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace orvel {

class DrawingToolControls;
class HUDActionButton;
class HUDToggleButton;
class MicLevelIndicator;
class TimerView;

// The content of the recording HUD: a column of the controls of a running recording (stop with
// the elapsed time, pause, restart, discard, the screen, camera, computer-audio and microphone
// switches, drawing with its tools, a collapse handle). It shows only what the recording session,
// the settings, the timer and the drawing state hold, and hands every action to them.
class RecordingHUDView : public QWidget {
    Q_OBJECT
public:
    enum class Confirmation { restart, discard };

    // The session calls of the controls; by default the shared recording session's.
    struct Actions : RecordingHUDSession::Calls {
        // Asks before a restart or a discard and calls `proceed` only when the answer is to go on.
        // Empty: asked on a card beside the HUD.
        std::function<void(Confirmation, std::function<void()> proceed)> confirm;
    };

    enum class StopAction { cancelPendingStart, stopRecording };
    // A stop during a start's countdown cancels the start instead.
    static StopAction stopActionFor(bool isRecordingStarting, bool isRecording);

    explicit RecordingHUDView(QWidget* parent = nullptr);
    ~RecordingHUDView() override;

    static Actions defaultActions();
    void setActions(Actions actions) { m_actions = std::move(actions); }


    // The controls, for the owner and for tests.
    QAbstractButton* stopButton() const { return m_stop; }
    HUDActionButton* pauseButton() const { return m_pause; }
    HUDActionButton* restartButton() const { return m_restart; }
    HUDActionButton* discardButton() const { return m_discard; }
    HUDToggleButton* screenSwitch() const { return m_screen; }
    HUDToggleButton* cameraSwitch() const { return m_camera; }
    HUDToggleButton* audioSwitch() const { return m_audio; }
    QAbstractButton* microphoneButton() const { return m_mic; }
    MicLevelIndicator* microphoneIndicator() const { return m_micIndicator; }
    // The drawing switch and tools of the layout in use (collapsed or expanded).
    HUDToggleButton* drawingSwitch() const;
    DrawingToolControls* drawingTools() const;
    HUDActionButton* collapseHandle() const { return m_handle; }
    TimerView* timerView() const { return m_timer; }
    QWidget* contentWarningRow() const { return m_warning; }
    QLabel* savingLabel() const { return m_saving; }
    QWidget* expandedSection() const { return m_expanded; }
    // The restart or discard question open beside the HUD, if any.
    ConfirmationCard* confirmationCard() const { return m_confirmation; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void onPausedChanged();
    void setContentWarning(bool shown, bool animated);
    QWidget* makeDrawingGroup(HUDToggleButton*& toggle, DrawingToolControls*& tools);
    void ask(Confirmation kind, std::function<void()> proceed);
    void askOnCard(Confirmation kind, std::function<void()> proceed);

    Actions m_actions;
    bool m_autoExpandedByPause = false;
    bool m_warningShown = false;
    MessageObservation m_screenContentUnavailableToken;
    MessageObservation m_screenContentResumedToken;
    MessageObservation m_recordingDidStopToken;

    QWidget* m_warning = nullptr;
    QAbstractButton* m_stop = nullptr;
    TimerView* m_timer = nullptr;
    QLabel* m_saving = nullptr;
    HUDActionButton* m_pause = nullptr;
    HUDActionButton* m_restart = nullptr;
    HUDActionButton* m_discard = nullptr;
    QWidget* m_collapsed = nullptr;
    HUDToggleButton* m_collapsedDrawing = nullptr;
    DrawingToolControls* m_collapsedTools = nullptr;
    QWidget* m_expanded = nullptr;
    HUDToggleButton* m_screen = nullptr;
    HUDToggleButton* m_camera = nullptr;
    HUDToggleButton* m_audio = nullptr;
    QAbstractButton* m_mic = nullptr;
    MicLevelIndicator* m_micIndicator = nullptr;
    HUDToggleButton* m_expandedDrawing = nullptr;
    DrawingToolControls* m_expandedTools = nullptr;
    HUDActionButton* m_handle = nullptr;
    QPointer<ConfirmationCard> m_confirmation;
};

} // namespace orvel
