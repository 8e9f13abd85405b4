/*
 * Checks area selection at two levels. The geometry tests call the view's static functions with
 * plain numbers, so they need no window; the pick tests open the real selection window and steer
 * it with synthetic pointer and key events. Each pick runs as a coroutine that writes its outcome
 * through pointers into the fixture, while the test body waits for conditions to become true. The
 * controller is one shared object, so a pick has to end and release its windows and keyboard
 * before the next begins.
 */
#include "overlays/AreaSelectionController.h"
#include "overlays/AreaSelectionControlBar.h"
#include "overlays/AreaSelectionView.h"
#include "overlays/AreaSelectionWindow.h"
#include "core/CanvasAspectRatio.h"
#include "platform/screens/ScreenDisplayID.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;
using Handle = AreaSelectionView::Handle;

namespace {

void expectRect(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

TEST(AreaSelectionGeometry, DefaultRectangleAndItsPlaceOnScreen)
{
    // In the selection's y-up coordinates, and as the widget shows it (y down).
    expectRect(AreaSelectionView::defaultRect({1440, 900}), QRectF(396, 240.75, 648, 364.5));
    // Flipping measures from the other edge: 900 - 240.75 - 364.5 = 294.75, with x and size
    // untouched.
    expectRect(AreaSelectionView::flipped(AreaSelectionView::defaultRect({1440, 900}), 900),
               QRectF(396, 294.75, 648, 364.5));
    // A small screen meets the minimum size. The proportions seen at 1440 x 900 (45% by 40.5%)
    // would give 90 x 60.75 here, and the result is 100 x 70 instead. The rectangle is centred
    // across and sits 3% of the height below the middle: (150 - 70) / 2 - 4.5 = 35.5.
    expectRect(AreaSelectionView::defaultRect({200, 150}), QRectF(50, 35.5, 100, 70));
    EXPECT_TRUE(AreaSelectionView::defaultRect({0, 900}).isNull());

    // A rectangle at (100, 100) y-up, 200 x 100, on a 900-high screen whose frame starts at (1440, 0).
    const QRectF visible = AreaSelectionView::flipped(QRectF(100, 100, 200, 100), 900);
    // The flip gives y = 900 - 100 - 100 = 700, then the screen's origin shifts x from 100 to
    // 1540.
    expectRect(AreaSelectionView::globalRect(visible, QPointF(1440, 0)), QRectF(1540, 700, 200, 100));

    // The half is not rounded up: 364.5 reads as 364.
    EXPECT_EQ(AreaSelectionView::sizeText(QRectF(0, 0, 648, 364.5)), QStringLiteral("648 \u00D7 364"));
}

TEST(AreaSelectionGeometry, HandlesResizeWithAMinimumSize)
{
    // Edges at x 100 and 400, y 100 and 300. In y-up coordinates maxY is the top edge.
    const QRectF r(100, 100, 300, 200);
    struct Case {
        const char* what;
        Handle handle;
        QPointF to;
        QRectF expected;
    } cases[] = {
        {"right edge past the left edge + 100 pushes the left edge", Handle::maxXmidY, {150, 0}, {50, 100, 100, 200}},
        {"left edge past the right edge - 100 stops 100 short", Handle::minXmidY, {390, 0}, {300, 100, 100, 200}},
        {"top (high y) edge below the bottom + 70 pushes it down", Handle::midXmaxY, {0, 120}, {100, 50, 300, 70}},
        {"bottom (low y) edge above the top - 70 stops", Handle::midXminY, {0, 290}, {100, 230, 300, 70}},
        {"a corner moves both edges", Handle::maxXmaxY, {500, 350}, {100, 100, 400, 250}},
        {"a mid handle leaves the other axis", Handle::minXmidY, {50, 999}, {50, 100, 350, 200}},
    };
    // The two sides treat the minimum differently. A dragged max edge follows the pointer and
    // pushes its opposite: right edge to 150 puts the left at 50. A dragged min edge stops
    // instead: left edge to 390 is held at 400 - 100 = 300.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(AreaSelectionView::resized(r, c.handle, c.to), c.expected);
    }

    // Hit test: within 12 on both axes.
    EXPECT_EQ(AreaSelectionView::handleAt(r, {112, 212}), Handle::minXmidY);
    EXPECT_EQ(AreaSelectionView::handleAt(r, {400, 300}), Handle::maxXmaxY);
    // 13 from the left edge, one more than the reach, although y is exactly on the handle's
    // middle.
    EXPECT_FALSE(AreaSelectionView::handleAt(r, {113, 200}));
    EXPECT_FALSE(AreaSelectionView::handleAt(r, {250, 200}));

    // Moving stops flush with the edges.
    expectRect(AreaSelectionView::moved(r, {10, 10}, {0, 0}, {1440, 900}), QRectF(0, 0, 300, 200));
    // The second argument acts as the grab point's offset inside the rectangle: the origin wanted
    // is 1440 - 10 = 1430 by 900 - 10 = 890, held to 1440 - 300 = 1140 and 900 - 200 = 700.
    expectRect(AreaSelectionView::moved(r, {10, 10}, {1440, 900}, {1440, 900}), QRectF(1140, 700, 300, 200));

    // The canvas guide around a rectangle.
    const auto wide = frameRect(CanvasAspectRatio::wide16x9, QRectF(0, 0, 400, 400));
    ASSERT_TRUE(wide);
    // 400 x 16 / 9 = 711.1: the frame widens around the rectangle and keeps its centre.
    EXPECT_NEAR(wide->width(), 711.1, 0.1);
    EXPECT_NEAR(wide->center().x(), 200, 1e-9);
}

// A coroutine's parameters live in its frame, which outlives the caller's statement.
QCoro::Task<> pickInto(std::optional<AreaSelection>* result, bool* done)
{
    *result = co_await AreaSelectionController::shared().pickArea();
    *done = true;
}

// Real picks on the test display, driven by the pointer and keyboard through XTEST.
class AreaPickTest : public ::testing::Test {
protected:
    // Clears the last outcome before launching, since the coroutine writes to these same fields.
    // Waiting for the keyboard matters as much as visibility: a key sent earlier could miss the
    // window.
    void start()
    {
        done = false;
        result.reset();
        pending.emplace_back(pickInto(&result, &done));
        ASSERT_TRUE(test::waitUntil([] {
            AreaSelectionWindow* w = AreaSelectionController::shared().selectionWindow();
            return w && w->isVisible() && w->holdsKeyboard();
        }));
    }
    // Usable only while a pick is open, because the window pointer is not checked. Tests therefore
    // copy shown() into a local before they end the pick.
    AreaSelectionView* view() const { return AreaSelectionController::shared().selectionWindow()->selectionView(); }
    // The rectangle as the widget shows it, in global coordinates of the screen.
    QRect shown() const
    {
        return AreaSelectionView::globalRect(view()->visibleSelectionRect(), QPointF(screen()->geometry().topLeft()))
            .toRect();
    }
    static QScreen* screen() { return QGuiApplication::primaryScreen(); }
    // A press, a move half-way and a release at `to`; returns once the view has seen the release.
    void drag(QPoint from, QPoint to)
    {
        // Read before the press, so the wait below cannot be satisfied by an earlier drag's
        // release.
        const int released = view()->releasedPresses();
        test::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
        test::xdotool({"mousemove", QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2)});
        test::xdotool({"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
        ASSERT_TRUE(test::waitUntil([&] { return view()->releasedPresses() > released; }));
        EXPECT_FALSE(done);
    }
    // A finished pick must leave the controller idle, without windows, and the keyboard ungrabbed.
    void finishAndCheckReleased()
    {
        ASSERT_TRUE(test::waitUntil([this] { return done; }));
        EXPECT_FALSE(AreaSelectionController::shared().isPicking());
        EXPECT_TRUE(AreaSelectionController::shared().windows().empty());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    }

    bool done = false;
    std::optional<AreaSelection> result;
    std::vector<QCoro::Task<>> pending;
};

TEST_F(AreaPickTest, DragsThenReturnGiveTheRectangleShown)
{
    start();
    const QRect initial = shown();
    // Move it by its middle, then grow it by its bottom-right corner.
    drag(initial.center(), initial.center() + QPoint(-40, 30));
    EXPECT_EQ(shown().size(), initial.size());
    EXPECT_EQ(shown().topLeft(), initial.topLeft() + QPoint(-40, 30));
    const QRect moved = shown();
    // QRect's bottomRight() lies one pixel inside the true corner, hence the (1, 1). The pointer
    // then travels 61 - 1 = 60 and 41 - 1 = 40.
    drag(moved.bottomRight() + QPoint(1, 1), moved.bottomRight() + QPoint(61, 41));
    EXPECT_EQ(shown().size(), moved.size() + QSize(60, 40));
    EXPECT_EQ(shown().topLeft(), moved.topLeft());

    // A click outside changes nothing; a new rectangle too small is dropped.
    const QRect before = shown();
    drag(QPoint(5, screen()->geometry().bottom() - 5), QPoint(5, screen()->geometry().bottom() - 5));
    EXPECT_EQ(shown(), before);
    // 80 x 80 would pass the resize minimum's height of 70 but not its width of 100.
    drag(QPoint(10, 10), QPoint(90, 90));
    EXPECT_EQ(shown(), before);
    // A new one large enough replaces it.
    drag(QPoint(20, 300), QPoint(320, 500));
    const QRect drawn = shown();
    EXPECT_EQ(drawn, QRect(20, 300, 300, 200));

    // The handles as drawn: an 18 x 5 pill on the top edge's midpoint, a bracket of a 5 px line
    // 16 px along each edge from the top-left corner (ends rounded).
    {
        const QImage img = view()->grab().toImage();
        // The rectangle is global while the grabbed image starts at the view's own corner, so it
        // is mapped back first.
        const QRect r(view()->mapFromGlobal(drawn.topLeft()), drawn.size());
        const auto white = [&](int x, int y) {
            const QColor c = img.pixelColor(x, y);
            return c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200;
        };
        // Counts white pixels from the start point, itself included, up to the first that is not
        // white; 0 if the start is not white.
        const auto run = [&](QPoint from, QPoint step) {
            int n = 0;
            for (QPoint at = from; white(at.x(), at.y()); at += step)
                ++n;
            return n;
        };
        const QPoint mid(r.center().x(), r.top() + 1);
        // Both runs count the middle pixel, so one is taken off: 9 + 10 - 1 = 18.
        const int pillWidth = run(mid, {1, 0}) + run(mid, {-1, 0}) - 1;
        EXPECT_GE(pillWidth, 16);
        EXPECT_LE(pillWidth, 19);
        // Starting on the edge and going inward sees only the inner part of the 5 px line, which
        // straddles the edge: 2 or 3 px.
        const int pillInward = run(QPoint(r.center().x(), r.top()), {0, 1});
        EXPECT_GE(pillInward, 2);
        EXPECT_LE(pillInward, 3);
        const int armLength = run(QPoint(r.left() + 1, r.top() + 1), {1, 0});
        EXPECT_GE(armLength, 15);
        EXPECT_LE(armLength, 19);
        const int armInward = run(QPoint(r.left() + 8, r.top()), {0, 1});
        EXPECT_GE(armInward, 2);
        EXPECT_LE(armInward, 3);
    }

    test::xdotool({"key", "Return"});
    finishAndCheckReleased();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rect.toRect(), drawn);
    EXPECT_EQ(result->displayID, screenDisplayID(screen()));
}

TEST_F(AreaPickTest, EscapeAndCancelGiveNothingAndAPendingPickRefusesAnother)
{
    start();
    // A second pick while one is pending returns nothing at once.
    bool secondDone = false;
    // Starts out holding a value, so finding it empty later proves the refused pick wrote its
    // result.
    std::optional<AreaSelection> second{AreaSelection{}};
    pending.emplace_back(pickInto(&second, &secondDone));
    ASSERT_TRUE(test::waitUntil([&] { return secondDone; }));
    EXPECT_FALSE(second);
    EXPECT_TRUE(AreaSelectionController::shared().isPicking());

    test::xdotool({"key", "Escape"});
    finishAndCheckReleased();
    EXPECT_FALSE(result);

    start();
    auto* bar = static_cast<AreaSelectionControlBar*>(view()->controlBar());
    const QPoint at = bar->cancelButton()->mapToGlobal(bar->cancelButton()->rect().center());
    test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    finishAndCheckReleased();
    EXPECT_FALSE(result);

    start();
    // Taken before the click, as confirming closes the window it is read from.
    const QRect shownRect = shown();
    // Fetched again because each pick's windows are gone once it ends; the earlier pointer belongs
    // to a finished pick.
    bar = static_cast<AreaSelectionControlBar*>(view()->controlBar());
    const QPoint use = bar->confirmButton()->mapToGlobal(bar->confirmButton()->rect().center());
    test::xdotool({"mousemove", QString::number(use.x()), QString::number(use.y()), "click", "1"});
    finishAndCheckReleased();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rect.toRect(), shownRect);
}

TEST_F(AreaPickTest, AScreenChangeEndsThePickWithNothing)
{
    start();
    // The signal alone must end the pick: it is emitted by hand with the geometry the screen
    // already has.
    Q_EMIT screen()->geometryChanged(screen()->geometry());
    finishAndCheckReleased();
    EXPECT_FALSE(result);
}

} // namespace
