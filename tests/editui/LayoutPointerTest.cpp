// The layout lane and panel in a test-only host window on a virtual display, driven by real
// pointer input through xdotool.

#include "TestSupport.h"
#include "Xdotool.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutPanelView.h"
#include "edit/LayoutTrackView.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using T = EditorLayoutType;

namespace {

// Only id, start and type vary between test segments; the fourth field is zero and both optionals
// are empty, so a style found on a segment later was put there by the code under test.
EditorLayoutSegment seg(const std::string& id, double start, T type)
{
    return { id, start, type, 0, std::nullopt, std::nullopt };
}

// xdotool moves the real pointer in screen coordinates, so a widget's own coordinates won't do.
// Call it after the widget is shown and laid out, and again after anything scrolls.
QPoint globalCenter(QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

// Negative coordinates are raised to zero, because xdotool would read an argument such as "-5" as
// an option. A target of (-5, 40) becomes (0, 40).
void moveTo(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(std::max(0, p.x())), QString::number(std::max(0, p.y())) });
}

// The pause lets the window handle the pointer's arrival before the press. Nothing is processed
// after the click itself, so callers wait for its effect with waitUntil.
void clickAt(QPoint p)
{
    moveTo(p);
    processEvents(std::chrono::milliseconds(50));
    xdotool({ QStringLiteral("click"), QStringLiteral("1") });
}

// The model is declared before the window and so is destroyed after it; the lane and panel, which
// the window owns through its layout, keep a pointer to the model.
struct HostWindow {
    LayoutSegmentsModel model;
    QWidget window;
    LayoutTrackView* lane;
    LayoutPanelView* panel;

    HostWindow()
    {
        // The middle segment has a neighbour on each side, at 0 s and 9 s, which gives the drag
        // test a limit in both directions.
        model.setSegments({ seg("aaaa0001", 0, T::pipBottomRight), seg("bbbb0002", 5, T::gridCameraRight),
            seg("cccc0003", 9, T::spotlightScreenFull) });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        lane = new LayoutTrackView(&model);
        lane->setDuration(12);
        // With 12 s of duration this makes 50 px a second, the scale behind the pixel offsets in
        // the drag test.
        lane->setFixedWidth(600);
        panel = new LayoutPanelView(&model);
        panel->setDuration(12);
        panel->setCanvasSize({ 1920, 1080 });
        panel->setFixedWidth(300);
        layout->addWidget(lane);
        layout->addWidget(panel);
        window.setWindowTitle(QStringLiteral("Layout host"));
        window.move(60, 60);
        window.show();
        window.raise();
        window.activateWindow();
        // Pointer input sent before the window is exposed would land on whatever lies beneath. The
        // native handle is read only once the window is visible.
        EXPECT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
        processEvents(std::chrono::milliseconds(300));
    }
};

} // namespace

// The button stays down through both sweeps, so the clamping is checked in the middle of the drag
// and the model has to follow each move, not just the release.
TEST(LayoutPointer, BoundaryDragClampsBetweenNeighbours)
{
    HostWindow host;
    int began = 0, ended = 0;
    host.lane->onBoundaryDragBegan = [&] { ++began; };
    host.lane->onBoundaryDragEnded = [&] { ++ended; };

    // The boundary of the second segment sits at 5 s of 12 on a 600 px lane: x = 250.
    const QPoint mark = host.lane->mapToGlobal(QPoint(250, 15));
    moveTo(mark);
    processEvents(std::chrono::milliseconds(50));
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    // Past the lane's leading edge (the window sits clear of the screen's edge).
    const int pastStart = host.lane->mapToGlobal(QPoint(-30, 0)).x() - mark.x();
    // Offsets count from the grab point: -60 px asks for 3.8 s and -150 px for 2 s. The last is
    // -280 px, or -0.6 s, which must stop at 0.1 s, a tenth after the first segment.
    for (int dx : { -60, -150, pastStart }) {
        moveTo(mark + QPoint(dx, 0));
        processEvents(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(waitUntil([&] { return std::abs(host.model.segments()[1].startTime - 0.1) < 1e-9; }))
        << host.model.segments()[1].startTime;
    EXPECT_EQ(host.model.selectedID(), "bbbb0002");
    // These ask for 7, 11 and 15 s; the last two lie beyond the next segment at 9 s, so the
    // boundary must stop at 8.9.
    for (int dx : { 100, 300, 500 }) {
        moveTo(mark + QPoint(dx, 0));
        processEvents(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(waitUntil([&] { return std::abs(host.model.segments()[1].startTime - 8.9) < 1e-9; }))
        << host.model.segments()[1].startTime;
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    // Turning round halfway must not count as a second drag.
    EXPECT_EQ(began, 1);
    EXPECT_EQ(host.model.segments()[0].startTime, 0);
    EXPECT_EQ(host.model.segments()[2].startTime, 9);
}

TEST(LayoutPointer, AddLayoutThenChooseFromAllLayouts)
{
    HostWindow host;
    // Three seconds lies inside the first segment, so the new one is expected at index 1 with that
    // segment's type.
    host.panel->setPlaybackPosition(3);
    QPushButton* add = host.panel->addLayoutButton();
    ASSERT_TRUE(add->isEnabled());
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return host.model.segments().size() == 4; }));
    // Held by value, since its id is compared again after the model has changed.
    const EditorLayoutSegment added = host.model.segments()[1];
    EXPECT_EQ(added.startTime, 3);
    EXPECT_EQ(added.transitionDuration, 0.4);
    EXPECT_EQ(added.type, T::pipBottomRight);
    EXPECT_EQ(added.id.size(), 8u);
    EXPECT_EQ(added.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(host.model.selectedID(), added.id);

    processEvents(std::chrono::milliseconds(100));
    QWidget* all = host.panel->allLayoutsButton();
    ASSERT_TRUE(all);
    clickAt(globalCenter(all));
    ASSERT_TRUE(waitUntil([&] { return host.panel->showAllLayouts() && host.panel->allLayoutsPopover()
                                    && host.panel->allLayoutsPopover()->isVisible(); }));
    processEvents(std::chrono::milliseconds(200));

    LayoutOptionButton* framed = nullptr;
    for (auto* b : host.panel->allLayoutsPopover()->findChildren<LayoutOptionButton*>()) {
        if (b->type() == T::framedBottomLeft)
            framed = b;
    }
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->toolTip(), "Framed picture in picture (bottom left)");
    // Scroll it into view when the popover is shorter than its content.
    QWidget* popover = host.panel->allLayoutsPopover();
    // The wheel turns go to the window under the pointer, hence the move first. Button 5 scrolls
    // down.
    if (!popover->rect().contains(framed->mapTo(popover, framed->rect().center()))) {
        moveTo(globalCenter(popover));
        for (int i = 0; i < 10; ++i)
            xdotool({ QStringLiteral("click"), QStringLiteral("5") });
        processEvents(std::chrono::milliseconds(200));
    }
    clickAt(globalCenter(framed));
    ASSERT_TRUE(waitUntil([&] { return host.model.segments()[1].type == T::framedBottomLeft; }));
    // Choosing a layout must change the segment in place: same id, new type, and styles filled in
    // where the added segment is not checked for them.
    const auto& changed = host.model.segments()[1];
    EXPECT_EQ(changed.id, added.id);
    EXPECT_TRUE(changed.screenStyle && changed.cameraStyle);
    EXPECT_FALSE(changed.cameraStyle->shape);
    EXPECT_TRUE(waitUntil([&] { return !host.panel->showAllLayouts() && !host.panel->allLayoutsPopover(); }));
}
