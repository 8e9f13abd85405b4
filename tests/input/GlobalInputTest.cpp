#include "cursor/CapturedGlyph.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/input/GlobalInputMonitor.h"
#include "platform/input/HostClock.h"
#include "platform/x11/X11Connection.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <unistd.h>

using namespace orvel;
using test::xdotool;
using EventType = GlobalInputMonitor::EventType;

namespace {

struct Collected {
    std::vector<GlobalInputMonitor::Event> events;
    bool has(EventType type) const
    {
        for (const auto& e : events)
            if (e.type == type)
                return true;
        return false;
    }
};

} // namespace

TEST(GlobalInputMonitor, DeliversButtonsScrollAndKeysOnlyWhileInstalled)
{
    auto& monitor = GlobalInputMonitor::shared();
    EXPECT_FALSE(monitor.isListening());
    Collected got;
    const GlobalInputMonitor::Mask all = GlobalInputMonitor::mask(EventType::leftMouseDown)
        | GlobalInputMonitor::mask(EventType::leftMouseUp)
        | GlobalInputMonitor::mask(EventType::rightMouseDown) | GlobalInputMonitor::mask(EventType::keyDown)
        | GlobalInputMonitor::mask(EventType::scrollWheel);
    const auto token = monitor.addGlobalMonitor(all, [&](const GlobalInputMonitor::Event& e) {
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        got.events.push_back(e);
    });
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(monitor.isListening());

    const double before = HostClock::now();
    xdotool({ "mousemove", "640", "360", "click", "1", "click", "3", "click", "4", "key", "a" });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return got.has(EventType::leftMouseDown) && got.has(EventType::leftMouseUp)
                && got.has(EventType::rightMouseDown) && got.has(EventType::scrollWheel)
                && got.has(EventType::keyDown);
        },
        std::chrono::seconds(10)));
    for (const auto& e : got.events) {
        EXPECT_GE(e.timestamp, before - 0.05);
        EXPECT_LE(e.timestamp, HostClock::now());
        if (e.type == EventType::keyDown) {
            EXPECT_FALSE(e.location); // time only
        } else {
            ASSERT_TRUE(e.location);
            EXPECT_EQ(*e.location, (PointD { 640, 360 }));
        }
    }

    monitor.removeMonitor(token);
    EXPECT_FALSE(monitor.isListening());
    const size_t count = got.events.size();
    xdotool({ "click", "1" });
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(got.events.size(), count);
}

namespace {

// A mapped top-level window, naming a process in _NET_WM_PID when given one, optionally inside a
// frame that names none (as a window manager reparents a client).
class PlainWindow {
public:
    PlainWindow(QRect rect, std::optional<int32_t> pid, bool framed)
    {
        X11Connection* x = X11Connection::shared();
        m_c = x->connection();
        xcb_window_t parent = x->root();
        QRect inner = rect;
        if (framed) {
            m_frame = make(parent, rect);
            parent = m_frame;
            inner = QRect(10, 10, rect.width() - 20, rect.height() - 20);
        }
        m_window = make(parent, inner);
        if (pid) {
            const uint32_t value = uint32_t(*pid);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                &value);
        }
        xcb_map_window(m_c, m_window);
        if (m_frame)
            xcb_map_window(m_c, m_frame);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); // a round trip
    }
    ~PlainWindow()
    {
        xcb_destroy_window(m_c, m_frame ? m_frame : m_window);
        xcb_flush(m_c);
    }
    xcb_window_t window() const { return m_window; }
    void focus()
    {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

private:
    xcb_window_t make(xcb_window_t parent, QRect r)
    {
        X11Connection* x = X11Connection::shared();
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, parent, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
            uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual, 0, nullptr);
        return w;
    }
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_frame = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace

