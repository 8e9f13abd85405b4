// The teleprompter's views without a window manager in the way: the control bar's choices, the
// editor's cap, the writer card, the scroll view's figures and the panel's state machine on a
// clock that moves only when the test says so.
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelMotion.h"
#include "platform/media/SampleBuffer.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/ScriptGenerationPanel.h"
#include "teleprompter/SpeechScrollView.h"
#include "teleprompter/TeleprompterControlBar.h"
#include "teleprompter/TeleprompterPanel.h"
#include "teleprompter/TeleprompterPanelView.h"
#include "teleprompter/TeleprompterSizeDropdown.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "teleprompter/TeleprompterTextEditor.h"

#include "design/ConfirmationCard.h"

#include "design/OrvelColors.h"
#include "design/ReadableInk.h"

#include "PeerProcess.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWindow>
#include <QPlainTextEdit>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

using namespace orvel;
using orvel::test::processEvents;
using orvel::test::waitUntil;
using namespace std::chrono_literals;

namespace {

struct NullTask : SpeechRecognitionTask {
    void appendAudio(const float*, int64_t, double) override {}
    void endAudio() override {}
    void cancel() override {}
};
struct NullRecognizer : SpeechRecognizer {
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> startTask(const QString&, ResultHandler) override
    {
        return std::make_shared<NullTask>();
    }
};

// Ticks and delays that run only when the test says so.
struct ManualClock {
    std::map<int, std::pair<int, std::function<void()>>> repeating;
    std::vector<std::pair<int, std::function<void()>>> delayed;
    int next = 0;
    TeleprompterClock clock()
    {
        TeleprompterClock c;
        c.startRepeating = [this](int interval, std::function<void()> tick) {
            repeating[++next] = {interval, std::move(tick)};
            return next;
        };
        c.cancel = [this](int id) { repeating.erase(id); };
        c.after = [this](int delay, std::function<void()> work) { delayed.emplace_back(delay, std::move(work)); };
        return c;
    }
    void runDelayed()
    {
        auto due = std::move(delayed);
        delayed.clear();
        for (auto& [delay, work] : due)
            work();
    }
    // One firing of every running timer.
    void tick()
    {
        auto timers = repeating;
        for (auto& [id, timer] : timers)
            if (repeating.count(id))
                timer.second();
    }
};

SampleBuffer constantBlock(float value)
{
    return SampleBuffer::fromFloats(std::vector<float>(960, value), 2, 48000, MediaTime());
}

class PanelViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsManager& s = settings();
        s.setTeleprompterText(QString());
        s.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
        s.setTeleprompterModeBeforeAutoFallback(std::nullopt);
        s.setTeleprompterScrollSpeed(3);
        s.setTeleprompterFontSize(20);
        s.setTeleprompterWindowFrame(QString());
        engine.recognizerFactory = [this](const QString&) -> std::shared_ptr<SpeechRecognizer> {
            return hasModel ? std::make_shared<NullRecognizer>() : nullptr;
        };
        engine.postToMain = [](std::function<void()> w) { w(); };
        engine.scheduleAfter = [](double, std::function<void()>) {};
        engine.localeForRecognition = [] { return QStringLiteral("en-US"); };
        generator.setEndpointOverride(QString(), QString());
        TeleprompterPanelView::Parts parts;
        parts.engine = &engine;
        parts.generator = &generator;
        parts.clock = clock.clock();
        view = std::make_unique<TeleprompterPanelView>(parts, nullptr);
        view->resize(520, 420);
        view->isRecording = [this] { return recording; };
    }
    void TearDown() override
    {
        view.reset();
        engine.stopListening();
    }
    static SettingsManager& settings() { return SettingsManager::shared(); }
    void setScript(const QString& text) { settings().setTeleprompterText(text); }

    bool hasModel = true;
    bool recording = false;
    ManualClock clock;
    TeleprompterSpeechEngine engine;
    AIScriptGenerator generator;
    std::unique_ptr<TeleprompterPanelView> view;
};

QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("word%1").arg(i);
    return list.join(' ');
}

// MARK: control bar

