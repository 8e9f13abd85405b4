// The hidden-icon monitor on a fake clock with a host-presence source the test controls, the
// real tray host under the test tray, and the notice card.

#include "TestSupport.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelLabel.h"
#include "menubar/MenuBarOcclusionHelperPanel.h"
#include "menubar/MenuBarOcclusionMonitor.h"
#include "platform/tray/TrayHostPresence.h"

#include <QSystemTrayIcon>

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using Clock = MenuBarOcclusionMonitor::Clock;

namespace {

// Work scheduled for later runs only when the test advances the clock past it.
class FakeScheduler {
public:
    // The time moves only inside advance(), so the monitor tests measure exact delays without
    // waiting for them.
    Clock::time_point now{std::chrono::seconds(1000)};

    // The returned functions keep this and both pointers, so the scheduler and the two flags must
    // outlive the monitor. The flags are read again at each call: a test flips its bool and the
    // next evaluation sees the new value.
    MenuBarOcclusionMonitor::Environment environment(bool* hostPresent, bool* fullScreen)
    {
        MenuBarOcclusionMonitor::Environment env;
        env.now = [this] { return now; };
        env.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            auto item = std::make_shared<Item>(Item{now + delay, std::move(work)});
            m_items.push_back(item);
            // The handle owns the right to run, not the item: dropping its last copy marks the
            // item cancelled, while m_items keeps the memory. The weak pointer turns the deleter
            // into a no-op if a handle outlives the scheduler.
            return std::shared_ptr<void>(item.get(), [weakItem = std::weak_ptr<Item>(item)](void*) {
                if (auto i = weakItem.lock())
                    i->cancelled = true;
            });
        };
        env.isHostPresent = [hostPresent] { return *hostPresent; };
        env.isFullScreenActive = [fullScreen] { return *fullScreen; };
        return env;
    }
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now + by;
        // The list is searched afresh after each item, because work may schedule or cancel other
        // work. Something newly scheduled still runs in this same advance if it falls due by the
        // end of it. On equal due times the strict comparison picks the one scheduled first.
        for (;;) {
            std::shared_ptr<Item> next;
            for (auto& i : m_items)
                if (!i->cancelled && !i->ran && i->due <= until && (!next || i->due < next->due))
                    next = i;
            if (!next)
                break;
            // The clock stands at the item's own due time while its work runs, so a delay
            // scheduled from inside counts from there and not from the end of the advance.
            now = next->due;
            next->ran = true;
            next->work();
        }
        now = until;
    }
    // Items stay in the list after running or being cancelled, so the two flags decide what still
    // waits.
    int pending() const
    {
        return int(std::count_if(m_items.begin(), m_items.end(), [](auto& i) { return !i->cancelled && !i->ran; }));
    }

private:
    struct Item {
        Clock::time_point due;
        std::function<void()> work;
        bool cancelled = false;
        bool ran = false;
    };
    std::vector<std::shared_ptr<Item>> m_items;
};

// Starts each test with a watching monitor whose icon is visible and whose host is present. Member
// order matters: posted exists before the observation that fills it, and the monitor, declared
// last, is destroyed first, while the flags, clock and icon it uses are still alive.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        icon.setIcon(QIcon(QPixmap(16, 16)));
        icon.setVisible(true);
        monitor.start(&icon, 20);
        ASSERT_TRUE(monitor.isWatching());
    }
    // Reports in the order they came. Tests compare the whole list or its size, so a repeated
    // report fails them too.
    std::vector<bool> posted;
    MessageObservation observation{MessageCenter::defaultCenter().observe<MenuBarIconOcclusionDidChange>(
        [this](const auto& m) { posted.push_back(m.isOccluded); })};
    bool host = true;
    bool fullScreen = false;
    FakeScheduler clock;
    QSystemTrayIcon icon;
    MenuBarOcclusionMonitor monitor{clock.environment(&host, &fullScreen)};
};

TEST_F(MonitorTest, HostGoneIsReportedOnceAfterItSettles)
{
    host = false;
    monitor.hostPresenceChanged();
    clock.advance(400ms);
    EXPECT_TRUE(posted.empty()) << "not before 0.5 s";
    // A burst of changes: one evaluation, 0.5 s after the last.
    monitor.screenParametersChanged();
    // Now 0.8 s after the first change and 0.4 s after the second: silence here shows that the
    // second change replaced the first one's evaluation, which was due at 0.5 s.
    clock.advance(400ms);
    EXPECT_TRUE(posted.empty());
    clock.advance(100ms);
    EXPECT_EQ(posted, std::vector<bool>{true});
    EXPECT_TRUE(monitor.isOccluded());
    // The same outcome again posts nothing.
    monitor.hostPresenceChanged();
    clock.advance(1s);
    EXPECT_EQ(posted, std::vector<bool>{true});
    host = true;
    monitor.hostPresenceChanged();
    clock.advance(1s);
    EXPECT_EQ(posted, (std::vector<bool>{true, false}));
}

