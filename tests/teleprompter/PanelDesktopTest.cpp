// The teleprompter panel on a real X display under openbox, driven with xdotool: window-manager
// hints, dragging by the header, resizing at the edges, closing, typing a script, and reading
// with a recording in the timed mode on a manual clock; what the bar and the writer paint, read back.
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/ReadableInk.h"
#include "platform/screens/ScreenDisplayID.h"
#include "teleprompter/ScriptGenerationPanel.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/SpeechRecognizer.h"
#include "teleprompter/SpeechScrollView.h"
#include "teleprompter/TeleprompterControlBar.h"
#include "teleprompter/TeleprompterPanel.h"
#include "teleprompter/TeleprompterPanelView.h"
#include "teleprompter/TeleprompterSizeDropdown.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "teleprompter/TeleprompterTextEditor.h"

#include "MenuLook.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>

using namespace orvel;
using orvel::test::processEvents;
using orvel::test::waitUntil;
using orvel::test::xdotool;
using namespace std::chrono_literals;

namespace {

QString num(int v) { return QString::number(v); }

// A recognizer that hears nothing: the engine listens, so the bar's microphone bars are live.
struct SilentTask : SpeechRecognitionTask {
    void appendAudio(const float*, int64_t, double) override {}
    void endAudio() override {}
    void cancel() override {}
};
struct SilentRecognizer : SpeechRecognizer {
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> startTask(const QString&, ResultHandler) override
    {
        return std::make_shared<SilentTask>();
    }
};

// The popup menu open on the screen, none while there is none.
QMenu* openMenu()
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->windowHandle() && menu->windowHandle()->isExposed() ? menu : nullptr;
}

// A menu as the screen shows it: a heading without rules (when it has one), the chosen item with a
// check mark (not a box), every word at 4.5:1.
void expectProgramsMenuLook(const QMenu* menu, bool headed = true)
{
    const test::MenuLook look = test::readMenu(menu);
    EXPECT_EQ(look.hasSection, headed) << "heading";
    ASSERT_TRUE(look.hasChosen) << "nothing marked chosen";
    if (headed)
        EXPECT_GE(look.heading, 4.5);
    EXPECT_GT(look.tallestMark, 0) << "no mark on the chosen item";
    EXPECT_LT(look.tallestMark, 8) << "a box beside the chosen item";
    EXPECT_GE(look.chosenName, 4.5);
}

class PanelDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        SettingsManager& s = SettingsManager::shared();
        s.setTeleprompterText(QString());
        s.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
        s.setTeleprompterScrollSpeed(3);
        s.setTeleprompterEnabled(true);
        s.setTeleprompterWindowFrame(QStringLiteral("{{200, 150}, {520, 420}}"));
        engine.recognizerFactory = [](const QString&) { return nullptr; };
        generator.setEndpointOverride(QString(), QString());
        view = makeView();
        panel = std::make_unique<TeleprompterPanel>(view);
        panel->showPanel();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));
        processEvents(300ms);
    }
    TeleprompterPanelView* makeView()
    {
        TeleprompterPanelView::Parts parts;
        parts.engine = &engine;
        parts.generator = &generator;
        TeleprompterClock clock;
        clock.startRepeating = [this](int, std::function<void()> tick) {
            ticks[++nextTimer] = std::move(tick);
            return nextTimer;
        };
        clock.cancel = [this](int id) { ticks.erase(id); };
        clock.after = [this](int, std::function<void()> work) { delayed.push_back(std::move(work)); };
        parts.clock = clock;
        auto* made = new TeleprompterPanelView(parts, nullptr);
        made->isRecording = [this] { return recording; };
        return made;
    }
    void TearDown() override
    {
        xdotool({"mouseup", "1"});
        panel.reset();
        engine.stopListening();
    }
    // Window coordinates of a point of the panel on the screen.
    QPoint onScreen(QPoint local) const { return panel->mapToGlobal(local); }
    void press(QPoint from, QPoint to)
    {
        const QPoint a = onScreen(from), b = onScreen(to);
        xdotool({"mousemove", num(a.x()), num(a.y())});
        processEvents(100ms);
        xdotool({"mousedown", "1"});
        processEvents(150ms);
        for (int i = 1; i <= 5; ++i) {
            xdotool({"mousemove", num(a.x() + (b.x() - a.x()) * i / 5), num(a.y() + (b.y() - a.y()) * i / 5)});
            processEvents(60ms);
        }
        xdotool({"mouseup", "1"});
        processEvents(300ms);
    }
    void click(QWidget* widget, QPoint at = {})
    {
        const QPoint p = widget->mapToGlobal(at.isNull() ? widget->rect().center() : at);
        xdotool({"mousemove", num(p.x()), num(p.y())});
        processEvents(80ms);
        xdotool({"click", "1"});
        processEvents(200ms);
    }
    void tick()
    {
        auto all = ticks;
        for (auto& [id, t] : all)
            t();
    }
    void runDelayed()
    {
        auto due = std::move(delayed);
        delayed.clear();
        for (auto& w : due)
            w();
    }

    std::map<int, std::function<void()>> ticks;
    std::vector<std::function<void()>> delayed;
    int nextTimer = 0;
    bool recording = false;
    TeleprompterSpeechEngine engine;
    AIScriptGenerator generator;
    TeleprompterPanelView* view = nullptr;
    std::unique_ptr<TeleprompterPanel> panel;
};

