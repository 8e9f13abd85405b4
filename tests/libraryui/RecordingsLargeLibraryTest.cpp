// "My Recordings" over a library of ten thousand recordings: the window lists them all, builds
// rows only for what is in view, and reads the ledgers and media records of those rows only while
// nobody is signed in (there is no hosted media for the others to claim). Rows read late, as the
// list is scrolled to them, show, delete and rename as the first ones do.

#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RecordingsWindow.h"
#include "library/ActionButton.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "upload/UploadManager.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QApplication>
#include <QLocale>
#include <QUuid>
#include <QWindow>

#include <QLabel>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace orvel;

namespace {

constexpr int kRecordings = 10000;

QDateTime startOf(int i);

QString recordingName(int i)
{
    return QStringLiteral("Tavimo_Recording_") + startOf(i).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
        + QLatin1Char('_') + QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper() + QStringLiteral(".mp4");
}

QDateTime startOf(int i)
{
    return QDateTime(QDate(2020, 1, 1), QTime(9, 0)).addSecs(i * 3001LL);
}

// Ten files per recording, as the recorder leaves them: the composite a hard link to one short real
// movie; every other one uploaded (a ledger and a media record beside it).
void fillLibrary(const QString& folder, const QString& movie)
{
    for (int i = 0; i < kRecordings; ++i) {
        const QString path = folder + QLatin1Char('/') + recordingName(i);
        ASSERT_EQ(::link(QFile::encodeName(movie).constData(), QFile::encodeName(path).constData()), 0);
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

class RecordingsLargeLibrary : public ::testing::Test {
protected:
    // One library for the suite: ten thousand recordings take a while to write.
    static void SetUpTestSuite()
    {
        folder = test::scratchDir() + QStringLiteral("/large-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        ASSERT_TRUE(QDir().mkpath(folder));
        movie = folder + QStringLiteral("/.movie.mp4");  // hidden: not a recording of the library
        int status = -1;
        test::runProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=640x360:rate=30:duration=2"), QStringLiteral("-c:v"),
                          QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), movie},
                         &status);
        ASSERT_EQ(status, 0);
        fillLibrary(folder, movie);
    }
    static void TearDownTestSuite() { QDir(folder).removeRecursively(); }

    void TearDown() override
    {
        delete window;
        test::processEvents();
    }

    // Signed out, with the upload queue's own rule for a recording's hosted media (its ledger,
    // then its media record), as the program installs it.
    void open()
    {
        remote.isAuthenticated = [] { return false; };
        remote.remoteHashedId = [](const QString& path) { return UploadManager::shared().remoteHashedId(path); };
        auto* store = new RecordingsManager([] { return folder; });
        store->setRemoteServices(&remote);
        window = new RecordingsWindow(store);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        test::processEvents(std::chrono::milliseconds(500));
    }

    RecordingsListView& list() { return window->listView(); }
    int rowsInView() { return list().scrollArea()->viewport()->height() / RecordingRowView::rowHeight; }

    static void moveTo(QWidget* w, QPoint local)
    {
        const QPoint g = w->mapToGlobal(local);
        test::xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
    }
    static void click(QWidget* w)
    {
        moveTo(w, w->rect().center());
        test::processEvents(std::chrono::milliseconds(50));
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // The list's scroll bar's handle dragged with the pointer to the foot of its track.
    void dragScrollBarToTheEnd()
    {
        QScrollBar* bar = list().scrollArea()->verticalScrollBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        ASSERT_TRUE(handle.isValid());
        const QPoint from = bar->mapToGlobal(handle.center());
        const QPoint to = bar->mapToGlobal(QPoint(handle.center().x(), bar->height() + 40));
        test::xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
        test::processEvents(std::chrono::milliseconds(50));
        test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 8; ++step) {
            const int y = from.y() + (to.y() - from.y()) * step / 8;
            test::xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(y)});
            test::processEvents(std::chrono::milliseconds(30));
        }
        test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        ASSERT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum(); })) << bar->value() << " of " << bar->maximum();
        test::processEvents(std::chrono::milliseconds(200));
    }

    // The wheel turned up over the list until the day's header is in view.
    void scrollUpToHeaderOf(const QDateTime& day)
    {
        moveTo(list().scrollArea()->viewport(), list().scrollArea()->viewport()->rect().center());
        for (int turn = 0; turn < 100 && !(list().headerFor(day) && list().headerFor(day)->isVisible()
                                          && list().headerFor(day)->visibleRegion().boundingRect().height() >= 20);
             ++turn) {
            test::xdotool({QStringLiteral("click"), QStringLiteral("4")});
            test::processEvents(std::chrono::milliseconds(40));
        }
        test::processEvents(std::chrono::milliseconds(100));
    }

    // What a row shows once its details are in: its name and its subtitle, which carries the
    // recording's length, time and size.
    static void expectShown(RecordingRowView* row, int i)
    {
        ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(30)));
        const QDateTime started = startOf(i);
        EXPECT_EQ(row->recording().filename, recordingName(i));
        EXPECT_EQ(row->recording().createdAt, started);
        EXPECT_EQ(row->displayName(), RecordingRowView::displayName(std::nullopt, started));
        EXPECT_EQ(row->subtitle(), RecordingRowView::subtitle(2.0, started, QFileInfo(movie).size()))
            << recordingName(i).toStdString();
        EXPECT_FALSE(row->damage().has_value());
    }

    // How many recordings of the library started on the day recording i started (the names'
    // times are local, and so are the list's days).
    static int recordingsOnDayOf(int i)
    {
        int count = 0;
        for (int j = 0; j < kRecordings; ++j)
            count += startOf(j).date() == startOf(i).date();
        return count;
    }

    static inline QString folder;
    static inline QString movie;
    RecordingsRemoteServices remote;
    RecordingsWindow* window = nullptr;
};

