#include "TestSupport.h"
#include "TonePlayer.h"
#include "X11RootBackground.h"
#include "X11TestWindow.h"

#include "platform/capture/CaptureNotices.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/SystemAudioCapture.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/capture/XFixesCursor.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/audio/PulseContext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <xcb/shape.h>
#include <xcb/xcbext.h>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace {

uint32_t rgbAt(const PixelBuffer& b, int x, int y)
{
    return b.imageView().pixel(x, y) & 0xFFFFFF;
}

// Scaled frames may round a channel by a step or two.
bool near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3)
            return false;
    return true;
}

// Latest frames of a running stream, kept for the test thread.
struct FrameSink {
    std::mutex m;
    CapturedFrame last;
    int count = 0;
    std::vector<MediaTime> times;
    void operator()(const CapturedFrame& f)
    {
        std::lock_guard lock(m);
        last = f;
        ++count;
        times.push_back(f.presentationTime);
    }
    CapturedFrame latest()
    {
        std::lock_guard lock(m);
        return last;
    }
    int frames()
    {
        std::lock_guard lock(m);
        return count;
    }
};

}  // namespace

TEST(X11FrameGrabber, ExcludedWindowIsCutOutAndTheColourBeneathShows)
{
    X11TestWindow red(QRect(100, 100, 400, 300), 0xFF0000);
    X11TestWindow green(QRect(200, 150, 120, 80), 0x00FF00);
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    EXPECT_TRUE(grabber.usesSharedMemory());
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 400, 300);
    const QRect area(100, 100, 400, 300);

    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(area, {}, *buf) && rgbAt(*buf, 150, 80) == 0x00FF00; }));
    EXPECT_EQ(rgbAt(*buf, 10, 10), 0xFF0000u);

    ASSERT_TRUE(grabber.grabScreen(area, {green.id()}, *buf));
    EXPECT_EQ(rgbAt(*buf, 150, 80), 0xFF0000u) << "the excluded window must not show";
    EXPECT_EQ(rgbAt(*buf, 100 + 119, 50 + 79), 0xFF0000u);
    EXPECT_EQ(rgbAt(*buf, 10, 10), 0xFF0000u);
    // Once more: the composite redirection is in place now and the result holds.
    ASSERT_TRUE(grabber.grabScreen(area, {green.id()}, *buf));
    EXPECT_EQ(rgbAt(*buf, 150, 80), 0xFF0000u);

    // A window stacked above the excluded one still shows over the repaired area.
    X11TestWindow blue(QRect(250, 170, 20, 20), 0x0000FF);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(area, {green.id()}, *buf) && rgbAt(*buf, 155, 75) == 0x0000FF; }));
    EXPECT_EQ(rgbAt(*buf, 110, 60), 0xFF0000u);

    // Window capture reads a covered window's own contents.
    auto winBuf = PixelBuffer::create(PixelFormat::BGRA, 400, 300);
    ASSERT_TRUE(grabber.grabWindow(red.id(), QRect(0, 0, 400, 300), *winBuf));
    EXPECT_EQ(rgbAt(*winBuf, 150, 80), 0xFF0000u);
}

TEST(X11FrameGrabber, ExcludingAManagedWindowCutsItsFrameToo)
{
    X11TestWindow red(QRect(0, 0, 1920, 1080), 0xFF0000);
    X11TestWindow managed(QRect(300, 300, 200, 150), 0x00FF00, /*overrideRedirect*/ false);
    red.lower();  // the window manager keeps its frames below unmanaged windows otherwise
    auto conn = X11Connection::open();
    X11FrameGrabber grabber(*conn);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 1920, 1080);
    X11FrameGrabber::WindowState state;
    ASSERT_TRUE(waitUntil([&] {
        auto s = grabber.windowState(managed.id());
        if (!s || !s->viewable)
            return false;
        state = *s;
        return grabber.grabScreen(QRect(0, 0, 1920, 1080), {}, *buf) && rgbAt(*buf, s->rect.center().x(), s->rect.center().y()) == 0x00FF00;
    }));
    ASSERT_TRUE(grabber.grabScreen(QRect(0, 0, 1920, 1080), {managed.id()}, *buf));
    // The client area and the title bar above it (the window manager's frame) are both gone.
    EXPECT_EQ(rgbAt(*buf, state.rect.center().x(), state.rect.center().y()), 0xFF0000u);
    EXPECT_EQ(rgbAt(*buf, state.rect.center().x(), std::max(0, state.rect.top() - 5)), 0xFF0000u);
}

// Frames grabbed into the grabber's shared frame memory are read by the server straight into
// them: the same picture as a grab through the grabber's own segment, opaque, wherever the buffer
// can take the server's rows as they are and otherwise through the copy; the memory outlives
// the grabber and the pool.
TEST(X11FrameGrabber, GrabsIntoSharedFrameMemoryMatchTheCopiedGrab)
{
    X11TestWindow red(QRect(0, 0, 1920, 1080), 0xC02010);
    X11TestWindow blue(QRect(333, 222, 301, 157), 0x1040E0);
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    auto grabber = std::make_unique<X11FrameGrabber>(*conn);
    ASSERT_TRUE(grabber->usesSharedMemory());
    auto sharedMapping = [](const uint8_t* address) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const QList<QByteArray> range = line.split(' ').value(0).split('-');
            if (range.size() == 2 && reinterpret_cast<quintptr>(address) >= range[0].toULongLong(nullptr, 16)
                && reinterpret_cast<quintptr>(address) < range[1].toULongLong(nullptr, 16))
                return line.contains("SYSV");
        }
        return false;
    };
    auto differences = [](const PixelBuffer& a, const PixelBuffer& b) {
        int wrong = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const uint32_t pa = reinterpret_cast<const uint32_t*>(a.data(0) + size_t(y) * a.stride(0))[x];
                const uint32_t pb = reinterpret_cast<const uint32_t*>(b.data(0) + size_t(y) * b.stride(0))[x];
                wrong += pa != pb || pa >> 24 != 0xFF;
            }
        return wrong;
    };

    PixelBufferRef kept;
    {
        struct Case {
            QRect area;
            const char* what;
        };
        // Rows of 1920 and 320 pixels need no padding; 301 pixels do (copied); an area partly off
        // the screen is filled around the part read (copied).
        for (const Case& c : {Case{QRect(0, 0, 1920, 1080), "whole screen"}, Case{QRect(320, 200, 320, 180), "area"},
                              Case{QRect(333, 222, 301, 157), "padded rows"},
                              Case{QRect(1800, 1000, 320, 180), "partly off the screen"}}) {
            PixelBufferPool pool(PixelFormat::BGRA, c.area.width(), c.area.height(), 1, 2, grabber->sharedFrameMemory());
            const PixelBufferRef direct = pool.makeBuffer();
            const PixelBufferRef copied = PixelBuffer::create(PixelFormat::BGRA, c.area.width(), c.area.height());
            ASSERT_TRUE(direct && copied) << c.what;
            EXPECT_TRUE(sharedMapping(direct->data(0))) << c.what;
            ASSERT_TRUE(waitUntil([&] {
                return grabber->grabScreen(c.area, {}, *copied) && grabber->grabScreen(c.area, {}, *direct)
                    && differences(*direct, *copied) == 0;
            })) << c.what << ": " << differences(*direct, *copied) << " pixels differ";
            EXPECT_EQ(rgbAt(*direct, 20, 20), c.area.x() == 333 ? 0x1040E0u : 0xC02010u) << c.what;
            if (!kept)
                kept = direct;
        }
    }
    grabber.reset();
    EXPECT_EQ(rgbAt(*kept, 400, 300), 0x1040E0u) << "a frame held past the grabber and its pool keeps its pixels";
    kept.reset();
}

