#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelTokens.h"
#include "overlays/CountdownOverlayWindow.h"
#include "overlays/CountdownState.h"
#include "menubar/MenuBarPanel.h"
#include "platform/x11/X11WindowStack.h"

#include "FakeMotionClock.h"
#include "TestSupport.h"
#include "X11TestWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// A coroutine's parameters live in its frame; a capturing lambda's captures would not outlive it.
QCoro::Task<> runCountdown(CountdownState& state, int duration, bool sound, bool autoTick, bool& resumed)
{
    co_await state.start(duration, sound, autoTick);
    resumed = true;
}

// Counts the tick sounds the countdowns make and the completion messages posted.
class CountdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountdownState::setSoundFactory([this] {
            auto bundled = BundleInfo::resourceURL(QStringLiteral("bleep"), QStringLiteral("wav"));
            auto sound = bundled ? SoundPlayer::fromFile(*bundled) : nullptr;
            if (sound)
                sounds.push_back(sound);
            return sound;
        });
        observation = MessageObservation(
            MessageCenter::defaultCenter().observe<CountdownDidComplete>([this](const auto&) { ++completions; }));
    }
    void TearDown() override { CountdownState::setSoundFactory({}); }

    QCoro::Task<> run(CountdownState& state, int duration, bool sound, bool autoTick, bool& resumed)
    {
        return runCountdown(state, duration, sound, autoTick, resumed);
    }

    int plays() const
    {
        int n = 0;
        for (const auto& s : sounds)
            n += s->playCount();
        return n;
    }

    std::vector<std::shared_ptr<SoundPlayer>> sounds;
    int completions = 0;
    MessageObservation observation;
};

} // namespace

TEST_F(CountdownTest, BundledTickSoundDecodes)
{
    auto path = BundleInfo::resourceURL(QStringLiteral("bleep"), QStringLiteral("wav"));
    ASSERT_TRUE(path);
    auto sound = SoundPlayer::fromFile(*path);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->durationSeconds(), 0.07, 0.01);
}

TEST_F(CountdownTest, ZeroDurationReturnsAtOnceWithoutSound)
{
    CountdownState state;
    bool resumed = false;
    auto task = run(state, 0, true, true, resumed);
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(state.isActive());
    EXPECT_EQ(plays(), 0);
}