TEST_F(PanelDesktopTest, FloatsOnEveryDesktopAndDragsByTheHeader)
{
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(200, 150));
    const QString id = QString::number(panel->winId());
    // Above other windows and on every desktop (openbox keeps "sticky" as the desktop number of
    // all desktops rather than as a state).
    QString state, desktop;
    EXPECT_TRUE(waitUntil([&] {
        state = QString::fromUtf8(test::runProgram("xprop", {"-id", id, "_NET_WM_STATE"}));
        desktop = QString::fromUtf8(test::runProgram("xprop", {"-id", id, "_NET_WM_DESKTOP"}));
        return state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")) && desktop.contains(QStringLiteral("4294967295"));
    }, 3s)) << state.toStdString() << desktop.toStdString();

    // The header strip drags the window; the new frame is stored.
    const QPoint before = panel->geometry().topLeft();
    press(QPoint(260, 17), QPoint(360, 97));
    ASSERT_TRUE(waitUntil([&] { return panel->geometry().topLeft() != before; }, 6s));
    EXPECT_NEAR(panel->geometry().x() - before.x(), 100, 6);
    EXPECT_NEAR(panel->geometry().y() - before.y(), 80, 6);
    const auto saved = TeleprompterPanel::frameFromString(SettingsManager::shared().teleprompterWindowFrame());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, panel->geometry());

    // The middle of the card does not drag.
    const QPoint settled = panel->geometry().topLeft();
    press(QPoint(260, 250), QPoint(300, 300));
    EXPECT_EQ(panel->geometry().topLeft(), settled);
}

// A saved frame comes back as it was saved wherever it touches the screen, also partly off its
// edges; one on no screen (a display since unplugged) gives way to the top-centre place, so the
// panel stays within reach.
TEST_F(PanelDesktopTest, SavedFrameComesBackAsSavedUnlessItIsOnNoScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QRect saved;
        bool kept;
    } cases[] = {
        {QRect(screen.left() - 200, screen.top() + 40, 600, 450), true},
        {QRect(screen.right() - 150, screen.bottom() - 120, 700, 500), true},
        {QRect(screen.right() + 2000, screen.top() + 40, 600, 450), false},
    };
    for (const auto& c : cases) {
        panel.reset();
        SettingsManager::shared().setTeleprompterWindowFrame(TeleprompterPanel::frameString(c.saved));
        view = makeView();
        panel = std::make_unique<TeleprompterPanel>(view);
        panel->showPanel();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));
        processEvents(300ms);
        const QRect expected = c.kept ? c.saved : QRect(screen.center().x() - 260, screen.top() + 32, 520, 420);
        EXPECT_EQ(panel->geometry(), expected) << TeleprompterPanel::frameString(c.saved).toStdString();
    }
}

