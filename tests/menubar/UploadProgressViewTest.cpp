// The upload progress view against the model the queue fills: what each task state shows, the
// waiting line, the panel placing it, and Cancel pressed with the real pointer (xdotool).

#include "design/OrvelMotion.h"
#include "editor/CopyLinkButton.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/UploadProgressModel.h"
#include "menubar/UploadProgressView.h"
#include "menubar/UploadQueueProgress.h"
#include "upload/UploadManager.h"
#include "upload/UploadTask.h"

#include "FakeMotionClock.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QImage>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using Phase = UploadProgressModel::Phase;
using Task = UploadProgressModel::Task;

namespace {

// Feeds hand-built model states to the progress view and checks what it shows: title, symbol,
// percentage, waiting line and which control is visible. Where only text and visibility matter, a
// test calls setState and reads the view straight after, so the view has to follow the model
// without a turn of the event loop. Tests that need painted frames or the real pointer show a
// window and poll with waitUntil. Two small helpers build a task and wrap it as the current
// upload. The last test leaves the view out and checks how the queue's own tasks are turned into
// that same state.
Task task(const char* id, const char* date, Phase phase, double progress, bool isEdit = false,
          std::optional<QString> hashedId = std::nullopt)
{
    return {QString::fromUtf8(id), QString::fromUtf8(date), phase, progress, isEdit, std::move(hashedId)};
}

// Sets hasActiveUploads together with the task, as the panel shows the view only while that flag
// is on. The default of no waiting tasks gives an empty waiting line.
UploadProgressModel::State withCurrent(Task task, int waiting = 0)
{
    UploadProgressModel::State s;
    s.hasActiveUploads = true;
    s.currentUpload = std::move(task);
    s.waitingCount = waiting;
    return s;
}

TEST(UploadProgressView, EachStateShowsItsTitleSymbolPercentageAndControls)
{
    struct Case {
        const char* name;
        Task task;
        const char* title;
        const char* symbol;
        const char* percent;  // empty: none shown
        bool cancel;
        bool copyLink;  // in place of the progress bar
        bool copyEnabled;
    };
    // Titles are compared character by character, so the single ellipsis character in some rows
    // and the three full stops in others are not interchangeable. The rows differ in a few things
    // at a time: the edit flag changes the title but not the symbol, a hashed id enables the copy
    // button, and among these phases only preparing offers Cancel.
    const Case cases[] = {
        {"preparing", task("t1", "Dec 14, 2026 at 5:06 PM", Phase::preparing, 0.05), "Preparing edits\u2026", "wand.and.stars", "5%",
         true, false, false},
        {"uploading", task("t1", "d", Phase::uploading, 0.429), "Uploading", "arrow.up.circle.fill", "42%", false, false, false},
        {"pending", task("t1", "d", Phase::pending, 0), "Uploading to Tavimo...", "arrow.up.circle.fill", "0%", false, false, false},
        {"failed", task("t1", "d", Phase::failed, 0.3), "Uploading to Tavimo...", "arrow.up.circle.fill", "30%", false, false, false},
        {"ready without id", task("t1", "d", Phase::readyToShare, 1), "Ready to share", "checkmark.circle.fill", "", false, true,
         false},
        {"completed", task("t1", "d", Phase::completed, 1, false, QStringLiteral("abc")), "Ready to share", "checkmark.circle.fill",
         "", false, true, true},
        {"edit while preparing", task("t1", "d", Phase::preparing, 0.2, true), "Updating\u2026", "wand.and.stars", "20%", true, false,
         false},
        {"edit when done", task("t1", "d", Phase::readyToShare, 1, true, QStringLiteral("abc")), "Updating\u2026",
         "checkmark.circle.fill", "", false, true, true},
    };
    // One model and one view serve all the rows, so each row also checks that the state before it
    // left nothing behind: Cancel, shown for "preparing", has to be gone for "uploading".
    UploadProgressModel model;
    UploadProgressView view(&model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setState(withCurrent(c.task));
        EXPECT_EQ(view.shownTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(UploadProgressView::symbolName(c.task), QString::fromUtf8(c.symbol));
        EXPECT_EQ(view.shownPercent(), QString::fromUtf8(c.percent));
        // The view is never shown here, so isVisible() would be false for every child.
        // isVisibleTo(&view) asks whether the button would appear if the view did.
        EXPECT_EQ(view.cancelButton()->isVisibleTo(&view), c.cancel);
        EXPECT_EQ(view.copyLinkButton()->isVisibleTo(&view), c.copyLink);
        // In rows without the copy button, copyEnabled is only a filler and is not compared.
        if (c.copyLink) {
            EXPECT_EQ(view.copyLinkButton()->isEnabled(), c.copyEnabled);
            // The full-width button is labelled; enabled or not, it carries no tooltip.
            EXPECT_TRUE(view.copyLinkButton()->toolTip().isEmpty());
            EXPECT_FALSE(view.copyLinkButton()->isCompact());
        }
        EXPECT_EQ(view.shownWaiting(), QString());
    }
}

TEST(UploadProgressView, PercentageTruncatesAndStaysInRange)
{
    // Truncating keeps 0.999 at 99%, where rounding would announce 100% before the end. Values
    // outside 0 to 1 go to the nearer bound. NaN needs its own care: it compares false with both
    // bounds, so a plain clamp lets it through, and converting it to an integer is undefined.
    const std::pair<double, const char*> cases[] = {
        {0.429, "42%"}, {0.999, "99%"}, {1, "100%"}, {0, "0%"}, {-0.2, "0%"}, {3, "100%"}, {std::nan(""), "0%"},
    };
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(UploadProgressView::percentText(progress), QString::fromUtf8(text)) << progress;
}

TEST(UploadProgressView, WaitingLineAloneAndThePanelFollowsActiveUploads)
{
    // Declared before the content that is given its address, so it is destroyed after it.
    UploadProgressModel model;
    MenuBarContentView content;
    content.setUploadProgressModel(&model);
    UploadProgressView* view = content.uploadProgressView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisibleTo(&content));

    // currentUpload stays unset: the view appears for the waiting line alone, and its card stays
    // hidden.
    UploadProgressModel::State state;
    state.hasActiveUploads = true;
    state.waitingCount = 3;
    model.setState(state);
    EXPECT_TRUE(view->isVisibleTo(&content));
    EXPECT_FALSE(view->card()->isVisibleTo(view));
    EXPECT_EQ(view->shownWaiting(), QStringLiteral("3 waiting to upload"));

    // A default state has no active uploads. The content is not on screen in this test, so the
    // view is expected to go at once, with no fade to wait for.
    model.setState({});
    EXPECT_FALSE(view->isVisibleTo(&content));
}

// On screen, the panel fades the view in as uploads start and out as they end (the design system's
// fade, 0.2 s, half way at half time); the panel gives the height back once it has faded.
TEST(UploadProgressView, ThePanelFadesItInAndOut)
{
    FakeMotionClock clock;
    UploadProgressModel model;
    MenuBarContentView content;
    content.setUploadProgressModel(&model);
    content.show();
    ASSERT_TRUE(waitUntil([&] { return content.windowHandle() && content.windowHandle()->isExposed(); }));
    processEvents(300ms);  // the content has taken its size
    QWidget* area = content.uploadArea();
    ASSERT_TRUE(area->isHidden());
    // Both height checks below compare with this value, so it is read while the area is hidden and
    // after the window has settled; an earlier reading could catch a size still changing.
    const int without = content.height();

    UploadProgressModel::State state;
    state.hasActiveUploads = true;
    state.waitingCount = 2;
    model.setState(state);
    EXPECT_FALSE(area->isHidden());
    // Returns the effect while a transition runs on the area and null once it has ended. The
    // pointer is therefore not used after the fade is over, and the fade out fetches its own.
    ScaleFadeEffect* fade = OrvelTransition::running(area);
    ASSERT_NE(fade, nullptr) << "the view came without a fade";
    EXPECT_DOUBLE_EQ(fade->opacity(), 0);
    EXPECT_DOUBLE_EQ(fade->scale(), 1);
    clock.now += 0.1;
    // The frames are painted from the clock: half way at half time.
    EXPECT_TRUE(waitUntil([&] { return std::abs(fade->opacity() - 0.5) < 0.01; }, 2s)) << fade->opacity();
    // Together 0.1 and 0.11 make 0.21 s, just past the 0.2 s fade, so the end does not hang on an
    // exact floating-point match.
    clock.now += 0.11;
    EXPECT_TRUE(waitUntil([&] { return OrvelTransition::running(area) == nullptr; }, 2s));
    EXPECT_GT(content.height(), without);

    model.setState({});
    EXPECT_FALSE(area->isHidden()) << "the view went without fading out";
    fade = OrvelTransition::running(area);
    ASSERT_NE(fade, nullptr);
    clock.now += 0.1;
    // The frames are painted from the clock: half way at half time.
    EXPECT_TRUE(waitUntil([&] { return std::abs(fade->opacity() - 0.5) < 0.01; }, 2s)) << fade->opacity();
    clock.now += 0.11;
    // Waits for the area to hide, not just for the effect to end, because hiding is what lets the
    // height fall back to the first reading.
    EXPECT_TRUE(waitUntil([&] { return area->isHidden(); }, 2s));
    EXPECT_EQ(content.height(), without);
}

TEST(UploadProgressView, CancelPressedOnScreenCancelsTheCurrentTask)
{
    UploadProgressModel model;
    // Collects every id instead of setting a flag, so the final comparison also fails on a wrong
    // id or on a second call already made by then.
    std::vector<QString> cancelled;
    model.cancelUpload = [&](const QString& id) { cancelled.push_back(id); };
    model.setState(withCurrent(task("task-7", "Dec 14, 2026", Phase::preparing, 0.1), 2));
    UploadProgressView view(&model);
    view.setFixedWidth(300);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isVisible() && view.cancelButton()->isVisible(); }, 5s));
    view.activateWindow();
    // The result is left unchecked: activation only helps, while the pointer resting on the button
    // is asserted below.
    waitUntil([&] { return view.isActiveWindow(); }, 2s);

    QAbstractButton* cancel = view.cancelButton();
    const QPoint c = cancel->mapToGlobal(cancel->rect().center());
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
    // The move reaches Qt as an event some time after xdotool returns. Waiting for it keeps the
    // click from being sent too early and tells a lost pointer from a dead button.
    ASSERT_TRUE(waitUntil([&] { return cancel->underMouse(); }, 5s)) << "pointer never reached Cancel";
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return !cancelled.empty(); }, 5s));
    EXPECT_EQ(cancelled, std::vector<QString>{QStringLiteral("task-7")});
}