TEST_F(CountdownTest, RunsOutAfterEachNumberSounded)
{
    CountdownState state;
    std::vector<int> numbers;
    QObject::connect(&state, &CountdownState::currentNumberChanged, [&](int n) { numbers.push_back(n); });
    bool resumed = false;
    const auto started = std::chrono::steady_clock::now();
    auto task = run(state, 3, true, true, resumed);
    EXPECT_TRUE(state.isActive());
    EXPECT_EQ(state.currentNumber(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return resumed; }, 10s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(state.progress(), 1.0);
    EXPECT_EQ(plays(), 3);  // 3, 2 and 1; not 0
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(state.isActive());
    EXPECT_FALSE(state.isTimerRunning());
}

TEST_F(CountdownTest, SkipCancelAndManualEnds)
{
    struct Case {
        const char* name;
        int waitForNumber;            // let the countdown reach this number first
        std::function<void(CountdownState&)> end;
        int number;
        double progress;
        int messages;
    };
    const Case cases[] = {
        {"skip while 3 shows", 3, [](CountdownState& s) { s.skip(); }, 0, 1.0, 1},
        {"cancel while 2 shows", 2, [](CountdownState& s) { s.finish(); }, 2, 1.0 / 3.0, 0},
        {"finish twice", 3, [](CountdownState& s) { s.finish(); s.finish(); }, 3, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completions = 0;
        CountdownState state;
        bool resumed = false;
        auto task = run(state, 3, false, true, resumed);
        ASSERT_TRUE(test::waitUntil([&] { return state.currentNumber() == c.waitForNumber; }, 5s));
        c.end(state);
        EXPECT_TRUE(test::waitUntil([&] { return resumed; }, 1s));
        EXPECT_EQ(state.currentNumber(), c.number);
        EXPECT_DOUBLE_EQ(state.progress(), c.progress);
        EXPECT_EQ(completions, c.messages);
        EXPECT_FALSE(state.isActive());
        state.skip();  // after the end: nothing
        EXPECT_EQ(completions, c.messages);
    }
}

TEST_F(CountdownTest, WithoutAutoTickTheNumberHoldsAndSoundOffReleasesOldSound)
{
    CountdownState state;
    bool first = false;
    auto t1 = run(state, 2, true, false, first);
    ASSERT_TRUE(state.tickSound());
    test::processEvents(1300ms);
    EXPECT_EQ(state.currentNumber(), 2);
    state.finish();
    ASSERT_TRUE(test::waitUntil([&] { return first; }, 1s));

    bool second = false;
    auto t2 = run(state, 2, false, false, second);
    EXPECT_FALSE(state.tickSound());
    state.finish();
    EXPECT_TRUE(test::waitUntil([&] { return second; }, 1s));
}

TEST(CountdownOverlayWindow, PlacementAndLook)
{
    CountdownOverlayWindow window;
    window.placeOverArea(QRect(100, 120, 600, 500));
    EXPECT_EQ(window.geometry(), QRect(100, 120, 600, 500));
    EXPECT_EQ(window.cornerRadius(), 8);

    window.placeOverWindow(0xdeadbeu, QRect(10, 20, 640, 480));  // no such window: the rect is used
    EXPECT_EQ(window.geometry(), QRect(10, 20, 640, 480));
    EXPECT_EQ(window.cornerRadius(), 12);

    // A real window: the countdown covers its frame.
    QWidget target;
    target.setGeometry(200, 150, 400, 300);
    target.show();
    ASSERT_TRUE(test::waitUntil([&] { return target.isVisible() && target.windowHandle()->isExposed(); }));
    window.placeOverWindow(uint32_t(target.winId()), QRect());
    EXPECT_EQ(window.geometry().size(), QSize(400, 300));

    window.placeOnDisplay(0);  // unknown output: the primary screen
    EXPECT_EQ(window.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(window.cornerRadius(), 0);

    bool resumed = false;
    auto task = runCountdown(window.countdownState(), 3, false, false, resumed);
    test::processEvents(400ms);  // fade-in
    // Ink and paper follow the scheme: white ink on a dark veil, black ink on a light one.
    for (const OrvelScheme scheme : {OrvelScheme::dark, OrvelScheme::light}) {
        OrvelAppearance::shared().setOverride(scheme);
        const bool dark = scheme == OrvelScheme::dark;
        const QImage frame = window.renderFrame();
        const QPoint c = frame.rect().center();
        const QColor disc = frame.pixelColor(c.x() + 80, c.y());  // inside the disc, off the digit
        const QColor track = frame.pixelColor(c.x(), c.y() - int(CountdownOverlayWindow::ringDiameter / 2));
        const QColor outside = frame.pixelColor(10, 10);
        const QColor button = frame.pixelColor(window.skipButtonRect().left() + 8, window.skipButtonRect().center().y());
        if (dark) {
            EXPECT_GT(disc.lightness(), 200);
            EXPECT_GT(track.lightness(), outside.lightness());  // the faint ring shows on the veil
            EXPECT_GT(button.lightness(), 180);
        } else {
            EXPECT_LT(disc.lightness(), 60);
            EXPECT_LT(track.lightness(), outside.lightness());
            EXPECT_GT(outside.lightness(), 200) << "the veil is the light paper";
            EXPECT_LT(button.lightness(), 75);
        }
        EXPECT_EQ(window.inkColor(), dark ? QColor(Qt::white) : QColor(Qt::black));
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
    window.countdownState().finish();
    EXPECT_TRUE(test::waitUntil([&] { return resumed; }));
}

// A new number comes in as a numeric text counting down: the old number slides down and fades as
// the new one comes down from above, along a spring of response 0.55 s and damping 0.7 (passing its
// place a little before it settles); no pop of the size.
TEST(CountdownOverlayWindow, TheNumberChangesAsANumericTextCountingDown)
{
    test::FakeMotionClock clock;
    CountdownOverlayWindow window;
    window.placeOverArea(QRect(100, 120, 600, 500));
    bool resumed = false;
    auto task = runCountdown(window.countdownState(), 3, false, true, resumed);
    EXPECT_FALSE(window.numberTransition().previous) << "the first number moved in";
    ASSERT_TRUE(test::waitUntil([&] { return window.countdownState().currentNumber() == 2; }, 5s));
    const CountdownOverlayWindow::NumberTransition start = window.numberTransition();
    ASSERT_EQ(start.previous, 3);
    EXPECT_DOUBLE_EQ(start.progress, 0);
    const double from = clock.now;
    double highest = 0;
    for (double t = 0.05; t < CountdownOverlayWindow::numberSettleSeconds(); t += 0.05) {
        clock.now = from + t;
        const auto at = window.numberTransition();
        ASSERT_EQ(at.previous, 3) << t;
        EXPECT_NEAR(at.progress, OrvelAnimations::springPosition(0.55, 0.7, t), 1e-9) << t;
        highest = std::max(highest, at.progress);
    }
    EXPECT_GT(highest, 1.0) << "the spring never passed its place";
    EXPECT_LT(highest, 1.1);
    EXPECT_NEAR(CountdownOverlayWindow::numberSettleSeconds(), std::log(1000.0) / (0.7 * 2 * M_PI / 0.55), 1e-9);

    // Drawn: half way the disc shows the two numbers apart, the new one above the old; at the end
    // only the new one, at the disc's middle.
    const auto inkRows = [&](const QImage& frame) {
        // Rows of the disc's middle band that hold the number's ink (anything off the disc's colour).
        const QPoint c = frame.rect().center();
        const QColor disc = frame.pixelColor(c.x() + 80, c.y());
        std::vector<int> rows;
        for (int y = c.y() - 90; y <= c.y() + 90; ++y)
            for (int x = c.x() - 30; x <= c.x() + 30; ++x) {
                const QColor p = frame.pixelColor(x, y);
                if (std::abs(p.lightness() - disc.lightness()) > 40) {
                    rows.push_back(y - c.y());
                    break;
                }
            }
        return rows;
    };
    clock.now = from + 0.1;
    test::processEvents(300ms);  // the group has faded in
    clock.now = from + 0.1;
    const std::vector<int> moving = inkRows(window.renderFrame());
    clock.now = from + CountdownOverlayWindow::numberSettleSeconds() + 0.01;
    EXPECT_FALSE(window.numberTransition().previous);
    const std::vector<int> settled = inkRows(window.renderFrame());
    ASSERT_FALSE(moving.empty());
    ASSERT_FALSE(settled.empty());
    EXPECT_LT(moving.front(), settled.front()) << "the new number does not come from above";
    EXPECT_GT(moving.back(), settled.back()) << "the old number does not leave downwards";
    window.countdownState().finish();
    EXPECT_TRUE(test::waitUntil([&] { return resumed; }));
}

TEST(CountdownOverlayWindow, EscapeCancelsLocallyAndFromOtherPrograms)
{
    CountdownOverlayWindow window;
    int escapes = 0;
    window.setEscapeHandler([&] { ++escapes; });
    window.installEscapeMonitors();

    QWidget focused;
    focused.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&focused, &esc);
    EXPECT_EQ(escapes, 1);  // consumed by the local monitor
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&focused, &other);
    EXPECT_EQ(escapes, 1);

    // A key press anywhere on the display (as from another program).
    int status = 0;
    test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(test::waitUntil([&] { return escapes >= 2; }, 5s));

    window.removeEscapeMonitors();
    window.removeEscapeMonitors();  // twice is harmless
    const int before = escapes;
    test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}, &status);
    test::processEvents(300ms);
    EXPECT_EQ(escapes, before);
}

