/*
 * Drives a real recordings window with pointer and key input sent through xdotool, then checks the
 * widgets, the folder and the session bus. The suite encodes one short movie, and each test
 * hard-links it into a folder of its own, calls open() to build the window over that folder, and
 * works through list() and its rows. Recordings that should show from the start must be added
 * before open(), because later changes to the folder reach the list only when something announces
 * them. Input, file details and reloads arrive through the event loop, so tests poll with
 * waitUntil. Tests that measure animation swap OrvelMotionClock::now() for a local variable and
 * put it back with a scope guard.
 */
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "design/OrvelMotion.h"
#include "library/ActionButton.h"
#include "library/RecordingEditorOpening.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsWindow.h"
#include "library/VideoThumbnailView.h"
#include "platform/desktop/ReducedMotion.h"
#include "library/StorageManager.h"
#include "library/StorageUsageLabel.h"
#include "core/SettingsManager.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QLabel>
#include <QToolButton>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace orvel;

namespace {

// A stand-in file manager on the private session bus: records what it was asked to show.
class TestFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Grows with each call and is not cleared, so comparing the whole list also shows that the
    // reveal came exactly once.
    QStringList shown;
public Q_SLOTS:
    // The slot's name and its two parameters, a string list and a string, make up the D-Bus method
    // a caller must match. Changing either type would change the exported signature.
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
    // Accepted but not recorded: a reveal that came in as a folder or a properties request would
    // leave `shown` empty and run the test into its timeout.
    void ShowFolders(const QStringList&, const QString&) {}
    void ShowItemProperties(const QStringList&, const QString&) {}
};

