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
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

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
