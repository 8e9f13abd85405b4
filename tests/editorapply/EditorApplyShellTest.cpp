// An Apply that does not go through, with the tray program's shell launched in this process: the
// disk full while the edit is written, and a quit from the tray menu while it is written. What the
// user is told (My Recordings' row, the notices, the quit's own notice) and what stays on disk.
// Runs as its own test (ORVEL_APPLY_SHELL=1): the launched shell observes every message of the
// process and cannot be launched twice.

#include "EditorWindowFixture.h"
#include "NotificationDaemon.h"

#include "core/SettingsManager.h"
#include "editor/EditorSwitch.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsWindow.h"
#include "recording/RecordingsLibraryHooks.h"
#include "shell/AppDelegate.h"
#include "upload/UploadManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace {

AppDelegate& shell()
{
    static AppDelegate* launched = [] {
        ShellServices services;
        services.panel.create = [] { return new QWidget; };  // the tray panel is not under test
        services.panel.show = [](QWidget*, QRect) {};
        services.panel.hide = [](QWidget*) {};
        // My Recordings reads the upload queue as the tray program wires it.
        RecordingsLibraryHooks::installShared();
        return &AppDelegate::launch({}, std::move(services));
    }();
    return *launched;
}

bool shellTestsEnabled()
{
    return qEnvironmentVariable("ORVEL_APPLY_SHELL") == QLatin1String("1");
}

// A small disk of its own at a folder, for as long as this lives.
struct SmallDisk {
    QString path;
    bool mounted = false;
    SmallDisk(const QString& folder, const QString& size)
        : path(folder)
    {
        int status = -1;
        runProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                             QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder},
                   &status);
        mounted = status == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            runProgram(QStringLiteral("umount"), {QStringLiteral("-l"), path});
    }
    // Writes zeros until the disk refuses more.
    bool fill() const
    {
        int status = -1;
        runProgram(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path + QStringLiteral("/filler"),
                                          QStringLiteral("bs=65536")},
                   &status, 120000);
        return status != 0;  // dd ends in error on the full disk
    }
};

// The tray icon's menu opened with the pointer, and one of its items clicked.
void clickTrayItem(const QString& title)
{
    QSystemTrayIcon* icon = shell().statusItem();
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(waitUntil([&] { return icon->isVisible() && !icon->geometry().isEmpty(); }, 30s)) << "no tray icon";
    QMenu* menu = shell().contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = nullptr;
    for (int attempt = 0; attempt < 3 && !menu->isVisible(); ++attempt) {
        moveTo(icon->geometry().center());
        xdotool({QStringLiteral("click"), QStringLiteral("3")});
        waitUntil([&] { return menu->isVisible(); }, 5s);
    }
    ASSERT_TRUE(menu->isVisible()) << "the tray menu did not open";
    for (QAction* a : menu->actions())
        if (a->text() == title)
            item = a;
    ASSERT_NE(item, nullptr) << title.toStdString();
    clickAt(menu->mapToGlobal(menu->actionGeometry(item).center()));
    ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }, 5s));
}

// Apply from the bottom bar, signed out: its question's first answer applies; the editor closes
// and the local bake begins. Nothing is waited for beyond that.
void pressApply(OpenedRecording& r)
{
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible() && bar->applyButton()->isEnabled(); }, 5s));
    const int doneBefore = r.doneCount;
    clickAt(globalCenter(bar->applyButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QAbstractButton* first = bar->confirmationBox()->defaultButton();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->isVisible() && !first->visibleRegion().isEmpty(); }, 5s));
    clickAt(globalCenter(first));
    ASSERT_TRUE(waitUntil([&] { return r.doneCount == doneBefore + 1; }, 30s));
}