// At a recording's start the hidden panel is sent to the top centre of the screen being recorded,
// 32 points under its top, at its size, and shows there. A display number that no screen has
// leaves it where it is.
TEST_F(PanelDesktopTest, PlacedOnTheRecordedDisplaysTopCentre)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const uint32_t display = screenDisplayID(screen);
    ASSERT_NE(display, 0u) << "the screen has no display number";
    const QRect area = screen->availableGeometry();
    const QSize size = panel->size();
    const QPoint expected(area.center().x() - size.width() / 2, area.top() + 32);
    ASSERT_NE(panel->geometry().topLeft(), expected);
    panel->hide();
    processEvents(200ms);
    panel->placeOnDisplay(display);
    panel->showPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));
    EXPECT_TRUE(waitUntil([&] { return panel->geometry().topLeft() == expected; }, 3s))
        << panel->geometry().x() << "," << panel->geometry().y() << " for " << expected.x() << "," << expected.y();
    EXPECT_EQ(panel->size(), size);

    const QPoint placed = panel->geometry().topLeft();
    panel->placeOnDisplay(display ^ 0x5a5a);
    processEvents(300ms);
    EXPECT_EQ(panel->geometry().topLeft(), placed);
}

TEST_F(PanelDesktopTest, EdgesResizeWithinTheLimits)
{
    const QSize start = panel->size();
    press(QPoint(start.width() - 2, start.height() - 2), QPoint(start.width() + 1200, start.height() + 900));
    ASSERT_TRUE(waitUntil([&] { return panel->size() != start; }, 6s));
    EXPECT_LE(panel->width(), 1400);
    EXPECT_LE(panel->height(), 1000);
    EXPECT_GT(panel->width(), start.width());
    const QSize big = panel->size();
    press(QPoint(big.width() - 2, big.height() - 2), QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return panel->size() != big; }, 6s));
    processEvents(200ms);
    EXPECT_GE(panel->width(), 400);
    EXPECT_GE(panel->height(), 300);
}

TEST_F(PanelDesktopTest, CloseHidesAndSwitchesOff)
{
    click(view->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    EXPECT_FALSE(SettingsManager::shared().teleprompterEnabled());
    EXPECT_FALSE(SettingsManager::shared().teleprompterWindowFrame().isEmpty());
    // Shown again: the same panel and view.
    panel->showPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->view(), view);
}

TEST_F(PanelDesktopTest, TypeAScriptThenReadItWithARecording)
{
    click(view->editor());
    ASSERT_TRUE(waitUntil([&] { return view->editor()->hasFocus(); }, 6s));
    xdotool({"type", "--delay", "20", "Hello teleprompter, one two three four five six seven eight nine ten"});
    ASSERT_TRUE(waitUntil([&] { return view->editor()->toPlainText().endsWith(QStringLiteral("ten")); }, 5s));
    EXPECT_FALSE(view->placeholder()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return SettingsManager::shared().teleprompterText().endsWith(QStringLiteral("ten")); }, 6s));

    // The recording starts: the script is read in the timed mode, moved by the clock.
    recording = true;
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(view->state(), TeleprompterState::reading);
    processEvents(200ms);
    EXPECT_TRUE(view->scrollView()->isVisible());
    runDelayed();
    ASSERT_TRUE(view->isAutoScrolling());
    for (int i = 0; i < 4; ++i)
        tick();
    const double early = view->scrollView()->scrollOffset();
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 5.0);
    // Further in, the text has moved up.
    EXPECT_LT(view->scrollView()->scrollOffset(), early);

    // The space bar pauses and resumes the timer while the panel has the keyboard.
    click(view->controlBar()->speedButton(), QPoint(-30, 0));  // empty bar space: takes the focus away from nothing
    xdotool({"key", "space"});
    ASSERT_TRUE(waitUntil([&] { return !view->isAutoScrolling(); }, 2s));
    xdotool({"key", "space"});
    ASSERT_TRUE(waitUntil([&] { return view->isAutoScrolling(); }, 2s));

    // Paused with the recording: the timer stops, the bar shows Play.
    view->handlePauseChange(true);
    EXPECT_EQ(view->state(), TeleprompterState::paused);
    EXPECT_FALSE(view->isAutoScrolling());
    tick();
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 5.0);
    EXPECT_EQ(view->controlBar()->playButton()->toolTip(), QStringLiteral("Play"));

    recording = false;
    MessageCenter::defaultCenter().post(RecordingDidStop{});
    EXPECT_EQ(view->state(), TeleprompterState::editing);
}

