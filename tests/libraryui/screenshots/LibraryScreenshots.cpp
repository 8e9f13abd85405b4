// Writes PNGs of the "My Recordings" window for scripts/screenshots.sh: the empty state, several
// days with one collapsed, a hovered row, the delete dialog and a folder of broken files.

#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QUuid>
#include <QWindow>

#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace orvel;

namespace {

QString outDir;
QString workDir;

bool waitUntil(const std::function<bool()>& pred, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms = 200)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(QWidget* window, const QString& name)
{
    settle();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    shot.save(outDir + QLatin1Char('/') + name + QStringLiteral(".png"));
    std::printf("%s.png\n", qPrintable(name));
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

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

QString addRecording(const QString& folder, const QString& movie, const QString& name, const QByteArray& nameJson = {})
{
    const QString path = folder + QLatin1Char('/') + name;
    if (link(QFile::encodeName(movie).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::copy(movie, path);
    if (!nameJson.isEmpty())
        write(RecordingsManager::companionFileURL(path, QStringLiteral("name.json")), nameJson);
    return path;
}

RecordingsWindow* open(const QString& folder)
{
    auto* window = new RecordingsWindow(new RecordingsManager([folder] { return folder; }));
    window->show();
    waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    return window;
}

void waitForThumbnails(RecordingsWindow* window)
{
    waitUntil([&] {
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    workDir = QDir::tempPath() + QStringLiteral("/orvel-library-shots-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(workDir);
    const QString movie = makeMovie();

    // Empty.
    const QString empty = workDir + QStringLiteral("/empty");
    QDir().mkpath(empty);
    RecordingsWindow* window = open(empty);
    shoot(window, QStringLiteral("empty"));
    delete window;

    // Several days; the store's dates are set so that the recordings spread over them.
    const QString days = workDir + QStringLiteral("/days");
    QDir().mkpath(days);
    std::vector<QString> paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(addRecording(days, movie, QStringLiteral("Tavimo_Recording_%1.mp4").arg(i),
                                     i == 1 ? QByteArray(R"({"name":"Quarterly review walkthrough"})") : QByteArray()));
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    window = open(days);
    window->resize(560, 620);
    std::vector<Recording> recordings = window->recordingsManager().recordings();
    const QDateTime now = QDateTime::currentDateTime();
    const int dayOf[] = {0, 0, 1, 1, 1, 3, 400};
    for (size_t i = 0; i < recordings.size(); ++i)
        recordings[i].createdAt = now.addDays(-dayOf[i]).addSecs(-3600 * qint64(i));
    window->recordingsManager().setRecordingsForTesting(recordings);
    const auto sections = RecordingsListView::daySections(recordings);
    window->listView().toggleDay(sections[2].day);
    waitForThumbnails(window);
    shoot(window, QStringLiteral("days-one-collapsed"));

    // A hovered row.
    RecordingRowView* row = window->listView().visibleRows().value(1);
    if (row) {
        const QPoint g = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
        waitUntil([&] { return row->isHovered(); }, 3000);
        shoot(window, QStringLiteral("hovered-row"));
        row->confirmDelete();
        waitUntil([&] { return row->deleteConfirmation() && row->deleteConfirmation()->isVisible(); });
        settle(400);
        shoot(window, QStringLiteral("delete-dialog"));
        if (row->deleteConfirmation())
            row->deleteConfirmation()->reject();
    }
    delete window;

    // Broken files and awkward names.
    const QString faults = workDir + QStringLiteral("/faults");
    QDir().mkpath(faults);
    write(faults + QStringLiteral("/Tavimo_Recording_empty.mp4"), QByteArray());
    write(faults + QStringLiteral("/Tavimo_Recording_garbage.mp4"), QByteArray(50000, '\x5a'));
    write(faults + QStringLiteral("/Tavimo_Recording_playlist.mp4"),
          "#EXTM3U\n#EXTINF:2.0,\nhttp://127.0.0.1:9/segment.ts\n#EXT-X-ENDLIST\n");
    QDir(faults).mkdir(QStringLiteral("Tavimo_Recording_folder.mp4"));
    symlink("/nonexistent.mp4", QFile::encodeName(faults + QStringLiteral("/Tavimo_Recording_dangling.mp4")).constData());
    addRecording(faults, movie, QStringLiteral("Tavimo_Recording_\"quotes\"\nnewline \u00E9\u6F22 <i>markup<i>.mp4"),
                 R"({"name":"<b>Bold?</b> \"quoted\"\nsecond line \u00e9\u6f22 and a very long name that goes on and on"})");
    addRecording(faults, movie, QStringLiteral("Tavimo_Recording_notjson.mp4"), "{not json");
    window = open(faults);
    window->resize(560, 480);
    waitForThumbnails(window);
    shoot(window, QStringLiteral("fault-folder"));
    delete window;

    QDir(workDir).removeRecursively();
    return 0;
}