// Over the bare desktop a left-out window gives way to the root's background: the wallpaper
// that wallpaper tools publish, or the root's plain colour; one that cannot be known (a pattern
// nobody published) leaves the window in place, said once. A window of another program moving
// beneath shows through, the desktop around it.
TEST(X11FrameGrabber, ExcludedWindowOverTheBareDesktopShowsTheDesktop)
{
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    QStringList notices;
    CaptureNotices::setHandler([&notices](const QString& text) { notices << text; });
    struct Unset {
        ~Unset() { CaptureNotices::setHandler(nullptr); }
    } unset;
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    // Pixels of the panel's rectangle that differ from the expected picture.
    auto wrongPixels = [&](const std::function<QRgb(int, int)>& expected) {
        int wrong = 0;
        const QImage img = buf->imageView();
        for (int y = panel.top(); y <= panel.bottom(); y += 3)
            for (int x = panel.left(); x <= panel.right(); x += 3)
                wrong += (img.pixel(x, y) & 0xFFFFFF) != (expected(x, y) & 0xFFFFFF);
        return wrong;
    };
    {
        const QImage wallpaper = X11RootBackground::blocks(screen.size());
        X11RootBackground root(wallpaper, /*publish*/ true);
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        ASSERT_TRUE(grabber.grabScreen(screen, {ours.id()}, *buf));
        EXPECT_EQ(wrongPixels([&](int x, int y) { return wallpaper.pixel(x, y); }), 0) << "the wallpaper beneath";

        // A window moving beneath the left-out one, the wallpaper around it.
        X11TestWindow mover(QRect(1400, 200, 200, 150), 0x00C0FF);
        ours.raise();
        for (const int x : {1400, 1550, 1700}) {
            mover.moveTo(x, 200);
            ASSERT_TRUE(waitUntil([&] {
                return grabber.grabScreen(screen, {ours.id()}, *buf) && rgbAt(*buf, x + 100, 275) == 0x00C0FF;
            })) << x;
            const QRect under(x, 200, 200, 150);
            EXPECT_EQ(wrongPixels([&](int px, int py) {
                          return under.contains(px, py) ? QRgb(0x00C0FF) : wallpaper.pixel(px, py);
                      }),
                      0)
                << x;
        }
    }
    {
        // A new wallpaper while the grabber runs, of another size (tiled): the new one shows.
        const QImage wallpaper = X11RootBackground::blocks(QSize(500, 300)).mirrored(true, false);
        X11RootBackground root(wallpaper, /*publish*/ true);
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        ASSERT_TRUE(grabber.grabScreen(screen, {ours.id()}, *buf));
        EXPECT_EQ(wrongPixels([&](int x, int y) { return wallpaper.pixel(x % 500, y % 300); }), 0) << "the new wallpaper";
    }
    {
        X11RootBackground root(0x336699);
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        ASSERT_TRUE(grabber.grabScreen(screen, {ours.id()}, *buf));
        EXPECT_EQ(wrongPixels([](int, int) { return QRgb(0x336699); }), 0) << "the root's colour beneath";
    }
    EXPECT_TRUE(notices.isEmpty()) << notices.join(' ').toStdString();
    {
        X11RootBackground root(X11RootBackground::weave(screen.size()), /*publish*/ false);
        X11FrameGrabber fresh(*conn);  // nothing remembered of the plain colour before
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return fresh.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        // What lies beneath it cannot be known: no frame is made, neither with the window in it
        // nor with a black hole (the stream repeats its last good frame).
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(fresh.grabScreen(screen, {ours.id()}, *buf));
        EXPECT_EQ(fresh.grabTimes().noFrame, 2);
        EXPECT_EQ(notices.size(), 1);
    }
}

namespace {

// Whether the server answers another client within a few seconds: it answers none while a
// connection holds it grabbed.
bool serverAnswersOthers(X11Connection& other)
{
    xcb_connection_t* c = other.connection();
    const unsigned int sequence = xcb_get_input_focus(c).sequence;
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
            std::free(reply);
            std::free(error);
            return true;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return false;
}

}  // namespace

