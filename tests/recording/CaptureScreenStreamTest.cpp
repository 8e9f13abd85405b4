// The screen-capture stream of a recording (ScreenCaptureStream): real frames of an area of the
// virtual display with the program's windows left out, system audio from the null sink, and the
// stream's end when its window goes.

#include "../capture/X11TestWindow.h"
#include "TestSupport.h"
#include "TonePlayer.h"

#include "platform/MainThread.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/x11/X11Connection.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <semaphore>

using namespace orvel;
using namespace orvel::test;

namespace {

// The mask drops the alpha byte, so colours compare as plain 0xRRGGBB values. The coordinates are
// pixels of the frame, not of the display.
uint32_t rgbAt(const PixelBuffer& b, int x, int y)
{
    return b.imageView().pixel(x, y) & 0xFFFFFF;
}

// The newest frames of a running stream, for the test thread.
struct Frames {
    std::mutex m;
    std::deque<CapturedFrame> recent;
    int count = 0;
    // Runs on the stream's thread while the test thread reads, so each access to the queue and the
    // counter takes the lock.
    void operator()(const CapturedFrame& f)
    {
        std::lock_guard lock(m);
        recent.push_back(f);
        // A stored frame keeps its buffer in use. With the default queue depth of 8, which the
        // last test checks, six held frames leave the stream two to go on with.
        if (recent.size() > 6)  // fewer than the queue depth: held frames stop the stream
            recent.pop_front();
        ++count;
    }
    // Returns a copy, so the caller can look at the pixels without holding the lock, and nothing
    // before the first frame has arrived.
    std::optional<CapturedFrame> latest()
    {
        std::lock_guard lock(m);
        if (recent.empty())
            return std::nullopt;
        return recent.back();
    }
    std::vector<CapturedFrame> snapshot()
    {
        std::lock_guard lock(m);
        return {recent.begin(), recent.end()};
    }
    // Counts every frame delivered, including those already dropped from the queue, so a test can
    // wait for progress beyond the six that are kept.
    int frames()
    {
        std::lock_guard lock(m);
        return count;
    }
};

// An unmanaged window that names its owner process before it is mapped, as the program's own
// panels do.
class OwnedWindow {
public:
    OwnedWindow(const QRect& rect, uint32_t rgb, uint32_t pid) : m_conn(X11Connection::open())
    {
        xcb_connection_t* c = m_conn->connection();
        m_id = xcb_generate_id(c);
        // The values have to follow the order of the mask's bits: the background pixel first, then
        // override-redirect. The 1 keeps the window manager from framing the window.
        const uint32_t values[] = {rgb, 1u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, m_conn->root(), int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_conn->screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // Set before the map request, so whoever reacts to the window appearing can already read
        // its process ID.
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, m_id, m_conn->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, m_id);
        // Asking for a reply is a round trip: once it arrives, the server has handled the requests
        // before it, and the window exists and is mapped. The reply is allocated by the library
        // and has to be freed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~OwnedWindow()
    {
        // The flush sends the request while the connection is still open; the connection member is
        // destroyed only after this body.
        xcb_destroy_window(m_conn->connection(), m_id);
        xcb_flush(m_conn->connection());
    }
    uint32_t id() const { return m_id; }

private:
    std::unique_ptr<X11Connection> m_conn;
    uint32_t m_id = 0;
};

// Names the owner of a window that another connection created, which X11 allows. The round trip at
// the end makes sure the property is in place before a test searches for it.
void setProcessID(uint32_t window, uint32_t pid)
{
    X11Connection* x = X11Connection::shared();
    xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    std::free(xcb_get_input_focus_reply(x->connection(), xcb_get_input_focus(x->connection()), nullptr));
}

// The whole virtual display, 1920 x 1080 at the origin, so display-local and global coordinates
// are the same for the tests that use it unchanged.
ContentFilter displayFilter()
{
    ContentFilter f;
    f.style = ContentFilter::Style::display;
    f.displayID = 1;
    f.contentRect = QRect(0, 0, 1920, 1080);
    return f;
}

constexpr uint32_t kOwnPID = 4100001;    // stands for the program's own process
constexpr uint32_t kOtherPID = 4100002;  // another application

ScreenCaptureConfiguration sized(int width, int height)
{
    ScreenCaptureConfiguration c;
    c.width = width;
    c.height = height;
    return c;
}

}  // namespace

TEST(CaptureScreenStream, AnAreaIsDeliveredWithTheProgramsWindowsLeftOut)
{
    X11TestWindow red(QRect(100, 100, 400, 300), 0xFF0000);
    // Lies inside the red window. In the captured area it covers x 100 to 220 and y 50 to 130, so
    // the pixel checked at (150, 80) would be green if the exclusion failed.
    X11TestWindow green(QRect(200, 150, 120, 80), 0x00FF00);

    ContentFilter filter = displayFilter();
    // The two exclusions work differently: the ID names one window that exists now, while the
    // process ID also covers windows opened during the capture.
    filter.excludedWindowIDs = {green.id()};
    filter.excludedProcessIDs = {int32_t(kOwnPID)};
    ScreenCaptureConfiguration config;
    config.width = 400;
    config.height = 300;
    config.sourceRect = QRectF(100, 100, 400, 300);  // display-local points
    config.showsCursor = false;

    // What the stream's thread writes into outlives the stream, which stops it.
    Frames frames;
    std::atomic<int> audio{0};
    ScreenCaptureStream stream(filter, config);
    // The callbacks are set before the start, because frames arrive on the stream's thread from
    // then on.
    stream.onScreenFrame = [&](const CapturedFrame& f) { frames(f); };
    stream.onAudioSample = [&](const SampleBuffer&) { ++audio; };
    // These calls return an error or nothing, so a false result means success. The second call
    // adds the same output again and has to report an error.
    ASSERT_FALSE(stream.addStreamOutput(ScreenCaptureStream::OutputType::screen));
    EXPECT_TRUE(stream.addStreamOutput(ScreenCaptureStream::OutputType::screen)) << "an output is added once";
    ASSERT_FALSE(stream.startCapture());
    EXPECT_TRUE(stream.isRunning());
    EXPECT_FALSE(stream.isCapturingSystemAudio()) << "no audio output, no system audio";

    // Waits for the expected colour and not just for a frame, as early frames may show the display
    // before the window was painted.
    ASSERT_TRUE(waitUntil([&] {
        auto f = frames.latest();
        return f && f->buffer && rgbAt(*f->buffer, 10, 10) == 0xFF0000;
    }));
    CapturedFrame f = *frames.latest();
    EXPECT_EQ(f.buffer->size(), QSize(400, 300));
    EXPECT_EQ(f.contentRect, std::optional<QRect>(QRect(0, 0, 400, 300)));
    EXPECT_EQ(f.status, CaptureFrameStatus::Complete);
    EXPECT_EQ(rgbAt(*f.buffer, 150, 80), 0xFF0000u) << "the excluded window never shows";

    // Windows opened later by the excluded process are left out too; another process's show.
    OwnedWindow own(QRect(130, 120, 40, 40), 0x0000FF, kOwnPID);
    // In the frame this window covers x 300 to 340 and y 200 to 240, and the excluded one x 30 to
    // 70 and y 20 to 60. The pixels checked below, (320, 220) and (50, 40), are their centres.
    OwnedWindow other(QRect(400, 300, 40, 40), 0xFFFF00, kOtherPID);
    ASSERT_TRUE(waitUntil([&] {
        auto l = frames.latest();
        return l && l->buffer && rgbAt(*l->buffer, 320, 220) == 0xFFFF00;
    }));
    // Eight more frames are more than the six kept, so every frame in the snapshot arrived after
    // the yellow window was first seen.
    const int seen = frames.frames();
    ASSERT_TRUE(waitUntil([&] { return frames.frames() >= seen + 8; }));
    for (const CapturedFrame& late : frames.snapshot()) {
        ASSERT_TRUE(late.buffer);
        EXPECT_EQ(rgbAt(*late.buffer, 50, 40), 0xFF0000u) << "a window of the excluded process shows";
        EXPECT_EQ(rgbAt(*late.buffer, 320, 220), 0xFFFF00u);
    }

    EXPECT_FALSE(stream.stopCapture());
    EXPECT_FALSE(stream.isRunning());
    // Read after the stop has returned; a frame delivered during the 150 ms that follow would
    // raise the count.
    const int afterStop = frames.frames();
    processEvents(std::chrono::milliseconds(150));
    EXPECT_EQ(frames.frames(), afterStop) << "no frame after the stop returned";
    EXPECT_EQ(audio.load(), 0);
}

TEST(CaptureScreenStream, FramesAreScaledToTheConfiguredSizeAndFollowLiveUpdates)
{
    X11TestWindow left(QRect(0, 0, 960, 1080), 0x3050F0);
    X11TestWindow right(QRect(960, 0, 960, 1080), 0xF0A020);
    ScreenCaptureConfiguration config;
    // Half the display's size in each direction, so pixel (100, 100) shows the display's (200,
    // 200) in the left window and (800, 400) shows (1600, 800) in the right one.
    config.width = 960;
    config.height = 540;
    config.showsCursor = false;
    Frames frames;  // outlives the stream, whose thread writes into it
    ScreenCaptureStream stream(displayFilter(), config);
    stream.onScreenFrame = [&](const CapturedFrame& f) { frames(f); };
    ASSERT_FALSE(stream.addStreamOutput(ScreenCaptureStream::OutputType::screen));
    ASSERT_FALSE(stream.startCapture());
    ASSERT_TRUE(waitUntil([&] {
        auto f = frames.latest();
        return f && f->buffer && f->buffer->size() == QSize(960, 540) && rgbAt(*f->buffer, 100, 100) == 0x3050F0
            && rgbAt(*f->buffer, 800, 400) == 0xF0A020;
    }));

    // Live: the right half only, at its own size.
    config.sourceRect = QRectF(960, 0, 960, 1080);
    // The right half, 960 x 1080, is again scaled by one half. Pixel (10, 10) now shows the
    // display's (980, 20), so it changes from the left window's colour to the right one's.
    config.width = 480;
    config.height = 540;
    ASSERT_FALSE(stream.updateConfiguration(config));
    // Frames made with the old configuration may still arrive after the update, so size and colour
    // are waited for together.
    ASSERT_TRUE(waitUntil([&] {
        auto f = frames.latest();
        return f && f->buffer && f->buffer->size() == QSize(480, 540) && rgbAt(*f->buffer, 10, 10) == 0xF0A020;
    }));
    EXPECT_EQ(stream.configuration(), config);
}

TEST(CaptureScreenStream, SystemAudioComesFromTheDefaultSinksMonitor)
{
    ScreenCaptureConfiguration config;
    config.width = 640;
    config.height = 360;
    config.capturesAudio = true;
    // What the stream's thread writes into outlives the stream, which stops it.
    std::mutex m;
    std::vector<SampleBuffer> blocks;
    std::atomic<int> frames{0};
    ScreenCaptureStream stream(displayFilter(), config);
    // Blocks arrive on the stream's thread, so the list is locked here and wherever the test reads
    // it while the stream runs.
    stream.onAudioSample = [&](const SampleBuffer& b) {
        std::lock_guard lock(m);
        blocks.push_back(b);
    };
    stream.onScreenFrame = [&](const CapturedFrame&) { ++frames; };
    ASSERT_FALSE(stream.addStreamOutput(ScreenCaptureStream::OutputType::screen));
    // System audio needs this output as well as the flag in the configuration. The first test adds
    // no audio output and gets no sound.
    ASSERT_FALSE(stream.addStreamOutput(ScreenCaptureStream::OutputType::audio));
    ASSERT_FALSE(stream.startCapture());
    EXPECT_TRUE(stream.isCapturingSystemAudio());

    const QString wav = QDir(scratchDir()).filePath("capture-tone.wav");
    int status = -1;
    // The tone is written as 48000 Hz stereo, the same format the captured blocks are expected to
    // have.
    runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=880:duration=1.2", "-ac", "2",
                          "-ar", "48000", wav},
               &status);
    ASSERT_EQ(status, 0);
    QProcess player;
    player.start("paplay", {wav});
    // Returns once the tone has been played to the end, so the blocks counted below were recorded
    // during playback or shortly after it.
    ASSERT_TRUE(player.waitForFinished(20000));

    auto loudBlocks = [&] {
        std::lock_guard lock(m);
        return countLoudBlocks(blocks);
    };
    ASSERT_TRUE(waitUntil([&] { return loudBlocks() >= 10; }, std::chrono::seconds(10)));
    // Frames flow beside the audio (the first may come later than the sound on a slow machine).
    EXPECT_TRUE(waitUntil([&] { return frames.load() > 0; })) << "frames and audio flow together";
    ASSERT_FALSE(stream.stopCapture());
    EXPECT_FALSE(stream.isCapturingSystemAudio());
    // At least ten loud blocks were counted above, so the list is not empty and its first element
    // can be read.
    std::lock_guard lock(m);
    EXPECT_EQ(blocks.front().format().sampleRate, 48000);
    EXPECT_EQ(blocks.front().format().channels, 2);
}

