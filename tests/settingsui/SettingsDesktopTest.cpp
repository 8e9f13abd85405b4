// The settings window on a real display: opened from the tray program's menu, its size limits,
// the shortcut recorder fed real key events whose combination then works as a global grab, and
// Storage's clean-up question answered on its card.

#include "settings/SettingsWindow.h"

#include "KeyReceivingWindow.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "menubar/ToggleSwitch.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/RecordingIntentsBus.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "settings/SettingsRows.h"
#include "settings/ShortcutsPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

QString tavimo()
{
    return qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
}

QString settingsWindowId()
{
    const QByteArray ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--name", "^Tavimo Settings$"});
    return QString::fromLatin1(ids.split('\n').value(0).trimmed());
}

QString role(const QString& window)
{
    const QString text = QString::fromUtf8(test::runProgram("xprop", {"-id", window, "WM_WINDOW_ROLE"}));
    const int quote = text.indexOf('"');
    return quote < 0 ? QString() : text.mid(quote + 1, text.lastIndexOf('"') - quote - 1);
}

QSize geometry(const QString& window)
{
    const QByteArray out = test::runProgram("xdotool", {"getwindowgeometry", "--shell", window});
    int w = 0, h = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("WIDTH="))
            w = line.mid(6).toInt();
        if (line.startsWith("HEIGHT="))
            h = line.mid(7).toInt();
    }
    return {w, h};
}

// Where General's "Show windows in the taskbar" switch is, in the window at its opening size.
constexpr int dockSwitchX = 708;
constexpr int dockSwitchY = 112;

void pump(std::chrono::milliseconds d = 150ms)
{
    test::waitUntil([] { return false; }, d);
}

// Opens the tray icon's menu and waits for it to map: keys sent before it is up are lost (a slow
// build takes seconds).
void openTrayMenu(const QString& icon)
{
    auto shown = [] {
        const QByteArray ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"});
        return ids.trimmed().isEmpty() ? 0 : int(ids.trimmed().split('\n').size());
    };
    const int before = shown();
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    test::waitUntil([&] { return shown() > before; }, 60s);
    pump(300ms);
}

// The tray program started on the tests' settings goes straight to the tray: the first run is done
// (its environment switch works in debug builds only). Written through the process's own
// defaults, which the tests below write whole.
void markFirstRunDone()
{
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
}

// The tray program as the session starts it at login, on the tests' settings (first run done). It
// is asked to quit, and killed if it does not, when the test ends early or calls quit().
class TrayProgram {
public:
    TrayProgram()
    {
        markFirstRunDone();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(tavimo(), {"--launched-at-login"});
    }
    ~TrayProgram() { quit(); }

    bool started() { return m_process.waitForStarted(); }
    // The tray icon's window once it shows; empty when none shows within 30 s.
    QString trayIcon() const
    {
        QString icon;
        test::waitUntil([&] {
            const QByteArray ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"});
            icon = QString::fromLatin1(ids.split('\n').value(0).trimmed());
            return !icon.isEmpty();
        }, 30s);
        return icon;
    }
    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }

private:
    QProcess m_process;
};

// What the running program answers to "--recording-status" ("idle", "recording", "paused" …);
// empty when it does not answer.
QString recordingStatus()
{
    int code = -1;
    const QString out = QString::fromUtf8(test::runProgram(tavimo(), {"--recording-status"}, &code, 60000)).trimmed();
    return code == 0 ? out : QString();
}

// Idle, as the running tray program answers: until it holds its bus name, "--recording-status"
// answers "idle" without it, and a start asked for then finds no program to start it.
bool trayProgramIsIdle()
{
    return RecordingIntentsBus::isServiceRunning() && recordingStatus().startsWith("idle");
}

} // namespace