// Done before the service named the video, the card's link row shows a progress symbol that
// turns (not the link symbol of a link that can be copied); once the id arrives it is the link.
TEST(UploadProgressView, TheLinkRowShowsProgressUntilTheLinkArrives)
{
    UploadProgressModel model;
    model.setState(withCurrent(task("t1", "d", Phase::readyToShare, 1)));
    UploadProgressView view(&model);
    view.setFixedWidth(300);
    view.show();
    CopyLinkButton* link = view.copyLinkButton();
    ASSERT_TRUE(waitUntil([&] { return link->isVisible(); }, 5s));
    // The symbol's square, left of the centred "Copy link".
    const auto symbol = [&] {
        // Running events for 200 ms lets the symbol turn and repaint, so each call samples a later
        // moment. The comparisons below depend on that.
        processEvents(200ms);
        const QImage shot = link->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = shot.devicePixelRatio();
        const double textWidth = QFontMetricsF(link->font()).horizontalAdvance(QStringLiteral("Copy link"));
        // The 14 px symbol, a 6 px gap and the text are centred as one group, and 4 px of margin
        // is taken on each side of the symbol, giving the 22 px square. With a width of 300 and a
        // text of 60, the group is 80 wide and left is 150 - 40 - 4 = 106.
        const double left = link->width() / 2.0 - (14 + 6 + textWidth) / 2 - 4;
        // QImage::copy counts device pixels, hence the scaling by dpr.
        return shot.copy(QRectF(left * dpr, (link->height() / 2.0 - 11) * dpr, 22 * dpr, 22 * dpr).toRect());
    };
    const QImage first = symbol();
    EXPECT_TRUE(waitUntil([&] { return symbol() != first; }, 5s)) << "nothing turns while the link is on its way";

    model.setState(withCurrent(task("t1", "d", Phase::readyToShare, 1, false, QStringLiteral("aB3xY9"))));
    const QImage linked = symbol();
    // Two samples at least 200 ms apart must match exactly, the reverse of the turning check
    // above.
    EXPECT_EQ(linked, symbol()) << "the link symbol moves";
    EXPECT_NE(linked, first);
}