// A grab that leaves windows out holds the server only between its listing and its read: at each
// of its steps and on each way out of it (a frame made, no frame made, a window named that is gone
// already, the program's windows told by their clients) every other client is answered.
TEST(X11FrameGrabber, TheServerIsLetGoOnEveryWayOutOfAGrab)
{
    using Step = X11FrameGrabber::Step;
    auto conn = X11Connection::open();
    auto other = X11Connection::open();
    ASSERT_TRUE(conn && other);
    const QRect panel(1500, 40, 360, 600);
    std::vector<Step> unanswered;
    auto watched = [&](X11FrameGrabber& grabber) {
        grabber.setStepObserver([&](Step s) {
            if (!serverAnswersOthers(*other))
                unanswered.push_back(s);
        });
    };
    {
        X11FrameGrabber grabber(*conn);
        watched(grabber);
        const QRect screen = grabber.rootRect();
        auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
        X11RootBackground root(0x336699);
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        EXPECT_TRUE(grabber.grabScreen(screen, {ours.id()}, *buf));
        EXPECT_TRUE(serverAnswersOthers(*other)) << "a frame made";
        EXPECT_TRUE(grabber.grabScreen(screen, {}, *buf, {int32_t(::getpid())}));
        EXPECT_EQ(rgbAt(*buf, 1600, 100), 0x336699u) << "this process's window is left out";
        EXPECT_TRUE(serverAnswersOthers(*other)) << "the windows told by their clients";
        grabber.grabScreen(screen, {0x7FFFFFu}, *buf);
        EXPECT_TRUE(serverAnswersOthers(*other)) << "a window named that does not exist";
    }
    {
        X11RootBackground root(X11RootBackground::weave(QSize(1920, 1080)), /*publish*/ false);
        X11FrameGrabber fresh(*conn);
        watched(fresh);
        const QRect screen = fresh.rootRect();
        auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
        X11TestWindow ours(panel, 0xFF00FF);
        ASSERT_TRUE(waitUntil([&] { return fresh.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == 0xFF00FF; }));
        EXPECT_FALSE(fresh.grabScreen(screen, {ours.id()}, *buf)) << "nothing known beneath it";
        EXPECT_TRUE(serverAnswersOthers(*other)) << "no frame made";
    }
    EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " steps with the server held";
}

// A window another program maps beneath a left-out one holds a copy of the screen as it was at
// the map, the left-out window's pixels included, until that program paints it: what lay beneath
// shows there instead, then the paint, part by part. Without the server's word on clients, a
// window naming a left-out process is cut from the first grab it is in, however new, and its
// first contents (a copy of ours beneath it) too.
TEST(X11FrameGrabber, NoPixelOfALeftOutWindowComesBackThroughAWindowJustMapped)
{
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb ours = 0xFF00FF, desktop = 0x336699, painted = 0x00C000;
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    // Pixels of the panel's rectangle that are not the expected picture, and those that are ours.
    auto wrongPixels = [&](const std::function<QRgb(int, int)>& expected) {
        int wrong = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            for (int x = panel.left(); x <= panel.right(); ++x)
                wrong += rgbAt(*buf, x, y) != (expected(x, y) & 0xFFFFFF);
        return wrong;
    };
    auto oursShown = [&] { return panel.width() * panel.height() - wrongPixels([](int, int) { return ours; }); };
    X11TestWindow panelWindow(panel, ours);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == ours; }));
    ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
    ASSERT_EQ(wrongPixels([](int, int) { return desktop; }), 0);
    {
        const QRect fresh(1400, 100, 300, 400);  // beneath the panel's left part
        X11UnpaintedWindow beneath(fresh, panelWindow.id());
        for (int grab = 0; grab < 3; ++grab) {
            ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            EXPECT_EQ(oursShown(), 0) << "grab " << grab;
            EXPECT_EQ(wrongPixels([](int, int) { return desktop; }), 0) << "grab " << grab;
        }
        // The panel takes another shape and its old one back: the server reports the window
        // beneath as damaged where it was laid bare, and its pixels there are still ours.
        {
            xcb_connection_t* c = conn->connection();
            const xcb_rectangle_t smaller{0, 0, uint16_t(panel.width()), uint16_t(panel.height() / 2)};
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                                 panelWindow.id(), 0, 0, 1, &smaller);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, panelWindow.id(), 0, 0, XCB_PIXMAP_NONE);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            EXPECT_EQ(oursShown(), 0) << "after the shape's change";
            EXPECT_EQ(wrongPixels([](int, int) { return desktop; }), 0);
        }
        // Painted in two goes: each part shows once painted, the rest stays what lay beneath.
        const QRect top(fresh.topLeft(), QSize(fresh.width(), 150));
        beneath.paint(painted, top.translated(-fresh.topLeft()));
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        EXPECT_EQ(oursShown(), 0);
        EXPECT_EQ(wrongPixels([&](int x, int y) { return top.contains(x, y) ? painted : desktop; }), 0);
        beneath.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 450) == painted;
        }));
        EXPECT_EQ(wrongPixels([&](int x, int y) { return fresh.contains(x, y) ? painted : desktop; }), 0);
    }
    {
        // Left out by its process alone, on a server that does not name its clients' processes
        // (the process each window names instead); a hint of the same process shows over it.
        constexpr int32_t process = 0x7FFF0123;
        grabber.setClientIdsUsed(false);
        panelWindow.setProcess(uint32_t(process));
        ASSERT_TRUE(grabber.grabScreen(screen, {}, *buf, {process}));
        EXPECT_EQ(wrongPixels([](int, int) { return desktop; }), 0) << "the process's window is cut";
        X11UnpaintedWindow hint(QRect(1550, 300, 227, 40), XCB_WINDOW_NONE, uint32_t(process));
        ASSERT_TRUE(grabber.grabScreen(screen, {}, *buf, {process}));
        EXPECT_EQ(oursShown(), 0) << "the new hint's first contents";
        EXPECT_EQ(wrongPixels([](int, int) { return desktop; }), 0);
        hint.paint(0xFFFFFF);
        ASSERT_TRUE(grabber.grabScreen(screen, {}, *buf, {process}));
        EXPECT_EQ(wrongPixels([](int, int) { return desktop; }), 0) << "the hint as painted";
    }
}

