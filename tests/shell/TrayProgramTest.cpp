// The tray program as users and scripts drive it: the recording intents over D-Bus, the
// command-line switches and the launcher's actions, the record hotkey, a quit by signal while
// recording, one-shot runs, the panel around an editor.

#include "core/BundleInfo.h"
#include "core/UpdateChannel.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "telemetry/ProductionLog.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "AtSpi.h"
#include "Xdotool.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QRect>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;

namespace {

QString cli(const QStringList& args, int* status)
{
    return QString::fromUtf8(test::runProgram(tavimo(), args, status, 150000)).trimmed();
}

QStringList composites()
{
    QStringList found;
    QDirIterator it(QDir::homePath() + "/Videos", {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).completeBaseName().count('.') == 0)
            found << path;
    }
    return found;
}

bool playable(const QString& path)
{
    int status = -1;
    const QByteArray duration = test::runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                             "default=nw=1:nk=1", path},
                                                 &status);
    return status == 0 && duration.trimmed().toDouble() > 0;
}

// The program's visible top-level windows (the embedded tray icon included), by size.
QList<QSize> visibleWindows()
{
    QList<QSize> sizes;
    const QByteArray ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"});
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        const QByteArray geometry = test::runProgram("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        int w = 0, h = 0;
        for (const QByteArray& line : geometry.split('\n')) {
            if (line.startsWith("WIDTH="))
                w = line.mid(6).toInt();
            if (line.startsWith("HEIGHT="))
                h = line.mid(7).toInt();
        }
        sizes << QSize(w, h);
    }
    return sizes;
}

// An editor window: the program's large window titled after its recording.
QString shownEditor()
{
    for (const ShownWindow& w : shownWindows())
        if (w.name != "Tavimo" && !w.name.isEmpty() && w.size.width() > 500 && w.size.height() > 300)
            return w.id;
    return {};
}

// The groups of the desktop entry beside the executable and their keys (it has no locales).
QMap<QString, QMap<QString, QString>> desktopEntry()
{
    QMap<QString, QMap<QString, QString>> groups;
    QFile file(qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/com.tavimo.orvel.desktop");
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('[') && line.endsWith(']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype eq = line.indexOf('='); eq > 0)
            groups[group][line.left(eq)] = line.mid(eq + 1);
    }
    return groups;
}

} // namespace