TEST_F(RecordingsLargeLibrary, OpensWithOnlyTheRowsInViewAndReadsOnlyTheirRecords)
{
    OpenedFiles opened(folder);
    ASSERT_TRUE(opened.watching());
    open();

    const size_t listed = window->recordingsManager().recordings().size();
    EXPECT_GE(listed, size_t(kRecordings - 2));  // the other case deletes one or two of the oldest
    // A screenful of rows, and a little more each way: not ten thousand.
    const int inView = rowsInView();
    const QList<RecordingRowView*> rows = list().visibleRows();
    EXPECT_GE(rows.size(), 1);
    EXPECT_LE(rows.size(), inView + 6);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front()->recording().filename, recordingName(kRecordings - 1)) << "the newest first";

    // Only the rows in view read their own recording's files: two records each for the upload
    // state, and the composite itself for its length and picture. Nothing else of the library is
    // opened.
    for (RecordingRowView* row : rows)
        ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(30)));
    const QStringList read = opened.take();
    QSet<QString> recordingsRead;
    for (const QString& name : read) {
        if (const auto owner = RecordingsManager::recordingForCompanion(QLatin1Char('/') + name))
            recordingsRead.insert(owner->mid(1));
        else
            recordingsRead.insert(name);
    }
    EXPECT_LE(recordingsRead.size(), inView + 6) << "files opened, the first " << read.value(0).toStdString();
    EXPECT_LE(read.filter(QRegularExpression(QStringLiteral("\\.(media|upload)\\.json$"))).size(), 2 * (inView + 6));

    // Scrolled to the end, the oldest recording has its row and the newest no longer does.
    list().scrollArea()->verticalScrollBar()->setValue(list().scrollArea()->verticalScrollBar()->maximum());
    test::processEvents(std::chrono::milliseconds(200));
    EXPECT_NE(list().rowFor(window->recordingsManager().recordings().back().url), nullptr);
    EXPECT_EQ(list().rowFor(folder + QLatin1Char('/') + recordingName(kRecordings - 1)), nullptr);
    EXPECT_LE(list().visibleRows().size(), inView + 6);
}