// The notices the daemon was asked to show with this title: {body, actions}.
std::vector<std::pair<QString, QStringList>> noticesTitled(const QString& title)
{
    std::vector<std::pair<QString, QStringList>> found;
    for (const QVariantList& call : notifyCalls())
        if (call.size() > 5 && call[3].toString() == title)
            found.emplace_back(call[4].toString(), call[5].toStringList());
    return found;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QMessageBox* quitNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->objectName() == QStringLiteral("editQuitNotice"))
            return box;
    return nullptr;
}

QAbstractButton* buttonLabelled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// The disk fills up before the Apply: the unedited copy cannot be kept, so nothing is written. My
// Recordings' row and the notice say that the edit was not applied, that the disk is full (with
// the system's words), and that the recording is unchanged; it is, to the byte, and nothing of the
// attempt is left beside it.
TEST(EditorApplyShell, AnApplyOnAFullDiskSaysWhyAndLeavesTheRecordingAsItWas)
{
    if (!shellTestsEnabled())
        GTEST_SKIP() << "run on its own with ORVEL_APPLY_SHELL=1";
    shell();
    OpenedRecording r(4.0);
    ASSERT_TRUE(r.dir.isValid());
    const SmallDisk disk(r.dir.path(), QStringLiteral("8m"));
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a small tmpfs was refused here (needs root or CAP_SYS_ADMIN); the full-disk case was not run";
    SettingsManager::shared().setCustomRecordingsDirectory(r.dir.path());
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.0));
    ASSERT_TRUE(disk.fill()) << "the disk did not fill";
    const QByteArray recorded = readFile(r.video);
    ASSERT_FALSE(recorded.isEmpty());
    const QStringList before = filesIn(r.dir.path());

    ASSERT_NO_FATAL_FAILURE(pressApply(r));
    ASSERT_TRUE(waitUntil([&] {
        const auto task = UploadManager::shared().uploadTask(r.video);
        return task && task->state.kind == UploadState::Kind::failed && UploadManager::shared().bakesRunning() == 0;
    }, 120s)) << "the apply did not fail";

    // My Recordings, from the tray menu.
    ASSERT_NO_FATAL_FAILURE(clickTrayItem(QStringLiteral("My Recordings")));
    RecordingRowView* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<RecordingsWindow*>(w); window && window->isVisible())
                for (RecordingRowView* candidate : window->findChildren<RecordingRowView*>())
                    if (candidate->recording().url == r.video && candidate->isVisible())
                        row = candidate;
        return row != nullptr;
    }, 30s)) << "My Recordings shows no row for the recording";
    ASSERT_TRUE(waitUntil([&] { return row->statusText() == QStringLiteral("Edit failed"); }, 10s))
        << row->statusText().toStdString();
    // The row's second line is the reason and that the recording is unchanged (beside the chip
    // that says the edit failed); the whole message in the tool-tip.
    QLabel* line = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == QStringLiteral("The disk is full. Recording unchanged."))
                line = label;
        return line != nullptr;
    }, 10s)) << "the row does not say why the edit was not applied";
    // The status chip's tool-tip, shown by the pointer resting on it.
    QWidget* chip = row->statusWidget();
    ASSERT_NE(chip, nullptr);
    moveTo(globalCenter(chip) + QPoint(1, 0));
    moveTo(globalCenter(chip));
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 10s)) << "no tool-tip over the status";
    const QString tip = QToolTip::text();
    for (const char* says : {"Edit not applied: the disk is full (", "No space left on device", "The recording is unchanged."})
        EXPECT_TRUE(tip.contains(QLatin1String(says))) << "the tool-tip lacks \"" << says << "\": " << tip.toStdString();
    EXPECT_TRUE(line->toolTip().startsWith(tip)) << line->toolTip().toStdString();
    moveTo(QPoint(2, 2));

    // The notice says the same, and offers to try again; it is not the upload's.
    std::vector<std::pair<QString, QStringList>> notices;
    ASSERT_TRUE(waitUntil([&] { return !(notices = noticesTitled(QStringLiteral("Edit not applied"))).empty(); }, 10s))
        << "no notice of the failed edit";
    const QString body = notices.back().first;
    EXPECT_TRUE(body.startsWith(QStringLiteral("The disk is full ("))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("No space left on device"))) << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("The recording is unchanged."))) << body.toStdString();
    EXPECT_TRUE(notices.back().second.contains(QStringLiteral("Try Again")));
    EXPECT_TRUE(noticesTitled(QStringLiteral("Upload failed")).empty()) << "a local edit was told as an upload";

    // The recording to the byte, and no leftover of the attempt (no unedited copy, no temporary).
    EXPECT_TRUE(readFile(r.video) == recorded) << "the recording changed";
    EXPECT_EQ(filesIn(r.dir.path()).join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());

    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<RecordingsWindow*>(w))
            w->close();
    SettingsManager::shared().setCustomRecordingsDirectory(std::nullopt);
    UploadManager::shared().removeStaleTasks(r.video, true);
}

