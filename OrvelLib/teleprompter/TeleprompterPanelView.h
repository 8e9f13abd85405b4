#pragma once

#include "design/OrvelMotion.h"

#include "core/MessageCenter.h"
#include "teleprompter/TeleprompterValues.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QShortcut;
class QStackedLayout;

namespace orvel {

class AIScriptGenerator;
class MicPreviewMeter;
class ScriptGenerationPanel;
class SettingsManager;
class SpeechScrollView;
class TeleprompterBarButton;
class TeleprompterControlBar;
class TeleprompterSizeDropdown;
class TeleprompterSpeechEngine;
class TeleprompterTextEditor;

// Main-thread timing of the panel: a repeating tick and a one-off delay (tests give a fake clock).
struct TeleprompterClock {
    std::function<int(int intervalMs, std::function<void()> tick)> startRepeating;  // an id above 0
    std::function<void(int id)> cancel;
    std::function<void(int delayMs, std::function<void()> work)> after;
    static TeleprompterClock qt(QObject* context);
};

// The whole content of the teleprompter panel: header, control bar, the dark script card and the
// drag grip; and the teleprompter's state machine. Editing shows the editor; preview, reading and
// paused show the scrolling script, moved by the speech engine's read count (word tracking) or by
// a timer's word progress (the timed modes). A preview runs the microphone preview meter into the
// speech engine; a recording's messages and pause state move the states. Main thread only.
class TeleprompterPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int scriptCharacterLimit = 100000;
    static constexpr int headerHeight = 34;
    static constexpr int gripHeight = 18;

    struct Parts {
        SettingsManager* settings = nullptr;          // default: the shared ones
        TeleprompterSpeechEngine* engine = nullptr;
        AIScriptGenerator* generator = nullptr;
        MicPreviewMeter* meter = nullptr;
        std::optional<TeleprompterClock> clock;
    };
    explicit TeleprompterPanelView(QWidget* parent = nullptr);
    TeleprompterPanelView(Parts parts, QWidget* parent);
    ~TeleprompterPanelView() override;

    // Installed by the panel and the shell.
    std::function<void()> onClose;
    std::function<void()> makeKey;
    std::function<bool()> isRecording = [] { return false; };

    TeleprompterState state() const { return m_state; }
    bool isAutoScrolling() const { return m_isAutoScrolling; }
    double timerWordProgress() const { return m_timerWordProgress; }
    double wordsPerLine() const { return m_wordsPerLine; }
    bool isDropdownOpen() const { return m_dropdownOpen; }
    bool isWriterOpen() const { return m_writerOpen; }
    QString headerSubtitle() const;
    // The script as typed: the editor's text until the store has it.
    QString currentScript() const;
    QStringList scriptWords() const;

    void togglePlayPause();
    void stepLine(int direction);
    void startRehearsal();
    void stopRehearsal();
    void startAutoScroll();
    void stopAutoScroll();
    void advanceTimerProgress(double increment);
    void toggleTextSizeDropdown();
    void toggleScriptWriter();
    void closeDropdown();
    void handleEditorBeginEditing();
    void handleRecordingWillStart();
    void handleRecordingDidStop();
    void handlePauseChange(bool paused);
    // Leaves a preview and stops the timer (the panel is hidden).
    void panelDidHide();
    // Reading or paused while no recording runs: back to editing.
    void leaveEndedRecording();

    TeleprompterControlBar* controlBar() const { return m_bar; }
    TeleprompterTextEditor* editor() const { return m_editor; }
    SpeechScrollView* scrollView() const { return m_scroll; }
    TeleprompterSizeDropdown* sizeDropdown() const { return m_dropdown; }
    ScriptGenerationPanel* writerPanel() const { return m_writer; }
    QWidget* placeholder() const { return m_placeholder; }
    QWidget* closeButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setState(TeleprompterState state);
    void refresh();
    void refreshFont();
    void placeOverlays();
    void releaseRehearsalMicrophone();
    void handleListeningModeChange();
    void handleScrollSpeedChange();
    void scriptEdited(const QString& text);

    SettingsManager& m_settings;
    TeleprompterSpeechEngine& m_engine;
    AIScriptGenerator& m_generator;
    MicPreviewMeter& m_meter;
    TeleprompterClock m_clock;
    TeleprompterState m_state = TeleprompterState::editing;
    bool m_isAutoScrolling = false;
    double m_timerWordProgress = 0;
    double m_wordsPerLine = 0;
    int m_scrollTimer = 0;
    // The size card and the writer come and go with their transitions.
    static const OrvelAnimation& dropdownMotion();
    static const OrvelAnimation& writerMotion();
    static void showOrHide(QWidget* overlay, bool open, TransitionEnd away, const OrvelAnimation& motion);
    bool m_dropdownOpen = false;
    bool m_writerOpen = false;
    TeleprompterListeningMode m_lastMode;
    bool m_storingEdit = false;
    MessageObservation m_willStart, m_didStop;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    TeleprompterBarButton* m_close = nullptr;
    TeleprompterControlBar* m_bar = nullptr;
    QWidget* m_card = nullptr;
    QStackedLayout* m_cardPages = nullptr;
    TeleprompterTextEditor* m_editor = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_writerHint = nullptr;
    SpeechScrollView* m_scroll = nullptr;
    QWidget* m_clickCatcher = nullptr;
    TeleprompterSizeDropdown* m_dropdown = nullptr;
    ScriptGenerationPanel* m_writer = nullptr;
    QShortcut* m_space = nullptr;
    QShortcut* m_left = nullptr;
    QShortcut* m_right = nullptr;
};

} // namespace orvel