TEST(CaptureScreenStream, AWindowStreamEndsWhenItsWindowStaysGoneAndStopsQuietlyAfterwards)
{
    // Held by pointer so that the test can destroy the window while the stream is running. The odd
    // size would reveal any rounding in the delivered frames.
    auto window = std::make_unique<X11TestWindow>(QRect(300, 200, 321, 181), 0x44AA66);
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = window->id();
    filter.contentRect = QRect(300, 200, 321, 181);
    // What the stream's thread writes into outlives the stream, which stops it.
    Frames frames;
    std::atomic<int> stops{0};
    std::atomic<int> stopError{-1};
    ScreenCaptureStream stream(filter, ScreenCaptureConfiguration{});
    stream.onScreenFrame = [&](const CapturedFrame& f) { frames(f); };
    // The error is stored before the counter is raised, so a test thread that sees one stop also
    // sees the error that belongs to it.
    stream.onStop = [&](CaptureStream::Error e) {
        stopError = int(e);
        ++stops;
    };
    EXPECT_TRUE(stream.stopCapture()) << "a stream that never started cannot stop";
    ASSERT_FALSE(stream.addStreamOutput(ScreenCaptureStream::OutputType::screen));
    ASSERT_FALSE(stream.startCapture());
    ASSERT_TRUE(waitUntil([&] {
        auto f = frames.latest();
        return f && f->buffer && rgbAt(*f->buffer, 5, 5) == 0x44AA66;
    }));
    EXPECT_EQ(frames.latest()->buffer->size(), QSize(321, 181));

    // The window's replacement is waited for a while (a recording moves the stream onto it).
    window.reset();
    // One second is within the grace period, so the stream has to be still running although its
    // window is gone.
    processEvents(std::chrono::milliseconds(1000));
    EXPECT_EQ(stops.load(), 0) << "the stream ended the moment its window went";
    EXPECT_TRUE(stream.isRunning());
    // The wait is the stream's own grace period plus ten seconds, so it follows a change of that
    // constant.
    ASSERT_TRUE(waitUntil([&] { return stops.load() == 1; }, CaptureStream::goneWindowGrace + std::chrono::seconds(10)));
    EXPECT_EQ(stopError.load(), int(CaptureStream::Error::windowUnavailable));
    EXPECT_FALSE(stream.isRunning());
    // The stop after the stream's own end returns no error, and the count below shows that it does
    // not announce a second stop.
    EXPECT_FALSE(stream.stopCapture()) << "a stream that ended by itself stops quietly";
    EXPECT_EQ(stops.load(), 1);
}

