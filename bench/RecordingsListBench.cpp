// The "My Recordings" window over 1,000 recordings (one 2 s composite hard-linked, each with its
// companions): time from show() to the first painted rows and to their thumbnails, and memory
// after scrolling to the end. Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

#include <unistd.h>

using namespace orvel;

namespace {

// Opens the recordings window on a generated folder and drives it through the real event loop,
// timing its first row paint and the loading of the visible rows' details, then reading memory
// after a scroll to the end. The folder is built once and shared, while each iteration makes and
// deletes its own window. Everything runs on the main thread, so each wait has to pump events for
// the window to make progress.
constexpr int kRecordings = 1000;

// Tests pred before each slice of event processing, so a condition that already holds returns at
// once. Gives false once more than ms milliseconds have passed.
bool spinUntil(const std::function<bool()>& pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Reads the VmRSS line, which the kernel gives in kB: "VmRSS: 204800 kB" yields 200. Returns 0 if
// the file can't be opened or has no such line.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Catches the first paint of anything inside a row.
class RowPaintWatch : public QObject {
public:
    // Never reset, so each window needs a fresh watch.
    bool painted = false;
    // Installed on the application, this sees events for all its objects. The painted widget may
    // be a child deep inside a row, hence the climb through its parents.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!painted && e->type() == QEvent::Paint) {
            for (QObject* p = o; p; p = p->parent()) {
                if (qobject_cast<RecordingRowView*>(p)) {
                    painted = true;
                    break;
                }
            }
        }
        // Returning true would swallow the event, and the widget would not be painted.
        return false;
    }
};

// Encodes one clip, then links it under a thousand names. The temporary directory is removed with
// this object.
struct Folder {
    QTemporaryDir dir;
    Folder()
    {
        const QString movie = dir.path() + QStringLiteral("/composite.mp4");
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=2"), QStringLiteral("-c:v"),
                           QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                           movie});
        // The clip stays one level above this folder, so it doesn't count as an extra recording.
        QDir().mkpath(path());
        for (int i = 0; i < kRecordings; ++i) {
            const QString rec = path() + QStringLiteral("/Tavimo_Recording_%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
            // A hard link needs both names on one filesystem, which the shared temporary directory
            // ensures. It also fails if ffmpeg left no clip, so the abort covers that case too.
            if (link(QFile::encodeName(movie).constData(), QFile::encodeName(rec).constData()) != 0)
                std::abort();
            for (const char* suffix : {"events.json", "mic.m4a", "screen.mp4", "camera.mp4", "name.json"}) {
                QFile f(RecordingsManager::companionFileURL(rec, QLatin1String(suffix)));
                f.open(QIODevice::WriteOnly);
                // Recording 7 gets {"name":"Take 7"}; the other companions hold a single byte,
                // enough to exist but not to play.
                f.write(qstrcmp(suffix, "name.json") == 0 ? QByteArray(R"({"name":"Take )" + QByteArray::number(i) + "\"}")
                                                          : QByteArray("x"));
            }
        }
    }
    QString path() const { return dir.path() + QStringLiteral("/recordings"); }
};

// The first call builds the folder. The benchmark makes it before its timed loop, so encoding and
// linking are not measured.
Folder& folder()
{
    static Folder f;
    return f;
}

} // namespace

static void BM_ShowThousandRecordings(benchmark::State& state)
{
    const QString path = folder().path();
    double firstPaintMs = 0, thumbnailsMs = 0, rssAfterScrollMB = 0, rssBeforeMB = 0;
    int rowsBuilt = 0;
    for (auto _ : state) {
        RowPaintWatch watch;
        // Must be in place before show(), or the first paint could be missed.
        qApp->installEventFilter(&watch);
        rssBeforeMB = residentMB();
        QElapsedTimer t;
        t.start();
        auto* window = new RecordingsWindow(new RecordingsManager([path] { return path; }));
        window->show();
        spinUntil([&] { return watch.painted; });
        firstPaintMs = t.nsecsElapsed() / 1e6;
        auto& list = window->listView();
        // all_of is true for an empty range, so without the isEmpty check the wait could end
        // before there are any rows.
        spinUntil([&] {
            const auto rows = list.visibleRows();
            return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [](auto* r) { return r->detailsLoaded(); });
        });
        // Same clock as the first paint, so this figure includes that time.
        thumbnailsMs = t.nsecsElapsed() / 1e6;
        qApp->removeEventFilter(&watch);

        // Scroll to the end a screen at a time, letting each screen's rows read their details.
        QScrollBar* bar = list.scrollArea()->verticalScrollBar();
        // The maximum is read again on each pass, so the scroll still reaches the end if the range
        // changes while events run.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + list.scrollArea()->viewport()->height());
            QCoreApplication::processEvents();
        }
        spinUntil([&] {
            const auto rows = list.visibleRows();
            return std::all_of(rows.begin(), rows.end(), [](auto* r) { return r->detailsLoaded(); });
        });
        rowsBuilt = list.visibleRows().size();
        rssAfterScrollMB = residentMB();
        delete window;
        // Lets pending events run before the next iteration takes its starting memory figure.
        QCoreApplication::processEvents();
    }
    // The counters hold the last iteration's values, not an average over the three.
    state.counters["first_paint_ms"] = firstPaintMs;
    state.counters["thumbnails_ms"] = thumbnailsMs;
    state.counters["rss_before_MB"] = rssBeforeMB;
    state.counters["rss_after_scroll_MB"] = rssAfterScrollMB;
    state.counters["rows_alive_at_end"] = rowsBuilt;
}
BENCHMARK(BM_ShowThousandRecordings)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The benchmark creates widgets and uses qApp, so the application must exist before any
    // benchmark runs; that is why main is written out here.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