TEST_F(PanelViewTest, SpeedMenuEntriesAndSteps)
{
    TeleprompterControlBar* bar = view->controlBar();
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    std::unique_ptr<QMenu> classic(bar->buildSpeedMenu(nullptr));
    const QList<QAction*> entries = classic->actions();
    ASSERT_EQ(entries.size(), 8);  // two automatic items, a separator, five speeds: no headings
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Auto (follow words)"));
    EXPECT_TRUE(entries[2]->isSeparator());
    EXPECT_TRUE(entries[2]->text().isEmpty());
    EXPECT_EQ(entries[5]->text(), QStringLiteral("1\u00d7 Slow"));
    EXPECT_TRUE(entries[5]->isChecked());

    settings().setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    settings().setTeleprompterSpeechLocale(QStringLiteral("en_US"));
    std::unique_ptr<QMenu> automatic(bar->buildSpeedMenu(nullptr));
    ASSERT_EQ(automatic->actions().size(), 10);
    QAction* language = automatic->actions().last();
    ASSERT_NE(language->menu(), nullptr);
    EXPECT_TRUE(language->text().startsWith(QStringLiteral("Language: ")));
    ASSERT_EQ(language->menu()->actions().size(), 1);  // the one language, no heading
    EXPECT_TRUE(language->menu()->actions()[0]->isChecked());

    // Plus from an automatic mode: classic at the next speed, labelled "2×".
    EXPECT_EQ(bar->speedLabel(), QStringLiteral("Auto"));
    bar->plusButton()->click();
    EXPECT_EQ(settings().teleprompterListeningMode(), TeleprompterListeningMode::classic);
    EXPECT_EQ(settings().teleprompterScrollSpeed(), 4);
    EXPECT_EQ(bar->speedLabel(), QStringLiteral("2\u00d7"));

    // The ends of the range disable their button; a step never leaves 1…5.
    settings().setTeleprompterScrollSpeed(1);
    EXPECT_FALSE(bar->minusButton()->isEnabled());
    EXPECT_TRUE(bar->plusButton()->isEnabled());
    bar->adjustScrollSpeed(-1);
    EXPECT_EQ(settings().teleprompterScrollSpeed(), 1);
    settings().setTeleprompterScrollSpeed(5);
    EXPECT_FALSE(bar->plusButton()->isEnabled());

    // Choosing a speed forgets a remembered fallback.
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::silencePaused);
    settings().setTeleprompterModeBeforeAutoFallback(TeleprompterListeningMode::wordTracking);
    classic.reset(bar->buildSpeedMenu(nullptr));
    classic->actions()[5]->trigger();
    EXPECT_EQ(settings().teleprompterListeningMode(), TeleprompterListeningMode::classic);
    EXPECT_EQ(settings().teleprompterScrollSpeed(), 3);
    EXPECT_FALSE(settings().teleprompterModeBeforeAutoFallback().has_value());
}

TEST(MicLevelBars, Heights)
{
    const struct {
        std::vector<double> levels;
        double h0, h1, h2;
    } cases[] = {
        {{}, 3, 4.2, 3},
        {{0, 0, 0}, 3, 4.2, 3},
        {{1, 1, 1}, 8, 14, 10},
        {{0.5}, 3, 4.2, 10},         // one level: only the newest bar moves
        {{0.1, 0.2, 0.9, 0.0}, 8 * (0.6 * 0.7 + 0.3), 14, 3},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(MicLevelBars::micBarHeight(0, c.levels), c.h0, 1e-9);
        EXPECT_NEAR(MicLevelBars::micBarHeight(1, c.levels), c.h1, 1e-9);
        EXPECT_NEAR(MicLevelBars::micBarHeight(2, c.levels), c.h2, 1e-9);
    }
}

// A new level is reached with an ease-out over 0.12 s (more than half way at half time), measured
// on the motion clock.
TEST(MicLevelBars, EaseOutToANewLevelOverAHundredAndTwentyMilliseconds)
{
    double now = 50;
    const auto saved = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    MicLevelBars bars;
    EXPECT_DOUBLE_EQ(bars.shownBarHeight(1), 4.2);
    bars.setLevels({1, 1, 1}, true);
    EXPECT_DOUBLE_EQ(bars.shownBarHeight(1), 4.2);
    now += 0.06;
    const double half = bars.shownBarHeight(1);
    EXPECT_GT(half, 4.2 + (14 - 4.2) * 0.5 + 1) << "not an ease-out";
    EXPECT_LT(half, 14);
    now += 0.06;
    EXPECT_DOUBLE_EQ(bars.shownBarHeight(1), 14);
    EXPECT_DOUBLE_EQ(bars.shownBarHeight(0), 8);
    OrvelMotionClock::now() = saved;
}