// The movie is shared by the whole suite, while the folder and the window belong to one test.
// Helpers that use gtest's ASSERT macros return void, because a failed ASSERT leaves the function
// with a bare return.
class RecordingsWindowTest : public ::testing::Test {
protected:
    // Encodes once, since running ffmpeg for each recording would be slow. The clip's size and
    // length are relied on further down: 2 seconds gives the "0:02" in the subtitle, and 640x360
    // gives the 144x81 thumbnail.
    static void SetUpTestSuite()
    {
        movie = test::scratchDir() + QStringLiteral("/window-movie.mp4");
        // Starting at -1 makes the check below fail unless runProgram reports an exit status of 0.
        int status = -1;
        test::runProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=640x360:rate=30:duration=2"), QStringLiteral("-c:v"),
                          QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), movie},
                         &status);
        ASSERT_EQ(status, 0);
    }

    void SetUp() override
    {
        // Eight characters of a random UUID keep the tests' folders apart, so file counts and row
        // counts concern only what the running test put there.
        folder = test::scratchDir() + QStringLiteral("/window-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    void TearDown() override
    {
        // The pointer is still null if a test stopped before open(), and deleting null does
        // nothing. Events left over from the deletion run here and not in the middle of the next
        // test.
        delete window;
        test::processEvents();
    }

    // A recording hard-linked to the suite's movie, with a few companions.
    QString addRecording(const QString& name)
    {
        // The path doubles as the recording's key: tests pass it to rowFor() to find its row.
        const QString path = folder + QLatin1Char('/') + name;
        // link() needs both names on one file system and fails if the name is taken, so names must
        // be unique within a folder. The link shares its data with `movie`: a test that wants
        // other content has to replace the entry by rename, because writing into the file in place
        // would change the movie for the whole suite.
        EXPECT_EQ(link(QFile::encodeName(movie).constData(), QFile::encodeName(path).constData()), 0);
        // Four companions and the movie make five files per recording, the figure the delete test
        // counts with. Only name.json needs real content; its markup shows whether a name is
        // displayed as plain text.
        for (const char* suffix : {"events.json", "mic.m4a", "screen.mp4", "name.json"}) {
            test::writeFile(RecordingsManager::companionFileURL(path, QLatin1String(suffix)),
                            qstrcmp(suffix, "name.json") == 0 ? QByteArray(R"({"name":"Demo <b>take</b>"})") : "x");
        }
        return path;
    }

    // Waits until the window system has exposed the window, because xdotool acts on screen
    // positions and a click sent earlier could miss. The extra 100 ms lets layout and the first
    // painting settle.
    void open()
    {
        // The manager asks the closure for the folder, and the closure reads the fixture's member
        // through `this`, so the fixture has to outlive the window. TearDown sees to that order.
        window = new RecordingsWindow(new RecordingsManager([this] { return folder; }));
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        test::processEvents(std::chrono::milliseconds(100));
    }

    RecordingsListView& list() { return window->listView(); }

    // xdotool takes screen coordinates, so the widget's point is mapped to global ones first. It
    // moves the actual pointer, which means hover state comes from real enter and leave events.
    static void moveTo(QWidget* w, QPoint local)
    {
        const QPoint g = w->mapToGlobal(local);
        test::xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
    }

    // The pause between the move and the press lets the widget see the pointer arrive before
    // button 1 goes down. The click's effect comes later through the event loop, so callers wait
    // for a result and don't check straight away.
    static void click(QWidget* w)
    {
        moveTo(w, w->rect().center());
        test::processEvents(std::chrono::milliseconds(50));
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Hovers the row, then clicks one of its actions.
    void clickAction(RecordingRowView* row, const QString& help)
    {
        // The hover has to come first, since a row's actions are out of the pointer's reach until
        // then. The later move onto the button stays inside the row, so the hover holds.
        moveTo(row, QPoint(row->width() / 2, row->height() / 2));
        ASSERT_TRUE(test::waitUntil([&] { return row->isHovered(); }));
        // Actions are looked up by their help text, so rewording one in the program means
        // rewording it in the tests that click it.
        ActionButton* button = row->actionButton(help);
        ASSERT_NE(button, nullptr) << help.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return button->isVisible(); }));
        click(button);
    }

    // Returns null both when the card does not come up in time and when no button carries exactly
    // this text; callers assert on the result. It also waits for the window to be active, which
    // matters to a test that goes on to send a key.
    QAbstractButton* confirmationButton(RecordingRowView* row, const QString& text)
    {
        // The card over the window, laid out, before its buttons are where they will stay.
        if (!test::waitUntil([&] {
                // Asked for again at each poll, because the card may not exist yet on the first
                // ones.
                ConfirmationCard* card = row->deleteConfirmation();
                return card && card->isVisible() && card->cardGeometry().isValid() && QApplication::activeWindow() == window;
            }))
            return nullptr;
        test::processEvents(std::chrono::milliseconds(100));
        for (QAbstractButton* b : row->deleteConfirmation()->buttons()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Being inline, the static member needs no separate definition outside the class.
    // SetUpTestSuite sets it, and the tests only read it.
    static inline QString movie;
    QString folder;
    RecordingsWindow* window = nullptr;
};

// With no recording added, the window should show its placeholder, take a fixed height, and
// announce its closing exactly once.
TEST_F(RecordingsWindowTest, EmptyFolderShowsTheEmptyStateAtItsHeight)
{
    open();
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
        return l->isVisible() && l->text() == QStringLiteral("Nothing here yet");
    })) << "the empty state is not on the screen";
    EXPECT_EQ(window->height(), RecordingsWindow::usageBarHeight + 320);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("My Recordings"));

    // The badge's outer circle is blurred: its tint spreads a few points past the badge's 64 and
    // fades out well before 20.
    QLabel* badge = nullptr;
    // The badge has no name to search for, so it is picked out by being a visible label of exactly
    // 64x64.
    for (QLabel* l : labels)
        if (l->isVisible() && l->size() == QSize(64, 64))
            badge = l;
    ASSERT_NE(badge, nullptr);
    // Samples run to the right from the badge's centre. Its edge is at 32, so 35 lies 3 points
    // outside it, 52 lies 20 outside, and 60 is far enough to stand for the plain background.
    // Widget points are used directly as image pixels, which agree at a device pixel ratio of 1.
    const QImage shot = window->grab().toImage();
    const QPoint centre = badge->mapTo(window, QPoint(32, 32));
    const QColor background = shot.pixelColor(centre + QPoint(60, 0));
    const QColor near = shot.pixelColor(centre + QPoint(35, 0));
    const QColor far = shot.pixelColor(centre + QPoint(52, 0));
    // Blue minus red measures the tint and not the brightness, so a neutral background of any
    // shade works as the reference.
    EXPECT_GT(near.blue() - near.red(), background.blue() - background.red()) << "no blur past the circle's edge";
    // One level out of 255 is allowed for rounding.
    EXPECT_LE(std::abs(far.blue() - background.blue()), 1) << "the blur spreads too far";

    int closes = 0;
    // The callback writes to `closes` by reference; declaring the observation after the counter
    // means it is destroyed first.
    MessageObservation observe(MessageCenter::defaultCenter().observe<RecordingsWindowDidClose>(
        [&](const RecordingsWindowDidClose&) { ++closes; }));
    window->close();
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(closes, 1);
}

// The usage line: what the recordings take "of" the usage at which Settings warns, and nothing more.
TEST_F(RecordingsWindowTest, UsageLineFollowsTheUsageAndTheWarningThreshold)
{
    SettingsManager& settings = SettingsManager::shared();
    // The settings object is shared by the process, so the threshold found here is put back at the
    // end for the tests that follow.
    const double before = settings.storageWarningThresholdGB();
    settings.setStorageWarningThresholdGB(20);
    open();
    auto* usage = window->findChild<StorageUsageLabel*>();
    ASSERT_NE(usage, nullptr);
    EXPECT_TRUE(usage->isVisible());
    // Built from the usage that StorageManager reports, since the disk use of a test run isn't
    // fixed. One decimal is kept: a usage of 0.04 reads "0.0 GB of 20 GB".
    const QString used = QString::asprintf("%.1f GB of ", StorageManager::shared().currentUsageGB());
    // The qualified call reads the text held by the QLabel base, whatever the subclass may declare
    // under the same name.
    EXPECT_EQ(usage->QLabel::text(), used + QStringLiteral("20 GB"));
    EXPECT_TRUE(usage->toolTip().isEmpty()) << usage->toolTip().toStdString();
    // The whole line shows.
    EXPECT_GE(usage->width(), usage->sizeHint().width());
    settings.setStorageWarningThresholdGB(7.5);
    // Two changes in a row with no events run before the check: the label has to follow the
    // setting within the setter's own call and end on the last value.
    settings.setStorageWarningThresholdGB(50);
    EXPECT_EQ(usage->QLabel::text(), used + QStringLiteral("50 GB"));
    settings.setStorageWarningThresholdGB(before);
}