TEST_F(TrayProgram, IntentsDriveARecordingEndToEnd)
{
    int status = -1;
    EXPECT_EQ(intent("GetRecordingStatus"), "('idle', 'Not recording.')");
    EXPECT_TRUE(intent("StopRecording", {}, &status).endsWith("No recording is in progress."));
    EXPECT_NE(status, 0);
    EXPECT_EQ(cli({"--stop-recording"}, &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(intent("StartRecording", {"sideways", ""}, &status).contains("Unknown mode"));

    const int before = composites().size();
    EXPECT_EQ(cli({"--start-recording", "--mode", "screenOnly", "--aspect-ratio", "wide16x9"}, &status), "Recording started.");
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    EXPECT_TRUE(intent("StartRecording", {"", ""}).endsWith("A recording is already in progress."));
    EXPECT_EQ(cli({"--pause-resume-recording"}, &status), "Recording paused.");
    EXPECT_EQ(cli({"--recording-status"}, &status), "paused: Recording is paused.");
    EXPECT_EQ(cli({"--pause-resume-recording"}, &status), "Resuming recording.");
    test::processEvents(1s);
    EXPECT_EQ(cli({"--stop-recording"}, &status), "Recording stopped.");
    EXPECT_EQ(status, 0);
    const QStringList after = composites();
    ASSERT_EQ(after.size(), before + 1);

    // --record-for with the tray program running records through it and prints the composite.
    const QString path = cli({"--record-for", "1"}, &status);
    EXPECT_EQ(status, 0) << path.toStdString();
    EXPECT_TRUE(playable(path)) << path.toStdString();
}

TEST_F(TrayProgram, RecordHotkeyStartsAndStops)
{
    const int before = composites().size();
    test::xdotool({"key", "shift+ctrl+9"});
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(1s);
    test::xdotool({"key", "shift+ctrl+9"});
    ASSERT_TRUE(waitForStatus("idle"));
    EXPECT_TRUE(test::waitUntil([&] { return composites().size() == before + 1; }, 30s));
}

TEST_F(TrayProgram, TerminateWhileRecordingLeavesAFinishedComposite)
{
    const QStringList existing = composites();
    const QSet<QString> before(existing.begin(), existing.end());
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(1s);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitCode(), 0);
    QStringList added;
    for (const QString& path : composites())
        if (!before.contains(path))
            added << path;
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(playable(added.first()));
}

// Under the XEmbed tray: a left click on the icon maps the panel, a right click the menu.
TEST_F(TrayProgram, TrayIconClicksOpenThePanelAndTheMenu)
{
    QString icon;
    ASSERT_TRUE(test::waitUntil([&] {
        const QByteArray ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"});
        icon = QString::fromLatin1(ids.split('\n').value(0).trimmed());
        return !icon.isEmpty();
    }, 30s));
    const int before = visibleWindows().size();  // the icon, and the panel when the launch showed it
    if (before > 1)
        test::xdotool({"key", "Escape"});
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(test::waitUntil([] {
        for (const QSize& size : visibleWindows())
            if (size.width() > 200 && size.height() > 200)
                return true;
        return false;
    }, 15s)) << "the panel did not map";
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    ASSERT_TRUE(test::waitUntil([] {
        for (const QSize& size : visibleWindows())
            if (size.width() > 100 && size.height() > 60 && size.height() < 200)
                return true;
        return false;
    }, 15s)) << "the menu did not map";
    test::xdotool({"key", "Escape"});
}

// The tray program under a StatusNotifierItem host (a mock watcher on the session bus), started
// with the panel closed; item is the bus name it registered under.
class TrayProgramUnderStatusNotifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        watcher.start("/usr/bin/python3", {"-m", "dbusmock", "--template",
                                           test::sourceDir() + "/scripts/dbusmock/status_notifier_watcher.py"});
        ASSERT_TRUE(watcher.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return items().contains("<@as []>") || items().contains("<["); }, 15s));
        markFirstRunDone();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(env);
        app.start(tavimo(), {"--launched-at-login"});  // starts with the panel closed
        ASSERT_TRUE(test::waitUntil([&] {
            // "(<['<bus name>']>,)": the item registers under its connection's name.
            const QString listed = items();
            const int start = listed.indexOf("['");
            if (start < 0)
                return false;
            item = listed.mid(start + 2, listed.indexOf('\'', start + 2) - start - 2);
            return !item.isEmpty();
        }, 30s));
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            app.waitForFinished(30000);
        }
        watcher.terminate();
        watcher.waitForFinished(10000);
    }
    static QString items()
    {
        int status = -1;
        return QString::fromUtf8(test::runProgram("gdbus", {"call", "--session", "-d", "org.kde.StatusNotifierWatcher", "-o",
                                                            "/StatusNotifierWatcher", "-m", "org.freedesktop.DBus.Properties.Get",
                                                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"},
                                                 &status));
    }
    QProcess watcher;
    QProcess app;
    QString item;
};

// With a StatusNotifierItem host present the icon is an item on the bus; its Activate maps the panel.
TEST_F(TrayProgramUnderStatusNotifier, ActivateOpensThePanel)
{
    EXPECT_TRUE(visibleWindows().isEmpty());  // no XEmbed icon under a StatusNotifierItem host
    int status = -1;
    test::runProgram("gdbus", {"call", "--session", "-d", item, "-o", "/StatusNotifierItem", "-m",
                               "org.kde.StatusNotifierItem.Activate", "0", "0"},
                     &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::waitUntil([] { return !visibleWindows().isEmpty(); }, 15s));
}

// Signed out, a launch still clears what earlier runs left: intermediates and the ledgers of
// recordings that are gone. Anything else in those folders stays.
TEST(TrayProgramLaunch, LeftoversGoWhileSignedOut)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Tavimo Recordings";
    const QString intermediates = folder + "/.tavimo-intermediates";
    ASSERT_TRUE(QDir().mkpath(intermediates));
    const QString leftover = intermediates + "/3f2504e0-4f89-11d3-9a0c-0305e82c3301.mp4";
    const QString kept = intermediates + "/not-a-uuid.mp4";
    const QString orphanLedger = folder + "/Recording gone.upload.json";
    const QString liveLedger = folder + "/Recording here.upload.json";
    for (const QString& path : {leftover, kept, orphanLedger, liveLedger, folder + "/Recording here.mp4"})
        ASSERT_TRUE(test::writeFile(path, "x"));

    QProcess app;
    markFirstRunDone();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    app.setProcessEnvironment(env);
    app.start(tavimo(), {"--launched-at-login"});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(leftover) && !QFileInfo::exists(orphanLedger); }, 30s))
        << "leftovers stayed after a signed-out launch";
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(liveLedger));  // unreadable, and its recording is there: left alone
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(60000));
    for (const QString& path : {kept, liveLedger, folder + "/Recording here.mp4"})
        QFile::remove(path);
}