// The size card fades in from 0.95 of its size (ease-out, 0.15 s) and out again before it hides,
// casting its shadow below it; the writer slides up from the card's bottom edge and fades (0.2 s).
TEST_F(PanelViewTest, TheSizeCardAndTheWriterComeAndGoWithTheirTransitions)
{
    double now = 10;
    const auto saved = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    const auto restore = qScopeGuard([&] { OrvelMotionClock::now() = saved; });
    view->show();
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible(); }));
    TeleprompterSizeDropdown* card = view->sizeDropdown();

    view->toggleTextSizeDropdown();
    ASSERT_TRUE(card->isVisible());
    ASSERT_NE(OrvelTransition::running(card), nullptr);
    EXPECT_DOUBLE_EQ(OrvelTransition::running(card)->scale(), 0.95);
    EXPECT_DOUBLE_EQ(OrvelTransition::running(card)->opacity(), 0.0);
    now += 0.151;
    EXPECT_TRUE(test::waitUntil([&] { return !card->graphicsEffect(); }));
    // The shadow: darker just under the card than at the foot of its margin.
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect onView(card->mapTo(view.get(), card->cardRect().topLeft()), card->cardRect().size());
    const int x = onView.center().x();
    const QColor under = shot.pixelColor(x, onView.bottom() + 4);
    const QColor far = shot.pixelColor(x, onView.bottom() + TeleprompterSizeDropdown::shadowMargins().bottom() + 6);
    EXPECT_LT(under.lightness() + 4, far.lightness()) << "no shadow under the size card";

    view->toggleTextSizeDropdown();
    EXPECT_FALSE(view->isDropdownOpen());
    EXPECT_TRUE(card->isVisible()) << "gone before its exit";
    ASSERT_TRUE(OrvelTransition::isLeaving(card));
    now += 0.151;
    EXPECT_TRUE(test::waitUntil([&] { return !card->isVisible(); }));

    ScriptGenerationPanel* writer = view->writerPanel();
    view->toggleScriptWriter();
    ASSERT_TRUE(writer->isVisible());
    ASSERT_NE(OrvelTransition::running(writer), nullptr);
    EXPECT_GT(OrvelTransition::running(writer)->offset().y(), 0) << "not moved down to start";
    EXPECT_DOUBLE_EQ(OrvelTransition::running(writer)->opacity(), 0.0);
    now += 0.1;
    test::processEvents(std::chrono::milliseconds(40));
    ASSERT_NE(OrvelTransition::running(writer), nullptr);
    EXPECT_GT(OrvelTransition::running(writer)->opacity(), 0.3);
    now += 0.11;
    EXPECT_TRUE(test::waitUntil([&] { return !writer->graphicsEffect(); }));
    view->toggleScriptWriter();
    EXPECT_TRUE(OrvelTransition::isLeaving(writer));
    now += 0.21;
    EXPECT_TRUE(test::waitUntil([&] { return !writer->isVisible(); }));

    // Its own close button takes it away at once, with no exit.
    view->toggleScriptWriter();
    now += 0.21;
    ASSERT_TRUE(test::waitUntil([&] { return !writer->graphicsEffect(); }));
    QAbstractButton* close = nullptr;
    for (QAbstractButton* b : writer->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Close"))
            close = b;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(writer->isVisible());
    EXPECT_FALSE(OrvelTransition::isLeaving(writer));
    EXPECT_FALSE(view->isWriterOpen());
}

TEST_F(PanelViewTest, PlayNeedsAScriptAndWriterNeedsAServer)
{
    TeleprompterControlBar* bar = view->controlBar();
    setScript(QStringLiteral("  \n\t "));
    EXPECT_FALSE(bar->playButton()->isEnabled());
    view->togglePlayPause();
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    setScript(QString());
    // No model server configured: no ⚡ button and no hint under the placeholder.
    view->show();
    processEvents(50ms);
    EXPECT_FALSE(bar->writerButton()->isVisible());
    EXPECT_TRUE(view->placeholder()->isVisible());
    for (QLabel* label : view->placeholder()->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible() && label->text().contains(QStringLiteral("generate"))) << label->text().toStdString();
}

// MARK: editor

TEST(TeleprompterTextEditor, CapsPastedTextByCharacters)
{
    TeleprompterTextEditor editor(100000);
    QString last;
    QObject::connect(&editor, &TeleprompterTextEditor::textEdited, [&](const QString& t) { last = t; });
    editor.insertPlainText(QString(100005, QLatin1Char('a')));
    EXPECT_EQ(editor.toPlainText().size(), 100000);
    EXPECT_EQ(last.size(), 100000);

    // A family emoji is one character of several code units: never cut in half.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    TeleprompterTextEditor small(3);
    small.insertPlainText(QStringLiteral("ab") + family + family);
    EXPECT_EQ(small.toPlainText(), QStringLiteral("ab") + family);
    EXPECT_EQ(TeleprompterTextEditor::cutToCharacters(QStringLiteral("e\u0301e\u0301"), 1), QStringLiteral("e\u0301"));
    // Replacing from outside does not echo back.
    last.clear();
    small.setScript(QStringLiteral("x"));
    EXPECT_TRUE(last.isEmpty());
}

// Every keystroke reaches the store: what the panel reads, a recording's start included, is the
// stored script.
TEST_F(PanelViewTest, ScriptIsStoredAtEveryKeystroke)
{
    QStringList stored;
    QObject::connect(&settings(), &SettingsManager::teleprompterTextChanged, view.get(),
                     [&] { stored << settings().teleprompterText(); });
    view->editor()->insertPlainText(QStringLiteral("H"));
    EXPECT_EQ(settings().teleprompterText(), QStringLiteral("H"));
    view->editor()->insertPlainText(QStringLiteral("i"));
    EXPECT_EQ(settings().teleprompterText(), QStringLiteral("Hi"));
    EXPECT_EQ(stored, (QStringList{"H", "Hi"}));
    EXPECT_EQ(view->currentScript(), QStringLiteral("Hi"));
    // A change from outside reaches the editor and is not stored back again.
    stored.clear();
    settings().setTeleprompterText(QStringLiteral("From elsewhere"));
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("From elsewhere"));
    EXPECT_EQ(stored, QStringList{"From elsewhere"});
}

// MARK: writer card