// Quit from the tray menu while an Apply is being written: the quit waits, with a notice that
// says so and offers to quit anyway. Waited for, the edited recording is written whole and the
// program then quits; quitting anyway drops the edit, says that it was not applied, and leaves the
// recording exactly as it was, without leftovers.
TEST(EditorApplyShell, QuitDuringAnApplyWaitsForItOrSaysTheEditWasNotApplied)
{
    if (!shellTestsEnabled())
        GTEST_SKIP() << "run on its own with ORVEL_APPLY_SHELL=1";
    AppDelegate& delegate = shell();
    for (const bool quitAnyway : {false, true}) {
        SCOPED_TRACE(quitAnyway ? "quit anyway" : "waited for");
        // Long enough that its re-render is still under way when the quit comes.
        OpenedRecording r(30.0);
        ASSERT_TRUE(r.open());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        EditorSwitch* mute = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (EditorSwitch* s : r.panel->view()->sidebar()->findChildren<EditorSwitch*>())
                if (s->isVisible() && s->accessibleName() == QStringLiteral("Mute"))
                    mute = s;
            return mute != nullptr;
        }, 10s));
        bringIntoView(mute);
        clickAt(globalCenter(mute));
        ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
        const QByteArray recorded = readFile(r.video);
        const QStringList before = filesIn(r.dir.path());
        const int noticesBefore = int(noticesTitled(QStringLiteral("Edit not applied")).size());

        int approved = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&delegate, &AppDelegate::terminationApproved, [&] { ++approved; });
        ASSERT_NO_FATAL_FAILURE(pressApply(r));
        ASSERT_TRUE(waitUntil([] { return UploadManager::shared().bakesRunning() > 0; }, 30s)) << "no bake began";
        // While the first apply runs the recording itself is the unedited one: a kill now must not
        // leave a second copy of it (nor offer to restore it).
        const QString raw = r.video.chopped(4) + QStringLiteral(".raw.mp4");
        EXPECT_FALSE(QFileInfo::exists(raw)) << "a copy of the unedited recording is beside it while the first apply runs";
        ASSERT_NO_FATAL_FAILURE(clickTrayItem(QStringLiteral("Quit Tavimo")));
        QMessageBox* notice = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (notice = quitNotice()) != nullptr || approved > 0; }, 10s));
        ASSERT_NE(notice, nullptr) << "the program quit without waiting for the edit";
        EXPECT_EQ(approved, 0);
        if (UploadManager::shared().bakesRunning() > 0) {
            EXPECT_FALSE(QFileInfo::exists(raw)) << "a copy of the unedited recording is beside it while the first apply runs";
        }
        EXPECT_EQ(notice->text().toStdString(), "Finishing your edit\u2026");
        EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("quit as soon as your edit is saved")))
            << notice->informativeText().toStdString();
        QAbstractButton* anyway = buttonLabelled(notice, QStringLiteral("Quit Anyway"));
        ASSERT_NE(anyway, nullptr);
        EXPECT_NE(buttonLabelled(notice, QStringLiteral("Don\u2019t Quit")), nullptr);

        if (!quitAnyway) {
            ASSERT_TRUE(waitUntil([&] { return approved > 0; }, 300s)) << "the quit did not follow the edit";
            EXPECT_EQ(approved, 1);
            EXPECT_EQ(quitNotice(), nullptr) << "the notice stayed up";
            EXPECT_EQ(UploadManager::shared().bakesRunning(), 0);
            // The edit, whole: every frame decodes to the end, and the sound is muted.
            EXPECT_NEAR(ffprobeDuration(r.video), 30.0, 0.1);
            EXPECT_EQ(decodableVideoFrames(r.video), decodableVideoFrames(r.original));
            EXPECT_LT(audioRms(r.video, 0, 29.5), 0.001) << "the muted edit kept its sound";
            EXPECT_TRUE(readFile(raw) == recorded) << "the unedited recording was not kept whole";
        } else {
            clickAt(globalCenter(anyway));
            ASSERT_TRUE(waitUntil([&] { return approved > 0; }, 30s)) << "Quit Anyway did not quit";
            EXPECT_EQ(approved, 1);
            EXPECT_EQ(UploadManager::shared().bakesRunning(), 0) << "the quit went ahead with the bake still running";
            const auto notices = noticesTitled(QStringLiteral("Edit not applied"));
            ASSERT_EQ(int(notices.size()), noticesBefore + 1) << "the user was not told";
            EXPECT_EQ(notices.back().first.toStdString(),
                      "Tavimo quit before your edit was saved. The recording is unchanged.");
            EXPECT_TRUE(readFile(r.video) == recorded) << "the recording changed";
            EXPECT_EQ(filesIn(r.dir.path()).join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());
            EXPECT_FALSE(UploadManager::shared().uploadTask(r.video).has_value()) << "the dropped edit stayed queued";
        }
        QObject::disconnect(watch);
    }
}

