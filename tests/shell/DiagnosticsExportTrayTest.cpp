// "Export Diagnostics…" as a person uses it: the tray menu's item, the save dialog, a typed path,
// and the warning when the chosen disk is full.

#include "core/BundleInfo.h"
#include "library/StorageManager.h"
#include "platform/UserDefaults.h"
#include "shell/DiagnosticsExportCommand.h"
#include "telemetry/ProductionLog.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Without ORVEL_BINARY_DIR this gives "/bin/Tavimo"; SetUp skips the test when nothing executable
// lies at the path.
QString tavimo()
{
    return qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
}

// Asks xdotool afresh on each call, so the answer is a snapshot and callers poll it. The output
// ends in a newline, and the empty piece that split leaves there is dropped, as an empty id would
// break the xdotool calls made with it.
QStringList visibleWindows()
{
    QStringList ids;
    for (const QByteArray& id : test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"}).split('\n'))
        if (!id.trimmed().isEmpty())
            ids << QString::fromLatin1(id.trimmed());
    return ids;
}

// Reads the "--shell" form, one NAME=value to a line: "WIDTH=22" loses its first 6 characters and
// gives 22. A side that is not reported stays 0.
QSize sizeOf(const QString& id)
{
    int w = 0, h = 0;
    for (const QByteArray& line : test::runProgram("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
        if (line.startsWith("WIDTH="))
            w = line.mid(6).toInt();
        if (line.startsWith("HEIGHT="))
            h = line.mid(7).toInt();
    }
    return {w, h};
}

// xprop prints the role as WM_WINDOW_ROLE(STRING) = "some-role"; what lies between the first and
// the last quote is returned. Without a quote there is no role and the result is empty, which
// windowsNamed relies on.
QString roleOf(const QString& id)
{
    const QByteArray text = test::runProgram("xprop", {"-id", id, "WM_WINDOW_ROLE"});
    const int start = text.indexOf('"');
    return start < 0 ? QString() : QString::fromUtf8(text.mid(start + 1, text.lastIndexOf('"') - start - 1));
}

// The visible window of ours with this role, or none.
QString windowWithRole(const char* role)
{
    for (const QString& id : visibleWindows())
        if (roleOf(id) == QLatin1String(role))
            return id;
    return {};
}

// Visible windows of ours without a role: the file dialog's overwrite question among them.
QStringList windowsNamed(const QString& name)
{
    QStringList ids;
    // The role is asked first, so a dialog that has one is never taken for the question, even
    // under the same title, and xdotool is not run for it.
    for (const QString& id : visibleWindows())
        if (roleOf(id).isEmpty()
            && QString::fromUtf8(test::runProgram("xdotool", {"getwindowname", id}).trimmed()) == name)
            ids << id;
    return ids;
}

// Drives the real program through its X windows. SetUp starts it and finds the tray icon,
// clickExportItem opens the menu from that icon, openSaveDialog waits for the dialog that follows,
// and saveAs fills it in. The tests then judge by files, windows and the log, since the program
// runs in another process.
class DiagnosticsExportFromTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns before the program starts. TearDown runs all the same, hence its
        // check for a process that is not running.
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        ASSERT_TRUE(appTemp.isValid());
        // Past the first run: the program's switch for it works in debug builds only.
        UserDefaults(UserDefaults::standard().filePath()).setBool("hasCompletedOnboarding", true);
        // Starts from the test's own environment so that the display and the session bus reach the
        // program too.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", appTemp.path());  // its work folders, to check that none stays
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(tavimo(), {"--launched-at-login"});  // the panel stays closed
        ASSERT_TRUE(app.waitForStarted());
        // The icon is told from other windows by its width alone, under 64 pixels; clickExportItem
        // looks for the menu among those wider than 100.
        ASSERT_TRUE(test::waitUntil([this] {
            for (const QString& id : visibleWindows())
                if (sizeOf(id).width() < 64)
                    icon = id;
            return !icon.isEmpty();
        }, 30s)) << "no tray icon";
    }
    void TearDown() override
    {
        if (app.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app.processId()), SIGTERM);
        // SIGTERM lets the program quit by itself; only after 60 seconds is it killed. The wait
        // below then collects the killed process, and returns at once if it had already ended.
        if (!app.waitForFinished(60000))
            app.kill();
        app.waitForFinished();
    }

    // Right click on the icon, then a click on the menu's third item, "Export Diagnostics…".
    QString openSaveDialog()
    {
        if (!clickExportItem())
            return {};
        QString dialog;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. The caller must check for an empty id.
        EXPECT_TRUE(test::waitUntil([&] {
            dialog = windowWithRole(DiagnosticsExportCommand::saveDialogRole);
            return !dialog.isEmpty();
        }, 15s)) << "the save dialog did not open";
        return dialog;
    }
    bool clickExportItem()
    {
        test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
        QString menu;
        EXPECT_TRUE(test::waitUntil([&] {
            for (const QString& id : visibleWindows()) {
                const QSize size = sizeOf(id);
                if (size.width() > 100 && size.height() > 60 && size.height() < 240)
                    menu = id;
            }
            return !menu.isEmpty();
        }, 15s)) << "the menu did not map";
        if (menu.isEmpty())
            return false;
        // Four items of one height and a separator (no update item without an update feed): the
        // third item lies a little past half-way down (0.46 to 0.69 of the height).
        const QSize size = sizeOf(menu);
        // For a menu 110 pixels high the click lands at int(63.8) = 63, inside the third item's 51
        // to 75. Adding or removing a menu item moves that band and the factor with it.
        test::xdotool({"mousemove", "--window", menu, QString::number(size.width() / 2),
                       QString::number(int(size.height() * 0.58)), "click", "1"});
        // True means only that the item was clicked; what the click led to is for the caller to
        // wait for.
        return true;
    }

    // Types the path into the focused dialog's name field and confirms, replacing a file there.
    void saveAs(const QString& dialog, const QString& path)
    {
        // Keys go to the window that has the focus, so "--sync" waits until the dialog is active
        // before anything is typed.
        test::xdotool({"windowactivate", "--sync", dialog});
        // Selects the suggested name, so that the typed path replaces it instead of being added to
        // it.
        test::xdotool({"key", "ctrl+a"});
        test::xdotool({"type", "--delay", "10", path});
        test::processEvents(500ms);
        // A Return may first close the name completer's list; a file already there is replaced.
        for (int attempt = 0; attempt < 4 && !windowWithRole(DiagnosticsExportCommand::saveDialogRole).isEmpty(); ++attempt) {
            // Looked for anew on each pass, since the question comes up only after a Return. With
            // a file already there, one pass presses Return and a later one answers "y".
            const QStringList question = windowsNamed("Export Diagnostics");
            if (!question.isEmpty()) {
                test::xdotool({"windowactivate", "--sync", question.first()});
                test::xdotool({"key", "y"});
            } else {
                test::xdotool({"key", "Return"});
            }
            // The result is not needed: the loop's condition looks for the dialog again, and the
            // wait only gives each key up to 2 seconds to take effect.
            test::waitUntil([] { return windowWithRole(DiagnosticsExportCommand::saveDialogRole).isEmpty(); }, 2s);
        }
        ASSERT_TRUE(windowWithRole(DiagnosticsExportCommand::saveDialogRole).isEmpty()) << "the dialog stayed open";
    }

    QByteArray productionLog() const
    {
        return test::readFile(BundleInfo::applicationSupportDirectory() + "/" + ProductionLog::currentFileName);
    }

    // Declared before the process, so it is destroyed after it and the folder outlives the program
    // that works in it.
    QTemporaryDir appTemp;
    QProcess app;
    QString icon;
};

} // namespace