TEST_F(PanelViewTest, WriterPromptCounterAndLimit)
{
    ScriptGenerationPanel* writer = view->writerPanel();
    writer->promptField()->setPlainText(QStringLiteral("   "));
    EXPECT_EQ(writer->counter()->text(), QStringLiteral("3/4700"));
    EXPECT_FALSE(writer->generateButton()->isEnabled());
    writer->promptField()->setPlainText(QStringLiteral("launch"));
    EXPECT_TRUE(writer->generateButton()->isEnabled());
    writer->promptField()->setPlainText(QString(4705, QLatin1Char('p')));
    EXPECT_EQ(generator.promptText.size(), 4700);
    EXPECT_EQ(writer->promptField()->toPlainText().size(), 4700);
    EXPECT_EQ(writer->counter()->text(), QStringLiteral("4700/4700"));
    // Its digits take one width each: 1111 is as wide as 8888.
    QLabel* counter = writer->counter();
    counter->setText(QStringLiteral("1111/4700"));
    const int ones = counter->sizeHint().width();
    counter->setText(QStringLiteral("8888/4700"));
    EXPECT_EQ(counter->sizeHint().width(), ones);
    // The tertiary ink, raised only as far as reading at 4.5:1 on the dark card needs.
    const QColor card = ReadableInk::over(OrvelColors::surfaceRaised(OrvelScheme::dark),
                                          OrvelColors::windowBackground(OrvelScheme::dark),
                                          OrvelColors::surfaceRaised(OrvelScheme::dark).alphaF());
    const QColor ink = counter->palette().color(QPalette::WindowText);
    EXPECT_GE(ReadableInk::ratio(ink, card), 4.5);
    EXPECT_EQ(ink, ReadableInk::on(card, OrvelColors::textTertiary(OrvelScheme::dark)));
    // Unconfigured: Generate says so.
    writer->generateButton()->click();
    EXPECT_EQ(writer->errorLabel()->text(), QStringLiteral("AI generation is not available on this device."));
    EXPECT_EQ(writer->section(), ScriptGenerationPanel::Section::input);
}

TEST_F(PanelViewTest, WriterWithALocalServer)
{
    test::PeerProcess server{QStringLiteral("/usr/bin/python3"),
                             {test::sourceDir() + QStringLiteral("/tests/servers/chat_stream_server.py")}};
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    generator.setEndpointOverride(QStringLiteral("http://") + server.hostAndPort() + QStringLiteral("/v1"), QString());
    generator.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return generator.isAvailable(); }));
    view->show();
    processEvents(50ms);
    // The ⚡ button and the hint appear while editing.
    EXPECT_TRUE(view->controlBar()->writerButton()->isVisible());
    bool hint = false;
    for (QLabel* label : view->placeholder()->findChildren<QLabel*>())
        hint = hint || (label->isVisible() && label->text().contains(QStringLiteral("\u26a1")));
    EXPECT_TRUE(hint);

    view->controlBar()->writerButton()->click();
    ASSERT_TRUE(view->isWriterOpen());
    ScriptGenerationPanel* writer = view->writerPanel();
    writer->promptField()->setPlainText(QStringLiteral("our launch"));
    writer->generateButton()->click();
    EXPECT_EQ(writer->section(), ScriptGenerationPanel::Section::progress);
    ASSERT_TRUE(waitUntil([&] { return writer->section() == ScriptGenerationPanel::Section::result; }, 10s));
    // An empty script takes the result at once and the card closes.
    writer->useScript();
    EXPECT_FALSE(view->isWriterOpen());
    EXPECT_EQ(settings().teleprompterText(), QStringLiteral("Hello and welcome to Tavimo."));
    // A script already there is replaced only after the question, a card over the panel answered
    // with the pointer and keys: Cancel, Escape and Return (Cancel is the default) keep it.
    settings().setTeleprompterText(QStringLiteral("mine"));
    view->toggleScriptWriter();
    ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }, 10s));
    QAbstractButton* use = nullptr;
    for (QAbstractButton* b : writer->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Use Script"))
            use = b;
    ASSERT_NE(use, nullptr);
    const auto xclick = [](QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        ASSERT_TRUE(waitUntil([w] { return w->underMouse(); }, 5s)) << "pointer never reached the widget";
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Escape"), QStringLiteral("Return"),
                                  QStringLiteral("Replace")}) {
        SCOPED_TRACE(answer.toStdString());
        ASSERT_TRUE(waitUntil([&] { return use->isVisible(); }, 5s));
        xclick(use);
        ASSERT_TRUE(waitUntil([&] { return writer->replaceQuestion() && writer->replaceQuestion()->isVisible(); }, 5s));
        ConfirmationCard* card = writer->replaceQuestion();
        EXPECT_EQ(card->window(), view->window());
        EXPECT_EQ(card->defaultButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(settings().teleprompterText(), QStringLiteral("mine"));
        processEvents(100ms);
        if (answer == QStringLiteral("Escape") || answer == QStringLiteral("Return")) {
            ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }, 5s));
            test::xdotool({QStringLiteral("key"), answer});
        } else {
            for (QAbstractButton* b : card->buttons())
                if (b->text() == answer)
                    xclick(b);
        }
        ASSERT_TRUE(waitUntil([&] { return !writer->replaceQuestion(); }, 5s));
        if (answer != QStringLiteral("Replace")) {
            EXPECT_EQ(settings().teleprompterText(), QStringLiteral("mine"));
            EXPECT_TRUE(view->isWriterOpen());
        }
    }
    EXPECT_EQ(settings().teleprompterText(), QStringLiteral("Hello and welcome to Tavimo."));
    EXPECT_FALSE(view->isWriterOpen());
    // Delete goes back to an empty topic.
    view->toggleScriptWriter();
    writer->discardScript();
    EXPECT_EQ(writer->section(), ScriptGenerationPanel::Section::input);
    EXPECT_TRUE(writer->promptField()->toPlainText().isEmpty());
    EXPECT_TRUE(generator.generatedText().isEmpty());
}