// The writer's tone choice on the dark card: its chevron stands out from the field at 3:1, and a
// click on the chevron opens the list, whose pick is the tone the writer asks for.
TEST_F(PanelDesktopTest, WriterToneChevronReadsAndOpensTheList)
{
    view->toggleScriptWriter();
    QComboBox* tone = view->writerPanel()->toneBox();
    ASSERT_TRUE(waitUntil([&] { return tone->isVisible(); }, 3s));
    processEvents(200ms);
    // The field as the window shows it: its translucent fill over the card.
    const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect chevron(tone->width() - 17, tone->height() / 2 - 3, 9, 6);
    const QPoint at = tone->mapTo(panel.get(), QPoint());
    const QColor field = img.pixelColor(at + QPoint(tone->width() - 22, tone->height() / 2));
    double strongest = 1;
    for (int y = chevron.top(); y <= chevron.bottom(); ++y)
        for (int x = chevron.left(); x <= chevron.right(); ++x)
            strongest = std::max(strongest, ReadableInk::ratio(img.pixelColor(at + QPoint(x, y)), field));
    EXPECT_GE(strongest, 3.0) << "chevron on " << field.name().toStdString();

    click(tone, chevron.center());
    QMenu* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = openMenu()) != nullptr; }, 3s));
    processEvents(300ms);
    expectProgramsMenuLook(list);
    QAction* witty = nullptr;
    for (QAction* a : list->actions())
        if (a->text() == AIScriptGenerator::toneLabel(AIScriptGenerator::Tone::witty))
            witty = a;
    ASSERT_NE(witty, nullptr);
    const QPoint item = list->mapToGlobal(list->actionGeometry(witty).center());
    xdotool({"mousemove", num(item.x()), num(item.y()), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return openMenu() == nullptr; }, 3s));
    EXPECT_EQ(generator.selectedTone, AIScriptGenerator::Tone::witty);
}

// The speed menu, opened from its button: in the program's menu look with no headings of its own,
// the current speed marked with a check, and the middle speed called "1× Slow".
TEST_F(PanelDesktopTest, SpeedMenuHasNoHeadingsAndMarksTheCurrentSpeed)
{
    click(view->controlBar()->speedButton());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = openMenu()) != nullptr; }, 3s));
    processEvents(300ms);
    expectProgramsMenuLook(menu, false);
    QStringList headings, checked;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() && !a->text().isEmpty())
            headings << a->text();
        if (a->isChecked())
            checked << a->text();
    }
    EXPECT_TRUE(headings.isEmpty()) << headings.join(", ").toStdString();
    EXPECT_EQ(checked, QStringList{QStringLiteral("1\u00d7 Slow")});
    menu->close();
}

// Faster clicked again and again at one place on the screen walks the speed from the slowest to
// the fastest: the plus button does not move as the label beside it grows or shrinks.
TEST_F(PanelDesktopTest, FasterStaysUnderThePointerThroughEverySpeed)
{
    SettingsManager& s = SettingsManager::shared();
    s.setTeleprompterScrollSpeed(1);
    processEvents(200ms);
    QAbstractButton* plus = view->controlBar()->plusButton();
    const QPoint at = plus->mapToGlobal(plus->rect().center());
    xdotool({"mousemove", num(at.x()), num(at.y())});
    processEvents(100ms);
    for (int expected = 2; expected <= 5; ++expected) {
        xdotool({"click", "1"});
        processEvents(250ms);
        EXPECT_EQ(s.teleprompterScrollSpeed(), expected) << "the click after " << expected - 1 << " missed the button";
        s.setTeleprompterScrollSpeed(expected);  // the walk goes on from where it should be
        processEvents(100ms);
    }
    EXPECT_FALSE(plus->isEnabled());
}