TEST(CaptureScreenStream, AnAsynchronousStopCompletesOnItsOwnThreadAndOutlivesTheStream)
{
    std::atomic<int> frames{0};  // outlives the stream, whose thread counts into it
    auto stream = std::make_unique<ScreenCaptureStream>(displayFilter(), sized(640, 360));
    stream->onScreenFrame = [&](const CapturedFrame&) { ++frames; };
    ASSERT_FALSE(stream->addStreamOutput(ScreenCaptureStream::OutputType::screen));
    ASSERT_FALSE(stream->startCapture());
    ASSERT_TRUE(waitUntil([&] { return frames.load() > 2; }));
    std::binary_semaphore done(0);
    // Both flags start at the failing value, so the checks pass only if the callback has really
    // written them.
    std::atomic<bool> failed{true};
    std::atomic<bool> onMain{true};
    stream->stopCapture([&](std::optional<QString> error) {
        failed = error.has_value();
        onMain = isMainThread();
        // Released last, so both results are written before the waiting thread goes on to read
        // them.
        done.release();
    });
    // Destroys the stream while its stop may still be under way; the callback has to come all the
    // same.
    stream.reset();  // the stop holds what it needs
    // Generous: a sanitized build is slow, and a stop that has not called back by the end would
    // write into this frame once it is gone.
    ASSERT_TRUE(done.try_acquire_for(std::chrono::seconds(30)));
    EXPECT_FALSE(failed.load());
    EXPECT_FALSE(onMain.load());
}