// MARK: scroll view

TEST(SpeechScrollView, Figures)
{
    // Rows from centres at half-point resolution; words per row is words / (rows - 1), the words
    // the timed scroll takes from one row's centre to the next.
    std::map<int, double> three, two, one;
    for (int i = 0; i < 30; ++i)
        three[i] = 12 + (i / 10) * 32.0 + (i % 2 ? 0.2 : 0.0);
    for (int i = 0; i < 10; ++i)
        two[i] = i < 5 ? 12 : 44, one[i] = 12;
    EXPECT_EQ(SpeechScrollView::wordsPerRow(three, 30), std::optional<double>(15));
    EXPECT_EQ(SpeechScrollView::wordsPerRow(two, 10), std::optional<double>(10));
    EXPECT_EQ(SpeechScrollView::wordsPerRow(one, 10), std::nullopt);
    // 50 past the upper bound moves 10; the lower bound is the last row less half the height.
    EXPECT_DOUBLE_EQ(SpeechScrollView::rubberBand(0, 150, 600, 200), 110);
    EXPECT_DOUBLE_EQ(SpeechScrollView::rubberBand(-500, -50, 600, 200), -500 - 10);
    EXPECT_EQ(SpeechScrollView::manualBounds(50, 200), std::make_pair(-0.0, 100.0));
    // The word containing the read count, counting every character.
    const QStringList w = {QStringLiteral("Hello,"), QStringLiteral("big"), QStringLiteral("world")};
    EXPECT_EQ(SpeechScrollView::scrollWordIndex(w, 0), 0);
    EXPECT_EQ(SpeechScrollView::scrollWordIndex(w, 6), 0);
    EXPECT_EQ(SpeechScrollView::scrollWordIndex(w, 7), 1);
    EXPECT_EQ(SpeechScrollView::scrollWordIndex(w, 99), 2);
    EXPECT_EQ(SpeechScrollView::scrollWordIndex({}, 5), 0);
}

// Let go past the end of the script, the text springs back to the end: it swings past the bound
// once, by a few percent of the way (a damping fraction of 0.7), soonest about 0.2 s in (a 0.3 s
// response), and comes to rest on it. Read off the motion's own timeline, not the wall clock.
TEST(SpeechScrollView, AnOffsetPastTheEndSpringsBack)
{
    SpeechScrollView view;
    view.resize(400, 200);
    QFont font = view.font();
    font.setPixelSize(20);
    view.setFont(font);
    view.setWords(words(30).split(QLatin1Char(' ')));
    view.show();
    processEvents(50ms);
    ASSERT_FALSE(view.wordYPositions().empty());
    auto* motion = view.findChild<QVariantAnimation*>(QStringLiteral("manualOffsetMotion"));
    ASSERT_NE(motion, nullptr);
    const auto [lower, upper] = SpeechScrollView::manualBounds(view.wordYPositions().rbegin()->second, view.height());
    // Pulled 200 points past the top: the text follows a fifth of that beyond the bound.
    view.handleWheelScroll(upper + 200);
    const double pulled = view.manualOffset();
    EXPECT_DOUBLE_EQ(pulled, upper + 40);
    motion->setCurrentTime(motion->duration());
    // Where the text is drawn comes from the motion's value.
    const auto drawnOffset = [&] { return motion->currentValue().toDouble(); };
    EXPECT_DOUBLE_EQ(drawnOffset(), pulled);

    view.handleWheelScrollEnd();
    EXPECT_DOUBLE_EQ(view.manualOffset(), upper);
    ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
    motion->pause();
    double lowest = pulled, lowestAt = 0;
    for (int ms = 0; ms <= motion->duration(); ms += 2) {
        motion->setCurrentTime(ms);
        const double drawn = drawnOffset();
        if (drawn < lowest)
            lowest = drawn, lowestAt = ms / 1000.0;
    }
    const double overshoot = (upper - lowest) / (pulled - upper);
    std::printf("overshoot %.3f of the way, deepest at %.3f s, settled after %d ms\n", overshoot, lowestAt, motion->duration());
    EXPECT_GT(overshoot, 0.03);
    EXPECT_LT(overshoot, 0.07);
    EXPECT_NEAR(lowestAt, 0.21, 0.02);
    motion->setCurrentTime(motion->duration());
    EXPECT_DOUBLE_EQ(drawnOffset(), upper) << "not at rest on the bound";

    // Inside the bounds the offset stays where it was left.
    view.handleWheelScroll(-30);
    motion->setCurrentTime(motion->duration());
    const double left = view.manualOffset();
    view.handleWheelScrollEnd();
    EXPECT_DOUBLE_EQ(view.manualOffset(), left);
    EXPECT_NE(motion->state(), QAbstractAnimation::Running);
}