// Follows one row from loading through a rename to its hover animations, with the timed part run
// on a clock that moves only when the test says so.
TEST_F(RecordingsWindowTest, RowsShowNameThumbnailAndActionsOnHover)
{
    const QString path = addRecording(QStringLiteral("Tavimo_Recording_a.mp4"));
    open();
    // listHeight takes one date per recording, so a single date stands for the one row here. The
    // banner's presence is passed in because it is not the same in every setup.
    EXPECT_EQ(window->height(),
              RecordingsWindow::usageBarHeight
                  + RecordingsWindow::listHeight({QDateTime::currentDateTime()}, list().connectBanner() != nullptr));
    RecordingRowView* row = list().rowFor(path);
    ASSERT_NE(row, nullptr);
    // The length, name and thumbnail are loaded after the row appears, so nothing below may be
    // checked before this.
    ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(20)));
    EXPECT_EQ(row->displayName(), QStringLiteral("Demo <b>take</b>"));
    EXPECT_TRUE(row->subtitle().startsWith(QStringLiteral("0:02 \u00B7 ")));
    // The 640x360 movie scaled to a width of 144 gives 360 * 144 / 640 = 81.
    EXPECT_EQ(row->thumbnailView()->thumbnail().size(), QSize(144, 81));
    EXPECT_EQ(row->statusText(), QStringLiteral("local only"));
    // The name and the subtitle are one line each, with no tooltip.
    for (const QLabel* label : row->findChildren<QLabel*>())
        EXPECT_TRUE(label->toolTip().isEmpty()) << label->text().toStdString();

    // A rename elsewhere in the program shows at once.
    test::writeFile(RecordingsManager::companionFileURL(path, QStringLiteral("name.json")), R"({"name":"Renamed"})");
    MessageCenter::defaultCenter().post(RecordingWasRenamed{path});
    // The rename may replace the row's widget, so each poll looks the row up anew and allows for
    // there being none for a moment.
    ASSERT_TRUE(test::waitUntil([&] {
        RecordingRowView* r = list().rowFor(path);
        return r && r->detailsLoaded() && r->displayName() == QStringLiteral("Renamed");
    }));
    // The pointer taken before the rename may be stale by now; everything below uses the current
    // row.
    row = list().rowFor(path);

    // Away from the row its actions are transparent and out of the pointer's reach; over it they
    // fade in with the hover (0.15 s, on a clock the test moves) and take clicks at once.
    double now = 100;
    const auto savedClock = OrvelMotionClock::now();
    // The clock now reads a local variable by reference. The guard must restore the old one even
    // when an ASSERT returns early, or later tests would read a variable that no longer exists.
    OrvelMotionClock::now() = [&now] { return now; };
    const auto restoreClock = qScopeGuard([&] { OrvelMotionClock::now() = savedClock; });
    // A point near the window's corner, outside the row.
    moveTo(window, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return !row->isHovered(); }));
    // A full second is well past the 0.15 s fade, so any fade-out under way is finished.
    now += 1;
    ASSERT_TRUE(test::waitUntil([&] { return row->actionsOpacity() == 0.0; }));
    ActionButton* remove = row->actionButton(QStringLiteral("Delete recording"));
    // childAt() expects a point in the row's own coordinates, hence the mapping from the button.
    const QPoint onRemove = remove->mapTo(row, remove->rect().center());
    EXPECT_FALSE(row->actionsTakeClicks());
    EXPECT_FALSE(qobject_cast<ActionButton*>(row->childAt(onRemove))) << "a hidden action is under the pointer";
    moveTo(row, QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] { return row->isHovered(); }));
    EXPECT_TRUE(row->actionsTakeClicks());
    EXPECT_EQ(row->childAt(onRemove), remove);
    // Real time passes here while the test's clock stands still, so an opacity of exactly 0 shows
    // that the fade follows that clock.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(row->actionsOpacity(), 0.0);
    // Half of 0.15 s: the fade must be under way but not complete, so the opacity lies strictly
    // between 0 and 1.
    now += 0.075;
    ASSERT_TRUE(test::waitUntil([&] { return row->actionsOpacity() > 0.0; }));
    EXPECT_LT(row->actionsOpacity(), 1.0);
    // 0.075 + 0.2 = 0.275 s since the hover began, past the end of the fade, where the value must
    // be exactly 1.
    now += 0.2;
    EXPECT_TRUE(test::waitUntil([&] { return row->actionsOpacity() == 1.0; }));

    // The thumbnail's ring and enlargement come and go together with the same ease.
    VideoThumbnailView* tile = row->thumbnailView();
    EXPECT_EQ(tile->hoverScale(), 1.0);
    EXPECT_EQ(tile->ringOpacity(), 0.0);
    moveTo(tile, tile->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return tile->isThumbnailHovered(); }));
    // No events run between moving the clock and reading the values, so scale and ring must be
    // worked out from the clock when asked. Halfway, both lie strictly between their rest values,
    // 1.0 and 0.0, and their ends, 1.05 and 0.5.
    now += 0.075;
    EXPECT_GT(tile->hoverScale(), 1.0);
    EXPECT_LT(tile->hoverScale(), 1.05);
    EXPECT_GT(tile->ringOpacity(), 0.0);
    EXPECT_LT(tile->ringOpacity(), 0.5);
    now += 0.2;
    EXPECT_DOUBLE_EQ(tile->hoverScale(), 1.05);
    EXPECT_DOUBLE_EQ(tile->ringOpacity(), 0.5);
    moveTo(window, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return !tile->isThumbnailHovered(); }));
    // Halfway back the tile must still be enlarged, which shows that it eases out and doesn't snap
    // to rest.
    now += 0.075;
    EXPECT_GT(tile->hoverScale(), 1.0);
    now += 0.2;
    EXPECT_EQ(tile->hoverScale(), 1.0);
    EXPECT_EQ(tile->ringOpacity(), 0.0);
}