// Quit from the tray menu while a Restore is under way: the quit waits for it, with a notice that
// says so, and goes on once the restore has ended. The restore is held by an unedited copy that is
// a pipe nobody writes to yet (its copy cannot begin), then let go with nothing in it: the
// restore fails, says why, and leaves nothing of itself beside the recording.
TEST(EditorApplyShell, QuitDuringARestoreWaitsForIt)
{
    if (!shellTestsEnabled())
        GTEST_SKIP() << "run on its own with ORVEL_APPLY_SHELL=1";
    AppDelegate& delegate = shell();
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d.mp4"));
    ASSERT_TRUE(makeNumberedH264(video, 320, 180, 30, 2.0, 30, true, true));
    const QByteArray recorded = readFile(video);
    const QString raw = video.chopped(4) + QStringLiteral(".raw.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(raw).constData(), 0600), 0);
    const QStringList before = filesIn(dir.path());

    int approved = 0;
    const QMetaObject::Connection watch = QObject::connect(&delegate, &AppDelegate::terminationApproved, [&] { ++approved; });
    (void)RecordingManager::shared().restoreCompositeFromRaw(video);
    ASSERT_TRUE(waitUntil([] { return RecordingManager::restoresRunning() > 0; }, 10s)) << "no restore began";
    ASSERT_NO_FATAL_FAILURE(clickTrayItem(QStringLiteral("Quit Tavimo")));
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (notice = quitNotice()) != nullptr || approved > 0; }, 10s));
    ASSERT_NE(notice, nullptr) << "the program quit without waiting for the restore";
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("quit as soon as the original recording is restored")))
        << notice->informativeText().toStdString();
    EXPECT_NE(buttonLabelled(notice, QStringLiteral("Quit Anyway")), nullptr);
    processEvents(1s);
    EXPECT_EQ(approved, 0) << "the quit did not wait for the restore";

    // The pipe opened and closed: the restore's copy ends empty, the restore fails and the quit goes on.
    const int writer = ::open(QFile::encodeName(raw).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    ASSERT_TRUE(waitUntil([&] { return approved > 0; }, 60s)) << "the quit did not follow the restore";
    EXPECT_EQ(RecordingManager::restoresRunning(), 0);
    EXPECT_EQ(quitNotice(), nullptr) << "the notice stayed up";
    EXPECT_TRUE(readFile(video) == recorded) << "the recording changed";
    EXPECT_EQ(filesIn(dir.path()).join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());
    QObject::disconnect(watch);
}