// A launch over a library of thousands of recordings opens none of their files: the tray needs
// only the folder's one listing (for leftover ledgers), and nothing of a recording is read until a
// window shows it. Every open in the folder is seen through inotify, by name.
TEST(TrayProgramLaunch, OpensNoRecordingOfALargeLibrary)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Tavimo Recordings";
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int recordings = 2000;
    for (int i = 0; i < recordings; ++i) {
        const QString base = folder + QString::asprintf("/Tavimo_Recording_2021-03-%02d_10-%02d-%02d_%08X", 1 + i / 3600,
                                                        i / 60 % 60, i % 60, i);
        for (const char* suffix : {".mp4", ".screen.mp4", ".camera.mp4", ".mic-feed.m4a", ".system.m4a", ".events.json",
                                   ".cursor-glyph.png", ".transcript.json", ".upload.json", ".media.json"}) {
            const QByteArray body = qstrcmp(suffix, ".upload.json") == 0
                ? QByteArray(R"({"phase":"done","compositeHashedId":"m)") + QByteArray::number(i) + R"(","linked":true})"
                : qstrcmp(suffix, ".media.json") == 0 ? QByteArray(R"({"hashedId":"m)") + QByteArray::number(i) + R"("})"
                                                     : QByteArray("{}");
            ASSERT_TRUE(test::writeFile(base + suffix, body));
        }
    }
    // A ledger whose recording is gone: the launch's one pass over the names removes it.
    const QString orphanLedger = folder + "/Tavimo_Recording_2021-01-01_00-00-00_FFFFFFFF.upload.json";
    ASSERT_TRUE(test::writeFile(orphanLedger, "{}"));

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
    QProcess app;
    markFirstRunDone();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    app.setProcessEnvironment(env);
    app.start(tavimo(), {"--launched-at-login"});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(orphanLedger); }, 30s)) << "the launch's pass did not run";
    // What the launch's later turns (the tray icon, the sign-in's restore) would read.
    test::processEvents(2s);

    QStringList opened;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n = 0;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // A recording's file (the folder's own listing has no name; the hidden intermediates
            // folder beside them is the launch's to clear).
            if (event->len > 0 && QFile::decodeName(event->name).startsWith("Tavimo_Recording_"))
                opened << QFile::decodeName(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    opened.removeDuplicates();
    EXPECT_TRUE(opened.isEmpty()) << opened.size() << " files of the library opened, the first "
                                  << opened.value(0).toStdString();
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(60000));
    QDir(folder).removeRecursively();
}

// Every launch, a one-shot run too, brings the login item in line with the stored choice.
TEST(OneShotRuns, BringTheLoginItemInLine)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    const QString autostart = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/autostart";
    const QString defaults = UserDefaults::standard().filePath();
    int status = -1;
    QDir(autostart).removeRecursively();
    // On: the run writes the entry; off: the next run removes the entry the first wrote.
    for (const bool launchAtLogin : {true, false}) {
        UserDefaults(defaults).setBool("launchAtLogin", launchAtLogin);
        const QString path = cli({"--record-for", "0.5"}, &status);
        EXPECT_EQ(status, 0) << path.toStdString();
        EXPECT_EQ(QDir(autostart).entryList(QDir::Files).isEmpty(), !launchAtLogin) << launchAtLogin;
    }
    UserDefaults(defaults).remove("launchAtLogin");
}

TEST(Restart, ThePathIsNeverAShellCommand)
{
    const QString dir = test::scratchDir() + "/restart/$(touch pwned)";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::copy("/bin/true", dir + "/Tavimo"));
    QFile::setPermissions(dir + "/Tavimo", QFile::ReadOwner | QFile::ExeOwner);
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(test::scratchDir() + "/restart");
    EXPECT_TRUE(AppDelegate::relaunchProgram(dir + "/Tavimo"));
    test::processEvents(500ms);
    EXPECT_FALSE(QFileInfo::exists(test::scratchDir() + "/restart/pwned"));
    QDir::setCurrent(cwd);
}

