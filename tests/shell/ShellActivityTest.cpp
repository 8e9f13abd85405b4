// The tray program's shell launched in this process: what keeps a downloaded update from quitting
// the program under the user (its windows opened as a user opens them, and the install's wait on a
// fake clock and an idle user), and when its panel comes forward at a recording's start. Runs as
// its own test (ORVEL_SHELL_ACTIVITY=1): the launched shell observes every message of the process
// and cannot be launched twice.

#include "TestSupport.h"
#include "Xdotool.h"

#include "capture/RecordingInterruptionMarker.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "library/RecordingsWindow.h"
#include "overlays/RecordingToastManager.h"
#include "platform/UserDefaults.h"
#include "platform/capture/ScreenStream.h"
#include "recording/RecordingCapture.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingsLibraryHooks.h"
#include "shell/AppDelegate.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/UpdateInstallCoordinator.h"
#include "teleprompter/TeleprompterPanel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The tray icon's menu opened with a right click, one of its items clicked.
void clickTrayItem(AppDelegate& shell, const QString& title)
{
    QSystemTrayIcon* icon = shell.statusItem();
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(waitUntil([&] { return icon->isVisible() && !icon->geometry().isEmpty(); }, 30s)) << "no tray icon";
    QMenu* menu = shell.contextMenu();
    ASSERT_NE(menu, nullptr);
    for (int attempt = 0; attempt < 3 && !menu->isVisible(); ++attempt) {
        const QPoint at = icon->geometry().center();
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
        waitUntil([&] { return menu->isVisible(); }, 5s);
    }
    ASSERT_TRUE(menu->isVisible()) << "the tray menu did not open";
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == title)
            item = a;
    ASSERT_NE(item, nullptr) << title.toStdString();
    const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }, 5s));
}

// What the session held each time the shell put its panel on screen: whether the start had set up
// its capture (the start's set-up announces itself as starting) and whether a screen stream existed.
struct PanelShow {
    bool starting = false;
    bool stream = false;
};
std::vector<PanelShow>& panelShows()
{
    static std::vector<PanelShow> shows;
    return shows;
}

// The tray program's shell, launched once in this process with a stand-in panel that records when
// it is shown (and stays hidden: the panel's own look is not under test here).
AppDelegate& launchedShell()
{
    if (AppDelegate* shell = AppDelegate::sharedIfLaunched())
        return *shell;
    RecordingsLibraryHooks::installShared();
    // An update feed that answers nothing (no port listens on 1), so that the shell has an updater.
    UserDefaults::standard().setString("updateFeedURL", QStringLiteral("http://localhost:1/appcast.xml"));
    UserDefaults::standard().setString("updatePublicKey", QString::fromLatin1(QByteArray(32, '\x07').toBase64()));
    // The clean-launch switch, as a developer sets it.
    qputenv("ORVEL_CLEAN_LAUNCH", "1");
    ShellServices services;
    services.panel.create = [] { return new QWidget; };
    services.panel.show = [](QWidget*, QRect) {
        const RecordingManager& manager = RecordingManager::shared();
        panelShows().push_back({manager.isRecordingStarting(), manager.recordingCapture().stream() != nullptr});
    };
    services.panel.hide = [](QWidget*) {};
    return AppDelegate::launch({}, std::move(services));
}

RecordingsWindow* shownRecordingsWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* recordings = qobject_cast<RecordingsWindow*>(w); recordings && recordings->isVisible())
            return recordings;
    return nullptr;
}

// Closed as the user closes it: the window manager's close (the title bar's button). A window the
// toolkit shows may not be managed yet on a busy display, and a listing that meets another window
// going away fails whole: asked again until the manager finds it.
void closeWithWindowManager(const QString& title)
{
    int status = -1;
    EXPECT_TRUE(waitUntil([&] {
        runProgram("wmctrl", {"-c", title}, &status);
        return status == 0;
    }, 15s)) << title.toStdString();
}

} // namespace

// Before any recording of the process, a "not recording" from the session stops nothing: the
// toasts someone else started keep observing. (First in this file: it needs a process that has
// not recorded yet.)
TEST(ShellActivity, NotRecordingBeforeAnyRecordingStopsNoToasts)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    launchedShell();
    RecordingManager& manager = RecordingManager::shared();
    ASSERT_FALSE(manager.isRecording());
    RecordingToastManager& toasts = RecordingToastManager::shared();
    toasts.startObserving();
    Q_EMIT manager.isRecordingChanged();
    EXPECT_TRUE(toasts.isObserving());
    toasts.stopObserving();
}