// The tray program: "Settings…" opens General; a page chosen in the sidebar is forgotten once the
// window closes; the window refuses a size below its minimum.
TEST(SettingsFromTheTray, MenuOpensGeneralAndReopensOnGeneral)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    TrayProgram app;
    ASSERT_TRUE(app.started());
    const QString icon = app.trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";

    auto openFromMenu = [&] {
        openTrayMenu(icon);
        test::xdotool({"key", "Down", "Return"});  // "Settings…" is the menu's first item
    };
    openFromMenu();
    QString window;
    ASSERT_TRUE(test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty(); }, 60s));
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-general"; }, 5s)) << role(window).toStdString();
    const QSize opened = geometry(window);
    EXPECT_GE(opened.width(), 760);
    EXPECT_GE(opened.height(), 560);

    // Too small a size is refused.
    test::xdotool({"windowsize", window, "500", "300"});
    pump(800ms);
    const QSize shrunk = geometry(window);
    EXPECT_GE(shrunk.width(), 680);
    EXPECT_GE(shrunk.height(), 480);

    // The sidebar's Storage row (seventh) switches in place.
    test::xdotool({"mousemove", "--window", window, "100", QString::number(12 + 6 * 36 + 17), "click", "1"});
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-storage"; }, 5s)) << role(window).toStdString();
    EXPECT_EQ(settingsWindowId(), window);

    // Closed and opened again: a new window, on General.
    test::runProgram("wmctrl", {"-c", "Tavimo Settings"});
    ASSERT_TRUE(test::waitUntil([&] { return settingsWindowId().isEmpty(); }, 10s));
    openFromMenu();
    ASSERT_TRUE(test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty(); }, 60s));
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-general"; }, 5s)) << role(window).toStdString();

    app.quit();
}

// The panel's storage link: a recording refused for its folder offers "Open Settings", which turns
// the open settings window to Storage in place.
TEST(SettingsFromTheTray, PanelStorageLinkSwitchesTheOpenWindow)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    // A file where the recordings folder belongs: recordings cannot start there.
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QDir().mkpath(movies);
    const QString folder = movies + "/Tavimo Recordings";
    const QString aside = folder + ".aside";
    QDir().rename(folder, aside);
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TrayProgram app;
    ASSERT_TRUE(app.started());
    const QString icon = app.trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    openTrayMenu(icon);
    test::xdotool({"key", "Down", "Return"});
    QString window;
    ASSERT_TRUE(test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty(); }, 60s));
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-general"; }, 5s));
    // The panel, open, is where the refusal is told.
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    pump(1500ms);

    int code = -1;
    test::runProgram(tavimo(), {"--start-recording", "--mode", "screenOnly"}, &code, 150000);
    QString alert;
    ASSERT_TRUE(test::waitUntil([&] {
        alert = QString::fromLatin1(test::runProgram("xdotool", {"search", "--onlyvisible", "--name", "Not enough space to record"})
                                        .split('\n').value(0).trimmed());
        return !alert.isEmpty();
    }, 30s));
    test::xdotool({"windowactivate", "--sync", alert});
    test::xdotool({"key", "Return"});  // "Open Settings"
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-storage"; }, 10s)) << role(window).toStdString();
    EXPECT_EQ(settingsWindowId(), window);  // the same window, switched in place

    app.quit();
    QFile::remove(folder);
    QDir().rename(aside, folder);
}