// The new copy starts half a second after the call at the earliest, so the old one is gone first.
TEST(Restart, TheNewCopyStartsHalfASecondLater)
{
    const QString dir = test::scratchDir() + "/restart-delay";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString started = dir + "/started";
    QFile script(dir + "/Tavimo");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ndate +%s.%N > \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n").arg(started).toUtf8());
    script.close();
    QFile::setPermissions(script.fileName(), QFile::ReadOwner | QFile::ExeOwner);
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double calledAt = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    ASSERT_TRUE(AppDelegate::relaunchProgram(script.fileName()));
    for (int i = 0; i < 300 && !QFileInfo::exists(started); ++i)
        test::processEvents(50ms);
    QFile stamp(started);
    ASSERT_TRUE(stamp.open(QIODevice::ReadOnly)) << "the program was not started again";
    EXPECT_GE(stamp.readAll().trimmed().toDouble() - calledAt, 0.5);
}

// The launcher's recording actions, run as the desktop runs them, drive the running program.
TEST_F(TrayProgram, DesktopActionsDriveTheRunningProgram)
{
    const auto entry = desktopEntry();
    auto run = [&](const QString& action) {
        QStringList words = entry.value("Desktop Action " + action).value("Exec").split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.takeFirst() != "Tavimo")
            return QStringLiteral("no action %1").arg(action);
        int status = -1;
        const QString answer = cli(words, &status);
        return status == 0 ? answer : QStringLiteral("status %1: %2").arg(status).arg(answer);
    };
    EXPECT_EQ(entry.value("Desktop Action RecordingStatus").value("Name"), "Recording Status");
    EXPECT_EQ(run("RecordingStatus"), "idle: Not recording.");
    EXPECT_EQ(run("StartRecording"), "Recording started.");
    ASSERT_TRUE(waitForStatus("recording"));
    EXPECT_EQ(run("PauseResumeRecording"), "Recording paused.");
    EXPECT_EQ(run("RecordingStatus"), "paused: Recording is paused.");
    EXPECT_EQ(run("PauseResumeRecording"), "Resuming recording.");
    EXPECT_EQ(run("StopRecording"), "Recording stopped.");
}

// The launcher's menu, run as the desktop runs its actions: Settings, My
// Recordings and the diagnostics export's save dialog open in the running program.
TEST_F(TrayProgram, TheLaunchersMenuOpensSettingsMyRecordingsAndTheDiagnosticsExport)
{
    const auto entry = desktopEntry();
    auto run = [&](const QString& action) {
        QStringList words = entry.value("Desktop Action " + action).value("Exec").split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.takeFirst() != "Tavimo")
            return -1;
        int status = -1;
        cli(words, &status);
        return status;
    };
    auto shown = [](const QString& name) {
        return test::waitUntil([&] {
            for (const ShownWindow& w : shownWindows())
                if (w.name == name)
                    return true;
            return false;
        }, 30s);
    };
    EXPECT_EQ(entry.value("Desktop Action Settings").value("Name"), QStringLiteral("Settings\u2026"));
    EXPECT_EQ(run("Settings"), 0);
    EXPECT_TRUE(shown("Tavimo Settings")) << "no settings window";
    EXPECT_EQ(run("MyRecordings"), 0);
    EXPECT_TRUE(shown("My Recordings")) << "no recordings window";
    EXPECT_EQ(run("ExportDiagnostics"), 0);
    ASSERT_TRUE(shown("Export Diagnostics")) << "no save dialog";
    // Cancelled: the dialog goes and the program runs on.
    for (const ShownWindow& w : shownWindows())
        if (w.name == "Export Diagnostics") {
            test::xdotool({"windowactivate", "--sync", w.id});
            test::xdotool({"key", "Escape"});
        }
    EXPECT_TRUE(test::waitUntil([] {
        for (const ShownWindow& w : shownWindows())
            if (w.name == "Export Diagnostics")
                return false;
        return true;
    }, 15s));
    EXPECT_TRUE(intent("GetRecordingStatus").startsWith("('idle'"));
}