// The size card opened from its button: the row under the pointer is tinted edge to edge with
// the primary colour at 8 %, and a click on it stores its size and closes the card.
TEST_F(PanelDesktopTest, SizeRowUnderThePointerIsTintedWholeAndAClickChoosesIt)
{
    SettingsManager& s = SettingsManager::shared();
    s.setTeleprompterFontSize(20);
    click(view->controlBar()->textSizeButton());
    TeleprompterSizeDropdown* card = view->sizeDropdown();
    ASSERT_TRUE(waitUntil([&] { return card->isVisible() && view->isDropdownOpen(); }, 3s));
    processEvents(400ms);
    QWidget* large = nullptr;
    for (QWidget* row : card->rows())
        if (row->accessibleName() == QStringLiteral("Large"))
            large = row;
    ASSERT_NE(large, nullptr);
    const auto cornerOf = [&](QWidget* row) {
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = img.devicePixelRatio();
        const QPoint at = row->mapTo(panel.get(), QPoint(1, 1));
        return img.pixelColor(int(at.x() * dpr), int(at.y() * dpr));
    };
    const QColor plain = cornerOf(large);
    const QPoint over = large->mapToGlobal(QPoint(large->width() / 2, large->height() / 2));
    xdotool({"mousemove", num(over.x()), num(over.y())});
    ASSERT_TRUE(waitUntil([&] { return large->underMouse(); }, 3s));
    processEvents(200ms);
    const QColor tinted = cornerOf(large);
    const QColor expected = ReadableInk::over(OrvelColors::textPrimary(), plain, 0.08);
    EXPECT_LE(std::abs(tinted.red() - expected.red()) + std::abs(tinted.green() - expected.green())
                  + std::abs(tinted.blue() - expected.blue()), 6)
        << "corner " << tinted.name().toStdString() << ", 8 % over " << plain.name().toStdString() << " is "
        << expected.name().toStdString();
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return !view->isDropdownOpen(); }, 3s));
    EXPECT_EQ(s.teleprompterFontSize(), 26);
    s.setTeleprompterFontSize(20);
}

// A preview following the voice: the microphone bars in the control bar, live, stand out from the
// bar at 3:1 as the window shows them, in both schemes.
TEST_F(PanelDesktopTest, LiveMicrophoneBarsReadInBothSchemes)
{
    engine.recognizerFactory = [](const QString&) { return std::make_shared<SilentRecognizer>(); };
    SettingsManager::shared().setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    SettingsManager::shared().setTeleprompterText(QStringLiteral("One two three four five six seven eight nine ten"));
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        SCOPED_TRACE(scheme == OrvelScheme::light ? "light" : "dark");
        OrvelAppearance::shared().setOverride(scheme);
        processEvents(200ms);
        view->startRehearsal();
        MicLevelBars* bars = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : view->controlBar()->findChildren<QWidget*>())
                if (auto* b = dynamic_cast<MicLevelBars*>(w); b && b->isVisible())
                    bars = b;
            return bars && engine.isListening();
        }, 5s));
        processEvents(300ms);
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = bars->mapTo(panel.get(), QPoint());
        const QColor ground = img.pixelColor(at + QPoint(1, bars->height() / 2));
        double strongest = 1;
        for (int x = 4; x < 18; ++x)
            strongest = std::max(strongest, ReadableInk::ratio(img.pixelColor(at + QPoint(x, bars->height() / 2)), ground));
        EXPECT_GE(strongest, 3.0) << "bars on " << ground.name().toStdString();
        view->stopRehearsal();
        processEvents(200ms);
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

} // namespace