TEST_F(RecordingsLargeLibrary, RowsReadLateShowDeleteAndRenameAsTheFirstOnes)
{
    open();
    RecordingsManager& store = window->recordingsManager();
    ASSERT_EQ(store.recordings().size(), size_t(kRecordings));

    // The first screen: the newest recordings in order, each with its own time and size, under
    // their day's title.
    const QList<RecordingRowView*> first = list().visibleRows();
    ASSERT_GE(first.size(), 2);
    for (int j = 0; j < first.size(); ++j)
        expectShown(first[j], kRecordings - 1 - j);
    const QDateTime newestDay = startOf(kRecordings - 1).date().startOfDay();
    QToolButton* header = list().headerFor(newestDay);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), RecordingsListView::sectionTitle(newestDay));

    // Its day collapsed from its header: the count is the day's recordings.
    click(header);
    ASSERT_TRUE(test::waitUntil([&] { return list().isCollapsed(newestDay); }));
    test::processEvents(std::chrono::milliseconds(100));
    header = list().headerFor(newestDay);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), RecordingsListView::sectionTitle(newestDay));
    ASSERT_NE(header->findChild<QLabel*>(QStringLiteral("dayCount")), nullptr);
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("dayCount"))->text(),
              RecordingsListView::collapsedCount(recordingsOnDayOf(kRecordings - 1)));
    click(header);
    ASSERT_TRUE(test::waitUntil([&] { return !list().isCollapsed(newestDay); }));

    // The scroll bar dragged to its end: the oldest recordings, read only now, shown alike.
    dragScrollBarToTheEnd();
    const QList<RecordingRowView*> last = list().visibleRows();
    ASSERT_GE(last.size(), 2);
    EXPECT_EQ(last.back()->recording().filename, recordingName(0));
    for (int j = 0; j < last.size(); ++j)
        expectShown(last[last.size() - 1 - j], j);
    const QDateTime oldestDay = startOf(0).date().startOfDay();
    scrollUpToHeaderOf(oldestDay);
    ASSERT_NE(list().headerFor(oldestDay), nullptr);
    EXPECT_EQ(list().headerFor(oldestDay)->text(), RecordingsListView::sectionTitle(oldestDay));
    dragScrollBarToTheEnd();

    // A rename reaches a late row.
    const QString renamed = folder + QLatin1Char('/') + recordingName(1);
    test::writeFile(RecordingsManager::companionFileURL(renamed, QStringLiteral("name.json")), R"({"name":"Kickoff, 2020"})");
    MessageCenter::defaultCenter().post(RecordingWasRenamed{renamed});
    ASSERT_TRUE(test::waitUntil([&] {
        RecordingRowView* r = list().rowFor(renamed);
        return r && r->detailsLoaded() && r->displayName() == QStringLiteral("Kickoff, 2020");
    }, std::chrono::seconds(30)));

    // The oldest deleted from its row: it and its companions go, the count follows, and the
    // recording before it is now last.
    const QString oldest = folder + QLatin1Char('/') + recordingName(0);
    RecordingRowView* row = list().rowFor(oldest);
    ASSERT_NE(row, nullptr);
    moveTo(row, QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] { return row->isHovered(); }));
    ActionButton* remove = row->actionButton(QStringLiteral("Delete recording"));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return remove->isVisible(); }));
    click(remove);
    ASSERT_TRUE(test::waitUntil([&] {
        ConfirmationCard* card = row->deleteConfirmation();
        return card && card->isVisible() && card->cardGeometry().isValid() && QApplication::activeWindow() == window;
    }));
    test::processEvents(std::chrono::milliseconds(100));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : row->deleteConfirmation()->buttons())
        if (b->text() == QStringLiteral("Delete"))
            confirm = b;
    ASSERT_NE(confirm, nullptr);
    click(confirm);
    ASSERT_TRUE(test::waitUntil([&] { return store.recordings().size() == size_t(kRecordings - 1); }));
    EXPECT_TRUE(QDir(folder).entryList({recordingName(0).chopped(4) + QStringLiteral("*")}, QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(renamed));
    test::processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(list().rowFor(oldest), nullptr);
    const QList<RecordingRowView*> after = list().visibleRows();
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.back()->recording().filename, recordingName(1));
    ASSERT_TRUE(test::waitUntil([&] { return after.back()->detailsLoaded(); }, std::chrono::seconds(30)));
    EXPECT_EQ(after.back()->displayName(), QStringLiteral("Kickoff, 2020"));
    // The oldest day's count, collapsed, is one fewer.
    scrollUpToHeaderOf(oldestDay);
    ASSERT_NE(list().headerFor(oldestDay), nullptr);
    click(list().headerFor(oldestDay));
    ASSERT_TRUE(test::waitUntil([&] { return list().isCollapsed(oldestDay); }));
    test::processEvents(std::chrono::milliseconds(100));
    ASSERT_NE(list().headerFor(oldestDay), nullptr);
    ASSERT_NE(list().headerFor(oldestDay)->findChild<QLabel*>(QStringLiteral("dayCount")), nullptr);
    EXPECT_EQ(list().headerFor(oldestDay)->findChild<QLabel*>(QStringLiteral("dayCount"))->text(),
              RecordingsListView::collapsedCount(recordingsOnDayOf(0) - 1));
}

} // namespace