// An editor puts a shown panel away and its close brings the panel back; with the panel put
// away by the user first, closing the editor leaves it away.
TEST_F(TrayProgram, ClosingTheEditorBringsBackOnlyThePanelItHid)
{
    auto recordOnce = [&](const std::function<void()>& whileRecording) {
        int status = -1;
        intent("StartRecording", {"screenOnly", ""}, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(waitForStatus("recording"));
        test::processEvents(1s);
        whileRecording();
        intent("StopRecording", {}, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(test::waitUntil([] { return !shownEditor().isEmpty(); }, 90s)) << "no editor after the stop";
    };
    // Asked again every few seconds: a close asked before the window manager has taken the
    // window in is lost.
    auto closeEditor = [] {
        for (int attempt = 0; attempt < 6; ++attempt) {
            const QString editor = shownEditor();
            if (editor.isEmpty())
                return true;
            test::runProgram("wmctrl", {"-i", "-c", editor});
            if (test::waitUntil([] { return shownEditor().isEmpty(); }, 5s))
                return true;
        }
        return false;
    };

    // A plain launch shows the panel.
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    recordOnce([] {});
    EXPECT_TRUE(shownPanel().isEmpty()) << "the editor left the panel up";
    ASSERT_TRUE(closeEditor());
    EXPECT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s)) << "the panel did not come back";

    // The next recording brings the panel forward; put away with its close button (its centre 24
    // points in from the top-left) before the stop, the editor finds nothing to hide, and its close
    // shows nothing.
    recordOnce([] {
        ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s));
        test::xdotool({"mousemove", "--window", shownPanel(), "24", "24", "click", "1"});
        ASSERT_TRUE(test::waitUntil([] { return shownPanel().isEmpty(); }, 15s));
    });
    ASSERT_TRUE(closeEditor());
    test::processEvents(3s);  // the time a panel brought back would take to map
    EXPECT_TRUE(shownPanel().isEmpty()) << "closing the editor popped up a panel the user had closed";
}

namespace {

// The colour most of a window is painted in: its background.
QColor ground(const QImage& image)
{
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            best = it.key(), most = it.value();
    return QColor::fromRgb(best);
}

bool setDesktopScheme(uint value)
{
    int status = -1;
    test::runProgram("gdbus", {"call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                               "/org/freedesktop/portal/desktop", "-m", "com.tavimo.test.DesktopPortal.SetColorScheme",
                               QString::number(value)},
                     &status);
    return status == 0;
}

// The tray program under a desktop portal that prefers light, as a desktop set to light has it.
class TrayProgramUnderPortal : public TrayProgram {
protected:
    void SetUp() override
    {
        portal.start("/usr/bin/python3", {"-m", "dbusmock", "--template",
                                          test::sourceDir() + "/scripts/dbusmock/desktop_portal.py", "-p",
                                          R"({"color-scheme": 2})"});
        ASSERT_TRUE(portal.waitForStarted());
        ASSERT_TRUE(test::waitUntil([] {
            int status = -1;
            test::runProgram("gdbus", {"call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                                       "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.portal.Settings.Read",
                                       "org.freedesktop.appearance", "color-scheme"},
                             &status);
            return status == 0;
        }, 15s));
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        portal.terminate();
        portal.waitForFinished(10000);
    }
    QProcess portal;
};

} // namespace

