// "My Recordings" over a library of ten thousand recordings: the window lists them all, builds
// rows only for what is in view, and reads the ledgers and media records of those rows only while
// nobody is signed in (there is no hosted media for the others to claim).

#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RecordingsWindow.h"
#include "upload/UploadManager.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace orvel;

namespace {

constexpr int kRecordings = 10000;

QString recordingName(int i)
{
    const QDateTime first(QDate(2020, 1, 1), QTime(9, 0));
    return QStringLiteral("Tavimo_Recording_") + first.addSecs(i * 3001LL).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
        + QLatin1Char('_') + QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper() + QStringLiteral(".mp4");
}

// Ten files per recording, as the recorder leaves them; every other one uploaded (a ledger and a
// media record beside it).
void fillLibrary(const QString& folder)
{
    for (int i = 0; i < kRecordings; ++i) {
        const QString path = folder + QLatin1Char('/') + recordingName(i);
        test::writeFile(path, "not a movie");
        QStringList suffixes{QStringLiteral("screen.mp4"), QStringLiteral("camera.mp4"), QStringLiteral("mic-feed.m4a"),
                             QStringLiteral("system.m4a"), QStringLiteral("events.json"), QStringLiteral("cursor-glyph.png"),
                             QStringLiteral("transcript.json")};
        suffixes << (i % 2 == 0 ? QStringList{QStringLiteral("upload.json"), QStringLiteral("media.json")}
                                : QStringList{QStringLiteral("screen-alpha.mov"), QStringLiteral("mic.m4a")});
        for (const QString& suffix : suffixes)
            test::writeFile(RecordingsManager::companionFileURL(path, suffix),
                            suffix == QLatin1String("media.json") ? QStringLiteral("{\"hashedId\":\"m%1\"}").arg(i).toUtf8()
                                                                   : QByteArray("{}"));
    }
}

// The names of the files opened in a folder while it is watched.
class OpenedFiles {
public:
    explicit OpenedFiles(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenedFiles()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0; }
    QStringList take()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    m_names << QFile::decodeName(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_names;
    }

private:
    int m_fd;
    QStringList m_names;
};

TEST(RecordingsLargeLibrary, OpensWithOnlyTheRowsInViewAndReadsOnlyTheirRecords)
{
    const QString folder = test::scratchDir() + QStringLiteral("/large-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    ASSERT_TRUE(QDir().mkpath(folder));
    fillLibrary(folder);

    OpenedFiles opened(folder);
    ASSERT_TRUE(opened.watching());
    // Signed out, with the upload queue's own rule for a recording's hosted media (its ledger,
    // then its media record), as the program installs it.
    RecordingsRemoteServices remote;
    remote.isAuthenticated = [] { return false; };
    remote.remoteHashedId = [](const QString& path) { return UploadManager::shared().remoteHashedId(path); };
    auto* store = new RecordingsManager([folder] { return folder; });
    store->setRemoteServices(&remote);
    auto* window = new RecordingsWindow(store);
    window->show();
    ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    test::processEvents(std::chrono::milliseconds(500));

    RecordingsListView& list = window->listView();
    EXPECT_EQ(window->recordingsManager().recordings().size(), size_t(kRecordings));
    // A screenful of rows, and a little more each way: not ten thousand.
    const int inView = list.scrollArea()->viewport()->height() / RecordingRowView::rowHeight;
    const QList<RecordingRowView*> rows = list.visibleRows();
    EXPECT_GE(rows.size(), 1);
    EXPECT_LE(rows.size(), inView + 6);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front()->recording().filename, recordingName(kRecordings - 1)) << "the newest first";

    // Only the rows in view read their own recording's upload state: two files each at most.
    const QStringList read = opened.take().filter(QRegularExpression(QStringLiteral("\\.(media|upload)\\.json$")));
    EXPECT_LE(read.size(), 2 * (inView + 6)) << "ledgers and media records read, the first " << read.value(0).toStdString();

    // Scrolled to the end, the oldest recording has its row and the newest no longer does.
    list.scrollArea()->verticalScrollBar()->setValue(list.scrollArea()->verticalScrollBar()->maximum());
    test::processEvents(std::chrono::milliseconds(200));
    const QString oldest = folder + QLatin1Char('/') + recordingName(0);
    EXPECT_NE(list.rowFor(oldest), nullptr);
    EXPECT_EQ(list.rowFor(folder + QLatin1Char('/') + recordingName(kRecordings - 1)), nullptr);
    EXPECT_LE(list.visibleRows().size(), inView + 6);

    delete window;
    test::processEvents();
    QDir(folder).removeRecursively();
}

} // namespace
