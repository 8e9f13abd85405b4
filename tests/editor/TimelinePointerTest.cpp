// The timeline driven by real pointer input on the test display (xdotool): a handle drag, a
// press-and-hold reorder and the clip popover's volume step.

#include "editor/ClipAudioPopover.h"
#include "editor/RecordingTimelineView.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QAccessible>
#include <QCursor>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

struct PointerEditor {
    std::vector<EditIntent::Clip> clips;
    std::optional<QUuid> selected;
    double zoom = 1;
    std::vector<std::vector<QUuid>> reorders;
    std::vector<std::pair<QUuid, double>> volumes;
    RecordingTimelineView view;

    explicit PointerEditor(int n)
    {
        for (int i = 0; i < n; ++i)
            clips.push_back({ QUuid::createUuid(), i * 10.0, (i + 1) * 10.0, false, 0.5 });
        RecordingTimelineView::Bindings b;
        b.trimStart = { [this] { return clips.front().sourceStart; }, [this](double v) { clips.front().sourceStart = v; } };
        b.trimEnd = { [this] { return clips.back().sourceEnd; }, [this](double v) { clips.back().sourceEnd = v; } };
        b.selectedClipID = { [this] { return selected; }, [this](std::optional<QUuid> v) { selected = v; } };
        b.timelineZoom = { [this] { return zoom; }, [this](double v) { zoom = v; } };
        view.setBindings(b);
        RecordingTimelineView::Closures c;
        c.onReorderClips = [this](const std::vector<QUuid>& ids) { reorders.push_back(ids); };
        c.onSetClipVolume = [this](const QUuid& id, double v) { volumes.emplace_back(id, v); };
        view.setClosures(c);
        view.resize(828, 100);
        view.move(20, 20);
        push();
        view.show();
        EXPECT_TRUE(test::waitUntil([&] { return view.isVisible() && view.clipLane()->isVisible(); }));
        test::processEvents(std::chrono::milliseconds(200));
        push();
    }
    void push()
    {
        RecordingTimelineView::Inputs in;
        in.duration = 10.0 * double(clips.size());
        in.clips = clips;
        view.setInputs(in);
    }
    QPoint global(double contentX, int y = 24) const
    {
        return view.clipLane()->mapToGlobal(QPoint(int(std::lround(contentX)), y));
    }
};

QStringList at(QPoint p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

// What the application has been handed of the pointer: each step below waits until its event has
// been delivered, not for a fixed time that a busy machine outlasts.
struct PointerEvents : QObject {
    QPoint lastMove { -1, -1 };
    int presses = 0;
    int releases = 0;
    PointerEvents() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window gets each event first; widgets then get copies of it. Nothing else is read:
        // events other threads post to the application are handed over inside Qt, unseen by the
        // thread sanitizer.
        if (!watched->isWindowType())
            return false;
        if (event->type() == QEvent::MouseMove)
            lastMove = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        else if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
};

PointerEvents& pointer()
{
    static PointerEvents* const events = new PointerEvents;  // as long as the application
    return *events;
}

void moveTo(QPoint p)
{
    // The pointer already there makes no event.
    const bool moves = QCursor::pos() != p;
    test::xdotool(at(p));
    if (moves) {
        EXPECT_TRUE(test::waitUntil([&] { return pointer().lastMove == p; }, std::chrono::seconds(20)))
            << "the move to " << p.x() << "," << p.y() << " never arrived";
    }
    test::processEvents(std::chrono::milliseconds(10));
}

void button(bool down)
{
    int& seen = down ? pointer().presses : pointer().releases;
    const int before = seen;
    test::xdotool({ down ? QStringLiteral("mousedown") : QStringLiteral("mouseup"), QStringLiteral("1") });
    EXPECT_TRUE(test::waitUntil([&] { return seen > before; }, std::chrono::seconds(20)))
        << (down ? "the press" : "the release") << " never arrived";
    test::processEvents(std::chrono::milliseconds(10));
}

} // namespace