// Only what goes to other programs is delivered: a press and its release on a window of this
// process (also inside a frame that names no process), and a key typed while such a window has
// the focus, are left out; the same on another process's window or on the bare desktop comes.
// Each case ends with an input that is delivered, and events arrive in order, so a case's event
// missing once that one came was left out.
TEST(GlobalInputMonitor, LeavesOutWhatGoesToThisProgramsOwnWindows)
{
    const int32_t self = int32_t(::getpid());
    PlainWindow ours(QRect(100, 100, 300, 200), self, false);
    PlainWindow oursFramed(QRect(500, 100, 300, 200), self, true);
    PlainWindow other(QRect(900, 100, 300, 200), self + 1, false);
    PlainWindow unnamed(QRect(1300, 100, 300, 200), std::nullopt, true);

    auto& monitor = GlobalInputMonitor::shared();
    Collected got;
    const auto token = monitor.addGlobalMonitor(~GlobalInputMonitor::Mask(0),
        [&](const GlobalInputMonitor::Event& e) { got.events.push_back(e); });
    ASSERT_NE(token, 0u);
    auto count = [&](EventType type) {
        return std::count_if(got.events.begin(), got.events.end(), [&](const auto& e) { return e.type == type; });
    };

    // Presses, with the focus on another program's window: the key typed after each is the mark.
    other.focus();
    struct PressCase {
        const char* where;
        int x, y;
        bool delivered;
    };
    for (const PressCase& c : { PressCase { "our window", 200, 200, false },
             PressCase { "our window in a frame", 650, 200, false }, PressCase { "our frame's border", 503, 103, true },
             PressCase { "another program's window", 1000, 200, true },
             PressCase { "a window naming no process", 1450, 200, true }, PressCase { "the desktop", 960, 700, true } }) {
        got.events.clear();
        xdotool({ "mousemove", "--sync", QString::number(c.x), QString::number(c.y), "click", "1", "click", "3", "click",
            "5", "key", "a" });
        ASSERT_TRUE(test::waitUntil([&] { return count(EventType::keyDown) > 0; }, std::chrono::seconds(10))) << c.where;
        const int expected = c.delivered ? 1 : 0;
        EXPECT_EQ(count(EventType::leftMouseDown), expected) << c.where;
        EXPECT_EQ(count(EventType::leftMouseUp), expected) << c.where;
        EXPECT_EQ(count(EventType::rightMouseDown), expected) << c.where;
        EXPECT_EQ(count(EventType::scrollWheel), expected) << c.where;
    }

    // A drag from another program's window ending over ours: its release went where the press did.
    // The press is judged where it happened: the pointer moves on only once it came.
    got.events.clear();
    xdotool({ "mousemove", "--sync", "1000", "200", "mousedown", "1" });
    ASSERT_TRUE(test::waitUntil([&] { return count(EventType::leftMouseDown) == 1; }, std::chrono::seconds(10)));
    xdotool({ "mousemove", "--sync", "200", "200", "mouseup", "1", "key", "a" });
    ASSERT_TRUE(test::waitUntil([&] { return count(EventType::keyDown) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(count(EventType::leftMouseUp), 1);
    // And the other way round: a press on ours, released over another program's window.
    got.events.clear();
    xdotool({ "mousemove", "--sync", "200", "200", "mousedown", "1", "key", "a" });
    ASSERT_TRUE(test::waitUntil([&] { return count(EventType::keyDown) > 0; }, std::chrono::seconds(10)));
    xdotool({ "mousemove", "--sync", "1000", "200", "mouseup", "1", "key", "a" });
    ASSERT_TRUE(test::waitUntil([&] { return count(EventType::keyDown) > 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(count(EventType::leftMouseDown), 0);
    EXPECT_EQ(count(EventType::leftMouseUp), 0);

    // Keys, with the pointer resting on another program's window: the click after each is the mark.
    xdotool({ "mousemove", "--sync", "1000", "200" });
    struct KeyCase {
        const char* focus;
        PlainWindow* window;
        bool delivered;
    };
    for (const KeyCase& c : { KeyCase { "our window", &ours, false }, KeyCase { "our framed window", &oursFramed, false },
             KeyCase { "another program's window", &other, true } }) {
        got.events.clear();
        c.window->focus();
        xdotool({ "key", "a", "key", "b", "click", "1" });
        ASSERT_TRUE(test::waitUntil([&] { return count(EventType::leftMouseUp) > 0; }, std::chrono::seconds(10)))
            << c.focus;
        EXPECT_EQ(count(EventType::keyDown), c.delivered ? 2 : 0) << c.focus;
    }
    monitor.removeMonitor(token);
}

TEST(DesktopGeometry, PointerDisplayAndWindows)
{
    xdotool({ "mousemove", "300", "200" });
    ASSERT_TRUE(test::waitUntil([] { return DesktopGeometry::pointerLocation() == PointD { 300, 200 }; }));
    auto bounds = DesktopGeometry::displayBounds(DesktopGeometry::mainDisplayID());
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (RectD { 0, 0, 1920, 1080 }));
    EXPECT_EQ(DesktopGeometry::mainDisplayHeight(), 1080.0) << "the main display's height anchors overlay coordinates";

    X11Connection* x = X11Connection::shared();
    ASSERT_TRUE(x);
    xcb_connection_t* c = x->connection();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x->root(), 120, 80, 400, 300, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual, 0, nullptr);
    xcb_flush(c);
    EXPECT_FALSE(DesktopGeometry::viewableWindowBounds(w)); // not mapped yet
    xcb_map_window(c, w);
    xcb_flush(c);
    auto found = DesktopGeometry::lookUpWindow(w);
    EXPECT_EQ(found.kind, DesktopGeometry::WindowLookup::Kind::bounds);
    EXPECT_EQ(found.rect, (RectD { 120, 80, 400, 300 }));
    ASSERT_TRUE(test::waitUntil([&] { return DesktopGeometry::viewableWindowBounds(w).has_value(); }));
    EXPECT_EQ(*DesktopGeometry::viewableWindowBounds(w), (RectD { 120, 80, 400, 300 }));
    xcb_destroy_window(c, w);
    xcb_flush(c);
    EXPECT_EQ(DesktopGeometry::lookUpWindow(w).kind, DesktopGeometry::WindowLookup::Kind::gone);
    EXPECT_FALSE(DesktopGeometry::viewableWindowBounds(w));
}

TEST(CapturedGlyph, ArrowFromTheCursorThemeIsAnRGBAPng)
{
    struct Case {
        const char* size; // XCURSOR_SIZE
        double axSize;
    };
    for (const Case& c : { Case { "", 1.0 }, Case { "48", 2.0 } }) {
        qputenv("XCURSOR_SIZE", c.size);
        const CapturedGlyph glyph = CapturedGlyph::captureArrow(1080, 2160, 2); // scale 1 x axSize
        ASSERT_TRUE(glyph.hasImage()) << c.size;
        EXPECT_EQ(glyph.axSize, c.axSize);
        EXPECT_EQ(glyph.scale, c.axSize);
        EXPECT_EQ(glyph.oversample, 3);
        // A nominal-size arrow is 24 x 24 units: three times that at the scale.
        EXPECT_EQ(glyph.image.width(), int(std::ceil(3 * 24 * c.axSize)));
        EXPECT_GT(glyph.hotspotNorm.x, 0);
        EXPECT_LT(glyph.hotspotNorm.x, 0.5);

        const QString path = test::scratchDir() + QStringLiteral("/glyph-%1.cursor-glyph.png").arg(c.size);
        EXPECT_FALSE(glyph.writePNG(path));
        const QByteArray png = test::readFile(path);
        ASSERT_GT(png.size(), 26);
        EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
        EXPECT_EQ(uint8_t(png[24]), 8); // bit depth
        EXPECT_EQ(uint8_t(png[25]), 6); // colour type: RGBA
        QImage back(path);
        EXPECT_EQ(back.size(), glyph.image.size());
        EXPECT_TRUE(back.hasAlphaChannel());
    }
    qunsetenv("XCURSOR_SIZE");
    CapturedGlyph glyph = CapturedGlyph::captureArrow(1080, 1080, 1);
    ASSERT_TRUE(glyph.hasImage());
    EXPECT_EQ(glyph.writePNG(test::scratchDir() + QStringLiteral("/missing/dir/x.png")),
        CapturedGlyph::SidecarError::destinationUnavailable);
}

TEST(HostClockStamp, OneServerStampIsOneTimeWhateverTheArrival)
{
    // A press and its release stamped in the same millisecond but read a fraction apart get one
    // time, so the order they arrived in stands.
    const double arrival = 5000.0004;
    const auto serverMs = uint32_t(4999998);
    const double down = HostClock::fromServerTime(serverMs, arrival);
    const double up = HostClock::fromServerTime(serverMs, arrival + 0.0009);
    EXPECT_EQ(down, up);
    EXPECT_NEAR(down, 4999.998, 1e-9);
    // A stamp from the future or far in the past is not this clock's: the arrival stands.
    EXPECT_EQ(HostClock::fromServerTime(serverMs + 10, arrival), arrival);
    EXPECT_EQ(HostClock::fromServerTime(serverMs - 5000, arrival), arrival);
}