// The desktop switched between light and dark while the program runs: every open window (the
// panel, Settings, My Recordings) restyles, read from the screen.
TEST_F(TrayProgramUnderPortal, OpenWindowsFollowTheDesktopSchemeLive)
{
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    QString icon;
    for (const ShownWindow& w : shownWindows())
        if (w.size.width() < 64 && w.size.height() < 64)
            icon = w.id;
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    // Settings and My Recordings from the tray menu, then the panel again.
    for (int item : {1, 2}) {
        test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
        test::processEvents(700ms);
        for (int i = 0; i < item; ++i)
            test::xdotool({"key", "Down"});
        test::xdotool({"key", "Return"});
        test::processEvents(1s);
    }
    auto windows = [] {
        QMap<QString, QString> found;  // title -> id
        for (const ShownWindow& w : shownWindows())
            if (w.size.width() > 200 && w.size.height() > 150)
                found[w.name] = w.id;
        return found;
    };
    ASSERT_TRUE(test::waitUntil([&] { return windows().contains("Tavimo Settings") && windows().contains("My Recordings"); }, 30s))
        << QStringList(windows().keys()).join(", ").toStdString();
    if (shownPanel().isEmpty())
        test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s));

    auto lightness = [](const QString& id) { return ground(onScreen(id)).lightness(); };
    auto all = [&](const std::function<bool(int)>& ok, QString* report) {
        report->clear();
        bool good = true;
        const auto found = windows();
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            const int l = lightness(it.value());
            *report += QStringLiteral("%1: %2; ").arg(it.key()).arg(l);
            good &= ok(l);
        }
        return good && found.size() >= 3;
    };
    QString report;
    EXPECT_TRUE(test::waitUntil([&] { return all([](int l) { return l > 200; }, &report); }, 15s)) << report.toStdString();
    ASSERT_TRUE(setDesktopScheme(1));
    EXPECT_TRUE(test::waitUntil([&] { return all([](int l) { return l < 60; }, &report); }, 15s))
        << "still light after the switch to dark: " << report.toStdString();
    ASSERT_TRUE(setDesktopScheme(2));
    EXPECT_TRUE(test::waitUntil([&] { return all([](int l) { return l > 200; }, &report); }, 15s))
        << "still dark after the switch back: " << report.toStdString();
}

// The tray icon switches with the desktop between light and dark while it is idle (nothing else
// redraws it then): the record glyph's centre dot, read off the tray, is dark on a light desktop
// and light on a dark one.
TEST_F(TrayProgramUnderPortal, TheIdleTrayIconFollowsTheDesktopScheme)
{
    QString icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s)) << "no tray icon";
    test::xdotool({"mousemove", "600", "400"});  // the pointer, drawn into the grab, away from the icon
    auto centre = [&] {
        const QImage shot = onScreen(icon);
        return shot.isNull() ? -1 : QColor(shot.pixel(shot.width() / 2, shot.height() / 2)).lightness();
    };
    int seen = -1;
    EXPECT_TRUE(test::waitUntil([&] { return (seen = centre()) >= 0 && seen < 90; }, 15s)) << "light desktop: " << seen;
    ASSERT_TRUE(setDesktopScheme(1));
    EXPECT_TRUE(test::waitUntil([&] { return (seen = centre()) > 170; }, 15s)) << "still the light scheme's glyph: " << seen;
    ASSERT_TRUE(setDesktopScheme(2));
    EXPECT_TRUE(test::waitUntil([&] { return (seen = centre()) >= 0 && seen < 90; }, 15s)) << "still the dark scheme's glyph: " << seen;
}

// The panel opens at one height whether the launch or the tray icon shows it, and at least 16
// pixels in from every edge of the screen.
TEST_F(TrayProgram, ThePanelOpensAtOneHeightInFromTheScreenEdges)
{
    const auto placed = [](const QString& id) {
        QRect r;
        const QByteArray geometry = test::runProgram("xdotool", {"getwindowgeometry", "--shell", id});
        for (const QByteArray& line : geometry.split('\n')) {
            const QList<QByteArray> kv = line.split('=');
            if (kv.size() != 2)
                continue;
            if (kv[0] == "X")
                r.moveLeft(kv[1].toInt());
            else if (kv[0] == "Y")
                r.moveTop(kv[1].toInt());
            else if (kv[0] == "WIDTH")
                r.setWidth(kv[1].toInt());
            else if (kv[0] == "HEIGHT")
                r.setHeight(kv[1].toInt());
        }
        return r;
    };
    const QRect screen(0, 0, 1920, 1080);  // the test display
    const QRect inside = screen.adjusted(16, 16, -16, -16);
    QString panel;
    ASSERT_TRUE(test::waitUntil([&] { return !(panel = shownPanel()).isEmpty(); }, 30s));
    test::processEvents(1500ms);  // a late placement by the window manager would have come
    const QRect atLaunch = placed(panel);
    EXPECT_TRUE(inside.contains(atLaunch)) << "at launch: " << QDebug::toString(atLaunch).toStdString();

    test::xdotool({"mousemove", "--window", panel, "24", "24", "click", "1"});  // its close button
    ASSERT_TRUE(test::waitUntil([] { return shownPanel().isEmpty(); }, 15s));
    const QString icon = QString::fromLatin1(test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"})
                                                 .split('\n').value(0).trimmed());
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return !(panel = shownPanel()).isEmpty(); }, 15s));
    test::processEvents(1500ms);
    const QRect fromTray = placed(panel);
    EXPECT_TRUE(inside.contains(fromTray)) << "from the tray: " << QDebug::toString(fromTray).toStdString();
    EXPECT_EQ(fromTray.height(), atLaunch.height());
}