TEST_F(MonitorTest, LockClearsAndUnlockGuardsForOneAndAHalfSeconds)
{
    host = false;
    monitor.hostPresenceChanged();
    clock.advance(600ms);
    ASSERT_EQ(posted, std::vector<bool>{true});
    // The host is still gone, so the false that follows comes from the lock alone.
    monitor.setScreenLocked(true);
    monitor.hostPresenceChanged();
    clock.advance(600ms);
    EXPECT_EQ(posted, (std::vector<bool>{true, false})) << "a lock clears the report";
    // Locked and not occluded: nothing more.
    monitor.hostPresenceChanged();
    clock.advance(600ms);
    EXPECT_EQ(posted.size(), 2u);

    monitor.setScreenLocked(false);
    clock.advance(400ms);
    // A change 0.4 s after the unlock is judged 1.5 s after it, and then raises it again.
    monitor.hostPresenceChanged();
    // This reaches 1.4 s after the unlock. The ordinary 0.5 s delay would have judged the change
    // at 0.4 + 0.5 = 0.9 s, so silence up to here is the guard's doing.
    clock.advance(1000ms);
    EXPECT_EQ(posted.size(), 2u);
    clock.advance(100ms);
    EXPECT_EQ(posted, (std::vector<bool>{true, false, true}));
}