TEST_F(PanelViewTest, LineStepMovesOneRow)
{
    setScript(words(40));
    view->show();
    view->startRehearsal();
    processEvents(50ms);
    const double perRow = view->wordsPerLine();
    ASSERT_GT(perRow, 0);
    // The rows reported by the view: stepping one line moves to the next row's first word.
    std::set<long long> rows;
    for (const auto& [i, y] : view->scrollView()->wordYPositions())
        rows.insert(std::llround(y * 2));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(perRow, 40.0 / double(rows.size() - 1));
    // One step moves the scroll by one row's pitch: the next row's centre comes to the line.
    const double pitch = (double(*std::next(rows.begin())) - double(*rows.begin())) / 2;
    view->stepLine(+1);
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), perRow);
    const double first = view->scrollView()->scrollOffset();
    view->stepLine(+1);
    EXPECT_NEAR(first - view->scrollView()->scrollOffset(), pitch, 0.5);
    view->stepLine(-1);
    view->stepLine(-1);
    view->stepLine(-1);
    EXPECT_EQ(view->timerWordProgress(), 0);
    for (int i = 0; i < 100; ++i)
        view->stepLine(+1);
    EXPECT_EQ(view->timerWordProgress(), 40);
}

// The reading line is drawn at one height, half-way down plus 0.95 of the font size, whatever
// the scroll does under it.
TEST_F(PanelViewTest, ReadingLineStaysWhereItIsAsTheTextScrolls)
{
    setScript(words(120));
    view->show();
    view->startRehearsal();
    processEvents(50ms);
    SpeechScrollView* scroll = view->scrollView();
    const auto lineRows = [&] {
        const QImage img = scroll->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = img.devicePixelRatio();
        std::set<int> rows;
        const QColor line = QColor::fromRgbF(0.3f, 0.49f, 0.95f);
        for (int y = 0; y < img.height(); ++y) {
            int hits = 0;
            for (int x = 0; x < img.width(); x += 4) {
                const QColor c = img.pixelColor(x, y);
                hits += std::abs(c.red() - line.red()) + std::abs(c.green() - line.green()) + std::abs(c.blue() - line.blue()) < 60;
            }
            if (hits > img.width() / 4 / 2)
                rows.insert(int(std::floor(y / dpr)));
        }
        return rows;
    };
    const double expected = SpeechScrollView::readingLineY(scroll->height(), scroll->scriptFont());
    EXPECT_DOUBLE_EQ(expected, scroll->height() * 0.5 + 20 * 0.95);
    const std::set<int> first = lineRows();
    ASSERT_FALSE(first.empty());
    EXPECT_LE(*first.begin(), int(std::ceil(expected)));
    EXPECT_GE(*first.rbegin(), int(std::floor(expected)) - 1);
    for (int i = 0; i < 3; ++i)
        view->stepLine(+1);
    processEvents(700ms);
    EXPECT_EQ(lineRows(), first);
}

TEST_F(PanelViewTest, TappingAWordContinuesFromIt)
{
    setScript(QStringLiteral("alpha beta gamma delta epsilon"));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    view->show();
    view->togglePlayPause();
    ASSERT_EQ(view->state(), TeleprompterState::rehearsing);
    ASSERT_TRUE(engine.isListening());
    processEvents(50ms);
    SpeechScrollView* scroll = view->scrollView();
    const QRectF gamma = scroll->wordRect(2);
    ASSERT_FALSE(gamma.isEmpty());
    QMouseEvent press(QEvent::MouseButtonPress, gamma.center(), scroll->mapToGlobal(gamma.center()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(scroll, &press);
    EXPECT_EQ(engine.recognizedCharCount(), 11);  // "alpha beta " before it
    EXPECT_EQ(scroll->manualOffset(), 0);
    EXPECT_EQ(scroll->wordAt(QPointF(-50, -50)), -1);
    view->togglePlayPause();
}

// MARK: state machine

TEST_F(PanelViewTest, TimedPreviewTicks)
{
    setScript(words(200));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    view->togglePlayPause();
    EXPECT_EQ(view->state(), TeleprompterState::rehearsing);
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("preview"));
    EXPECT_FALSE(engine.isListening());  // classic: no microphone, no engine
    EXPECT_FALSE(view->isAutoScrolling());
    clock.runDelayed();
    EXPECT_TRUE(view->isAutoScrolling());
    clock.tick();
    clock.tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 1.25);  // 0.625 a tick
    // A speed change restarts the timer at the new rate.
    settings().setTeleprompterScrollSpeed(5);
    clock.tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 2.5);
    view->togglePlayPause();
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    EXPECT_EQ(view->timerWordProgress(), 0);
    EXPECT_TRUE(clock.repeating.empty());
}

