#pragma once

#include "design/OrvelMotion.h"

#include "teleprompter/TeleprompterValues.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class QAbstractButton;

namespace orvel {

class SettingsManager;
class TeleprompterSpeechEngine;

// The three live microphone bars: the last three levels, the middle bar the tallest.
class MicLevelBars : public QWidget {
public:
    explicit MicLevelBars(QWidget* parent = nullptr);
    void setLevels(const std::vector<double>& levels, bool active);
    // Height of bar 0, 1 or 2 (max 8, 14, 10; silent or missing samples rest at 0.3 of it, at least 3).
    static double micBarHeight(int index, const std::vector<double>& levels);
    // The height bar 0, 1 or 2 is drawn at now: it eases out to a new level over 0.12 s.
    double shownBarHeight(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> m_levels;
    bool m_active = false;
    std::vector<EasedValue> m_heights;
    QTimer m_tick;
};

// The strip of controls under the teleprompter's header: the speed stepper and its menu (which
// also picks the listening mode and the recognition language), the microphone bars, play or preview
// with line steps in the middle, and the writer and text-size buttons on the right. It keeps no
// teleprompter state: settings are read and written in the store, the rest goes back through the
// callbacks. Main thread only.
class TeleprompterControlBar : public QWidget {
    Q_OBJECT
public:
    TeleprompterControlBar(SettingsManager& settings, TeleprompterSpeechEngine& engine, QWidget* parent = nullptr);

    std::function<void()> onPlayPause;
    std::function<void(int direction)> onStepLine;
    std::function<void()> onToggleTextSize;
    std::function<void()> onToggleScriptWriter;
    std::function<void()> onSpeedMenuOpening;  // closes the size dropdown
    // Whether the writer can run (a model server answers); shows the ⚡ button while editing.
    std::function<bool()> isWriterAvailable;
    // The script as currently typed (the store may lag behind the editor by its debounce).
    std::function<QString()> currentScript;

    void setState(TeleprompterState state, bool isPlaying, bool writerOpen);
    void refresh();

    void adjustScrollSpeed(int step);
    void applySpeedChoice(TeleprompterSpeedChoice choice);
    void selectSpeechLocale(const QString& identifier);
    // The speed menu as shown: seven choices (a separator before the fixed speeds), and in the
    // automatic modes a separator and the language submenu.
    QMenu* buildSpeedMenu(QWidget* parent);
    void showSpeedMenu();

    static QString menuTitle(TeleprompterSpeedChoice choice);
    static QString shortLabel(TeleprompterSpeedChoice choice);
    // The locales recognition has a model for, ordered by their names in the user's language.
    QStringList speechLanguageIdentifiers() const;
    static QString languageName(const QString& identifier);
    QString currentLanguageName() const;
    QString speedLabel() const;

    QAbstractButton* minusButton() const { return m_minus; }
    QAbstractButton* plusButton() const { return m_plus; }
    QAbstractButton* speedButton() const { return m_speed; }
    QAbstractButton* playButton() const { return m_play; }
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* forwardButton() const { return m_forward; }
    QAbstractButton* writerButton() const { return m_writer; }
    QAbstractButton* textSizeButton() const { return m_textSize; }
    MicLevelBars* micBars() const { return m_bars; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeCentre();

    SettingsManager& m_settings;
    TeleprompterSpeechEngine& m_engine;
    TeleprompterState m_state = TeleprompterState::editing;
    bool m_isPlaying = false;
    bool m_writerOpen = false;
    QAbstractButton* m_minus = nullptr;
    QAbstractButton* m_plus = nullptr;
    QAbstractButton* m_speed = nullptr;
    MicLevelBars* m_bars = nullptr;
    QWidget* m_centre = nullptr;
    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_play = nullptr;
    QAbstractButton* m_forward = nullptr;
    QAbstractButton* m_writer = nullptr;
    QAbstractButton* m_textSize = nullptr;
    QPointer<QMenu> m_openMenu;
};

} // namespace orvel