TEST_F(MonitorTest, DesktopSwitchAndFullScreenNeverRaiseIt)
{
    host = false;
    // The switch postpones the report without dropping it: the change at 0.2 s would normally be
    // judged at 0.7 s, but waits until 1.5 s.
    monitor.desktopSwitched();
    clock.advance(200ms);
    monitor.hostPresenceChanged();
    clock.advance(1200ms); // 1.4 s after the switch
    EXPECT_TRUE(posted.empty());
    clock.advance(100ms); // 1.5 s after: judged now, outside the guard
    EXPECT_EQ(posted, std::vector<bool>{true});

    // The host stays absent throughout, so full screen by itself withdraws the report and then
    // keeps it from coming back.
    fullScreen = true;
    monitor.hostPresenceChanged();
    clock.advance(500ms);
    EXPECT_EQ(posted, (std::vector<bool>{true, false}));
    monitor.hostPresenceChanged();
    clock.advance(500ms);
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(MonitorTest, HiddenIconOrStoppedMonitorJudgesNothing)
{
    host = false;
    icon.setVisible(false);
    monitor.hostPresenceChanged();
    clock.advance(1s);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(monitor.isOccluded());
    // With the icon visible again, the stop is the one reason left for silence.
    icon.setVisible(true);
    monitor.stop();
    monitor.hostPresenceChanged();
    clock.advance(1s);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(MonitorTest, StartRetriesUntilTheIconShows)
{
    QSystemTrayIcon later;
    later.setIcon(QIcon(QPixmap(16, 16)));
    // Starting again on a monitor that already watches drops the fixture's icon: it isn't watching
    // until the new one shows.
    monitor.start(&later, 2);
    EXPECT_FALSE(monitor.isWatching());
    later.setVisible(true); // shown before the next turn
    // A zero advance still runs work due at the present moment, which is how the retry gets its
    // turn.
    clock.advance(0ms);
    EXPECT_TRUE(monitor.isWatching());
    QSystemTrayIcon never;
    monitor.start(&never, 3);
    clock.advance(10ms);
    EXPECT_FALSE(monitor.isWatching()) << "gives up after its attempts";
    EXPECT_EQ(clock.pending(), 0);
}

TEST(TrayHost, XEmbedTrayOfTheTestDesktopIsPresent)
{
    // The test services run a tray (trayer) that owns _NET_SYSTEM_TRAY_S0.
    EXPECT_TRUE(TrayHostPresence::xembedHostPresent());
    // No status notifier host lists this program, so the kind below is settled by the XEmbed tray.
    EXPECT_FALSE(TrayHostPresence::statusNotifierHostListsUs());
    EXPECT_EQ(TrayHostPresence::detectKind(), TrayHostPresence::Kind::xembed);
    EXPECT_FALSE(TrayHostPresence::isFullScreenWindowActive());
}

// The program's monitor hears the computer resume from the login manager (the test services' stand-in
// system bus): a wake starts the same 1.5 s guard as a desktop switch or an unlock.
TEST(TrayHost, AWakeFromSleepGuardsTheProgramsMonitor)
{
    // gdbus --system follows this variable. Without it the call below would go to the computer's
    // real system bus, so the test ends here.
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").isEmpty()) << "runs under the logind service";
    QSystemTrayIcon icon;
    icon.setIcon(QIcon(QPixmap(16, 16)));
    icon.setVisible(true);
    MenuBarOcclusionMonitor& monitor = MenuBarOcclusionMonitor::shared();
    monitor.start(&icon, 20);
    ASSERT_TRUE(waitUntil([&] { return monitor.isWatching(); }));
    // The shared monitor may already carry a time from earlier, so the wait below looks for a
    // change and not merely for a value.
    const auto before = monitor.lastSpaceChangeTime();
    // PrepareForSleep carries true before sleeping and false on resuming, so "false" announces a
    // wake. The status starts at -1, so a call that sets no exit status counts as failed.
    const auto emitSleep = [](const char* sleeping) {
        int status = -1;
        runProgram("gdbus", {"call", "--system", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
                             "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForSleep",
                             "b", QStringLiteral("[<%1>]").arg(QLatin1String(sleeping))},
                   &status);
        return status == 0;
    };
    // Taken before the signal goes out, so a time recorded for this wake can't be earlier.
    const auto sent = Clock::now();
    ASSERT_TRUE(emitSleep("false"));
    EXPECT_TRUE(waitUntil([&] { return monitor.lastSpaceChangeTime() != before; }, 15s)) << "the wake never reached the monitor";
    ASSERT_TRUE(monitor.lastSpaceChangeTime());
    EXPECT_GE(*monitor.lastSpaceChangeTime(), sent);
    // The shared monitor outlives this test's icon, so it must let go before the icon is
    // destroyed.
    monitor.stop();
}

TEST(Notice, ShortcutFollowsTheSettingAndTheCardDismissesItself)
{
    auto& s = SettingsManager::shared();
    // Set before the card is built, to check its initial state; the later switch to true checks
    // that a living card follows the setting.
    s.setHotkeyEnabled(false);
    int opened = 0, dismissed = 0;
    MenuBarOcclusionHelperPanel notice([&] { ++opened; }, [&] { ++dismissed; });
    EXPECT_TRUE(notice.shortcutLine()->isHidden());
    EXPECT_EQ(notice.size(), QSize(260, 120));
    s.setHotkeyEnabled(true);
    EXPECT_FALSE(notice.shortcutLine()->isHidden());
    EXPECT_EQ(notice.size(), QSize(260, 120)) << "the card does not follow its content's height";
    // Its lines keep their own heights, one below the other, the button whole on the card.
    notice.show();
    // Lets the layout settle before positions are measured.
    processEvents(100ms);
    const auto inCard = [&](const QWidget* w) { return QRect(w->mapTo(&notice, QPoint(0, 0)), w->size()); };
    const QRect line = inCard(notice.shortcutLine());
    const QRect button = inCard(notice.openButton());
    EXPECT_GE(line.height(), notice.shortcutLine()->sizeHint().height());
    for (const QLabel* label : notice.findChildren<QLabel*>())
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "squeezed: " << label->text().toStdString();
    EXPECT_LE(line.bottom(), button.top());
    EXPECT_TRUE(notice.rect().contains(button));
    notice.hide();
    EXPECT_EQ(notice.shortcutLabel()->text(), "Press Ctrl+Shift+9 to start recording");

    notice.showNotice();
    EXPECT_TRUE(notice.isAutoDismissTimerRunning());
    // The interval is read instead of waiting ten seconds for the expiry.
    EXPECT_EQ(notice.autoDismissTimer().interval(), 10000);
    // The timer's expiry is what dismiss() answers; the open button dismisses and opens.
    notice.openButton()->click();
    EXPECT_FALSE(notice.isAutoDismissTimerRunning());
    EXPECT_EQ(opened, 1);
    // The opened count is checked straight after the click, but the dismissal is waited for, as it
    // may arrive later through the event loop.
    ASSERT_TRUE(waitUntil([&] { return dismissed == 1; }));
    EXPECT_FALSE(notice.isVisible());
}

} // namespace