// A window mapped beneath a left-out one holds a copy of it as it was at the map. Where the
// left-out window changed before the next grab (a camera picture, a level), the copy no longer
// matches the screen: it is still a copy, not a paint, and none of it shows.
TEST(X11FrameGrabber, AWindowMappedBeneathOursThatChangedSinceShowsNoneOfItsCopy)
{
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb ours = 0xFF00FF, oursLater = 0x00FFFF, desktop = 0x336699;
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    X11TestWindow panelWindow(panel, ours);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == ours; }));
    ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));

    const QRect fresh(1400, 100, 300, 400);  // beneath the panel's left part, 200x400 of it
    X11UnpaintedWindow beneath(fresh, panelWindow.id());
    // Three quarters of the panel's pixels above it change before the next grab.
    {
        xcb_connection_t* c = conn->connection();
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t colour = oursLater;
        xcb_create_gc(c, gc, panelWindow.id(), XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t changed{0, 60, 200, 300};
        xcb_poly_fill_rectangle(c, panelWindow.id(), gc, 1, &changed);
        xcb_free_gc(c, gc);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Seen by a grabber of its own: a grab without left-out windows would forget what this one saw.
    auto otherConn = X11Connection::open();
    ASSERT_TRUE(otherConn);
    X11FrameGrabber other(*otherConn);
    ASSERT_TRUE(other.grabScreen(screen, {}, *buf));
    ASSERT_EQ(rgbAt(*buf, 1600, 200), oursLater);
    ASSERT_EQ(rgbAt(*buf, 1600, 80), ours);
    for (int grab = 0; grab < 3; ++grab) {
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        int shown = 0, notDesktop = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            for (int x = panel.left(); x <= panel.right(); ++x) {
                const uint32_t px = rgbAt(*buf, x, y);
                shown += px == ours || px == oursLater;
                notDesktop += px != desktop;
            }
        EXPECT_EQ(shown, 0) << "grab " << grab << ": pixels of the panel";
        EXPECT_EQ(notDesktop, 0) << "grab " << grab;
    }
}

// A window another program maps over a left-out one holds a copy of the screen of the map, the
// left-out window's pixels included, until that program paints it: what lies beneath both shows
// there, also once the left-out window has moved away. Grown over the left-out window, a window
// keeps its own pixels where it lay and shows them; only the part it grew by waits for its paint.
TEST(X11FrameGrabber, NoPixelOfALeftOutWindowComesBackThroughAWindowMappedOverIt)
{
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb ours = 0xFF00FF, desktop = 0x336699, painted = 0x00C000;
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    // Pixels of `where` that are not the expected picture, and those that are ours.
    auto wrongPixels = [&](const QRect& where, const std::function<QRgb(int, int)>& expected) {
        int wrong = 0;
        for (int y = where.top(); y <= where.bottom(); ++y)
            for (int x = where.left(); x <= where.right(); ++x)
                wrong += rgbAt(*buf, x, y) != (expected(x, y) & 0xFFFFFF);
        return wrong;
    };
    auto oursShown = [&](const QRect& where) {
        return where.width() * where.height() - wrongPixels(where, [](int, int) { return ours; });
    };
    X11TestWindow panelWindow(panel, ours);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == ours; }));
    for (int grab = 0; grab < 2; ++grab)
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
    ASSERT_EQ(wrongPixels(panel, [](int, int) { return desktop; }), 0);
    {
        const QRect fresh(1400, 100, 300, 400);  // over the panel's left part
        X11UnpaintedWindow over(fresh);
        for (int grab = 0; grab < 3; ++grab) {
            ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            EXPECT_EQ(oursShown(fresh), 0) << "grab " << grab;
            EXPECT_EQ(wrongPixels(panel, [](int, int) { return desktop; }), 0) << "grab " << grab;
        }
        // The panel goes elsewhere: the copy of it it left in the window stays unknown.
        panelWindow.moveTo(100, 600);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1800, 100) == desktop;
        }));
        EXPECT_EQ(oursShown(fresh), 0) << "after the panel moved away";
        EXPECT_EQ(wrongPixels(fresh, [](int, int) { return desktop; }), 0);
        panelWindow.moveTo(panel.x(), panel.y());
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 200, 700) == desktop;
        }));
        // Painted in two goes: each part shows once painted, the rest stays what lay beneath.
        const QRect top(fresh.topLeft(), QSize(fresh.width(), 150));
        over.paint(painted, top.translated(-fresh.topLeft()));
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        const QRect both = fresh.united(panel);
        EXPECT_EQ(oursShown(both), 0);
        EXPECT_EQ(wrongPixels(both, [&](int x, int y) { return top.contains(x, y) ? painted : desktop; }), 0);
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 450) == painted;
        }));
        EXPECT_EQ(wrongPixels(both, [&](int x, int y) { return fresh.contains(x, y) ? painted : desktop; }), 0);

        // Grown further over the panel: where it lay it holds its own paint, shown at once; the
        // part it grew by holds the panel until painted again.
        const QRect grown(1400, 100, 400, 400);
        over.setGeometry(grown);
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(oursShown(both), 0) << "grown";
        EXPECT_EQ(wrongPixels(fresh, [](int, int) { return painted; }), 0) << "its paint where it lay";
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1750, 300) == painted;
        }));
        EXPECT_EQ(wrongPixels(both, [&](int x, int y) { return grown.contains(x, y) ? painted : desktop; }), 0);
    }
    {
        // One window mapped beneath the panel and one over it at once: the screen over the one
        // beneath shows only the other's copy of the panel.
        const QRect fresh(1450, 100, 300, 400);
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));  // the panel bare again
        X11UnpaintedWindow beneath(fresh, panelWindow.id());
        auto overHolder = std::make_unique<X11UnpaintedWindow>(fresh);
        X11UnpaintedWindow& over = *overHolder;
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(oursShown(fresh.united(panel)), 0);
        EXPECT_EQ(wrongPixels(panel, [](int, int) { return desktop; }), 0);
        beneath.paint(0x0000C0);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == 0x0000C0;
        }));
        EXPECT_EQ(wrongPixels(panel, [&](int x, int y) { return fresh.contains(x, y) ? QRgb(0x0000C0) : desktop; }), 0)
            << "the one beneath as painted, through the one over it";
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        overHolder.reset();
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(wrongPixels(panel, [&](int x, int y) { return fresh.contains(x, y) ? QRgb(0x0000C0) : desktop; }), 0)
            << "the one beneath once the one over it has gone";
    }
    {
        // Painted, then taken off the screen and put back at the same place and size between two
        // grabs: mapped again it holds a fresh copy of the panel until painted again.
        const QRect fresh(1400, 100, 300, 400);
        X11UnpaintedWindow over(fresh);
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        over.unmap();
        over.map();
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(oursShown(fresh.united(panel)), 0) << "mapped again";
        EXPECT_EQ(wrongPixels(panel, [](int, int) { return desktop; }), 0);
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        EXPECT_EQ(wrongPixels(panel, [&](int x, int y) { return fresh.contains(x, y) ? painted : desktop; }), 0);
    }
    {
        // Taken off and put straight back over and over by its program, painted each time, while
        // grabs run: put back between a grab's listing of the windows and its repaint of the
        // panel's hole, it holds a fresh copy of the panel where the listing saw it painted.
        const QRect fresh(1400, 100, 300, 400);
        X11UnpaintedWindow over(fresh);
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        std::atomic<bool> stop = false;
        std::thread program([&] {
            while (!stop.load()) {
                over.unmap();
                over.map();
                over.paint(painted);
            }
        });
        int showing = 0;
        for (int grab = 0; grab < 300; ++grab)
            if (grabber.grabScreen(screen, {panelWindow.id()}, *buf) && oursShown(fresh.united(panel)) > 0)
                ++showing;
        stop = true;
        program.join();
        EXPECT_EQ(showing, 0) << "grabs showing the panel";
    }
    {
        // Another window of ours mapped over the panel and, before the next grab, a window over
        // both: its copy holds the new one, which no grab has seen yet.
        constexpr QRgb oursToo = 0x00FFFF;
        const QRect fresh(1450, 100, 300, 400);
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        X11TestWindow second(panel, oursToo);
        X11UnpaintedWindow over(fresh);
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id(), second.id()}, *buf));
        EXPECT_EQ(wrongPixels(fresh.united(panel), [&](int, int) { return desktop; }), 0) << "the new one's copy";
        over.paint(painted);
        ASSERT_TRUE(waitUntil([&] {
            return grabber.grabScreen(screen, {panelWindow.id(), second.id()}, *buf) && rgbAt(*buf, 1600, 150) == painted;
        }));
        EXPECT_EQ(wrongPixels(panel, [&](int x, int y) { return fresh.contains(x, y) ? painted : desktop; }), 0);
    }
    {
        // Painted before the grab saw it: its pixels show from the first grab.
        X11TestWindow painter(QRect(1450, 200, 300, 200), painted);
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(wrongPixels(panel, [&](int x, int y) { return QRect(1450, 200, 300, 200).contains(x, y) ? painted : desktop; }), 0);
    }
}