// General's "Show windows in the taskbar" switch: off, the program keeps
// its taskbar entries only while a significant window is open. Settings is one: it keeps its entry
// when the switch goes off and has one when opened while off. A window that is not significant,
// the panel's alert shown with no significant window open, has none; on, it has one again.
TEST(SettingsFromTheTray, ShowInDockSwitchSetsTheTaskbarEntry)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    // A file where the recordings folder belongs: a start is refused with the panel's alert.
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QDir().mkpath(movies);
    const QString folder = movies + "/Tavimo Recordings";
    const QString aside = folder + ".aside";
    QDir().rename(folder, aside);
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Restore {
        QString folder, aside;
        ~Restore()
        {
            QFile::remove(folder);
            QDir().rename(aside, folder);
        }
    } restore{folder, aside};

    TrayProgram app;
    ASSERT_TRUE(app.started());
    const QString icon = app.trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    auto openSettings = [&] {
        openTrayMenu(icon);
        test::xdotool({"key", "Down", "Return"});
        QString window;
        test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty() && role(window) == "settings-general"; }, 60s);
        return window;
    };
    auto closeSettings = [] {
        test::runProgram("wmctrl", {"-c", "Tavimo Settings"});
        return test::waitUntil([&] { return settingsWindowId().isEmpty(); }, 10s);
    };
    auto skipsTaskbar = [](const QString& window) {
        return test::runProgram("xprop", {"-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_SKIP_TASKBAR");
    };
    // The switch sits at the right end of the General page's second row.
    auto clickShowInDock = [](const QString& window) {
        test::xdotool({"windowactivate", "--sync", window});
        test::xdotool({"mousemove", "--window", window, QString::number(dockSwitchX), QString::number(dockSwitchY), "click", "1"});
    };
    // The refusal's alert, shown from the open panel.
    auto refusedStartAlert = [&] {
        test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
        pump(1500ms);
        int code = -1;
        test::runProgram(tavimo(), {"--start-recording", "--mode", "screenOnly"}, &code, 150000);
        QString alert;
        test::waitUntil([&] {
            alert = QString::fromLatin1(test::runProgram("xdotool", {"search", "--onlyvisible", "--name", "Not enough space to record"})
                                            .split('\n').value(0).trimmed());
            return !alert.isEmpty();
        }, 30s);
        return alert;
    };

    QString window = openSettings();
    ASSERT_FALSE(window.isEmpty());
    pump(500ms);
    EXPECT_FALSE(skipsTaskbar(window));
    clickShowInDock(window);
    ASSERT_TRUE(test::waitUntil([] { return !UserDefaults(UserDefaults::standard().filePath()).boolValue("showInDock").value_or(true); }, 10s))
        << "the switch did not turn off";
    pump(1000ms);
    EXPECT_FALSE(skipsTaskbar(window)) << "the open settings window lost its entry";

    ASSERT_TRUE(closeSettings());
    window = openSettings();
    ASSERT_FALSE(window.isEmpty());
    pump(1000ms);
    EXPECT_FALSE(skipsTaskbar(window)) << "settings opened while off has no entry";
    ASSERT_TRUE(closeSettings());

    // No significant window open: the alert has no entry.
    QString alert = refusedStartAlert();
    ASSERT_FALSE(alert.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return skipsTaskbar(alert); }, 10s)) << "off, the alert has a taskbar entry";
    test::xdotool({"windowactivate", "--sync", alert});
    test::xdotool({"key", "Return"});  // "Open Settings"
    ASSERT_TRUE(test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty(); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return role(window) == "settings-storage"; }, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return !skipsTaskbar(window); }, 10s));

    // On again (Settings opens on General): the alert has its entry again.
    ASSERT_TRUE(closeSettings());
    window = openSettings();
    ASSERT_FALSE(window.isEmpty());
    pump(500ms);
    clickShowInDock(window);
    ASSERT_TRUE(test::waitUntil([] { return UserDefaults(UserDefaults::standard().filePath()).boolValue("showInDock").value_or(false); }, 10s))
        << "the switch did not turn on";
    ASSERT_TRUE(closeSettings());
    alert = refusedStartAlert();
    ASSERT_FALSE(alert.isEmpty());
    pump(1000ms);
    EXPECT_FALSE(skipsTaskbar(alert)) << "on, the alert has no taskbar entry";

    app.quit();
}

// A pause shortcut stored as the recorder stores Ctrl+Alt+K pauses the tray program's recording.
TEST(SettingsFromTheTray, StoredPauseShortcutPausesARecording)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool("pauseHotkeyEnabled", true);
    defaults.setInteger("pauseHotkeyKeyCode", 40);
    defaults.setInteger("pauseHotkeyModifiers", 0x180000);
    TrayProgram app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(test::waitUntil([&] { return trayProgramIsIdle(); }, 30s));
    int code = -1;
    test::runProgram(tavimo(), {"--start-recording", "--mode", "screenOnly"}, &code, 150000);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(test::waitUntil([&] { return recordingStatus().startsWith("recording"); }, 60s));
    test::xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(test::waitUntil([&] { return recordingStatus().startsWith("paused"); }, 15s)) << recordingStatus().toStdString();
    test::runProgram(tavimo(), {"--stop-recording"}, &code, 150000);
    app.quit();
    defaults.setBool("pauseHotkeyEnabled", false);
}