// A file manager on the session bus that logs what it is asked to show.
struct FileManagerStandIn {
    QProcess process;
    QString log = test::scratchDir() + "/file-manager.log";
    bool start()
    {
        // A log left by an earlier run could already hold a ShowItems call and satisfy the test.
        QFile::remove(log);
        process.start("/usr/bin/python3", {"-m", "dbusmock", "--session", "-l", log, "org.freedesktop.FileManager1",
                                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
        if (!process.waitForStarted())
            return false;
        // A started process may not own its bus name yet, and AddMethod below needs the name to be
        // there.
        const bool up = test::waitUntil([] {
            return test::runProgram("gdbus", {"call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                                              "-m", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.FileManager1"})
                .contains("true");
        }, 15s);
        int status = -1;
        // "ass" is the D-Bus signature for a list of strings followed by one string: the files'
        // URLs and a startup id.
        test::runProgram("gdbus", {"call", "--session", "-d", "org.freedesktop.FileManager1", "-o",
                                   "/org/freedesktop/FileManager1", "-m", "org.freedesktop.DBus.Mock.AddMethod",
                                   "org.freedesktop.FileManager1", "ShowItems", "ass", "", ""},
                         &status);
        return up && status == 0;
    }
    ~FileManagerStandIn()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

TEST_F(DiagnosticsExportFromTray, ATypedPathReceivesTheArchive)
{
    FileManagerStandIn fileManager;
    ASSERT_TRUE(fileManager.start()) << "python3-dbusmock could not stand in for the file manager";
    const QString folder = test::scratchDir() + "/exports";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString zip = folder + "/from-tray.zip";
    const QString dialog = openSaveDialog();
    ASSERT_FALSE(dialog.isEmpty());
    saveAs(dialog, zip);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(zip).isFile(); }, 30s)) << "no archive";
    int status = -1;
    test::runProgram("unzip", {"-tq", zip}, &status);
    EXPECT_EQ(status, 0);
    // "-Z1" lists one entry to a line, so the first name shows the archive's top folder, and the
    // newline after "about.txt" shows that the name ends there.
    const QByteArray names = test::runProgram("unzip", {"-Z1", zip});
    EXPECT_TRUE(names.startsWith("Tavimo-Desktop-Diagnostics-" + BundleInfo::shortVersion().toUtf8() + "-")) << names.data();
    EXPECT_TRUE(names.contains("/about.txt\n"));
    EXPECT_TRUE(productionLog().contains("[Diagnostics] export requested"));
    EXPECT_TRUE(QDir(appTemp.path()).entryList({"tavimo-diagnostics-*"}, QDir::AllEntries).isEmpty());
    // The archive is shown selected in the file manager.
    EXPECT_TRUE(test::waitUntil([&] {
        const QByteArray calls = test::readFile(fileManager.log);
        return calls.contains("ShowItems") && calls.contains(QUrl::fromLocalFile(zip).toEncoded());
    }, 15s)) << test::readFile(fileManager.log).data();
}