// Another program's window mapped beneath the panel, unpainted, where one of its windows already
// lies between them: it holds a copy of the screen, the panel included, also beneath that window.
// When that window goes (taken off or closed) before the new one is painted, what lies beneath
// shows there, not the copy, at whichever step of a grab it goes or the new one is mapped.
TEST(X11FrameGrabber, NoPixelOfALeftOutWindowShowsThroughAWindowBeneathItWhenAWindowBetweenThemGoes)
{
    using Step = X11FrameGrabber::Step;
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb ours = 0xFF00FF, desktop = 0x336699, painted = 0x00C000;
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    X11TestWindow panelWindow(panel, ours);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == ours; }));
    auto oursShown = [&] {
        int n = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            for (int x = panel.left(); x <= panel.right(); ++x)
                n += rgbAt(*buf, x, y) == ours;
        return n;
    };
    const QRect between(1600, 0, 60, 800);  // a strip across the panel
    const QRect fresh(1400, 20, 500, 700);  // over all of the panel
    const std::vector<std::optional<Step>> steps{std::nullopt,  Step::beforeGrab,     Step::screenRead,
                                                 Step::watched, Step::desktopPainted, Step::holesRepainted};
    // Which goes at the step: the window between them (the new one mapped before the grab), or
    // the new one is mapped then (the one between them goes before the next grab).
    for (const bool mapAtStep : {false, true})
        for (const std::optional<Step>& step : steps) {
            SCOPED_TRACE(::testing::Message() << "step " << (step ? int(*step) : -1) << (mapAtStep ? ", mapped then" : ""));
            for (int grab = 0; grab < 2; ++grab)
                ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            X11UnpaintedWindow middle(between, panelWindow.id());
            middle.paint(painted);
            for (int grab = 0; grab < 2; ++grab)
                ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            std::unique_ptr<X11UnpaintedWindow> beneath;
            auto mapBeneath = [&] { beneath = std::make_unique<X11UnpaintedWindow>(fresh, middle.id()); };
            auto act = [&] {
                if (mapAtStep)
                    mapBeneath();
                else
                    middle.unmap();
            };
            if (!mapAtStep)
                mapBeneath();
            if (!step)
                act();
            bool acted = !step;
            grabber.setStepObserver([&](Step s) {
                if (!acted && s == *step) {
                    acted = true;
                    act();
                }
            });
            std::vector<int> shown;
            for (int grab = 0; grab < 3; ++grab) {
                ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
                if (grab == 0 && mapAtStep)
                    middle.unmap();
                shown.push_back(oursShown());
            }
            grabber.setStepObserver(nullptr);
            EXPECT_TRUE(acted);
            EXPECT_EQ(shown, std::vector<int>(3, 0)) << "pixels of the panel in each grab";
            beneath->paint(0x0000C0);
            ASSERT_TRUE(waitUntil([&] {
                return grabber.grabScreen(screen, {panelWindow.id()}, *buf) && rgbAt(*buf, 1600, 150) == 0x0000C0;
            }));
            EXPECT_EQ(oursShown(), 0);
        }
}