// Quit Anyway while a Restore still checks its copy: the restore is dropped at once (its check
// would play the whole recording through first), the quit goes on without waiting for it, and a
// notice names the recording whose original was not restored. The unedited copy is a pipe nobody
// writes to, so the check cannot end by itself: only the drop ends it.
TEST(EditorApplyShell, QuitAnywayDuringARestoreDropsItAndSaysSo)
{
    if (!shellTestsEnabled())
        GTEST_SKIP() << "run on its own with ORVEL_APPLY_SHELL=1";
    AppDelegate& delegate = shell();
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3e.mp4"));
    ASSERT_TRUE(makeNumberedH264(video, 320, 180, 30, 2.0, 30, true, true));
    const QByteArray recorded = readFile(video);
    const QString raw = video.chopped(4) + QStringLiteral(".raw.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(raw).constData(), 0600), 0);
    const QStringList before = filesIn(dir.path());
    const int noticesBefore = int(noticesTitled(QStringLiteral("Original not restored")).size());
    const int editNoticesBefore = int(noticesTitled(QStringLiteral("Edit not applied")).size());

    int approved = 0;
    int restoringAtQuit = -1;
    const QMetaObject::Connection watch = QObject::connect(&delegate, &AppDelegate::terminationApproved, [&] {
        ++approved;
        restoringAtQuit = RecordingManager::restoresRunning();
    });
    (void)RecordingManager::shared().restoreCompositeFromRaw(video);
    ASSERT_TRUE(waitUntil([] { return RecordingManager::restoresRunning() > 0; }, 10s)) << "no restore began";
    ASSERT_NO_FATAL_FAILURE(clickTrayItem(QStringLiteral("Quit Tavimo")));
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (notice = quitNotice()) != nullptr || approved > 0; }, 10s));
    ASSERT_NE(notice, nullptr) << "the program quit without asking";
    QAbstractButton* anyway = buttonLabelled(notice, QStringLiteral("Quit Anyway"));
    ASSERT_NE(anyway, nullptr);
    clickAt(globalCenter(anyway));

    ASSERT_TRUE(waitUntil([&] { return approved > 0; }, 30s)) << "Quit Anyway did not quit";
    EXPECT_EQ(restoringAtQuit, 0) << "the quit went ahead with the restore still holding the program";
    EXPECT_EQ(RecordingManager::restoresRunning(), 0);
    const auto notices = noticesTitled(QStringLiteral("Original not restored"));
    ASSERT_EQ(int(notices.size()), noticesBefore + 1) << "the user was not told the restore was dropped";
    EXPECT_EQ(notices.back().first.toStdString(),
              "Tavimo quit before the original of " + QFileInfo(video).fileName().toStdString()
                  + " was restored. Your edited recording is unchanged.");
    EXPECT_EQ(int(noticesTitled(QStringLiteral("Edit not applied")).size()), editNoticesBefore)
        << "a dropped restore was told as an edit";
    EXPECT_TRUE(readFile(video) == recorded) << "the recording changed";
    EXPECT_EQ(filesIn(dir.path()).join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());
    // A restore still waiting on the pipe is let go, so that it does not outlast the test.
    if (const int writer = ::open(QFile::encodeName(raw).constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close(writer);
    QObject::disconnect(watch);
}