// The shown list follows the recording session's announcements, not the folder: a recording that
// stops joins it then, and a composite replaced since its row read it (an applied edit renames a
// new one over it) is read again at the same reload.
TEST_F(RecordingsWindowTest, TheListReloadsWhenARecordingStops)
{
    const QString path = addRecording(QStringLiteral("Tavimo_Recording_edited.mp4"));
    open();
    RecordingRowView* row = list().rowFor(path);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(row->subtitle().startsWith(QStringLiteral("0:02 \u00B7 "))) << row->subtitle().toStdString();

    // The leading dot and the .tmp ending keep the file from looking like a recording while it is
    // written. As the name says nothing of the format, ffmpeg is told "-f mp4" explicitly. It
    // lasts 5 seconds, so a fresh reading shows "0:05" where the old one shows "0:02".
    const QString staged = folder + QStringLiteral("/.edited-staged.tmp");
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=30:duration=5"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                      QStringLiteral("-f"), QStringLiteral("mp4"), staged},
                     &status);
    ASSERT_EQ(status, 0);
    // The rename swaps the folder entry in one step and leaves the suite's movie untouched, since
    // only this link to it goes away.
    ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
    const QString made = addRecording(QStringLiteral("Tavimo_Recording_new.mp4"));
    // Long enough for a folder watcher, if the list had one, to bring in the new row.
    test::processEvents(std::chrono::milliseconds(600));
    EXPECT_EQ(list().rowFor(made), nullptr) << "the list read the folder on its own";

    // The one announcement has to do both jobs: add the new row and refresh the changed one.
    MessageCenter::defaultCenter().post(RecordingDidStop{made, false});
    EXPECT_TRUE(test::waitUntil([&] { return list().rowFor(made) != nullptr; }, std::chrono::seconds(10)));
    // Looked up at each poll, as the reload may put a new widget in the old one's place.
    EXPECT_TRUE(test::waitUntil([&] {
        RecordingRowView* r = list().rowFor(path);
        return r && r->detailsLoaded() && r->subtitle().startsWith(QStringLiteral("0:05 \u00B7 "));
    }, std::chrono::seconds(20))) << list().rowFor(path)->subtitle().toStdString();
}

// Goes through the confirmation three times, by Cancel, by Return and by Delete, and counts the
// files after each to see what was really removed.
TEST_F(RecordingsWindowTest, DeleteAsksFirstAndRemovesEveryCompanion)
{
    const QString keep = addRecording(QStringLiteral("Tavimo_Recording_keep.mp4"));
    const QString gone = addRecording(QStringLiteral("Tavimo_Recording_gone.mp4"));
    // Edited and enhanced: the unedited original and the enhanced sound lie beside it too.
    for (const char* suffix : {"raw.mp4", "enhanced.m4a", "transcript.json", "camera.mp4", "system.m4a"})
        test::writeFile(RecordingsManager::companionFileURL(gone, QLatin1String(suffix)), "x");
    open();

    RecordingRowView* row = list().rowFor(gone);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(20)));
    clickAction(row, QStringLiteral("Delete recording"));
    QAbstractButton* cancel = confirmationButton(row, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    // A card inside the window, its whole question shown, Cancel the default.
    ConfirmationCard* card = row->deleteConfirmation();
    // The card's window being the recordings window means it is a child drawn inside it, not a
    // dialog of its own.
    EXPECT_EQ(card->window(), window);
    EXPECT_EQ(card->text(), QStringLiteral("Delete this video?"));
    EXPECT_EQ(card->informativeText(), QStringLiteral("This can't be undone."));
    EXPECT_EQ(card->defaultButton(), cancel);
    EXPECT_TRUE(window->rect().contains(card->cardGeometry())) << card->cardGeometry().y() << "+" << card->cardGeometry().height() << " in " << window->height();
    click(cancel);
    ASSERT_TRUE(test::waitUntil([&] { return !row->deleteConfirmation(); }));
    // Five files for the kept recording and ten for the other, which has five more companions: 15
    // in all, so nothing has gone yet.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 15);

    // Return keeps the recording too.
    clickAction(row, QStringLiteral("Delete recording"));
    // Waiting for the card also waits for the window to be active; without that the key press
    // could go elsewhere.
    ASSERT_NE(confirmationButton(row, QStringLiteral("Cancel")), nullptr);
    test::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(test::waitUntil([&] { return !row->deleteConfirmation(); }));
    // Gives a mistaken deletion time to happen before the files are counted again.
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 15);

    clickAction(row, QStringLiteral("Delete recording"));
    QAbstractButton* remove = confirmationButton(row, QStringLiteral("Delete"));
    ASSERT_NE(remove, nullptr);
    // The deleted row leaves with cardAppear's scale-and-fade, on a clock the test moves.
    double now = 100;
    const auto savedClock = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    const auto restoreClock = qScopeGuard([&] { OrvelMotionClock::now() = savedClock; });
    // Turns null when the row is destroyed, which lets the test see the moment it goes. The plain
    // `row` pointer must not be used after that.
    QPointer<RecordingRowView> leaving = row;
    click(remove);
    // The manager drops the recording first, while its row widget is still there playing its exit.
    ASSERT_TRUE(test::waitUntil([&] { return window->recordingsManager().recordings().size() == 1; }));
    ASSERT_TRUE(leaving && OrvelTransition::running(leaving)) << "the deleted row went without its transition";
    // Ten milliseconds past the transition's length, so the row has to be finished and destroyed.
    now += OrvelAnimations::cardAppear().durationMs / 1000.0 + 0.01;
    EXPECT_TRUE(test::waitUntil([&] { return !leaving; }));
    QStringList left = QDir(folder).entryList(QDir::Files);
    // Only the kept recording's movie and four companions remain.
    EXPECT_EQ(left.size(), 5);
    for (const QString& name : left)
        EXPECT_TRUE(name.startsWith(QStringLiteral("Tavimo_Recording_keep."))) << name.toStdString();
    EXPECT_EQ(list().rowFor(gone), nullptr);
    EXPECT_NE(list().rowFor(keep), nullptr);
}