// The program's windows stay out of every frame however they move about a grab: moved right
// before the server is grabbed and right after the screen is read, grab after grab (the listing
// and the read see it at one place, under one grab), and a window mapped beneath one after a grab
// that left nothing out (which does not make the next grab take every window as painted).
TEST(X11FrameGrabber, LeftOutWindowsStayOutWhenTheGrabCannotFollowThem)
{
    using Step = X11FrameGrabber::Step;
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb ours = 0xFF00FF, desktop = 0x336699;
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    auto oursShown = [&](const QRect& where) {
        int n = 0;
        for (int y = where.top(); y <= where.bottom(); ++y)
            for (int x = where.left(); x <= where.right(); ++x)
                n += screen.contains(x, y) && rgbAt(*buf, x, y) == ours;
        return n;
    };
    X11TestWindow panelWindow(panel, ours);
    // Another grabber looks at the screen as it is, so this one's grabs are only those below.
    X11FrameGrabber look(*conn);
    auto lookAt = [&](const QPoint& p) {
        auto b = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
        return look.grabScreen(screen, {}, *b) ? rgbAt(*b, p.x(), p.y()) : 0u;
    };
    ASSERT_TRUE(waitUntil([&] { return lookAt(panel.topLeft() + QPoint(50, 50)) == ours; }));
    for (int grab = 0; grab < 2; ++grab) {
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        ASSERT_EQ(oursShown(screen), 0);
    }

    {
        // The panel moves right before each grab takes the server, and again right after the
        // screen is read: each image holds it where that grab's listing has it, and the place it
        // left may still show it until the server draws there.
        int moves = 0;
        grabber.setStepObserver([&](Step s) {
            if (s == Step::beforeGrab || s == Step::screenRead)
                panelWindow.moveTo(panel.x() - 200 * (++moves % 2), panel.y());
        });
        std::vector<int> shown, notDesktop;
        for (int grab = 0; grab < 20; ++grab) {
            ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            shown.push_back(oursShown(screen));
            int wrong = 0;
            for (int y = 0; y < screen.height(); y += 2)
                for (int x = 0; x < screen.width(); x += 2)
                    wrong += rgbAt(*buf, x, y) != desktop;
            notDesktop.push_back(wrong);
        }
        grabber.setStepObserver(nullptr);
        EXPECT_EQ(moves, 40);
        EXPECT_EQ(shown, std::vector<int>(20, 0)) << "pixels of the panel in each grab";
        EXPECT_EQ(notDesktop, std::vector<int>(20, 0)) << "what lies beneath the panel, at both places";
        panelWindow.moveTo(panel.x(), panel.y());
        ASSERT_TRUE(waitUntil([&] { return lookAt(panel.topLeft() + QPoint(50, 50)) == ours; }));
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        EXPECT_EQ(oursShown(screen), 0);
    }
    {
        // The panel off the screen for a grab, which then leaves nothing out; back in place, another
        // program maps a window beneath it that holds a copy of it until painted.
        panelWindow.moveTo(screen.right() + 100, panel.y());
        ASSERT_TRUE(waitUntil([&] { return lookAt(panel.topLeft() + QPoint(50, 50)) == desktop; }));
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        panelWindow.moveTo(panel.x(), panel.y());
        ASSERT_TRUE(waitUntil([&] { return lookAt(panel.topLeft() + QPoint(50, 50)) == ours; }));
        X11UnpaintedWindow beneath(panel.adjusted(-40, 20, 40, -20), panelWindow.id());
        for (int grab = 0; grab < 3; ++grab) {
            ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
            EXPECT_EQ(oursShown(screen), 0) << "grab " << grab;
        }
    }
}

// The race a grab must not depend on: a window of ours repaints right before the server is
// grabbed, and another program maps a window over it or beneath it just before or just after
// that repaint (its copy of the screen holds our old pixels or our new ones). No grab shows any
// of our pixels, in any of the colours we painted, whichever came first.
TEST(X11FrameGrabber, OursRepaintingRightBeforeTheGrabNeverShowsThroughWindowsMappedThen)
{
    using Step = X11FrameGrabber::Step;
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    const QRect panel(1500, 40, 360, 600);
    constexpr QRgb desktop = 0x336699;
    const std::vector<QRgb> ours{0xFF00FF, 0xFF40C0, 0xC000FF, 0xFF0080, 0xE020E0};
    X11RootBackground root(desktop);
    auto buf = PixelBuffer::create(PixelFormat::BGRA, screen.width(), screen.height());
    X11UnpaintedWindow panelWindow(panel);
    panelWindow.paint(ours[0]);
    ASSERT_TRUE(waitUntil([&] { return grabber.grabScreen(screen, {}, *buf) && rgbAt(*buf, 1600, 100) == ours[0]; }));
    for (int grab = 0; grab < 2; ++grab)
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
    const QRect around = panel.adjusted(-200, -20, 40, 20).intersected(screen);
    auto oursShown = [&] {
        int n = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                n += std::find(ours.begin(), ours.end(), rgbAt(*buf, x, y)) != ours.end();
        return n;
    };
    std::unique_ptr<X11UnpaintedWindow> other;
    int grab = 0;
    grabber.setStepObserver([&](Step s) {
        if (s != Step::beforeGrab)
            return;
        const bool repaintFirst = grab % 2 == 0;
        const bool beneath = grab % 4 >= 2;
        auto repaint = [&] { panelWindow.paint(ours[size_t(grab) % ours.size()]); };
        auto map = [&] {
            other.reset();
            const QRect where(panel.left() - 150 + (grab * 37) % 300, panel.top() + (grab * 53) % 300, 260, 280);
            other = std::make_unique<X11UnpaintedWindow>(where, beneath ? panelWindow.id() : XCB_WINDOW_NONE);
        };
        if (repaintFirst) {
            repaint();
            map();
        } else {
            map();
            repaint();
        }
    });
    std::vector<int> shown;
    for (; grab < 60; ++grab) {
        ASSERT_TRUE(grabber.grabScreen(screen, {panelWindow.id()}, *buf));
        shown.push_back(oursShown());
        if (grab % 3 == 2 && other)
            other->paint(0x00C000);  // painted now and then: its pixels show once painted
    }
    grabber.setStepObserver(nullptr);
    EXPECT_EQ(shown, std::vector<int>(60, 0)) << "pixels of ours in each grab";
}

TEST(CaptureStream, DeliversTimedFramesAndFollowsLiveChanges)
{
    X11TestWindow bg(QRect(0, 0, 1920, 1080), 0x202020);
    X11TestWindow box(QRect(0, 0, 960, 1080), 0xFFFF00);
    CaptureStreamSource source;
    source.rect = QRect(0, 0, 1920, 1080);
    CaptureStreamConfiguration config;
    config.outputSize = QSize(960, 540);
    config.showsCursor = false;
    // The sink outlives the stream: the stream's thread delivers to it until the stream stops.
    FrameSink sink;
    CaptureStream stream(source, config);
    stream.onFrame = [&](const CapturedFrame& f) { sink(f); };
    ASSERT_FALSE(stream.start());
    ASSERT_TRUE(waitUntil([&] { return sink.frames() >= 15; }, std::chrono::seconds(30)));
    // Under load the server may paint the new windows a little later than they map.
    waitUntil([&] {
        CapturedFrame l = sink.latest();
        return l.buffer && near(rgbAt(*l.buffer, 100, 100), 0xFFFF00u);
    });
    CapturedFrame f = sink.latest();
    ASSERT_TRUE(f.buffer);
    EXPECT_EQ(f.buffer->size(), QSize(960, 540));
    EXPECT_EQ(f.contentRect, QRect(0, 0, 960, 540));
    EXPECT_TRUE(near(rgbAt(*f.buffer, 100, 100), 0xFFFF00u)) << std::hex << rgbAt(*f.buffer, 100, 100);
    EXPECT_TRUE(near(rgbAt(*f.buffer, 900, 100), 0x202020u));
    {
        std::lock_guard lock(sink.m);
        for (size_t i = 1; i < sink.times.size(); ++i)
            EXPECT_GT(sink.times[i], sink.times[i - 1]);
    }

    // A 4:3 area into the 16:9 output: pillarboxed content, reported as the content rect.
    source.rect = QRect(0, 0, 800, 600);
    ASSERT_FALSE(stream.updateSource(source));
    ASSERT_TRUE(waitUntil([&] { return sink.latest().contentRect == QRect(120, 0, 720, 540); }));
    f = sink.latest();
    EXPECT_EQ(rgbAt(*f.buffer, 10, 270), 0x000000u);
    EXPECT_TRUE(near(rgbAt(*f.buffer, 480, 270), 0xFFFF00u));

    config.outputSize = QSize(400, 300);
    ASSERT_FALSE(stream.updateConfiguration(config));
    ASSERT_TRUE(waitUntil([&] { return sink.latest().buffer && sink.latest().buffer->size() == QSize(400, 300); }));
    CaptureStreamConfiguration bad = config;
    bad.frameRate = 0;
    EXPECT_EQ(stream.updateConfiguration(bad), CaptureStream::Error::invalidSource);
    stream.stop();
    const int after = sink.frames();
    processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.frames(), after) << "no frame after stop";
}

