/*
 * Runs the teleprompter's content: an editing page and a reading page in one card, with the
 * control bar above and the size dropdown and script writer laid over it. The settings store holds
 * the script, mode and speed, and its change signals lead back here. m_state says which page
 * shows, and refresh() derives the visible controls from it. The reading position comes from the
 * speech engine's recognized characters or from m_timerWordProgress, which the scroll timer and
 * the line steps share. A preview borrows the microphone meter and must give it back before a
 * recording starts. Delayed work checks m_alive before it touches the view.
 */
#include "teleprompter/TeleprompterPanelView.h"

#include "audio/MicPreviewMeter.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "design/RoundedSurface.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "teleprompter/AIScriptGenerator.h"
#include "design/OrvelMotion.h"
#include "teleprompter/ScriptGenerationPanel.h"
#include "teleprompter/SpeechScrollView.h"
#include "teleprompter/SpokenWordAlignment.h"
#include "teleprompter/TeleprompterButtons.h"
#include "teleprompter/TeleprompterControlBar.h"
#include "teleprompter/TeleprompterSizeDropdown.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "teleprompter/TeleprompterTextEditor.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QHideEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <unordered_map>

namespace orvel {

// Builds a clock on Qt timers. The timer table and the counter are held by shared pointers, so
// copies of the clock keep working on the same ones.
TeleprompterClock TeleprompterClock::qt(QObject* context)
{
    // The context owns the timers and may delete them first; QPointer then leaves a null entry
    // instead of a dangling one.
    auto timers = std::make_shared<std::unordered_map<int, QPointer<QTimer>>>();
    auto next = std::make_shared<int>(0);
    TeleprompterClock clock;
    clock.startRepeating = [context, timers, next](int intervalMs, std::function<void()> tick) {
        auto* timer = new QTimer(context);
        timer->setInterval(intervalMs);
        QObject::connect(timer, &QTimer::timeout, context, std::move(tick));
        timer->start();
        (*timers)[++*next] = timer;
        // Ids start at 1, which leaves 0 free to mean "no timer" in m_scrollTimer.
        return *next;
    };
    clock.cancel = [timers](int id) {
        if (auto it = timers->find(id); it != timers->end()) {
            // Deletion is deferred, so a tick may cancel its own timer while that timer is still
            // emitting.
            if (it->second)
                it->second->deleteLater();
            timers->erase(it);
        }
    };
    // Bound to the context: if it is destroyed before the delay ends, the work is dropped.
    clock.after = [context](int delayMs, std::function<void()> work) { QTimer::singleShot(delayMs, context, std::move(work)); };
    return clock;
}

namespace {

// A layer that closes the open dropdown when clicked.
class ClickCatcher : public QWidget {
public:
    ClickCatcher(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting the press keeps it from going on to the parent, so the click that closes the
        // dropdown does nothing else.
        event->accept();
        if (m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

QLabel* whiteText(const QString& s, const QFont& font, double opacity, QWidget* parent)
{
    auto* label = new QLabel(s, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, OrvelColors::withOpacity(Qt::white, opacity));
    label->setPalette(pal);
    return label;
}

} // namespace

TeleprompterPanelView::TeleprompterPanelView(QWidget* parent) : TeleprompterPanelView(Parts(), parent) {}

// Each part left out falls back to its shared instance. Settings, engine and generator are held by
// reference, so the ones passed in must outlive the view. m_lastMode starts at the stored mode, so
// the first mode signal is compared with a real value.
TeleprompterPanelView::TeleprompterPanelView(Parts parts, QWidget* parent)
    : QWidget(parent)
    , m_settings(parts.settings ? *parts.settings : SettingsManager::shared())
    , m_engine(parts.engine ? *parts.engine : TeleprompterSpeechEngine::shared())
    , m_generator(parts.generator ? *parts.generator : AIScriptGenerator::shared())
    , m_meter(parts.meter ? *parts.meter : MicPreviewMeter::shared())
    , m_clock(parts.clock ? *parts.clock : TeleprompterClock::qt(this))
    , m_lastMode(m_settings.teleprompterListeningMode())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout leaves the header strip empty, and the grip strip at the bottom too; paintEvent()
    // draws both.
    column->addSpacing(headerHeight);

    m_bar = new TeleprompterControlBar(m_settings, m_engine, this);
    m_bar->onPlayPause = [this] { togglePlayPause(); };
    m_bar->onStepLine = [this](int direction) { stepLine(direction); };
    m_bar->onToggleTextSize = [this] { toggleTextSizeDropdown(); };
    m_bar->onToggleScriptWriter = [this] { toggleScriptWriter(); };
    m_bar->onSpeedMenuOpening = [this] { closeDropdown(); };
    m_bar->isWriterAvailable = [this] { return m_generator.isAvailable(); };
    m_bar->currentScript = [this] { return currentScript(); };
    column->addWidget(m_bar);

    auto* cardArea = new QHBoxLayout;
    cardArea->setContentsMargins(16, 0, 16, 0);
    // The dark script card; its pages are laid inside.
    auto* card = new RoundedSurface([] { return OrvelColors::scriptCardFill(OrvelScheme::dark); }, 16, this);
    card->setBorder([] { return OrvelColors::orvelBorder(); }, true);
    m_card = card;
    cardArea->addWidget(m_card);
    column->addLayout(cardArea, 1);
    column->addSpacing(gripHeight);

    m_cardPages = new QStackedLayout(m_card);
    // Editing page: the editor with its placeholder over it.
    auto* editing = new QWidget(m_card);
    auto* editingStack = new QStackedLayout(editing);
    // Both widgets show at once, with the current one on top. The placeholder is made current
    // below so that its words lie over the empty editor.
    editingStack->setStackingMode(QStackedLayout::StackAll);
    m_editor = new TeleprompterTextEditor(scriptCharacterLimit, editing);
    // The words over the empty field are painted apart from it: the field carries them as its name.
    m_editor->setAccessibleName(QStringLiteral("Type or paste your script here..."));
    m_editor->onBeginEditing = [this] { handleEditorBeginEditing(); };
    connect(m_editor, &TeleprompterTextEditor::textEdited, this, &TeleprompterPanelView::scriptEdited);
    m_placeholder = new QWidget(editing);
    // Clicks fall through the placeholder to the editor under it; otherwise an empty field could
    // not be clicked to start typing.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hint = new QVBoxLayout(m_placeholder);
    hint->setSpacing(8);
    hint->addStretch(1);
    auto* cursor = new QLabel(m_placeholder);
    cursor->setPixmap(OrvelIcons::pixmap(QStringLiteral("text.cursor"), 24, OrvelColors::withOpacity(Qt::white, 0.45),
                                         qApp->devicePixelRatio()));
    cursor->setAlignment(Qt::AlignCenter);
    hint->addWidget(cursor);
    hint->addWidget(whiteText(QStringLiteral("Type or paste your script here..."), OrvelTypography::callout(), 0.6, m_placeholder));
    m_writerHint = whiteText(QStringLiteral("Or generate one with AI using the \u26a1 button above"),
                             OrvelTypography::captionSmall(), 0.55, m_placeholder);
    hint->addWidget(m_writerHint);
    hint->addStretch(1);
    editingStack->addWidget(m_placeholder);
    editingStack->addWidget(m_editor);
    editingStack->setCurrentWidget(m_placeholder);
    // refresh() picks the pages by index, so the editing page has to be added before the reading
    // page.
    m_cardPages->addWidget(editing);
    // Reading page.
    auto* reading = new QWidget(m_card);
    auto* readingLayout = new QVBoxLayout(reading);
    readingLayout->setContentsMargins(16, 0, 16, 0);
    m_scroll = new SpeechScrollView(reading);
    m_scroll->onWordTap = [this](int64_t offset) { m_engine.jump(int(offset)); };
    // Keeps the words per row as last reported; stepLine() uses them as the length of one step.
    m_scroll->onLineMetrics = [this](double perRow) { m_wordsPerLine = perRow; };
    readingLayout->addWidget(m_scroll);
    m_cardPages->addWidget(reading);

    m_close = new TeleprompterBarButton(QSize(22, 22), std::nullopt, [](QPainter& p, const QRectF& r) {
        TeleprompterBarButton::paintSymbol(p, r, QStringLiteral("xmark"), 11, OrvelColors::textSecondary());
    }, this);
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->move(14, (headerHeight - 22) / 2);
    connect(m_close, &QAbstractButton::clicked, this, [this] { if (onClose) onClose(); });

    m_clickCatcher = new ClickCatcher([this] { closeDropdown(); }, this);
    m_clickCatcher->hide();
    m_dropdown = new TeleprompterSizeDropdown(m_settings, this);
    m_dropdown->onSelect = [this] { closeDropdown(); };
    m_dropdown->hide();
    m_writer = new ScriptGenerationPanel(m_generator, m_settings, this);
    // The writer's own close and its "Use Script" take it away at once; only the bar's button
    // slides it out.
    m_writer->onDismiss = [this] {
        m_writerOpen = false;
        // Hidden before refresh(), so showOrHide() finds it gone already and starts no exit
        // transition.
        m_writer->hide();
        refresh();
    };
    m_writer->currentScript = [this] { return currentScript(); };
    m_writer->onLayoutChanged = [this] { placeOverlays(); };
    // Generated text goes to the store, not to the editor. The change signal then brings it into
    // the editor, because m_storingEdit is not set.
    m_writer->setScript = [this](const QString& text) { m_settings.setTeleprompterText(text); };
    m_writer->hide();

    // These are plain keys that the editor needs for typing, so refresh() enables them outside the
    // editing state alone.
    m_space = new QShortcut(QKeySequence(Qt::Key_Space), this, [this] { togglePlayPause(); });
    m_left = new QShortcut(QKeySequence(Qt::Key_Left), this, [this] { stepLine(-1); });
    m_right = new QShortcut(QKeySequence(Qt::Key_Right), this, [this] { stepLine(+1); });
    for (QShortcut* s : {m_space, m_left, m_right})
        s->setContext(Qt::WindowShortcut);

    connect(&m_settings, &SettingsManager::teleprompterTextChanged, this, [this] {
        // The editor's own keystroke already shows; only a change from elsewhere is put into it.
        if (!m_storingEdit)
            m_editor->setScript(m_settings.teleprompterText());
        refresh();
    });
    connect(&m_settings, &SettingsManager::teleprompterFontSizeChanged, this, &TeleprompterPanelView::refreshFont);
    connect(&m_settings, &SettingsManager::teleprompterFontFamilyChanged, this, &TeleprompterPanelView::refreshFont);
    connect(&m_settings, &SettingsManager::teleprompterScrollSpeedChanged, this, &TeleprompterPanelView::handleScrollSpeedChange);
    connect(&m_settings, &SettingsManager::teleprompterListeningModeChanged, this, &TeleprompterPanelView::handleListeningModeChange);
    // The engine drives the reading page through these two signals; setState() also copies both
    // values when the page comes up, to catch changes made before.
    connect(&m_engine, &TeleprompterSpeechEngine::recognizedCharCountChanged, this,
            [this](int count) { m_scroll->setHighlightedCharCount(count); });
    connect(&m_engine, &TeleprompterSpeechEngine::isListeningChanged, this,
            [this](bool listening) { m_scroll->setListening(listening); });
    connect(&m_generator, &AIScriptGenerator::availabilityChanged, this, &TeleprompterPanelView::refresh);

    // Signals report later changes, so the stored script, the font and the controls are put in
    // place once by hand.
    m_editor->setScript(m_settings.teleprompterText());
    refreshFont();
    refresh();
}

TeleprompterPanelView::~TeleprompterPanelView()
{
    *m_alive = false;
    // A preview still running holds the microphone, and its audio handler sits in a meter that can
    // outlive this view.
    if (m_state == TeleprompterState::rehearsing)
        releaseRehearsalMicrophone();
    // A clock passed in through the parts may live longer than the view and would go on ticking
    // into it.
    if (m_scrollTimer)
        m_clock.cancel(m_scrollTimer);
}

QWidget* TeleprompterPanelView::closeButton() const
{
    return m_close;
}

QString TeleprompterPanelView::currentScript() const
{
    return m_settings.teleprompterText();
}

// Trimmed just as in startRehearsal(), so the words shown and the text given to the engine begin
// at the same character.
QStringList TeleprompterPanelView::scriptWords() const
{
    return alignment::scriptWords(currentScript().trimmed());
}

// Builds the words after the title: a preview that scrolls while you talk gives "preview,
// scrolling while you talk", and classic mode outside a preview gives an empty string, for which
// paintEvent() draws nothing.
QString TeleprompterPanelView::headerSubtitle() const
{
    QString mode;
    switch (m_settings.teleprompterListeningMode()) {
    case TeleprompterListeningMode::wordTracking: mode = QStringLiteral("following your voice"); break;
    case TeleprompterListeningMode::classic: break;
    case TeleprompterListeningMode::silencePaused: mode = QStringLiteral("scrolling while you talk"); break;
    }
    if (m_state == TeleprompterState::rehearsing)
        return mode.isEmpty() ? QStringLiteral("preview") : QStringLiteral("preview, ") + mode;
    return mode;
}

// The flag spans the setter, so a change signal sent from within it does not write the same text
// back into the editor under the cursor.
void TeleprompterPanelView::scriptEdited(const QString& text)
{
    // Every keystroke is stored: the text the panel reads from is the store's.
    m_storingEdit = true;
    m_settings.setTeleprompterText(text);
    m_storingEdit = false;
}

void TeleprompterPanelView::setState(TeleprompterState state)
{
    // Entering the same state again does nothing, so the reading page is not loaded a second time.
    if (state == m_state)
        return;
    m_state = state;
    // Loads the reading page before refresh() turns to it, with the script and the engine's
    // progress as they are now.
    if (state != TeleprompterState::editing) {
        m_scroll->setWords(scriptWords());
        m_scroll->setHighlightedCharCount(m_engine.recognizedCharCount());
        m_scroll->setListening(m_engine.isListening());
    }
    refresh();
}

void TeleprompterPanelView::togglePlayPause()
{
    switch (m_state) {
    case TeleprompterState::editing: startRehearsal(); break;
    case TeleprompterState::rehearsing: stopRehearsal(); break;
    case TeleprompterState::reading:
    case TeleprompterState::paused:
        // In word tracking the play button is absent while reading: the space bar does nothing.
        if (m_settings.teleprompterListeningMode() == TeleprompterListeningMode::wordTracking)
            return;
        // This toggles the timer alone. Reading and paused follow the recording, so m_state stays
        // as it is.
        if (m_isAutoScrolling)
            stopAutoScroll();
        else
            startAutoScroll();
        break;
    }
}

// Starts a preview from the first word; an empty or blank script starts none. The modes that
// listen take the microphone, and the two timer modes begin to scroll after a short delay.
void TeleprompterPanelView::startRehearsal()
{
    if (m_state != TeleprompterState::editing)
        return;
    const QString script = currentScript().trimmed();
    if (script.isEmpty())
        return;
    m_timerWordProgress = 0;
    m_scroll->setSmoothWordProgress(0);
    closeDropdown();
    // The state has to be set before the engine starts: if startListening() changes the mode,
    // handleListeningModeChange() ends the preview, and it does so in the rehearsing state alone.
    setState(TeleprompterState::rehearsing);
    if (m_settings.teleprompterListeningMode() != TeleprompterListeningMode::classic) {
        m_meter.acquire(MicPreviewMeter::Client::teleprompterRehearsal, m_settings.selectedMicrophoneID());
        m_meter.setForwardsSpeechAudio(true);
        TeleprompterSpeechEngine* engine = &m_engine;
        std::weak_ptr<bool> alive = m_alive;
        // The handler captures the engine and a weak token, not the view, so a buffer that comes
        // after the view is gone is ignored.
        m_meter.setSpeechAudioHandler([engine, alive](const SampleBuffer& buffer) {
            if (!alive.expired())
                engine->appendAudioSampleBuffer(buffer);
        });
        m_engine.startListening(script);
        // No model: the engine switched to the timer, which ended this preview already.
        if (m_state != TeleprompterState::rehearsing)
            return;
    }
    // Read again here, because startListening() may have changed the mode since the test above.
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    if (mode == TeleprompterListeningMode::classic || mode == TeleprompterListeningMode::silencePaused) {
        std::weak_ptr<bool> alive = m_alive;
        // The preview may end within the 300 ms, so the state is tested again when the delay is
        // over. startAutoScroll() replaces a running timer, so two pending starts still leave one.
        m_clock.after(300, [this, alive] {
            if (!alive.expired() && m_state == TeleprompterState::rehearsing)
                startAutoScroll();
        });
    }
}

// Undoes the three meter calls of startRehearsal(): forwarding stops and the handler is cleared
// before the meter is released.
void TeleprompterPanelView::releaseRehearsalMicrophone()
{
    m_meter.setForwardsSpeechAudio(false);
    m_meter.setSpeechAudioHandler({});
    m_meter.release(MicPreviewMeter::Client::teleprompterRehearsal);
}

void TeleprompterPanelView::stopRehearsal()
{
    // Hiding the panel reaches this by more than one path; the first call ends the preview and
    // later ones stop here.
    if (m_state != TeleprompterState::rehearsing)
        return;
    stopAutoScroll();
    releaseRehearsalMicrophone();
    m_engine.stopListening();
    m_state = TeleprompterState::editing;  // before the restore below, which is a mode change
    // Puts back the mode remembered before a fallback. The memory is cleared first, so code run by
    // the mode change finds nothing left to restore.
    if (const auto before = m_settings.teleprompterModeBeforeAutoFallback()) {
        m_settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
        m_settings.setTeleprompterListeningMode(*before);
    }
    m_timerWordProgress = 0;
    m_scroll->setSmoothWordProgress(0);
    // m_state was set directly above, without setState(), so the page and controls must be brought
    // up to date here.
    refresh();
}

// Starts the timer, or restarts it at the current mode and speed, keeping the position reached.
// Word tracking follows the voice and gets no timer.
void TeleprompterPanelView::startAutoScroll()
{
    if (m_scrollTimer) {
        m_clock.cancel(m_scrollTimer);
        m_scrollTimer = 0;
    }
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    if (mode == TeleprompterListeningMode::wordTracking)
        return;
    double rate = scrollSpeedFactor(m_settings.teleprompterScrollSpeed());
    if (mode == TeleprompterListeningMode::silencePaused)
        rate *= 1.5;
    // The rate is in words per second and a tick comes each 250 ms. A factor of 2 moves 0.5 words
    // a tick; when scrolling while you talk it is 2 × 1.5 × 0.25 = 0.75.
    const double increment = rate * 0.25;
    m_isAutoScrolling = true;
    m_scrollTimer = m_clock.startRepeating(250, [this, increment] { advanceTimerProgress(increment); });
    refresh();
}

void TeleprompterPanelView::advanceTimerProgress(double increment)
{
    // During silence the timer keeps ticking but the position stands still, so scrolling resumes
    // at the first tick that finds speech.
    if (m_settings.teleprompterListeningMode() == TeleprompterListeningMode::silencePaused && !m_engine.isSpeaking())
        return;
    m_timerWordProgress += increment;
    m_scroll->setSmoothWordProgress(m_timerWordProgress);
}

// The position is kept, so a later start goes on from the same word. With no timer running, this
// just clears the flag and refreshes.
void TeleprompterPanelView::stopAutoScroll()
{
    if (m_scrollTimer)
        m_clock.cancel(m_scrollTimer);
    m_scrollTimer = 0;
    m_isAutoScrolling = false;
    refresh();
}

void TeleprompterPanelView::stepLine(int direction)
{
    if (m_state == TeleprompterState::editing)
        return;
    // Before the reading page has reported its row length, a step counts as 5 words.
    const double step = m_wordsPerLine > 0 ? m_wordsPerLine : 5;
    const double words = double(scriptWords().size());
    // Held between 0 and the word count: with 6 words a row and 10 in the script, a step forward
    // from 8 stops at 10 and a step back from 4 stops at 0.
    m_timerWordProgress = std::clamp(m_timerWordProgress + direction * step, 0.0, words);
    m_scroll->setSmoothWordProgress(m_timerWordProgress);
}

void TeleprompterPanelView::toggleTextSizeDropdown()
{
    m_dropdownOpen = !m_dropdownOpen;
    // The dropdown and the writer exclude each other; opening one closes the other, here and in
    // toggleScriptWriter().
    if (m_dropdownOpen)
        m_writerOpen = false;
    refresh();
}

void TeleprompterPanelView::toggleScriptWriter()
{
    m_writerOpen = !m_writerOpen;
    m_dropdownOpen = false;
    refresh();
}

void TeleprompterPanelView::closeDropdown()
{
    if (!m_dropdownOpen)
        return;
    m_dropdownOpen = false;
    refresh();
}

// Typing takes the keyboard for the window and clears away both overlays, so the editor is not
// covered.
void TeleprompterPanelView::handleEditorBeginEditing()
{
    if (makeKey)
        makeKey();
    closeDropdown();
    if (m_writerOpen) {
        m_writerOpen = false;
        refresh();
    }
}

// Moves to reading from the first word. A running preview gives up the microphone but does not
// pass through stopRehearsal(), so a mode set by a fallback stays for the recording.
void TeleprompterPanelView::handleRecordingWillStart()
{
    if (m_state == TeleprompterState::rehearsing)
        releaseRehearsalMicrophone();
    m_timerWordProgress = 0;
    m_scroll->setSmoothWordProgress(0);
    closeDropdown();
    // A paused state is kept; the delayed start below then does nothing, as it asks for reading.
    if (m_state != TeleprompterState::paused)
        setState(TeleprompterState::reading);
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    if (mode == TeleprompterListeningMode::classic || mode == TeleprompterListeningMode::silencePaused) {
        std::weak_ptr<bool> alive = m_alive;
        m_clock.after(300, [this, alive] {
            if (!alive.expired() && m_state == TeleprompterState::reading)
                startAutoScroll();
        });
    }
}

void TeleprompterPanelView::handleRecordingDidStop()
{
    // A preview is left alone here, since it does not depend on a recording.
    if (m_state == TeleprompterState::reading || m_state == TeleprompterState::paused)
        setState(TeleprompterState::editing);
    stopAutoScroll();
}

void TeleprompterPanelView::handlePauseChange(bool paused)
{
    if (paused) {
        // Pausing changes the state from reading alone, but the timer stops whatever the state.
        if (m_state == TeleprompterState::reading)
            setState(TeleprompterState::paused);
        stopAutoScroll();
        return;
    }
    // A resume with no recording running is ignored; an unset callback counts as none running.
    if (!isRecording || !isRecording())
        return;
    if (m_state == TeleprompterState::paused)
        setState(TeleprompterState::reading);
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    if (mode == TeleprompterListeningMode::classic || mode == TeleprompterListeningMode::silencePaused) {
        std::weak_ptr<bool> alive = m_alive;
        m_clock.after(100, [this, alive] {
            if (!alive.expired() && m_state == TeleprompterState::reading)
                startAutoScroll();
        });
    }
}

void TeleprompterPanelView::handleListeningModeChange()
{
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    if (mode == m_lastMode)
        return;
    // Stored before stopRehearsal(), which may restore the earlier mode and so enter this method
    // again. If a fallback went from word tracking to classic, the inner call sees the change
    // back, finds the editing state and merely refreshes.
    m_lastMode = mode;
    if (m_state == TeleprompterState::rehearsing) {
        stopRehearsal();
    } else if (m_state == TeleprompterState::reading) {
        // A recording goes on through a mode change, so the timer is started or stopped at once to
        // suit the new mode.
        if (mode != TeleprompterListeningMode::wordTracking)
            startAutoScroll();
        else
            stopAutoScroll();
    }
    refresh();
}

void TeleprompterPanelView::handleScrollSpeedChange()
{
    // The step per tick is fixed when the timer starts, so a new speed takes effect by replacing
    // the timer.
    if (m_isAutoScrolling)
        startAutoScroll();
}

void TeleprompterPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // the window system mapping it again: the view never left
    // Comes before observing: a recording that ended while the view was hidden sent its message
    // with nobody here to hear it.
    leaveEndedRecording();
    // The recording is followed only while the view is on screen; a new showing observes anew.
    MessageCenter& center = MessageCenter::defaultCenter();
    m_willStart = MessageObservation(center.observe<RecordingWillStart>([this](const RecordingWillStart&) {
        handleRecordingWillStart();
    }));
    m_didStop = MessageObservation(center.observe<RecordingDidStop>([this](const RecordingDidStop&) {
        handleRecordingDidStop();
    }));
}

void TeleprompterPanelView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Empty observations replace the two made in showEvent(), so a hidden view does not react to
    // recordings.
    m_willStart = MessageObservation();
    m_didStop = MessageObservation();
    leaveEndedRecording();
    // If a recording is still running, the reading state survives the hiding and just the timer
    // stops.
    panelDidHide();
}

void TeleprompterPanelView::leaveEndedRecording()
{
    // A hidden view hears no end of the recording (the shell hides the panel as the recording
    // stops, before this view's observer would run): reading with no recording running would
    // keep the script out of the editor until the next recording.
    if ((m_state == TeleprompterState::reading || m_state == TeleprompterState::paused)
        && !(isRecording && isRecording())) {
        setState(TeleprompterState::editing);
        stopAutoScroll();
    }
}

// Called from hideEvent() and by the panel itself, so it must bear being run twice; the second
// call finds no preview and no timer.
void TeleprompterPanelView::panelDidHide()
{
    if (m_state == TeleprompterState::rehearsing)
        stopRehearsal();
    stopAutoScroll();
}

void TeleprompterPanelView::refreshFont()
{
    // Both pages get the same font, so the script keeps its look when the card changes page.
    const QFont font = teleprompterFont(m_settings.teleprompterFontFamily(), m_settings.teleprompterFontSize(), QFont::DemiBold);
    m_editor->setScriptFont(font);
    m_scroll->setFont(font);
}

// Brings pages, hints, bar, shortcuts and overlays in line with the current fields and settings.
// It is called after nearly each change, so it derives what shows and leaves m_state alone.
void TeleprompterPanelView::refresh()
{
    const bool editing = m_state == TeleprompterState::editing;
    m_cardPages->setCurrentIndex(editing ? 0 : 1);
    m_placeholder->setVisible(editing && currentScript().isEmpty());
    m_writerHint->setVisible(m_generator.isAvailable());
    m_scroll->setSmoothScroll(m_settings.teleprompterListeningMode() != TeleprompterListeningMode::wordTracking);
    // The bar takes the new state first, because the next line asks it whether its play button
    // shows.
    m_bar->setState(m_state, m_isAutoScrolling, m_writerOpen);
    // isVisibleTo() answers for the bar alone, so the shortcut is also set correctly while the
    // whole panel is hidden.
    const bool playShown = m_bar->playButton()->isVisibleTo(m_bar) || m_bar->playButton()->isVisible();
    m_space->setEnabled(!editing && playShown);
    const bool steps = !editing && m_settings.teleprompterListeningMode() != TeleprompterListeningMode::wordTracking;
    m_left->setEnabled(steps);
    m_right->setEnabled(steps);
    placeOverlays();
    // The subtitle is painted, not a label, so a change of state or mode needs a repaint.
    update();
}

// Places the overlays, which belong to no layout, relative to the card. The order of the raise()
// calls sets the stacking: click catcher, dropdown, writer and, on top, the close button, which so
// stays clickable.
void TeleprompterPanelView::placeOverlays()
{
    const QRect card = m_card->geometry();
    m_clickCatcher->setVisible(m_dropdownOpen);
    // The size card fades in and out with a scale from 0.95 about its top trailing corner (an
    // ease-out of 0.15 s); the writer slides up from the card's bottom edge and fades (ease-in-out,
    // 0.2 s). Each goes once its exit has ended.
    showOrHide(m_dropdown, m_dropdownOpen, TransitionEnd{0.95, {}, {1.0, 0.0}}, dropdownMotion());
    showOrHide(m_writer, m_writerOpen, TransitionEnd{1.0, {0.0, double(m_writer->height())}, {0.5, 1.0}}, writerMotion());
    if (m_dropdownOpen) {
        m_clickCatcher->setGeometry(rect());
        m_clickCatcher->raise();
        m_dropdown->adjustSize();
        // The card inside the dropdown's shadow margin sits 2 in from the trailing edge, 8 up.
        const QMargins shade = TeleprompterSizeDropdown::shadowMargins();
        // The widget includes its shadow margin, so that margin is added back. In a view 520 wide,
        // the visible card ends at 520 - 16 - 2 = 502 whatever the shadow's width.
        m_dropdown->move(width() - 16 - 2 - m_dropdown->width() + shade.right(), card.top() - 8 - shade.top());
        m_dropdown->raise();
    }
    if (m_writerOpen) {
        const int w = card.width() - 24;
        // The writer takes the height it asks for but leaves 8 of the card free: in a card 300
        // high it gets at most 292.
        const int h = std::min(m_writer->sizeHint().height(), card.height() - 8);
        m_writer->setGeometry(card.left() + 12, card.bottom() - 4 - h, w, h);
        m_writer->raise();
    }
    m_close->raise();
}

const OrvelAnimation& TeleprompterPanelView::dropdownMotion()
{
    static const OrvelAnimation a{150, QEasingCurve(QEasingCurve::OutQuad)};
    return a;
}

const OrvelAnimation& TeleprompterPanelView::writerMotion()
{
    static const OrvelAnimation a{200, QEasingCurve(QEasingCurve::InOutQuad)};
    return a;
}

// Runs on each refresh and resize, so a transition starts just when the wanted visibility differs
// from the present one; an overlay already leaving counts as closed and can be brought back
// midway.
void TeleprompterPanelView::showOrHide(QWidget* overlay, bool open, TransitionEnd away, const OrvelAnimation& motion)
{
    if (open) {
        if (!overlay->isVisible() || OrvelTransition::isLeaving(overlay)) {
            overlay->show();
            OrvelTransition::appear(overlay, away, motion);
        }
        return;
    }
    if (!overlay->isVisible() || OrvelTransition::isLeaving(overlay))
        return;
    // The overlay may be destroyed before its exit has ended, so the final hide() goes through a
    // guarded pointer.
    QPointer<QWidget> leaving(overlay);
    OrvelTransition::leave(overlay, away, motion, [leaving] {
        if (leaving)
            leaving->hide();
    });
}

void TeleprompterPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void TeleprompterPanelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), OrvelColors::windowBackground());
    p.setPen(QPen(OrvelColors::cardBorder(), 1));
    // The half-pixel inset puts the 1 wide line on whole pixels inside the view, so it is neither
    // blurred nor cut off.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Header: the title, then the subtitle, 40 in from the left to clear the close button.
    const QFont title = OrvelTypography::weighted(OrvelTypography::callout(), QFont::DemiBold);
    p.setFont(title);
    p.setPen(OrvelColors::textPrimary());
    const QRectF header(40, -1, width() - 56, headerHeight);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Teleprompter"));
    if (const QString subtitle = headerSubtitle(); !subtitle.isEmpty()) {
        const double x = 40 + QFontMetricsF(title).horizontalAdvance(QStringLiteral("Teleprompter")) + 6;
        p.setFont(OrvelTypography::caption());
        p.setPen(OrvelColors::textSecondary());
        // The subtitle is shortened to end 16 before the right edge, starting from where the
        // title's measured width leaves off.
        const QString text = QFontMetricsF(OrvelTypography::caption())
                                 .elidedText(QStringLiteral("\u00b7 ") + subtitle, Qt::ElideRight, width() - 16 - x);
        p.drawText(QRectF(x, -1, width() - 16 - x, headerHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // Grip: a short capsule centred in the bottom strip.
    QPainterPath grip;
    // The radius is half the height of 5, which rounds the ends fully; in a view 520 wide the
    // capsule runs from 242 to 278.
    grip.addRoundedRect(QRectF(width() / 2.0 - 18, height() - gripHeight + 6, 36, 5), 2.5, 2.5);
    p.fillPath(grip, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.18));
}

} // namespace orvel