TEST(TimelinePointer, DraggingTheLeadingHandleTrimsTheStart)
{
    PointerEditor e(1);
    const TimelineGeometry g = e.view.geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    moveTo(e.global(g.timeX(0)));
    button(true);
    for (int step = 1; step <= 4; ++step)
        moveTo(e.global(g.timeX(0) + step * pps));
    button(false);
    // Four seconds to the right, to within a pixel's worth of time.
    EXPECT_NEAR(e.clips.front().sourceStart, 4, 1.5 / pps);
    EXPECT_EQ(e.view.pushedCursorCount(), 1); // still over the handle: its hover cursor
    moveTo(e.global(g.timeX(7)));
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
}

TEST(TimelinePointer, PressAndHoldCarriesAClipPastItsNeighbour)
{
    PointerEditor e(3);
    const TimelineGeometry g = e.view.geometry();
    const double a = (g.clipStartX(0) + g.clipEndX(0)) / 2;
    const double bMid = (g.clipStartX(1) + g.clipEndX(1)) / 2;
    moveTo(e.global(a));
    button(true);
    test::processEvents(std::chrono::milliseconds(400));
    moveTo(e.global(a + 5));
    moveTo(e.global(bMid + 20));
    EXPECT_TRUE(e.view.reorderingClipID());
    button(false);
    ASSERT_EQ(e.reorders.size(), 1u);
    EXPECT_EQ(e.reorders[0], (std::vector<QUuid> { e.clips[1].id, e.clips[0].id, e.clips[2].id }));
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
}

// The clip popover opened with the pointer raises the volume; while it is open a screen reader
// finds it under the timeline (popup windows are never among the program's windows), named after
// its clip, with its controls named.
TEST(TimelinePointer, ClipPopoverRaisesTheVolumeAndIsFoundUnderTheTimeline)
{
    PointerEditor e(3);
    const TimelineGeometry g = e.view.geometry();
    // Hovering clip 2 brings its menu button to its top-trailing corner.
    moveTo(e.global((g.clipStartX(1) + g.clipEndX(1)) / 2));
    const QPoint menu = e.view.clipLane()->mapToGlobal(QPoint(int(g.clipEndX(1) - 7 - 15), 15));
    moveTo(menu);
    button(true);
    button(false);
    ASSERT_TRUE(test::waitUntil([&] { return e.view.clipPopover() && e.view.clipPopover()->isVisible(); }));
    ClipAudioPopover* popover = e.view.clipPopover();
    EXPECT_EQ(e.view.openMenuClipID(), e.clips[1].id);
    QAccessibleInterface* timeline = QAccessible::queryAccessibleInterface(&e.view);
    ASSERT_TRUE(timeline && timeline->childCount() > 0);
    QAccessibleInterface* found = timeline->child(timeline->childCount() - 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->object(), popover);
    EXPECT_EQ(found->text(QAccessible::Name), QStringLiteral("Clip 2"));
    EXPECT_TRUE(timeline->state().expanded);
    QStringList names;
    for (int i = 0; i < found->childCount(); ++i)
        names << found->child(i)->text(QAccessible::Name);
    for (const char* expected : { "Lower volume", "Raise volume", "Mute this clip", "Volume" })
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected << " not among " << names.join(", ").toStdString();
    QToolButton* plus = popover->plusButton();
    moveTo(plus->mapToGlobal(plus->rect().center()));
    button(true);
    button(false);
    ASSERT_TRUE(test::waitUntil([&] { return !e.volumes.empty(); }));
    EXPECT_EQ(e.volumes[0].first, e.clips[1].id);
    EXPECT_DOUBLE_EQ(e.volumes[0].second, 0.55);
    test::xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    EXPECT_TRUE(test::waitUntil([&] { return !e.view.openMenuClipID(); }));
    test::processEvents(std::chrono::milliseconds(50));
    const int left = timeline->childCount();
    EXPECT_TRUE(left == 0 || timeline->child(left - 1)->object() != e.view.clipPopover()) << "a closed popover is still found";
    EXPECT_FALSE(timeline->state().expanded);
}