// A restart passes through "not recording" and back without the icon noticing; the stop after it
// is seen by the icon and the toasts.
TEST(ShellActivity, ARestartLeavesTheIconAlone)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    AppDelegate& shell = launchedShell();
    ASSERT_TRUE(waitUntil([&] { return shell.statusItem() != nullptr; }, 15s)) << "no tray icon";
    SettingsManager& settings = SettingsManager::shared();
    // Without the screen: the restart cancels the recording and starts a new one.
    settings.setScreenEnabled(false);
    settings.setIncludeMicrophone(false);
    settings.setIncludeAudio(false);
    settings.setCameraOverlayEnabled(false);
    settings.setShowTrimAfterRecording(false);
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setTeleprompterEnabled(false);
    RecordingManager& manager = RecordingManager::shared();
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::recording);
    EXPECT_TRUE(RecordingToastManager::shared().isObserving());

    std::vector<StatusIconPainter::State> icons;
    bool passedThroughIdle = false;
    const QMetaObject::Connection iconSeen = QObject::connect(
        &shell, &AppDelegate::statusIconChanged, [&] { icons.push_back(shell.statusIconState()); });
    const QMetaObject::Connection stateSeen = QObject::connect(&manager, &RecordingManager::isRecordingChanged, [&] {
        passedThroughIdle = passedThroughIdle || (manager.isRestarting() && !manager.isRecording());
    });
    QCoro::waitFor(manager.restartRecording());
    ASSERT_TRUE(manager.isRecording());
    EXPECT_FALSE(manager.isRestarting());
    EXPECT_TRUE(passedThroughIdle) << "the restart did not go by cancel and start";
    EXPECT_EQ(std::count(icons.begin(), icons.end(), StatusIconPainter::State::idle), 0) << "the icon went idle";
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::recording);

    QCoro::waitFor(manager.cancelRecording());
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::idle);
    EXPECT_FALSE(RecordingToastManager::shared().isObserving());
    QObject::disconnect(iconSeen);
    QObject::disconnect(stateSeen);
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// An update downloaded and waiting for the program to be left alone is not installed (which quits
// the program) while My Recordings is open, nor while the teleprompter is on screen, each alone;
// it is once both are closed and the quiet minute has passed. A close reported for an editor that
// was never listed takes nothing from My Recordings' count.
TEST(ShellActivity, AnUpdateWaitsWhileMyRecordingsOrTheTeleprompterIsOnScreen)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    AppDelegate& shell = launchedShell();

    UpdateInstallCoordinator::Clock::time_point now{};
    UpdateInstallCoordinator coordinator{{[&] { return now; }, [] { return std::optional(std::chrono::milliseconds(1h)); }}};
    coordinator.start(nullptr, [&] { return shell.currentUpdateActivity(); });
    int installs = 0;
    coordinator.deferInstall("9.0.0", false, [&] { ++installs; });
    const auto tenQuietMinutes = [&] {
        for (int i = 0; i < 40; ++i) {
            now += UpdateInstallCoordinator::pollPeriod;
            coordinator.evaluate();
        }
    };

    ASSERT_NO_FATAL_FAILURE(clickTrayItem(shell, "My Recordings"));
    ASSERT_TRUE(waitUntil([] { return shownRecordingsWindow() != nullptr; }, 15s));
    const int64_t withRecordings = shell.significantWindowCount();
    EXPECT_EQ(withRecordings, 1);
    auto* strayEditor = new QWidget;
    shell.editorPanelDidClose(strayEditor, "/nonexistent/stray.mp4");
    EXPECT_EQ(shell.significantWindowCount(), withRecordings) << "an editor never opened was uncounted";
    tenQuietMinutes();
    EXPECT_EQ(installs, 0) << "the update quit the program while My Recordings was open";

    ASSERT_NO_FATAL_FAILURE(closeWithWindowManager("My Recordings"));
    ASSERT_TRUE(waitUntil([] { return shownRecordingsWindow() == nullptr; }, 15s));
    EXPECT_EQ(shell.significantWindowCount(), withRecordings - 1);

    shell.showTeleprompter();
    ASSERT_NE(shell.teleprompterPanel(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return shell.teleprompterPanel()->isVisible(); }, 15s));
    EXPECT_EQ(shell.significantWindowCount(), withRecordings - 1) << "the teleprompter counts only as activity";
    tenQuietMinutes();
    EXPECT_EQ(installs, 0) << "the update quit the program while the teleprompter was on screen";

    ASSERT_NO_FATAL_FAILURE(closeWithWindowManager("Teleprompter"));
    ASSERT_TRUE(waitUntil([&] { return !shell.teleprompterPanel()->isVisible(); }, 15s));
    tenQuietMinutes();
    EXPECT_EQ(installs, 1) << "the update waited with nothing on screen";
}