TEST(CaptureScreenStream, WindowsOfAProcessAreFoundThroughTheirWindowManagerFrames)
{
    // Without override-redirect the window manager puts this window into a frame of its own, so
    // its top level is not the window that carries the process ID.
    X11TestWindow managed(QRect(500, 400, 200, 150), 0x123456, /*overrideRedirect*/ false);
    X11TestWindow loose(QRect(50, 50, 30, 30), 0x654321);
    setProcessID(managed.id(), kOwnPID);
    setProcessID(loose.id(), kOwnPID);
    X11Connection* x = X11Connection::shared();
    const std::vector<uint32_t> found = ScreenCaptureStream::windowsOfProcesses(*x, {int32_t(kOwnPID)});
    // One entry for each window: the managed one counts through its frame and is not listed a
    // second time by itself.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), loose.id()), found.end())
        << "an unmanaged window is its own top level";

    // The managed window is found as the top-level frame that holds it.
    xcb_connection_t* c = x->connection();
    // Climbs from the window to the ancestor whose parent is the root. The parent and root are
    // copied out before the reply that holds them is freed.
    xcb_window_t topLevel = managed.id();
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr);
        ASSERT_TRUE(tree);
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        topLevel = parent;
    }
    EXPECT_NE(topLevel, managed.id()) << "the window manager framed the window";
    EXPECT_NE(std::find(found.begin(), found.end(), topLevel), found.end());
    // No window in this test carries the other process ID, so the search has to come back empty.
    EXPECT_TRUE(ScreenCaptureStream::windowsOfProcesses(*x, {int32_t(kOtherPID)}).empty());
}