// The editor the list opens reloads the list after an apply and after a discard: a discarded
// recording leaves the window at once.
TEST_F(RecordingsWindowTest, ADiscardFromTheEditorTakesTheRecordingOffTheList)
{
    const QString keep = addRecording(QStringLiteral("Tavimo_Recording_keep.mp4"));
    const QString gone = addRecording(QStringLiteral("Tavimo_Recording_gone.mp4"));
    open();
    std::optional<RecordingEditorOpening> opened;
    // Takes the place of opening a real editor: the request is stored, and the test then plays the
    // editor's part by calling the callback that came with it.
    list().setEditorOpener([&](const RecordingEditorOpening& o) { opened = o; });
    RecordingRowView* row = list().rowFor(gone);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return row->detailsLoaded(); }, std::chrono::seconds(20)));
    clickAction(row, QStringLiteral("Edit recording"));
    ASSERT_TRUE(test::waitUntil([&] { return opened.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(opened->videoURL, gone);
    ASSERT_TRUE(opened->afterChange);

    // An apply leaves both rows.
    opened->afterChange();
    // Time for a wrong removal to show before the count is checked.
    test::processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(window->recordingsManager().recordings().size(), 2u);

    // The discard removed the files; nothing else announces it.
    QFile::remove(gone);
    RecordingsManager::deleteCompanionFiles(gone);
    // The same callback serves apply and discard. It says nothing of which took place, so the list
    // has to find out from the folder.
    opened->afterChange();
    // The manager's data changes first; the row may stay a little longer, so it gets a wait of its
    // own.
    ASSERT_TRUE(test::waitUntil([&] { return window->recordingsManager().recordings().size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return list().rowFor(gone) == nullptr; }, std::chrono::seconds(5)));
    EXPECT_NE(list().rowFor(keep), nullptr);
}

// Collapses a day and expands it again, checking rows and chevron at the start, the middle and the
// end of the spring.
TEST_F(RecordingsWindowTest, ADayCollapsesAndExpands)
{
    const QString path = addRecording(QStringLiteral("Tavimo_Recording_a.mp4"));
    addRecording(QStringLiteral("Tavimo_Recording_b.mp4"));
    open();
    // The rows' transitions on a clock the test moves.
    double now = 100;
    const auto savedClock = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    const auto restoreClock = qScopeGuard([&] { OrvelMotionClock::now() = savedClock; });
    // The clock counts in seconds and the animation's length is in milliseconds, hence the
    // division.
    const double spring = OrvelAnimations::cardAppear().durationMs / 1000.0;
    // Days are keyed by local midnight. Taking the day from a recording's own creation time, not
    // from today's date, keeps the test right if midnight passes during the run.
    const QDateTime day = window->recordingsManager().recordings()[0].createdAt.toLocalTime().date().startOfDay();
    QToolButton* header = list().headerFor(day);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->toolTip(), QStringLiteral("Collapse"));
    EXPECT_EQ(list().chevronAngle(day), 90.0);  // pointing down
    const QList<RecordingRowView*> before = list().visibleRows();
    ASSERT_EQ(before.size(), 2);
    // The rows are destroyed once their exit ends, and guarded pointers show that by turning null.
    QList<QPointer<RecordingRowView>> leaving(before.begin(), before.end());
    click(header);
    ASSERT_TRUE(test::waitUntil([&] { return list().isCollapsed(day); }));
    // The clock hasn't moved since the click, so rows and chevron must still be at their starting
    // values, although visibleRows() has already let go of the leaving rows.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(list().visibleRows().isEmpty());
    EXPECT_EQ(list().headerFor(day), header) << "the header was rebuilt, so its chevron could not turn";
    EXPECT_EQ(list().chevronAngle(day), 90.0);
    // The collapsed day's rows shrink and fade where they stood, then go.
    for (const auto& row : leaving) {
        ASSERT_TRUE(row) << "a row went without its transition";
        ScaleFadeEffect* effect = OrvelTransition::running(row);
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->scale(), 1.0);
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    }
    // At half the duration the fade must be more than half done: a linear one would stand at
    // exactly 0.5 and fail the check below.
    now += spring * 0.5;
    test::processEvents(std::chrono::milliseconds(50));
    for (const auto& row : leaving) {
        ASSERT_TRUE(row && OrvelTransition::running(row));
        EXPECT_LT(OrvelTransition::running(row)->scale(), 0.97);
        EXPECT_LT(OrvelTransition::running(row)->opacity(), 0.5);
    }
    // The chevron turns with the rows, on the same spring (which may swing a little past its end).
    EXPECT_LT(*list().chevronAngle(day), 80.0);
    // That makes one and a half durations in all, so the exit is over.
    now += spring;
    EXPECT_TRUE(test::waitUntil([&] { return std::none_of(leaving.begin(), leaving.end(), [](const auto& r) { return bool(r); }); }));
    header = list().headerFor(day);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->toolTip(), QStringLiteral("Expand"));
    EXPECT_TRUE(test::waitUntil([&] { return list().chevronAngle(day) == 0.0; }));  // pointing right
    // The bare count after the title.
    EXPECT_EQ(header->text(), RecordingsListView::sectionTitle(day));
    // The count is a label of its own inside the header, found by its object name, and so is not
    // part of the header's text.
    auto* count = header->findChild<QLabel*>(QStringLiteral("dayCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("2"));
    EXPECT_TRUE(count->isVisible());
    // Starting further right than the title is wide means the count does not overlap it.
    EXPECT_GT(count->x(), QFontMetrics(header->font()).horizontalAdvance(header->text()));

    // Collapsed days stay collapsed across reloads.
    window->recordingsManager().loadRecordings();
    EXPECT_TRUE(list().isCollapsed(day));
    // Expanded, the rows come in from 0.95 and transparent.
    click(list().headerFor(day));
    ASSERT_TRUE(test::waitUntil([&] { return list().rowFor(path) != nullptr; }));
    // With the clock still, the new row is caught at its very first frame.
    QPointer<RecordingRowView> row = list().rowFor(path);
    ASSERT_NE(OrvelTransition::running(row), nullptr);
    EXPECT_DOUBLE_EQ(OrvelTransition::running(row)->scale(), 0.95);
    EXPECT_DOUBLE_EQ(OrvelTransition::running(row)->opacity(), 0.0);
    now += spring + 0.01;
    // The effect must be taken off the row as well as finished, since Qt paints a widget with a
    // graphics effect through an extra offscreen step.
    EXPECT_TRUE(test::waitUntil([&] { return row && !OrvelTransition::running(row) && !row->graphicsEffect(); }));
}

// With the desktop asking for less motion (the portal's "reduced-motion"), a collapsed day's rows
// go at once, expanded ones come without a transition, and a row's hover tint is full at once.
TEST_F(RecordingsWindowTest, ReducedMotionSkipsTheRowsTransitionsAndHover)
{
    // A named connection of its own lets the test claim the portal's service name and drop it
    // again without touching the application's default connection.
    QDBusConnection portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-portal"));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    // Sends the portal's change signal, which carries a namespace, a key and a value. The value
    // must be an unsigned integer wrapped in a variant, 1 for less motion and 0 for no preference;
    // a plain int would travel as a different D-Bus type.
    const auto say = [&](bool reduce) {
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.portal.Settings"),
                                                          QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("reduced-motion")
                << QVariant::fromValue(QDBusVariant(uint(reduce ? 1 : 0)));
        portal.send(changed);
    };
    // The setting lives in a shared object, so it is switched back, and the change is waited for,
    // before the connection goes. Otherwise later tests could run without animations.
    const auto restore = qScopeGuard([&] {
        say(false);
        test::waitUntil([] { return !ReducedMotion::shared().isOn(); }, std::chrono::seconds(5));
        portal.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("test-portal"));
    });
    (void)ReducedMotion::shared();
    // Sent only after ReducedMotion::shared() has been called above, because a D-Bus signal isn't
    // kept for listeners that arrive later.
    say(true);
    ASSERT_TRUE(test::waitUntil([] { return ReducedMotion::shared().isOn(); }, std::chrono::seconds(5)))
        << "the desktop's setting never arrived";

    const QString path = addRecording(QStringLiteral("Tavimo_Recording_a.mp4"));
    addRecording(QStringLiteral("Tavimo_Recording_b.mp4"));
    open();
    const QDateTime day = window->recordingsManager().recordings()[0].createdAt.toLocalTime().date().startOfDay();
    const QList<RecordingRowView*> before = list().visibleRows();
    ASSERT_EQ(before.size(), 2);
    QList<QPointer<RecordingRowView>> rows(before.begin(), before.end());
    // Sets the hover directly, without the pointer, so the value can be read at once, before any
    // event or time could move it.
    HoverMotion* hover = HoverMotion::of(before.first());
    ASSERT_NE(hover, nullptr);
    hover->setHovered(true);
    EXPECT_EQ(hover->value(), 1.0) << "the hover eased under reduced motion";
    hover->setHovered(false);
    click(list().headerFor(day));
    ASSERT_TRUE(test::waitUntil([&] { return list().isCollapsed(day); }));
    // A row may already be destroyed, or still be waiting to be; what must not be seen is a
    // visible row with a transition running.
    for (const auto& row : rows)
        EXPECT_TRUE(!row || !OrvelTransition::running(row) || !row->isVisible()) << "a row left with a transition";
    EXPECT_TRUE(test::waitUntil([&] { return std::none_of(rows.begin(), rows.end(), [](const auto& r) { return bool(r); }); }));
    click(list().headerFor(day));
    ASSERT_TRUE(test::waitUntil([&] { return list().rowFor(path) != nullptr; }));
    test::processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(list().rowFor(path)->graphicsEffect(), nullptr) << "a row came in with a transition";
}