// The countdown lies over the windows of other programs but under the menu-bar panel, whether the
// panel was on screen first or came after it.
TEST(CountdownOverlayWindow, StaysBelowThePanelAndAboveOtherWindows)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    const auto index = [](quint32 id) {
        const std::vector<quint32> order = X11WindowStack::stackingOrder();
        const auto it = std::find(order.begin(), order.end(), id);
        return it == order.end() ? -1 : int(it - order.begin());
    };
    MenuBarPanel panel;
    panel.move(200, 200);
    panel.show();
    const auto panelFrame = [&]() -> quint32 {
        const auto frame = X11WindowStack::frameOf(panel.winId());
        return frame ? *frame : 0;
    };
    // Managed: the window manager has put it in a frame of its own.
    ASSERT_TRUE(test::waitUntil([&] { return panelFrame() != 0 && panelFrame() != quint32(panel.winId()); }, 15s));
    test::X11TestWindow other(QRect(100, 100, 400, 300), 0x336699, false);
    const quint32 otherFrame = X11WindowStack::frameOf(other.id()).value_or(other.id());

    CountdownOverlayWindow countdown(QRect(0, 0, 1920, 1080));
    countdown.showBelowFloatingWindows();
    const quint32 own = quint32(countdown.winId());
    EXPECT_TRUE(test::waitUntil([&] {
        const int at = index(own);
        return at >= 0 && at < index(panelFrame()) && at > index(otherFrame);
    }, 5s)) << "countdown " << index(own) << ", panel " << index(panelFrame()) << ", other " << index(otherFrame);

    // Shown again while the countdown runs: the window manager puts the panel where it likes, and
    // the countdown goes back below it.
    panel.hide();
    ASSERT_TRUE(test::waitUntil([&] { return !panel.isVisible(); }));
    panel.show();
    EXPECT_TRUE(test::waitUntil([&] {
        const int at = index(own);
        return panelFrame() != quint32(panel.winId()) && at >= 0 && at < index(panelFrame()) && at > index(otherFrame);
    }, 5s)) << "countdown " << index(own) << ", panel " << index(panelFrame());
    countdown.hide();
}