// A launch says in the production log whether the session started it and whether the panel
// shows, and leaves a stored update channel as it was; with none stored it stores the channel of
// its version only when that is not the stable one.
TEST(TrayLaunch, TheLaunchLineAndTheStoredUpdateChannel)
{
    if (!QFileInfo(tavimo()).isExecutable())
        GTEST_SKIP() << "Tavimo not built";
    markFirstRunDone();
    const QString logFile = BundleInfo::applicationSupportDirectory() + QLatin1Char('/')
        + QLatin1String(ProductionLog::currentFileName);
    const auto launchLines = [&] {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(test::readFile(logFile)).split(QLatin1Char('\n')))
            if (const qsizetype at = line.indexOf(QStringLiteral("launch \u2014 ")); at >= 0)
                lines << line.mid(at);
        return lines;
    };
    const UpdateChannel ours = defaultChannel(BundleInfo::shortVersion());
    struct Case {
        QStringList arguments;
        std::optional<QString> storedChannel;
        QString line;
        std::optional<QString> channelAfter;
    };
    const Case cases[] = {
        {{}, std::nullopt, QStringLiteral("launch \u2014 loginItem=false updateRelaunch=false panel=shown"),
         ours == UpdateChannel::stable ? std::nullopt : std::optional(rawValue(ours))},
        {{QStringLiteral("--launched-at-login")}, QStringLiteral("beta"),
         QStringLiteral("launch \u2014 loginItem=true updateRelaunch=false panel=hidden"), QStringLiteral("beta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        UserDefaults settings(UserDefaults::standard().filePath());
        if (c.storedChannel)
            settings.setString("preferredUpdateChannel", *c.storedChannel);
        else
            settings.remove("preferredUpdateChannel");
        const qsizetype before = launchLines().size();
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(tavimo(), c.arguments + QStringList{QStringLiteral("--quit-after-launch")});
        ASSERT_TRUE(app.waitForFinished(120000)) << "the launch did not quit";
        EXPECT_EQ(app.exitCode(), 0);
        const QStringList lines = launchLines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.last(), c.line);
        EXPECT_EQ(UserDefaults(UserDefaults::standard().filePath()).stringValue("preferredUpdateChannel"), c.channelAfter);
    }
}

// A copy of another install (another executable file) started while the program runs says so in
// an alert and quits after its button; the running copy goes on.
TEST_F(TrayProgram, AnotherInstallSaysTheProgramIsAlreadyRunningAndQuits)
{
    // A hard link: another file name for the same program, beside the first so its resources resolve.
    const QString other = QFileInfo(tavimo()).absolutePath() + QStringLiteral("/Tavimo-other-")
        + QString::number(QCoreApplication::applicationPid());
    QFile::remove(other);
    ASSERT_EQ(::link(QFile::encodeName(tavimo()).constData(), QFile::encodeName(other).constData()), 0);
    const auto unlinkOther = qScopeGuard([&] { QFile::remove(other); });

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(other, {});
    ASSERT_TRUE(second.waitForStarted());
    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node program;
    QStringList texts;
    ASSERT_TRUE(test::waitUntil([&] {
        if (program.isNull())
            program = bus->application(second.processId());
        if (program.isNull())
            return false;
        texts.clear();
        for (const atspi::Node& n : bus->findAll(program, [&](const atspi::Node& n) { return bus->isShowing(n); }))
            texts << bus->name(n);
        return texts.contains("Another instance is already active. This copy will now quit.");
    }, 30s)) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Tavimo is already running")) << texts.join(" | ").toStdString();
    const QList<atspi::Node> ok = bus->findAll(program, [&](const atspi::Node& n) {
        return bus->name(n) == QLatin1String("OK") && bus->isShowing(n);
    });
    ASSERT_EQ(ok.size(), 1);
    ASSERT_FALSE(bus->actions(ok.front()).isEmpty());
    EXPECT_TRUE(bus->doAction(ok.front(), bus->actions(ok.front()).front()));
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second copy did not quit after its alert";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(intent("GetRecordingStatus").startsWith("('idle'"));
}