// "Enable global shortcuts" in the tray program's settings window: on, the record combination
// works at once, and neither it nor the pause one is taken from other programs; off, it does
// nothing.
TEST(SettingsFromTheTray, GlobalShortcutsSwitchWatchesLive)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool("hotkeyEnabled", false);
    defaults.setBool("pauseHotkeyEnabled", true);
    defaults.setInteger("pauseHotkeyKeyCode", 40);
    defaults.setInteger("pauseHotkeyModifiers", 0x180000);
    defaults.setBool("showTrimAfterRecording", false);  // no editor over the settings after the take
    const uint16_t recordCode = SettingsManager::shared().hotkeyKeyCode();
    const uint64_t recordModifiers = SettingsManager::shared().hotkeyModifiers();
    // Free means this test process can grab it itself.
    auto free = [](uint16_t code, uint64_t modifiers) { return GlobalHotKey::create(code, modifiers, [] {}) != nullptr; };
    ASSERT_TRUE(free(recordCode, recordModifiers));

    // Where the same window lays out the switch.
    QPoint switchAt;
    {
        SettingsEnvironment env;
        QObject owner;
        env.account = new SettingsAccount(&owner);
        SettingsWindow layout(env);
        layout.selectPage(SettingsPage::keyboardShortcuts);
        layout.show();
        pump(300ms);
        auto* page = static_cast<ShortcutsPage*>(layout.pageWidget(SettingsPage::keyboardShortcuts));
        QWidget* toggle = page->enableRow()->toggle();
        switchAt = toggle->mapTo(&layout, toggle->rect().center());
    }

    TrayProgram app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(test::waitUntil([&] { return trayProgramIsIdle(); }, 30s));
    EXPECT_TRUE(free(recordCode, recordModifiers));
    EXPECT_TRUE(free(40, 0x180000));

    const QString icon = app.trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    openTrayMenu(icon);
    test::xdotool({"key", "Down", "Return"});
    QString window;
    ASSERT_TRUE(test::waitUntil([&] { return !(window = settingsWindowId()).isEmpty(); }, 60s));
    // The sidebar's Shortcuts row (sixth).
    test::xdotool({"mousemove", "--window", window, "100", QString::number(12 + 5 * 36 + 17), "click", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return role(window) == "settings-keyboardShortcuts"; }, 5s)) << role(window).toStdString();
    pump(500ms);

    // The flip stores the setting and starts or stops the watch in the same turn of Tavimo's main
    // loop, so a status request asked once the setting is on disk is answered after that turn.
    const auto flip = [&](bool on) {
        test::xdotool({"windowactivate", "--sync", window});
        test::xdotool({"mousemove", "--window", window, QString::number(switchAt.x()), QString::number(switchAt.y()), "click", "1"});
        const bool stored = test::waitUntil([&] {
            return UserDefaults(defaults.filePath()).boolValue("hotkeyEnabled") == std::optional(on);
        }, 60s);
        return stored && !recordingStatus().isEmpty();
    };
    ASSERT_TRUE(flip(true)) << "the switch did not turn on";
    EXPECT_TRUE(free(recordCode, recordModifiers)) << "switched on, the record combination is taken from others";
    EXPECT_TRUE(free(40, 0x180000)) << "switched on, the pause combination is taken from others";
    test::xdotool({"key", "shift+ctrl+9"});
    EXPECT_TRUE(test::waitUntil([&] { return recordingStatus().startsWith("recording"); }, 60s)) << recordingStatus().toStdString();
    int code = -1;
    test::runProgram(tavimo(), {"--stop-recording"}, &code, 150000);
    ASSERT_TRUE(test::waitUntil([&] { return trayProgramIsIdle(); }, 60s));

    ASSERT_TRUE(flip(false)) << "the switch did not turn off";
    // Pressed where it is seen to arrive, and then given time in which an action would begin.
    test::KeyReceivingWindow front;
    ASSERT_TRUE(front.focus());
    test::xdotool({"key", "shift+ctrl+9"});
    ASSERT_TRUE(test::waitUntil([&] { return front.received('9', XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL); }, 10s));
    pump(2000ms);
    EXPECT_TRUE(recordingStatus().startsWith("idle")) << "switched off, the combination still acts: " << recordingStatus().toStdString();

    app.quit();
    defaults.setBool("hotkeyEnabled", true);
    defaults.setBool("pauseHotkeyEnabled", false);
    defaults.setBool("showTrimAfterRecording", true);
}