// The queue's own tasks, as the panel's model reads them.
TEST(UploadProgressView, TheQueuesTasksBecomeCards)
{
    const auto queueTask = [](UploadState state, double progress) {
        UploadTask t;
        t.id = QUuid::createUuid();
        t.recordingURL = QStringLiteral("/v/Tavimo_Recording_2026-12-14_17-06-00_9954F37F.mp4");
        t.recordingFilename = QStringLiteral("Tavimo_Recording_2026-12-14_17-06-00_9954F37F.mp4");
        t.state = state;
        t.progress = progress;
        return t;
    };
    UploadTask current = queueTask(UploadState::uploading(), 0.1);
    // The queue's list holds the fresher copy of the current task.
    UploadTask fresh = current;
    // The copy keeps the id of the current task but differs in phase, progress, hashed id and edit
    // flag, so the checks below reveal which of the two was read.
    fresh.state = UploadState::readyToShare();
    fresh.progress = 1;
    fresh.tavimoHashedId = QStringLiteral("h4sh");
    fresh.isReplacingExisting = true;
    const std::vector<UploadTask> waiting = {queueTask(UploadState::pending(), 0), queueTask(UploadState::preparing(), 0)};

    const auto state = UploadQueueProgress::stateOf(true, current, {fresh}, waiting, QStringLiteral("https://acme.tavimo.com"));
    // Stops the test here if there is no card, as the lines below dereference the optional.
    ASSERT_TRUE(state.currentUpload);
    // QUuid::toString() adds braces by default, while the model's id is the bare form.
    EXPECT_EQ(state.currentUpload->id, current.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(state.currentUpload->phase, Phase::readyToShare);
    EXPECT_EQ(state.currentUpload->hashedId, QStringLiteral("h4sh"));
    EXPECT_TRUE(state.currentUpload->isEdit);
    EXPECT_EQ(state.currentUpload->recordingDateText, UploadManager::recordingDateLabel(current));
    EXPECT_FALSE(state.currentUpload->recordingDateText.isEmpty());
    // One pending and one preparing task: both count as waiting.
    EXPECT_EQ(state.waitingCount, 2);
    EXPECT_EQ(state.accountURL, QStringLiteral("https://acme.tavimo.com"));

    // Without a list entry the current copy stands; no current task, no card.
    const auto alone = UploadQueueProgress::stateOf(true, current, {}, {}, std::nullopt);
    EXPECT_EQ(alone.currentUpload->phase, Phase::uploading);
    EXPECT_FALSE(UploadQueueProgress::stateOf(false, std::nullopt, {}, {}, std::nullopt).currentUpload);
}

} // namespace