TEST_F(DiagnosticsExportFromTray, AFullDiskShowsTheWarningAndKeepsTheOldFile)
{
    const QString disk = test::scratchDir() + "/full-disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    int status = -1;
    const QByteArray refused = test::runProgram("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}, &status);
    if (status != 0)
        GTEST_SKIP() << "mounting a 1 MiB tmpfs was refused here (needs root or CAP_SYS_ADMIN); the full-disk case "
                        "was not run";
    // Made only once the mount has succeeded. It runs before TearDown, while the program is still
    // up, so "-l" detaches the disk even if a file on it is open.
    struct Unmount {
        QString path;
        ~Unmount() { test::runProgram("umount", {"-l", path}); }
    } unmount{disk};

    const QString zip = disk + "/old.zip";
    // 26 bytes 4000 times is 104000 bytes, which fits the 1 MiB disk; it must be written before
    // the filler takes the rest.
    const QByteArray old = QByteArray("an archive the user keeps\n").repeated(4000);
    ASSERT_TRUE(test::writeFile(zip, old));
    test::runProgram("dd", {"if=/dev/zero", "of=" + disk + "/filler", "bs=4096"}, &status);  // ends on a full disk
    ASSERT_NE(status, 0);

    const QString dialog = openSaveDialog();
    ASSERT_FALSE(dialog.isEmpty());
    saveAs(dialog, zip);
    QString alert;
    ASSERT_TRUE(test::waitUntil([&] {
        alert = windowWithRole(DiagnosticsExportCommand::failureAlertRole);
        return !alert.isEmpty();
    }, 30s)) << "no warning";
    EXPECT_EQ(test::readFile(zip), old);
    // Hidden is asked for because entryList otherwise leaves out names that begin with a dot.
    EXPECT_TRUE(QDir(disk).entryList({"*.part"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(appTemp.path()).entryList({"tavimo-diagnostics-*"}, QDir::AllEntries).isEmpty());
    ASSERT_TRUE(test::waitUntil([this] { return productionLog().contains("[Diagnostics] export failed: "); }, 10s));
    // The system's text for the error depends on the locale, so this needs the program and the
    // test to run in the same one.
    EXPECT_TRUE(productionLog().contains(QString::fromLocal8Bit(strerror(ENOSPC)).toUtf8())) << productionLog().right(400).data();

    test::xdotool({"windowactivate", "--sync", alert});
    test::xdotool({"key", "Return"});
    EXPECT_TRUE(test::waitUntil([] { return windowWithRole(DiagnosticsExportCommand::failureAlertRole).isEmpty(); }, 10s));
}

// Where the desktop has a file chooser behind its portal, the export asks it and opens no dialog
// of its own: the chooser is offered the archive's name, and the archive goes where it answered
// (".zip" added to a name typed without it).
TEST_F(DiagnosticsExportFromTray, TheDesktopsFileChooserIsAskedWhereThereIsOne)
{
    const QString folder = test::scratchDir() + "/portal-exports";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString chosen = folder + "/chosen";
    // An archive from an earlier run would end the wait below before the program had written
    // anything.
    QFile::remove(chosen + ".zip");
    const QString log = test::scratchDir() + "/portal.log";
    QFile::remove(log);
    QProcess portal;
    portal.start("/usr/bin/python3", {"-m", "dbusmock", "--template", test::sourceDir() + "/scripts/dbusmock/desktop_portal.py",
                                      "-l", log, "-p",
                                      QString(R"({"save-file-answer": "%1"})").arg(QUrl::fromLocalFile(chosen).toString())});
    ASSERT_TRUE(portal.waitForStarted());
    const auto stopPortal = qScopeGuard([&] {
        portal.terminate();
        portal.waitForFinished(10000);
    });
    // Reading a property of the FileChooser interface shows that the portal answers, which it must
    // do before the export looks for it.
    ASSERT_TRUE(test::waitUntil([] {
        int status = -1;
        test::runProgram("gdbus", {"call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                                   "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.DBus.Properties.Get",
                                   "org.freedesktop.portal.FileChooser", "version"},
                         &status);
        return status == 0;
    }, 15s)) << "the stand-in portal did not come up";

    // Not openSaveDialog, which would fail the test when no dialog of ours appears.
    ASSERT_TRUE(clickExportItem());
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(chosen + ".zip").isFile(); }, 30s)) << "no archive where the chooser answered";
    int status = -1;
    test::runProgram("unzip", {"-tq", chosen + ".zip"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(windowWithRole(DiagnosticsExportCommand::saveDialogRole).isEmpty()) << "our own dialog opened as well";
    const QByteArray calls = test::readFile(log);
    EXPECT_TRUE(calls.contains("SaveFile")) << calls.data();
    EXPECT_TRUE(calls.contains("Tavimo-Desktop-Diagnostics-")) << calls.data();
}

// Without a chooser on the desktop, our dialog opens in the recordings folder, never in the
// program's working directory.
TEST(DiagnosticsSaveDialog, OpensInTheRecordingsFolder)
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    // canonicalFilePath is empty for a folder that does not exist, and two empty paths would
    // compare equal below. It also resolves symbolic links, so two spellings of one folder match.
    ASSERT_TRUE(QDir().mkpath(recordings));
    auto dialog = DiagnosticsExportCommand::makeSaveDialog(QDateTime::currentDateTime());
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(), QFileInfo(recordings).canonicalFilePath());
}