TEST(CaptureScreenStream, SourcesFollowTheFilterKind)
{
    ContentFilter display = displayFilter();
    display.contentRect = QRect(1920, 0, 1280, 1024);
    display.excludedWindowIDs = {7, 8};
    ScreenCaptureConfiguration config;
    config.sourceRect = QRectF(10.5, 20, 100, 50.25);
    // The windows passed here are merged with those of the filter: {7, 8} and {8, 9} give {7, 8,
    // 9}, with 8 listed once.
    CaptureStreamSource s = ScreenCaptureStream::sourceFor(display, config, {8, 9});
    EXPECT_EQ(s.window, 0u);
    // The area starts at 1920 + 10.5 = 1930.5 and ends at 2030.5. Rounding outwards gives 1930 to
    // 2031, a width of 101. Vertically, 20 to 70.25 becomes 20 to 71, a height of 51.
    EXPECT_EQ(s.rect, QRect(1930, 20, 101, 51)) << "the area moved onto the display, covering its fractions";
    EXPECT_EQ(s.excludedWindows, (std::vector<uint32_t>{7, 8, 9}));

    config.sourceRect.reset();
    // Without an area the source is the filter's whole content rectangle, still in global
    // coordinates.
    EXPECT_EQ(ScreenCaptureStream::sourceFor(display, config).rect, QRect(1920, 0, 1280, 1024));

    ContentFilter window;
    window.style = ContentFilter::Style::window;
    window.windowID = 55;
    window.contentRect = QRect(5, 5, 100, 100);
    // A window source carries no exclusions, so the extra ID passed here is dropped.
    s = ScreenCaptureStream::sourceFor(window, config, {8});
    EXPECT_EQ(s.window, 55u);
    EXPECT_TRUE(s.rect.isNull()) << "the whole window";
    EXPECT_TRUE(s.excludedWindows.empty());

    config.width = 1280;
    config.height = 720;
    config.frameRate = 30;
    config.showsCursor = false;
    const CaptureStreamConfiguration c = ScreenCaptureStream::streamConfigurationFor(config);
    EXPECT_EQ(c.outputSize, QSize(1280, 720));
    EXPECT_EQ(c.frameRate, 30);
    EXPECT_FALSE(c.showsCursor);
    // The test never sets a queue depth, so this is the default carried through. The frames held
    // by the tests above have to stay below it.
    EXPECT_EQ(c.queueDepth, 8);
}
