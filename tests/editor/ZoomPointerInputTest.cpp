// The zoom lane and level field driven by real pointer and keyboard input (xdotool) on the
// virtual display: one drag of an edge is one began/ended pair, typed text commits on Return.
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "editor/ZoomLevelField.h"

#include "TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QShortcut>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Builds a keyframe both tests start from. Its scale of 2 differs from the 2.5 typed later, so a
// commit that never happened would show.
ZoomKeyframe manual(std::string id, double start, double end)
{
    ZoomKeyframe k;
    k.id = std::move(id);
    k.startTime = start;
    k.endTime = end;
    k.inDuration = 0.5;
    k.outDuration = 0.5;
    k.scale = 2;
    k.target = {0.5, 0.5};
    return k;
}

// Runs xdotool with the event loop turning, so the program sees the input as it happens.
void xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The process can exit before its last X events have reached the widgets, so the queue gets
    // another 100 ms before the caller checks results.
    test::processEvents(std::chrono::milliseconds(100));
}

// Takes global coordinates. The result is a plain argument list, so callers can append further
// commands and have one xdotool run perform them in order.
QStringList at(QPoint p)
{
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

void showAt(QWidget* w, QPoint topLeft)
{
    w->move(topLeft);
    w->show();
    // The native window handle exists only once the widget is shown, and input sent before
    // exposure could miss the window.
    ASSERT_TRUE(test::waitUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    test::processEvents(std::chrono::milliseconds(100));
}

} // namespace

TEST(ZoomPointerInput, EdgeDragIsOneBracketedGesture)
{
    // The bindings point at these locals, so they are declared before the lane and outlive it; the
    // drag's result is read back from them.
    std::vector<ZoomKeyframe> keyframes{manual("m", 10, 20)};
    std::optional<std::string> selected;
    bool stopSelected = false;
    int began = 0, ended = 0;
    ZoomKeyframeTrackView::Inputs in;
    in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&keyframes);
    in.selectedID = ZoomBinding<std::optional<std::string>>::over(&selected);
    in.stopSelected = ZoomBinding<bool>::over(&stopSelected);
    in.duration = 100;
    in.onDragBegan = [&] { ++began; };
    in.onDragEnded = [&] { ++ended; };
    ZoomKeyframeTrackView lane(std::move(in));
    lane.resize(1000, 30);
    showAt(&lane, {40, 60});

    // The trailing edge at 20 s: 200 points in.
    const QPoint edge = lane.mapToGlobal(QPoint(195, 15));
    // The whole gesture goes into one run, so the button stays down from press to release. The
    // pauses spread the moves out so the lane can see several steps rather than one jump.
    QStringList args = at(edge);
    args << QStringLiteral("mousedown") << QStringLiteral("1");
    for (int dx : {3, 8, 15, 30, 45, 60})
        args << at(edge + QPoint(dx, 0)) << QStringLiteral("sleep") << QStringLiteral("0.03");
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    xdotool(args);
    EXPECT_EQ(began, 1);
    EXPECT_EQ(ended, 1);
    // 1000 points over 100 s is 10 points per second, so 60 points add 6 s to 20. The press was 5
    // points short of the edge, and that offset must not leak in: following the pointer itself
    // would give 25.5.
    EXPECT_NEAR(keyframes[0].endTime, 26, 1e-9);
    EXPECT_EQ(keyframes[0].startTime, 10);
    EXPECT_EQ(selected, std::optional<std::string>("m"));
    // The pointer rests on the edge: one cursor pushed, popped when it leaves the lane.
    xdotool(at(lane.mapToGlobal(QPoint(500, 200))));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ZoomPointerInput, TypedLevelCommitsOnReturn)
{
    std::vector<ZoomKeyframe> keyframes{manual("m", 10, 20)};
    std::optional<std::string> active = std::string("m");
    bool stopSelected = true;
    ZoomInspectorView::Inputs in;
    in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&keyframes);
    in.activeStopID = ZoomBinding<std::optional<std::string>>::over(&active);
    in.stopSelected = ZoomBinding<bool>::over(&stopSelected);
    in.canvasSize = {1920, 1080};
    in.playbackPosition = 12;
    ZoomInspectorView inspector(std::move(in));
    inspector.resize(320, 700);
    // The editor window's Return shortcut (Apply) sits beside the field.
    int applied = 0;
    auto* apply = new QShortcut(QKeySequence(Qt::Key_Return), &inspector);
    // With window context this shortcut competes for Return even while the field has focus, which
    // is what the zero count below tests.
    apply->setContext(Qt::WindowShortcut);
    QObject::connect(apply, &QShortcut::activated, [&] { ++applied; });
    showAt(&inspector, {60, 120});

    ZoomLevelField* field = inspector.levelField();
    const QPoint centre = field->mapToGlobal(field->rect().center());
    xdotool(at(centre) << QStringLiteral("click") << QStringLiteral("1"));
    // Focus arrives asynchronously after the click, and keys sent earlier would go elsewhere.
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }, std::chrono::seconds(5)));
    // Selecting everything makes the typed text replace the old level instead of being inserted
    // into it.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("2,5")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    // The comma is taken as a decimal separator, and the committed 2.5 is rewritten with two
    // decimals and the sign.
    EXPECT_EQ(field->text(), QString::fromUtf8("2.50×"));
    EXPECT_DOUBLE_EQ(keyframes[0].scale, 2.5);
    EXPECT_EQ(applied, 0) << "Return in the field is the field's";
    EXPECT_TRUE(field->hasFocus());
}