// A recording of the screen started while the panel is closed: the panel comes forward before the
// screen's capture is set up, not only once the set-up announces the recording.
TEST(ShellActivity, ARecordingOfTheScreenBringsThePanelForwardBeforeItsCaptureIsSetUp)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    AppDelegate& shell = launchedShell();
    ASSERT_TRUE(waitUntil([&] { return shell.menuBarPanel() != nullptr; }, 15s)) << "no panel";
    SettingsManager& settings = SettingsManager::shared();
    settings.setScreenEnabled(true);
    settings.setIncludeMicrophone(false);
    settings.setIncludeAudio(false);
    settings.setCameraOverlayEnabled(false);
    settings.setCursorEffectsEnabled(false);
    settings.setShowTrimAfterRecording(false);
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setTeleprompterEnabled(false);
    ASSERT_FALSE(shell.isMenuBarPanelVisible());

    panelShows().clear();
    RecordingManager& manager = RecordingManager::shared();
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_FALSE(panelShows().empty());
    EXPECT_FALSE(panelShows().front().starting) << "the panel came forward only once the set-up announced the start";
    EXPECT_FALSE(panelShows().front().stream) << "the panel came forward after the screen's capture was set up";
    QCoro::waitFor(manager.cancelRecording());
    EXPECT_FALSE(manager.isRecording());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// With an updater, the tray menu leads with the update check, as an application menu has it
// right after About; each opening of the menu builds the item a view model of its own.
TEST(ShellActivity, TheTrayMenuLeadsWithTheUpdateCheckWhenThereIsAnUpdater)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    AppDelegate& shell = launchedShell();
    ASSERT_NE(shell.updater(), nullptr);
    QMenu* menu = shell.contextMenu();
    ASSERT_NE(menu, nullptr);
    const auto opened = [&] {
        Q_EMIT menu->aboutToShow();  // what the menu's opening runs
        QStringList titles;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                titles << a->text();
        return titles;
    };
    EXPECT_EQ(opened(), (QStringList{QStringLiteral("Check for Updates\u2026"), QStringLiteral("Settings\u2026"),
                                     "My Recordings", QStringLiteral("Export Diagnostics\u2026"), "Quit Tavimo"}));
    const QPointer<CheckForUpdatesViewModel> first = menu->actions().front()->findChild<CheckForUpdatesViewModel*>();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(menu->actions().front()->isEnabled(), first->canCheckForUpdates());
    opened();
    EXPECT_TRUE(first.isNull()) << "the view model outlived its menu item";
    EXPECT_NE(menu->actions().front()->findChild<CheckForUpdatesViewModel*>(), nullptr);
}

// A finished upload shows the check mark, read as "Upload complete", for two seconds from the
// last completion: a second one restarts them; then the icon is idle again, read as "Tavimo".
TEST(ShellActivity, TheTrayIconsCheckMarkLastsTwoSecondsFromTheLastUpload)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    AppDelegate& shell = launchedShell();
    ASSERT_FALSE(RecordingManager::shared().isRecording());
    ASSERT_EQ(shell.statusIconState(), StatusIconPainter::State::idle);
    EXPECT_EQ(shell.statusItem()->toolTip(), "Tavimo");

    MessageCenter::defaultCenter().post(UploadDidComplete{QStringLiteral("abc123"), std::nullopt});
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::checkmark);
    EXPECT_EQ(shell.statusItem()->toolTip(), "Upload complete");
    processEvents(500ms);
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::checkmark);

    const auto second = std::chrono::steady_clock::now();
    MessageCenter::defaultCenter().post(UploadDidComplete{QStringLiteral("def456"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return shell.statusIconState() != StatusIconPainter::State::checkmark; }, 30s));
    // Timers end late under load, never more than a coarse timer's 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - second, 1900ms) << "the second completion did not restart the check mark";
    EXPECT_EQ(shell.statusIconState(), StatusIconPainter::State::idle);
    EXPECT_EQ(shell.statusItem()->toolTip(), "Tavimo");
}

// ORVEL_CLEAN_LAUNCH=1 in the environment marks the launch as a clean one.
TEST(ShellActivity, TheCleanLaunchSwitchIsReadAtLaunch)
{
    if (qEnvironmentVariable("ORVEL_SHELL_ACTIVITY") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_ACTIVITY=1";
    EXPECT_TRUE(launchedShell().isCleanLaunch());
}