// Plays the desktop's file manager on the bus and checks the exact URI it gets for a name full of
// characters that need escaping.
TEST_F(RecordingsWindowTest, RevealHandsTheFileManagerTheExactURI)
{
    QDBusConnection fmBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-fm"));
    ASSERT_TRUE(fmBus.isConnected());
    TestFileManager fm;
    // The object is exported before the service name is claimed, so whoever sees the name also
    // finds the object behind it.
    ASSERT_TRUE(fmBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fmBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // Holds quotes, an apostrophe, a line break, a space, two non-ASCII letters and a literal
    // "%20", which must not be mistaken for an escaped space.
    const QString name = QStringLiteral("Tavimo_Recording_\"quoted\" it's\nnew line \u00E9\u6F22 %20.mp4");
    const QString path = addRecording(name);
    open();
    RecordingRowView* row = list().rowFor(path);
    ASSERT_NE(row, nullptr);
    clickAction(row, QStringLiteral("Show in Folder"));
    ASSERT_TRUE(test::waitUntil([&] { return !fm.shown.isEmpty(); }));
    const QString expected = QStringLiteral("file://")
        + QString::fromLatin1(QFile::encodeName(folder).toPercentEncoding("/"))
        + QStringLiteral("/Tavimo_Recording_%22quoted%22%20it's%0Anew%20line%20%C3%A9%E6%BC%A2%20%2520.mp4");
    EXPECT_EQ(fm.shown, QStringList{expected});
    // Gives the name up again, so that a later test can count on no file manager answering.
    fmBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-fm"));
}

// Registers a small script as the default player for video/mp4 and checks that a click on the
// thumbnail hands it the recording's exact path.
TEST_F(RecordingsWindowTest, ThumbnailClickOpensTheFileInItsDefaultApplication)
{
    // A desktop handler for MPEG-4 that writes the path it was given.
    const QString out = folder + QStringLiteral("/../handler-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QString apps = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/applications");
    QDir().mkpath(apps);
    const QString script = apps + QStringLiteral("/orvel-test-player.sh");
    // printf writes the first argument without a trailing line break, so the content can be
    // compared with the path as it is. The script also needs the execute permission set below.
    test::writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(out) + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The %f field asks for a single local path, where %u would allow a URL. The entry alone only
    // offers the script; mimeapps.list below makes it the default.
    test::writeFile(apps + QStringLiteral("/orvel-test-player.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Test player\nMimeType=video/mp4;\nExec="
                        + QFile::encodeName(script) + " %f\n");
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    test::writeFile(config + QStringLiteral("/mimeapps.list"),
                    "[Default Applications]\nvideo/mp4=orvel-test-player.desktop\n");

    // The space and the accented letter show whether the path arrives whole, as one argument.
    const QString path = addRecording(QStringLiteral("Tavimo_Recording_play me \u00E9.mp4"));
    open();
    RecordingRowView* row = list().rowFor(path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->thumbnailView()->toolTip(), QStringLiteral("Play video"));
    click(row->thumbnailView());
    // Waits for content and not just for the file, since the shell creates it empty before printf
    // writes.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(out).size() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(QString::fromLocal8Bit(test::readFile(out)), path);
}

// With no file manager on the bus and nothing that xdg-open can hand a folder or a video to,
// "Show in Folder" and the thumbnail's play hand the file over and show nothing of the outcome.
TEST_F(RecordingsWindowTest, ShowInFolderAndPlayReportNothingWhenNothingAnswers)
{
    const QString bin = folder + QStringLiteral("/../nothing-opens-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(bin);
    const QString asked = bin + QStringLiteral("/asked");
    // This xdg-open notes its argument on a line of its own, complains and exits with 3. The notes
    // let the test know that both requests really got there.
    test::writeFile(bin + QStringLiteral("/xdg-open"),
                    QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\necho 'no method available for opening' >&2\nexit 3\n")
                        .arg(asked)
                        .toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path0 = qgetenv("PATH");
    // Putting the directory first makes a lookup by name find this xdg-open, while the old entries
    // stay behind it for other programs. PATH belongs to the process, so it is set back at the
    // end.
    qputenv("PATH", QFile::encodeName(bin) + ':' + path0);

    const QString path = addRecording(QStringLiteral("Tavimo_Recording_nowhere.mp4"));
    open();
    RecordingRowView* row = list().rowFor(path);
    ASSERT_NE(row, nullptr);
    // Counts the dialogs on screen; QMessageBox derives from QDialog, so an error box would be
    // counted too.
    const auto windowsShown = [] {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<QDialog*>(w) && w->isVisible() ? 1 : 0;
        return shown;
    };
    clickAction(row, QStringLiteral("Show in Folder"));
    click(row->thumbnailView());
    // Both were handed to xdg-open, which took neither; its answers have come back by the time a
    // further round of events has run.
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(asked).count('\n') == 2; }, std::chrono::seconds(20)))
        << test::readFile(asked).toStdString();
    test::processEvents();
    EXPECT_EQ(windowsShown(), 0);
    EXPECT_TRUE(window->isVisible());
    qputenv("PATH", path0);
}

// Mixes sound recordings with unreadable ones and with entries that are no files at all. The
// window has to open, list the real files, and name the damage of each broken one.
TEST_F(RecordingsWindowTest, AFolderOfBrokenFilesOpens)
{
    test::writeFile(folder + QStringLiteral("/Tavimo_Recording_empty.mp4"), QByteArray());
    test::writeFile(folder + QStringLiteral("/Tavimo_Recording_garbage.mp4"), QByteArray(50000, '\x5a'));
    // The first 2000 bytes of a real movie: it begins like a video but is cut short.
    test::writeFile(folder + QStringLiteral("/Tavimo_Recording_truncated.mp4"), test::readFile(movie).left(2000));
    QDir(folder).mkdir(QStringLiteral("Tavimo_Recording_folder.mp4"));
    ASSERT_EQ(symlink("/nonexistent.mp4", QFile::encodeName(folder + QStringLiteral("/Tavimo_Recording_dangling.mp4")).constData()), 0);
    const QString odd = addRecording(QStringLiteral("Tavimo_Recording_\"q\" \n\u00E9 <i>x<i>.mp4"));
    test::writeFile(RecordingsManager::companionFileURL(odd, QStringLiteral("name.json")),
                    R"({"name":"<b>Bold?</b> \"quoted\"\nsecond line \u00e9"})");
    const QString notJson = addRecording(QStringLiteral("Tavimo_Recording_notjson.mp4"));
    // Not valid JSON, so no name can be read from it and the row has to fall back to its own
    // title.
    test::writeFile(RecordingsManager::companionFileURL(notJson, QStringLiteral("name.json")), "{not json");

    open();
    window->resize(560, 700);
    // The empty, garbage and truncated files count, as do the oddly named one and the one with the
    // bad name.json: five. The directory and the dangling link are left out despite their matching
    // names.
    ASSERT_EQ(window->recordingsManager().recordings().size(), 5u);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto rows = list().visibleRows();
            return rows.size() == 5 && std::all_of(rows.begin(), rows.end(), [](auto* r) { return r->detailsLoaded(); });
        },
        std::chrono::seconds(20)));
    // The line break in the stored name is shown as a space, and the markup as plain characters.
    EXPECT_EQ(list().rowFor(odd)->displayName(), QStringLiteral("<b>Bold?</b> \"quoted\" second line \u00E9"));
    EXPECT_TRUE(list().rowFor(notJson)->displayName().startsWith(QStringLiteral("Recording at ")));
    EXPECT_TRUE(list().rowFor(folder + QStringLiteral("/Tavimo_Recording_garbage.mp4"))->thumbnailView()->thumbnail().isNull());
    EXPECT_FALSE(list().rowFor(odd)->thumbnailView()->thumbnail().isNull());

    // Composites that do not decode show as damaged, with the reason, never as playable.
    const std::pair<const char*, const char*> damaged[] = {
        {"/Tavimo_Recording_empty.mp4", "the file is empty"},
        {"/Tavimo_Recording_garbage.mp4", "the video does not decode"},
        {"/Tavimo_Recording_truncated.mp4", "the video does not decode"},
    };
    for (const auto& [name, reason] : damaged) {
        // Adds the file's name to any failure below, which would otherwise not tell which pass of
        // the loop it came from.
        SCOPED_TRACE(name);
        RecordingRowView* row = list().rowFor(folder + QLatin1String(name));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->damage(), std::optional<QString>(QLatin1String(reason)));
        EXPECT_TRUE(row->thumbnailView()->isDamaged());
        EXPECT_EQ(row->thumbnailView()->toolTip(), QStringLiteral("Play video")) << "the subtitle gives the reason";
    }
    // An odd file name is no damage: this one links to the good movie, so no reason may be set.
    EXPECT_FALSE(list().rowFor(odd)->damage().has_value());
    EXPECT_FALSE(list().rowFor(odd)->thumbnailView()->isDamaged());
}

} // namespace

#include "RecordingsWindowTest.moc"