// Prepared during a recording's set-up, the stream delivers nothing until started, then shows the
// source as it is at the start (here changed after preparing); one never started stops cleanly.
TEST(CaptureStream, APreparedStreamDeliversFromItsStartOnly)
{
    X11TestWindow bg(QRect(0, 0, 640, 480), 0x3366CC);
    CaptureStreamSource source;
    source.rect = QRect(0, 0, 320, 240);
    CaptureStreamConfiguration config;
    config.showsCursor = false;
    FrameSink sink;
    CaptureStream stream(source, config);
    stream.prepare();
    stream.onFrame = [&](const CapturedFrame& f) { sink(f); };  // set after preparing, as the recorder does
    EXPECT_TRUE(stream.isPrepared());
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.frames(), 0);
    EXPECT_FALSE(stream.isRunning());

    source.rect = QRect(0, 0, 160, 120);
    ASSERT_FALSE(stream.updateSource(source));
    ASSERT_FALSE(stream.start());
    EXPECT_TRUE(stream.isRunning());
    EXPECT_FALSE(stream.isPrepared());
    ASSERT_TRUE(waitUntil([&] { return sink.frames() >= 3; }));
    {
        std::lock_guard lock(sink.m);
        ASSERT_TRUE(sink.last.buffer);
        EXPECT_EQ(sink.last.buffer->size(), QSize(160, 120));
        EXPECT_TRUE(near(rgbAt(*sink.last.buffer, 80, 60), 0x3366CCu)) << std::hex << rgbAt(*sink.last.buffer, 80, 60);
    }
    stream.stop();

    CaptureStream unused(source, config);
    unused.prepare();
    unused.stop();
    EXPECT_FALSE(unused.isRunning());
    EXPECT_FALSE(unused.isPrepared());
}

TEST(CaptureStream, HeldFramesBeyondTheQueueDepthAreNotMade)
{
    CaptureStreamSource source;
    source.rect = QRect(0, 0, 320, 240);
    CaptureStreamConfiguration config;
    config.queueDepth = 2;
    config.frameRate = 60;
    CaptureStream stream(source, config);
    std::mutex m;
    std::vector<PixelBufferRef> held;
    stream.onFrame = [&](const CapturedFrame& f) {
        std::lock_guard lock(m);
        held.push_back(f.buffer);
    };
    ASSERT_FALSE(stream.start());
    ASSERT_TRUE(waitUntil([&] { return stream.droppedFrames() >= 3; }));
    stream.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(held.size(), 2u);
}

// The prefill the recorder asks for (eleven 1080p frames, for a delay line of full frames) is made
// resident only as far as the consumer holds frames: one that hands each back at once keeps a few
// buffers, not eleven (91 MB). Read from the process's resident size.
TEST(CaptureStream, PrefillGoesOnlyAsFarAsTheConsumerHoldsFrames)
{
    X11TestWindow bg(QRect(0, 0, 1920, 1080), 0x406080);
    const auto residentMB = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1.0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        return -1.0;
    };
    constexpr double frameMB = 1920.0 * 1080 * 4 / 1048576;
    CaptureStreamSource source;
    source.rect = QRect(0, 0, 1920, 1080);
    CaptureStreamConfiguration config;
    config.showsCursor = false;
    config.queueDepth = 24;
    config.prefilledFrames = 11;
    struct Case {
        const char* consumer;
        size_t kept;  // frames the consumer holds on to, newest first
    };
    for (const Case c : {Case{"hands frames back at once", 0}, Case{"holds nine", 9}}) {
        SCOPED_TRACE(c.consumer);
        const double before = residentMB();
        std::mutex m;
        std::deque<PixelBufferRef> held;
        int frames = 0;
        CaptureStream stream(source, config);
        stream.onFrame = [&](const CapturedFrame& f) {
            std::lock_guard lock(m);
            ++frames;
            held.push_front(f.buffer);
            held.resize(c.kept);
        };
        ASSERT_FALSE(stream.start());
        ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(m); return frames >= 30; }, std::chrono::seconds(60)));
        const double grown = residentMB() - before;
        stream.stop();
        std::fprintf(stderr, "%s: resident grew by %.0f MB (%.1f frames)\n", c.consumer, grown, grown / frameMB);
        if (c.kept == 0)
            EXPECT_LT(grown, 7 * frameMB);
        else  // the held frames and the spare made ahead of them (shared with the X server, they
              // may count at exactly their size)
            EXPECT_GE(grown, (c.kept + 1) * frameMB - 0.5);
    }
}