TEST_F(PanelViewTest, WhileTalkingAdvancesOnlyWhenSpeaking)
{
    setScript(words(50));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::silencePaused);
    view->togglePlayPause();
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("preview, scrolling while you talk"));
    EXPECT_TRUE(engine.isListening());
    clock.runDelayed();
    clock.tick();
    EXPECT_EQ(view->timerWordProgress(), 0);
    for (int i = 0; i < 8; ++i)
        engine.appendAudioSampleBuffer(constantBlock(0.008f));
    ASSERT_TRUE(engine.isSpeaking());
    clock.tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 0.9375);
    // Switching the mode ends the preview.
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    EXPECT_FALSE(engine.isListening());
}

TEST_F(PanelViewTest, WordPreviewWithoutAModelFallsBackAndRestores)
{
    hasModel = false;
    setScript(words(10));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    view->togglePlayPause();
    // The engine switched to the timer: the preview ended and its mode came back.
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    EXPECT_EQ(settings().teleprompterListeningMode(), TeleprompterListeningMode::wordTracking);
    EXPECT_FALSE(settings().teleprompterModeBeforeAutoFallback().has_value());
    EXPECT_TRUE(clock.repeating.empty());
}

TEST_F(PanelViewTest, FollowsTheRecording)
{
    setScript(words(100));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    view->show();
    view->togglePlayPause();
    clock.runDelayed();
    clock.tick();
    // A recording starting during a preview: straight to reading, progress back to 0.
    recording = true;
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(view->state(), TeleprompterState::reading);
    EXPECT_EQ(view->timerWordProgress(), 0);
    clock.runDelayed();
    EXPECT_TRUE(view->isAutoScrolling());
    clock.tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 0.625);
    // Play toggles the timer while reading.
    view->togglePlayPause();
    EXPECT_FALSE(view->isAutoScrolling());
    view->togglePlayPause();
    EXPECT_TRUE(view->isAutoScrolling());
    // Pause stops it; resume starts it again 0.1 s later.
    view->handlePauseChange(true);
    EXPECT_EQ(view->state(), TeleprompterState::paused);
    EXPECT_FALSE(view->isAutoScrolling());
    clock.tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 0.625);
    view->handlePauseChange(false);
    EXPECT_EQ(view->state(), TeleprompterState::reading);
    ASSERT_EQ(clock.delayed.size(), 1u);
    EXPECT_EQ(clock.delayed[0].first, 100);
    clock.runDelayed();
    EXPECT_TRUE(view->isAutoScrolling());
    // Switching to word tracking while reading stops the timer.
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    EXPECT_FALSE(view->isAutoScrolling());
    recording = false;
    MessageCenter::defaultCenter().post(RecordingDidStop{});
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    // A pause outside a recording leaves editing alone.
    view->handlePauseChange(false);
    EXPECT_EQ(view->state(), TeleprompterState::editing);
}

// Only a view on screen follows the recording: hidden, it ignores the recording's messages
// (and leaves its preview); shown again, it follows the next recording once.
TEST_F(PanelViewTest, FollowsRecordingsOnlyWhileShown)
{
    setScript(words(100));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    view->show();
    view->togglePlayPause();
    clock.runDelayed();
    ASSERT_EQ(view->state(), TeleprompterState::rehearsing);
    view->hide();
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    EXPECT_FALSE(view->isAutoScrolling());
    recording = true;
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(view->state(), TeleprompterState::editing);
    recording = false;
    MessageCenter::defaultCenter().post(RecordingDidStop{});

    // Hidden during a recording: the stop no longer reaches it, so it stays where it was.
    view->show();
    view->hide();
    view->show();  // showings replace the observers rather than adding more
    recording = true;
    clock.delayed.clear();
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(view->state(), TeleprompterState::reading);
    EXPECT_EQ(view->timerWordProgress(), 0);
    EXPECT_EQ(clock.delayed.size(), 1u) << "one start per message";
    clock.runDelayed();
    ASSERT_TRUE(view->isAutoScrolling());
    view->hide();
    EXPECT_FALSE(view->isAutoScrolling());
    EXPECT_EQ(view->state(), TeleprompterState::reading);  // hidden by the user: the recording runs on
    recording = false;
    MessageCenter::defaultCenter().post(RecordingDidStop{});
    EXPECT_EQ(view->state(), TeleprompterState::reading);
    // Shown after that recording ended: the script is back in the editor.
    view->show();
    EXPECT_EQ(view->state(), TeleprompterState::editing);

    // Hidden as the recording stops (before its message reaches the view): editing at once.
    recording = true;
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    ASSERT_EQ(view->state(), TeleprompterState::reading);
    recording = false;
    view->hide();
    EXPECT_EQ(view->state(), TeleprompterState::editing);
}