// The recorder fed real key events: Ctrl+Alt+K is stored and then works as a global grab; Escape
// keeps the old combination; a page switch mid-capture gives the capture up.
TEST(SettingsShortcutsOnTheDesktop, RecordsRealKeysThatThenFire)
{
    SettingsManager& s = SettingsManager::shared();
    s.setHotkeyEnabled(true);
    s.setPauseHotkeyEnabled(false);
    SettingsEnvironment env;
    QObject owner;
    env.account = new SettingsAccount(&owner);
    env.canGrabShortcut = [](uint16_t code, uint64_t modifiers) {
        return GlobalHotKey::create(code, modifiers, [] {}) != nullptr;
    };
    QStringList events;
    auto& center = MessageCenter::defaultCenter();
    MessageObservation a(center.observe<HotkeyRecordingDidStart>([&](const HotkeyRecordingDidStart&) { events << "start"; }));
    MessageObservation b(center.observe<HotkeyRecordingDidStop>([&](const HotkeyRecordingDidStop&) { events << "stop"; }));

    SettingsWindow window(env);
    window.selectPage(SettingsPage::keyboardShortcuts);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    const QString id = QString::number(window.winId());
    test::xdotool({"windowactivate", "--sync", id});
    auto* page = static_cast<ShortcutsPage*>(window.pageWidget(SettingsPage::keyboardShortcuts));
    ShortcutRow* pause = page->row(ShortcutSlot::pause);
    pump(300ms);

    auto clickAt = [&](QWidget* w) {
        const QPoint p = w->mapTo(&window, w->rect().center());
        test::xdotool({"mousemove", "--window", id, QString::number(p.x()), QString::number(p.y()), "click", "1"});
    };
    clickAt(pause->setButton());
    ASSERT_TRUE(test::waitUntil([&] { return pause->isRecording(); }, 5s));
    test::xdotool({"key", "k"});  // bare: ignored
    pump();
    EXPECT_TRUE(pause->isRecording());
    test::xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(test::waitUntil([&] { return !pause->isRecording(); }, 5s));
    EXPECT_EQ(s.pauseHotkeyKeyCode(), 40);
    EXPECT_EQ(s.pauseHotkeyModifiers(), 0x180000u);
    EXPECT_TRUE(s.pauseHotkeyEnabled());
    EXPECT_EQ(pause->chipText(), "Ctrl+Alt+K");

    // The stored combination works as a global shortcut from anywhere.
    int fired = 0;
    auto grab = GlobalHotKey::create(s.pauseHotkeyKeyCode(), s.pauseHotkeyModifiers(), [&] { ++fired; });
    ASSERT_TRUE(grab);
    test::xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(test::waitUntil([&] { return fired == 1; }, 5s));
    grab.reset();

    events.clear();
    clickAt(pause->chip());
    ASSERT_TRUE(test::waitUntil([&] { return pause->isRecording(); }, 5s));
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return !pause->isRecording(); }, 5s));
    EXPECT_EQ(s.pauseHotkeyKeyCode(), 40);
    EXPECT_EQ(events, (QStringList{"start", "stop"}));

    events.clear();
    clickAt(pause->chip());
    ASSERT_TRUE(test::waitUntil([&] { return pause->isRecording(); }, 5s));
    window.selectPage(SettingsPage::general);
    EXPECT_FALSE(pause->isRecording());
    EXPECT_EQ(events, (QStringList{"start", "stop"}));
    s.setPauseHotkeyEnabled(false);
}