TEST(CaptureStream, WindowCaptureStopsWhenTheWindowStaysGone)
{
    auto win = std::make_unique<X11TestWindow>(QRect(50, 50, 301, 201), 0x3366CC);
    X11TestWindow cover(QRect(0, 0, 200, 200), 0xFFFFFF);
    CaptureStreamSource source;
    source.window = win->id();
    FrameSink sink;
    CaptureStream stream(source, CaptureStreamConfiguration{});
    std::atomic<int> stops{0};
    std::atomic<int> stopError{-1};
    stream.onFrame = [&](const CapturedFrame& f) { sink(f); };
    stream.onStop = [&](CaptureStream::Error e) {
        stopError = int(e);
        ++stops;
    };
    ASSERT_FALSE(stream.start());
    ASSERT_TRUE(waitUntil([&] { return sink.latest().buffer != nullptr; }));
    auto f = sink.latest();
    EXPECT_EQ(f.buffer->size(), QSize(301, 201));
    EXPECT_EQ(rgbAt(*f.buffer, 20, 20), 0x3366CCu) << "the covering window is not in a window capture";
    win->unmap();
    ASSERT_TRUE(waitUntil([&] { return sink.latest().status == CaptureFrameStatus::Idle; }));
    EXPECT_FALSE(sink.latest().buffer);
    // Gone: frames without content while its replacement may still come, then the end.
    win.reset();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return stops.load() == 1; }, CaptureStream::goneWindowGrace + std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - gone, CaptureStream::goneWindowGrace - std::chrono::milliseconds(100));
    EXPECT_EQ(stopError.load(), int(CaptureStream::Error::windowUnavailable));
    EXPECT_FALSE(stream.isRunning());

    // A window that comes back in time is captured on: the source moved onto another window.
    auto first = std::make_unique<X11TestWindow>(QRect(50, 50, 301, 201), 0x3366CC);
    X11TestWindow second(QRect(400, 300, 201, 101), 0xCC6633);
    CaptureStreamSource moving;
    moving.window = first->id();
    FrameSink followed;
    CaptureStream follower(moving, CaptureStreamConfiguration{});
    std::atomic<int> followerStops{0};
    follower.onFrame = [&](const CapturedFrame& f) { followed(f); };
    follower.onStop = [&](CaptureStream::Error) { ++followerStops; };
    ASSERT_FALSE(follower.start());
    ASSERT_TRUE(waitUntil([&] { return followed.latest().buffer != nullptr; }));
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return followed.latest().status == CaptureFrameStatus::Idle; }));
    moving.window = second.id();
    ASSERT_FALSE(follower.updateSource(moving));
    ASSERT_TRUE(waitUntil([&] {
        auto f = followed.latest();
        return f.buffer && f.buffer->size() == QSize(201, 101);
    }));
    EXPECT_EQ(rgbAt(*followed.latest().buffer, 20, 20), 0xCC6633u);
    test::processEvents(CaptureStream::goneWindowGrace + std::chrono::milliseconds(500));
    EXPECT_EQ(followerStops.load(), 0);
    EXPECT_TRUE(follower.isRunning());
    follower.stop();
}

TEST(XFixesCursor, ImageAndPositionFollowThePointer)
{
    auto conn = X11Connection::open();
    XFixesCursor cursor(*conn);
    ASSERT_TRUE(cursor.isAvailable());
    xcb_warp_pointer(conn->connection(), XCB_NONE, conn->root(), 0, 0, 0, 0, 640, 360);
    xcb_flush(conn->connection());
    ASSERT_TRUE(waitUntil([&] { return cursor.position() == QPoint(640, 360); }));
    auto image = cursor.current();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->position, QPoint(640, 360));
    EXPECT_FALSE(image->image.isNull());
    EXPECT_TRUE(QRect(QPoint(0, 0), image->image.size()).contains(image->hotspot));
}

TEST(SystemAudioCapture, AConsumerSlowerThanTheBlocksKeepsUpWithTheSound)
{
    // Each hand-over takes 50 ms (a writer's busy queue) while a block lasts 10: what waited
    // meanwhile comes in the next hand-over, so the sound handed on stays about a hand-over behind
    // its capture instead of falling ever further behind.
    const QString wav = QDir(scratchDir()).filePath("long-tone.wav");
    int status = -1;
    runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=4", "-ac", "2",
                          "-ar", "48000", wav}, &status);
    ASSERT_EQ(status, 0);
    QProcess player;
    player.start("paplay", {wav});
    ASSERT_TRUE(player.waitForStarted());

    SystemAudioCapture capture;
    std::mutex m;
    double worstLag = 0;
    int64_t frames = 0;
    capture.onSamples = [&](const SampleBuffer& b) {
        const double lag = hostTimeSeconds() - (b.presentationTime() + b.duration()).seconds();
        {
            std::lock_guard lock(m);
            worstLag = std::max(worstLag, lag);
            frames += b.frameCount();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    ASSERT_FALSE(capture.start());
    // Counted from the first hand-over: how long the stream takes to start is not what is judged.
    int64_t atFirst = 0;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        atFirst = frames;
        return frames > 0;
    }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    double lag = 0;
    int64_t handed = 0;
    {
        std::lock_guard lock(m);
        lag = worstLag;
        handed = frames - atFirst;
    }
    capture.stop();
    player.waitForFinished(20000);
    EXPECT_GT(handed, 48000) << "over a second of sound handed on in 2.5 s";
    EXPECT_LT(lag, 0.6) << "handed on at most this long after its capture";
}

TEST(SystemAudioCapture, RecordsWhatTheDefaultSinkPlays)
{
    SystemAudioCapture capture;
    std::mutex m;
    std::vector<SampleBuffer> blocks;
    capture.onSamples = [&](const SampleBuffer& b) {
        std::lock_guard lock(m);
        blocks.push_back(b);
    };
    ASSERT_FALSE(capture.start());

    const QString wav = QDir(scratchDir()).filePath("tone.wav");
    int status = -1;
    runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=1.5", "-ac", "2",
                          "-ar", "48000", wav}, &status);
    ASSERT_EQ(status, 0);
    QProcess player;
    player.start("paplay", {wav});
    ASSERT_TRUE(player.waitForFinished(20000));

    auto loudBlocks = [&] {
        std::lock_guard lock(m);
        return countLoudBlocks(blocks);
    };
    ASSERT_TRUE(waitUntil([&] { return loudBlocks() >= 20; }, std::chrono::seconds(10)));
    capture.stop();
    std::lock_guard lock(m);
    ASSERT_GE(blocks.size(), 2u);
    // Consecutive blocks join on the timeline (times within a millisecond of the previous end).
    int joined = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
        const double gap = (blocks[i].presentationTime() - (blocks[i - 1].presentationTime() + blocks[i - 1].duration())).seconds();
        if (std::fabs(gap) < 0.001)
            ++joined;
        EXPECT_EQ(blocks[i].format().sampleRate, 48000);
    }
    EXPECT_GE(joined, int(blocks.size()) * 9 / 10);
    const double skew = std::fabs(blocks.back().presentationTime().seconds() - hostTimeSeconds());
    EXPECT_LT(skew, 5.0);
}