// While a recording runs the play button shows the scroll's pause symbol; with the recording
// paused it shows play: the two states are told apart by the button's pixels.
TEST_F(PanelViewTest, ReadingAndPausedShowDifferentSymbols)
{
    setScript(words(100));
    settings().setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    view->show();
    recording = true;
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    clock.runDelayed();
    ASSERT_EQ(view->state(), TeleprompterState::reading);
    QAbstractButton* play = view->controlBar()->playButton();
    const auto symbol = [&] {
        processEvents(50ms);
        return play->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage reading = symbol();
    EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
    view->handlePauseChange(true);
    ASSERT_EQ(view->state(), TeleprompterState::paused);
    const QImage paused = symbol();
    EXPECT_EQ(play->toolTip(), QStringLiteral("Play"));
    ASSERT_EQ(reading.size(), paused.size());
    int differing = 0;
    for (int y = 0; y < reading.height(); ++y)
        for (int x = 0; x < reading.width(); ++x)
            differing += qAbs(qGray(reading.pixel(x, y)) - qGray(paused.pixel(x, y))) > 40;
    EXPECT_GT(differing, 10) << "reading and paused show the same symbol";
    recording = false;
    MessageCenter::defaultCenter().post(RecordingDidStop{});
}

TEST_F(PanelViewTest, OverlaysExcludeEachOther)
{
    view->toggleScriptWriter();
    EXPECT_TRUE(view->isWriterOpen());
    view->toggleTextSizeDropdown();
    EXPECT_TRUE(view->isDropdownOpen());
    EXPECT_FALSE(view->isWriterOpen());
    view->toggleScriptWriter();
    EXPECT_FALSE(view->isDropdownOpen());
    view->handleEditorBeginEditing();
    EXPECT_FALSE(view->isWriterOpen());
}

// MARK: frame

TEST(TeleprompterPanel, FrameTextAndRestoring)
{
    EXPECT_EQ(TeleprompterPanel::frameString(QRect(10, -20, 520, 420)), QStringLiteral("{{10, -20}, {520, 420}}"));
    EXPECT_EQ(TeleprompterPanel::frameFromString(QStringLiteral("{{10, -20}, {520, 420}}")), QRect(10, -20, 520, 420));
    EXPECT_EQ(TeleprompterPanel::frameFromString(QStringLiteral("{{1.5, 2}, {600.4, 300}}")), QRect(2, 2, 600, 300));
    for (const char* bad : {"", "garbage", "{{1, 2}, {0, 300}}", "{{1, 2}, {-5, 300}}", "{{a, 2}, {5, 300}}"})
        EXPECT_FALSE(TeleprompterPanel::frameFromString(QString::fromLatin1(bad))) << bad;
    const QList<QRect> areas = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct {
        QRect saved;
        std::optional<QRect> restored;
    } cases[] = {
        {QRect(100, 100, 520, 420), QRect(100, 100, 520, 420)},
        {QRect(100, -200, 520, 420), QRect(100, -200, 520, 420)},  // partly above the screen: as saved
        {QRect(-400, 10, 520, 420), QRect(-400, 10, 520, 420)},
        {QRect(1700, 900, 520, 420), QRect(1700, 900, 520, 420)},  // across both screens and below
        {QRect(3000, 10, 520, 420), QRect(3000, 10, 520, 420)},    // past the second screen's edge
        {QRect(4000, 10, 520, 420), std::nullopt},                 // on no screen: out of reach
        {QRect(100, 1100, 520, 420), std::nullopt},
        {QRect(-600, -500, 520, 420), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeleprompterPanel::restoredFrame(c.saved, areas), c.restored) << c.saved.x() << "," << c.saved.y();
    using Region = TeleprompterPanel::Region;
    const QSize size(520, 420);
    EXPECT_EQ(TeleprompterPanel::regionAt({3, 20}, size), Region::edge);
    EXPECT_EQ(TeleprompterPanel::regionAt({200, 5}, size), Region::edge);
    EXPECT_EQ(TeleprompterPanel::regionAt({200, 20}, size), Region::header);
    EXPECT_EQ(TeleprompterPanel::regionAt({200, 200}, size), Region::content);
    EXPECT_EQ(TeleprompterPanel::regionAt({200, 410}, size), Region::grip);
    EXPECT_EQ(TeleprompterPanel::regionAt({517, 410}, size), Region::edge);
}

} // namespace

// MARK: settings row

#include "settings/SettingsPages.h"

#include <QLineEdit>

namespace {

TEST(ScriptWriterSettings, OnlyThisComputersServerIsStored)
{
    SettingsManager& s = SettingsManager::shared();
    s.setScriptGeneratorEndpoint(QString());
    std::unique_ptr<QWidget> page(makePreferencesPage(SettingsEnvironment{}));
    QLineEdit* server = nullptr;
    QLineEdit* model = nullptr;
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == QStringLiteral("Model server"))
            server = edit;
        if (edit->accessibleName() == QStringLiteral("Model"))
            model = edit;
    }
    ASSERT_TRUE(server && model);
    server->setText(QStringLiteral("http://example.com/v1"));
    Q_EMIT server->editingFinished();
    EXPECT_TRUE(s.scriptGeneratorEndpoint().isEmpty());
    server->setText(QStringLiteral(" http://127.0.0.1:8080/v1 "));
    Q_EMIT server->editingFinished();
    EXPECT_EQ(s.scriptGeneratorEndpoint(), QStringLiteral("http://127.0.0.1:8080/v1"));
    model->setText(QStringLiteral("qwen"));
    Q_EMIT model->editingFinished();
    EXPECT_EQ(s.scriptGeneratorModel(), QStringLiteral("qwen"));
    s.setScriptGeneratorEndpoint(QString());
    s.setScriptGeneratorModel(QString());
}

} // namespace