// Storage's "Clean up" asks on a card inside the window: Escape and Cancel keep every file, "Delete
// Local Copies" removes the uploaded recording with its companions and keeps the one not uploaded.
TEST(SettingsStorageOnTheDesktop, CleanUpAsksOnACardAndDeletesOnlyUploadedCopies)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Sparse gigabytes: enough for the page to offer the clean-up, nothing on the disk.
    auto recording = [&](const QString& name, bool uploaded) {
        const QString path = folder.filePath("Tavimo_Recording_" + name + ".mp4");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(1'000'000'000));
        QFile screen(RecordingsManager::companionFileURL(path, "screen.mp4"));
        EXPECT_TRUE(screen.open(QIODevice::WriteOnly));
        if (uploaded) {
            QFile media(RecordingsManager::companionFileURL(path, "media.json"));
            EXPECT_TRUE(media.open(QIODevice::WriteOnly));
            media.write(R"({"hashedId":"abc123"})");
        }
        return path;
    };
    const QString uploaded = recording("2026-12-01_10-00-00_aaaa0001", true);
    const QString local = recording("2026-12-02_10-00-00_bbbb0002", false);
    const QStringList everything{uploaded, RecordingsManager::companionFileURL(uploaded, "screen.mp4"),
                                 RecordingsManager::companionFileURL(uploaded, "media.json"), local,
                                 RecordingsManager::companionFileURL(local, "screen.mp4")};
    StorageManager& storage = StorageManager::shared();
    ASSERT_FALSE(storage.setCustomRecordingsDirectory(folder.path()).has_value());
    // The default folder again however the test ends.
    struct DefaultFolderAfter {
        ~DefaultFolderAfter() { StorageManager::shared().resetToDefaultDirectory(); }
    } defaultFolderAfter;

    SettingsEnvironment env;
    QObject owner;
    env.account = new SettingsAccount(&owner);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::storage);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    const QString id = QString::number(window.winId());
    test::xdotool({"windowactivate", "--sync", id});
    QWidget* page = window.pageWidget(SettingsPage::storage);
    QAbstractButton* cleanUp = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->text() == "Clean up")
            cleanUp = b;
    ASSERT_NE(cleanUp, nullptr);
    storage.refresh(true);
    ASSERT_TRUE(test::waitUntil([&] { return cleanUp->isVisible(); }, 20s)) << "the clean-up was not offered";
    pump(300ms);

    auto clickAt = [&](QWidget* w) {
        const QPoint p = w->mapTo(&window, w->rect().center());
        test::xdotool({"mousemove", "--window", id, QString::number(p.x()), QString::number(p.y()), "click", "1"});
    };
    auto ask = [&]() -> ConfirmationCard* {
        clickAt(cleanUp);
        ConfirmationCard* card = nullptr;
        test::waitUntil([&] {
            card = window.findChild<ConfirmationCard*>("cleanUpConfirmation");
            return card && card->isVisible();
        }, 5s);
        pump(200ms);
        return card;
    };
    auto button = [](ConfirmationCard* card, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : card->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };
    auto allKept = [&] {
        for (const QString& f : everything)
            if (!QFile::exists(f))
                return false;
        return true;
    };

    // The question, in the window, Cancel its default and the destructive choice beside it.
    ConfirmationCard* card = ask();
    ASSERT_NE(card, nullptr) << "no card in the window";
    EXPECT_EQ(card->text(), "Free up 1.0 GB?");
    EXPECT_EQ(card->informativeText(), "This deletes local copies of recordings that are already on Tavimo. The videos "
                                       "stay available in your Tavimo account.");
    ASSERT_NE(button(card, "Cancel"), nullptr);
    ASSERT_NE(button(card, "Delete Local Copies"), nullptr);
    EXPECT_EQ(card->defaultButton(), button(card, "Cancel"));
    EXPECT_TRUE(window.rect().contains(card->cardGeometry()));

    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return !window.findChild<ConfirmationCard*>("cleanUpConfirmation"); }, 5s));
    pump(300ms);
    EXPECT_TRUE(allKept()) << "Escape deleted";

    card = ask();
    ASSERT_NE(card, nullptr);
    test::xdotool({"key", "Return"});  // the default: Cancel
    ASSERT_TRUE(test::waitUntil([&] { return !window.findChild<ConfirmationCard*>("cleanUpConfirmation"); }, 5s));
    pump(300ms);
    EXPECT_TRUE(allKept()) << "Return deleted";

    card = ask();
    ASSERT_NE(card, nullptr);
    clickAt(button(card, "Cancel"));
    ASSERT_TRUE(test::waitUntil([&] { return !window.findChild<ConfirmationCard*>("cleanUpConfirmation"); }, 5s));
    pump(300ms);
    EXPECT_TRUE(allKept()) << "Cancel deleted";

    card = ask();
    ASSERT_NE(card, nullptr);
    clickAt(button(card, "Delete Local Copies"));
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(uploaded); }, 5s)) << "the uploaded copy is still there";
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(uploaded, "screen.mp4")));
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(uploaded, "media.json")));
    EXPECT_TRUE(QFile::exists(local));
    EXPECT_TRUE(QFile::exists(RecordingsManager::companionFileURL(local, "screen.mp4")));
    // Fresh figures: nothing is left to reclaim, so the offer goes.
    EXPECT_TRUE(test::waitUntil([&] { return !cleanUp->isVisible(); }, 20s)) << "still offered after the clean-up";
}
