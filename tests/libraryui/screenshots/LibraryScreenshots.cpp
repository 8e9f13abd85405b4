// Writes PNGs of the "My Recordings" window for scripts/screenshots.sh: the empty state signed in
// and out (with the connect banner), several days with one collapsed, a hovered row, the delete
// dialog, every upload status, hosted media with no local file, and a folder of broken files.

#include "design/OrvelAppearance.h"
#include "design/OrvelTokens.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RecordingsWindow.h"
#include "library/RemoteRecordingRowView.h"
#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "editor/TavimoConnectNudge.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QUuid>
#include <QWindow>

#include <map>

#include <unistd.h>

using namespace orvel;

namespace {

using shots::settle;

// Set once in main, before makeMovie and the passes use it. The shared movie and each pass's
// folders live under it, so one recursive removal at the end clears them.
QString workDir;
// Empty in the light pass and "-dark" in the dark one. shoot appends it, so both passes can use
// the same shot names without overwriting each other.
QString suffix;

// Saves one picture of the window as it stands. Callers first bring the window to the state they
// want, because the only waiting done here is the short settle after deferred deletions.
void shoot(QWidget* window, const QString& name)
{
    // This program runs no event loop of its own, so widgets handed to deleteLater (a day header
    // replaced on collapse) would otherwise still show; the program's running loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(200);
    shots::save(shots::grabWindow(window), name + suffix);
}

// Replaces whatever the file held, since WriteOnly truncates. If the file can't be opened, nothing
// is written and the run goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Makes the one real video that the playable recordings share: 83 s at 30 frames a second, so 2490
// frames of a test pattern. The call blocks until ffmpeg exits, so the file is finished before
// anything links to it.
QString makeMovie()
{
    const QString movie = workDir + QStringLiteral("/movie.mp4");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc2=size=1280x720:rate=30:duration=83"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), movie});
    return movie;
}

// Puts a recording in the folder as a hard link to the movie, so many recordings take the space of
// one, and falls back to a copy where linking fails. Links share one inode, and so their contents
// and file times: writing into one changes them all. With an empty nameJson no companion file is
// made.
QString addRecording(const QString& folder, const QString& movie, const QString& name, const QByteArray& nameJson = {})
{
    const QString path = folder + QLatin1Char('/') + name;
    if (link(QFile::encodeName(movie).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::copy(movie, path);
    if (!nameJson.isEmpty())
        write(RecordingsManager::companionFileURL(path, QStringLiteral("name.json")), nameJson);
    return path;
}

// What the window shows of the hosting service here: a session that answers signed in or out,
// queue records per recording, and a listing of hosted media. Pictures only; nothing is sent.
RecordingsRemoteServices* remote = nullptr;
// Read by the isAuthenticated callback at each call. Set it before open(), and put it back to true
// afterwards, as the later scenes and the second pass expect it.
bool signedIn = true;
// Keyed by bare file name, not by path, because the uploadTask callback strips the folder before
// looking up. A recording without an entry has no upload.
std::map<QString, RecordingUploadTask> tasks;
// What fetchRemoteRecordings replies with, so it has to be filled before the window that should
// show it is opened.
std::vector<RemoteRecording> hosted;

// Opens a window on the folder and returns once it is on screen. The store gets the remote
// services before the window is built on it, so the window never sees a store without them. The
// caller deletes the window.
RecordingsWindow* open(const QString& folder)
{
    auto* store = new RecordingsManager([folder] { return folder; });
    store->setRemoteServices(remote);
    auto* window = new RecordingsWindow(store);
    window->show();
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    shots::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    return window;
}

// Waits until each row returned by visibleRows() has its details, so that no shot catches a
// half-filled row. With no such rows the condition holds at once.
void waitForThumbnails(RecordingsWindow* window)
{
    shots::waitUntil([&] {
        for (RecordingRowView* row : window->listView().visibleRows()) {
            if (!row->detailsLoaded())
                return false;
        }
        return true;
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Leaves before the work folder is made, so there is nothing to clean up on this path.
    if (!shots::takeFolder(argc, argv))
        return 2;
    // Eight characters of a fresh UUID keep runs at the same time out of each other's folders.
    workDir = QDir::tempPath() + QStringLiteral("/orvel-library-shots-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(workDir);
    const QString movie = makeMovie();
    // One set of callbacks serves every store that open() makes. They read the globals above when
    // called, so a scene changes what the service answers by changing those, not the callbacks.
    remote = new RecordingsRemoteServices;
    remote->isAuthenticated = [] { return signedIn; };
    remote->hasDefaultFolder = [] { return true; };
    remote->uploadTask = [](const QString& path) -> std::optional<RecordingUploadTask> {
        const auto it = tasks.find(QFileInfo(path).fileName());
        return it == tasks.end() ? std::nullopt : std::optional(it->second);
    };
    remote->remoteHashedId = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    remote->manageURL = [](const QString&) -> std::optional<QUrl> { return std::nullopt; };
    // Replies before returning, with the list as it is at that moment.
    remote->fetchRemoteRecordings = [](int, RecordingsRemoteServices::RemoteListReply reply) { reply(hosted); };
    remote->makeConnectBanner = [](QWidget* parent) -> QWidget* {
        return new TavimoConnectNudge(TavimoConnectNudge::Style::banner, TavimoAuthManager::shared(),
                                      OAuthManager::shared(), parent);
    };

    // Every shot in the light scheme, then again in the dark one (as on a dark desktop, whose
    // palette the application takes).
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        // The override and the palette go together: the first sets the scheme for the
        // application's own appearance, the second the colours Qt's standard widgets draw with.
        OrvelAppearance::shared().setOverride(scheme);
        QApplication::setPalette(OrvelAppearance::palette(scheme));
        suffix = scheme == OrvelScheme::dark ? QStringLiteral("-dark") : QString();
        // Each pass has its own folder. In a shared one the dark pass would meet the light pass's
        // files, and both link and copy refuse a name that exists.
        const QString passDir = workDir + (scheme == OrvelScheme::dark ? QStringLiteral("/dark") : QStringLiteral("/light"));
        QDir().mkpath(passDir);
        // Empty.
        const QString empty = passDir + QStringLiteral("/empty");
        QDir().mkpath(empty);
        RecordingsWindow* window = open(empty);
        shoot(window, QStringLiteral("empty"));
        delete window;
        // Changed between two windows on the same folder, so the two empty shots differ only in
        // the sign-in.
        signedIn = false;
        window = open(empty);
        shoot(window, QStringLiteral("empty-signed-out"));
        delete window;
        signedIn = true;

        // Several days; the store's dates are set so that the recordings spread over them.
        const QString days = passDir + QStringLiteral("/days");
        QDir().mkpath(days);
        std::vector<QString> paths;
        for (int i = 0; i < 7; ++i)
            paths.push_back(addRecording(days, movie, QStringLiteral("Tavimo_Recording_%1.mp4").arg(i),
                                         i == 1 ? QByteArray(R"({"name":"Quarterly review walkthrough"})") : QByteArray()));
        // Parks the real pointer in the screen's corner, so that no row is drawn hovered in the
        // next shot.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        window = open(days);
        window->resize(560, 620);
        std::vector<Recording> recordings = window->recordingsManager().recordings();
        const QDateTime now = QDateTime::currentDateTime();
        // Days back for each of the seven recordings, by index, so the table must be as long as
        // the list. Each one is also i hours earlier: run at 15:00, the first two fall today at
        // 15:00 and 14:00, the next three yesterday at 13:00, 12:00 and 11:00, then one three days
        // ago at 10:00 and one 400 days ago at 09:00.
        const int dayOf[] = {0, 0, 1, 1, 1, 3, 400};
        for (size_t i = 0; i < recordings.size(); ++i)
            recordings[i].createdAt = now.addDays(-dayOf[i]).addSecs(-3600 * qint64(i));
        window->recordingsManager().setRecordingsForTesting(recordings);
        // Grouped from the same list the store was just given, so the day passed to toggleDay is
        // one the view has. The dates spread over at least four days, which makes index 2 valid.
        const auto sections = RecordingsListView::daySections(recordings);
        window->listView().toggleDay(sections[2].day);
        waitForThumbnails(window);
        // Lasts the animation's own duration and 100 ms more, so it follows along if that duration
        // is changed.
        settle(OrvelAnimations::cardAppear().durationMs + 100);  // the collapsed day's rows have left
        shoot(window, QStringLiteral("days-one-collapsed"));

        // A hovered row.
        RecordingRowView* row = window->listView().visibleRows().value(1);
        if (row) {
            // The row's centre in screen coordinates, because xdotool moves the real pointer and
            // the row gets its hover the way a user would cause it.
            const QPoint g = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
            shots::waitUntil([&] { return row->isHovered(); }, 3000);
            shoot(window, QStringLiteral("hovered-row"));
            row->confirmDelete();
            // The dialog pointer may still be null just after confirmDelete(), so it is tested
            // before its visibility.
            shots::waitUntil([&] { return row->deleteConfirmation() && row->deleteConfirmation()->isVisible(); });
            settle(400);
            shoot(window, QStringLiteral("delete-dialog"));
            // Closed without an answer before the window goes. The pointer is asked for again, as
            // the dialog may be gone by now.
            if (row->deleteConfirmation())
                row->deleteConfirmation()->close();
        }
        delete window;

        // Every upload status, one recording each.
        const QString statuses = passDir + QStringLiteral("/statuses");
        QDir().mkpath(statuses);
        using S = RecordingUploadTask::State;
        // Builds an upload record from the few values that matter to a row. Only a failed state
        // gets a message, and a null hashedId leaves that field unset.
        auto task = [](S state, double progress, bool edited, RecordingUploadTask::Block block = RecordingUploadTask::Block::none,
                       const char* hashedId = nullptr) {
            RecordingUploadTask t;
            t.id = QUuid::createUuid();
            t.state = state;
            t.progress = progress;
            t.edited = edited;
            t.block = block;
            t.failureMessage = state == S::failed ? QStringLiteral("The upload stopped") : QString();
            if (hashedId)
                t.hashedId = QString::fromLatin1(hashedId);
            return t;
        };
        // Each label is written as the recording's name, so the picture says which status its row
        // shows. The last entry has no task and stands for a recording that was never uploaded.
        const std::vector<std::pair<QString, std::optional<RecordingUploadTask>>> statusRows = {
            {QStringLiteral("Queued"), task(S::pending, 0, false)},
            {QStringLiteral("Updating, waiting"), task(S::pending, 0, true)},
            {QStringLiteral("Preparing"), task(S::preparing, 0, false)},
            {QStringLiteral("Updating, preparing"), task(S::preparing, 0, true)},
            {QStringLiteral("Uploading"), task(S::uploading, 0.425, false)},
            {QStringLiteral("Updating, uploading"), task(S::uploading, 0.5, true)},
            {QStringLiteral("Ready to share"), task(S::readyToShare, 1, false, RecordingUploadTask::Block::none, "ready1")},
            {QStringLiteral("Blocked"), task(S::failed, 0, false, RecordingUploadTask::Block::needsUser)},
            {QStringLiteral("Failed"), task(S::failed, 0, false)},
            {QStringLiteral("Edit not applied"), [&] {
                 // Starts as an ordinary failed edit, then replaces the general message with a
                 // long one, which also shows how a row copes with the length.
                 RecordingUploadTask t = task(S::failed, 0, true);
                 t.localEdit = true;
                 t.failureMessage = QStringLiteral("Edit not applied: the disk is full (No space left on device). "
                                                   "The recording is unchanged.");
                 return t;
             }()},
            {QStringLiteral("Completed"), task(S::completed, 1, false, RecordingUploadTask::Block::none, "done1")},
            {QStringLiteral("Local"), std::nullopt},
        };
        for (size_t i = 0; i < statusRows.size(); ++i) {
            // The number is padded to two digits, s00 to s11, so that sorting by file name gives
            // the table's order. Unpadded, s10 would come before s2.
            const QString name = QStringLiteral("Tavimo_Recording_s%1.mp4").arg(i, 2, 10, QLatin1Char('0'));
            // The label goes into the JSON unescaped, so labels must hold no quotes or
            // backslashes.
            addRecording(statuses, movie, name,
                         QStringLiteral("{\"name\":\"%1\"}").arg(statusRows[i].first).toUtf8());
            if (statusRows[i].second)
                tasks[name] = *statusRows[i].second;
        }
        // Opened only after tasks is filled, so the rows find their status from the start.
        window = open(statuses);
        {
            std::vector<Recording> rs = window->recordingsManager().recordings();
            // The store's order need not be the table's, so the list is sorted by name and each
            // recording then made a minute older than the one before, from now down to 11 minutes
            // ago.
            std::sort(rs.begin(), rs.end(), [](const Recording& a, const Recording& b) { return a.filename < b.filename; });
            for (size_t i = 0; i < rs.size(); ++i)
                rs[i].createdAt = now.addSecs(-60 * qint64(i));
            window->recordingsManager().setRecordingsForTesting(rs);
        }
        // Tall enough for the whole list without scrolling: 72 for each of the 12 rows is 864, and
        // the fixed parts add 76, giving 940.
        window->resize(560, 4 + 30 + 72 * int(statusRows.size()) + 12 + 28 + 2);
        waitForThumbnails(window);
        shoot(window, QStringLiteral("status-chips"));
        delete window;
        // Emptied so that no status outlives the window it was made for.
        tasks.clear();

        // Hosted media beside local recordings, signed in; then the same signed out, with the banner.
        hosted = {{QStringLiteral("far1"), QStringLiteral("Team sync recap"), now.addSecs(-1800), 754.6, std::nullopt},
                  {QStringLiteral("far2"), QStringLiteral("Onboarding tour"), now.addDays(-1), 3725, std::nullopt},
                  {QStringLiteral("far3"), QStringLiteral("<b>Plain</b> name\nwith a break"), now.addDays(-2), std::nullopt,
                   std::nullopt}};
        const QString mixed = passDir + QStringLiteral("/mixed");
        QDir().mkpath(mixed);
        addRecording(mixed, movie, QStringLiteral("Tavimo_Recording_m1.mp4"), R"({"name":"Design review"})");
        window = open(mixed);
        window->resize(560, 520);
        // Hosted entries reach the store through the fetch callback, so the row looked up below
        // exists only once they have been taken in.
        shots::waitUntil([&] { return !window->recordingsManager().remoteOnlyRecordings().empty(); });
        waitForThumbnails(window);
        // Null if the view has no row for that id; the shot is then taken without a hover.
        if (RemoteRecordingRowView* far = window->listView().remoteRowFor(QStringLiteral("far1"))) {
            const QPoint g = far->mapToGlobal(QPoint(far->width() / 2, far->height() / 2));
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
            shots::waitUntil([&] { return far->isHovered(); }, 3000);
        }
        shoot(window, QStringLiteral("remote-only-rows"));
        // Moves the pointer off the list again, so the signed-out window opens without a hovered
        // row.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        delete window;
        // Both are changed before the same folder is opened again, so the next window has only the
        // local recording and the banner.
        hosted.clear();
        signedIn = false;
        window = open(mixed);
        window->resize(560, 300);
        waitForThumbnails(window);
        shoot(window, QStringLiteral("signed-out-banner"));
        delete window;
        signedIn = true;

        // Broken files and awkward names.
        const QString faults = passDir + QStringLiteral("/faults");
        QDir().mkpath(faults);
        write(faults + QStringLiteral("/Tavimo_Recording_empty.mp4"), QByteArray());
        // Bytes of one repeated value: a file with a size but no movie structure, unlike the empty
        // one above.
        write(faults + QStringLiteral("/Tavimo_Recording_garbage.mp4"), QByteArray(50000, '\x5a'));
        // A text playlist under a movie's name. A reader that goes by content rather than
        // extension would take it for a stream to fetch.
        write(faults + QStringLiteral("/Tavimo_Recording_playlist.mp4"),
              "#EXTM3U\n#EXTINF:2.0,\nhttp://127.0.0.1:9/segment.ts\n#EXT-X-ENDLIST\n");
        // A folder whose name ends like a recording's, for a listing that looks at names.
        QDir(faults).mkdir(QStringLiteral("Tavimo_Recording_folder.mp4"));
        // A link whose target does not exist: the name is listed in the folder, but opening it
        // fails.
        symlink("/nonexistent.mp4", QFile::encodeName(faults + QStringLiteral("/Tavimo_Recording_dangling.mp4")).constData());
        addRecording(faults, movie, QStringLiteral("Tavimo_Recording_\"quotes\"\nnewline \u00E9\u6F22 <i>markup<i>.mp4"),
                     R"({"name":"<b>Bold?</b> \"quoted\"\nsecond line \u00e9\u6f22 and a very long name that goes on and on"})");
        // A playable movie whose name file can't be parsed, so only the name is at fault here.
        addRecording(faults, movie, QStringLiteral("Tavimo_Recording_notjson.mp4"), "{not json");
        window = open(faults);
        window->resize(560, 480);
        waitForThumbnails(window);
        shoot(window, QStringLiteral("fault-folder"));
        delete window;
    }

    // Comes after both passes, since the recordings of each are made from the one movie in this
    // folder.
    QDir(workDir).removeRecursively();
    return 0;
}
