/*
 * Makes a bare X window, parks the pointer over it with xdotool and records the cursor against
 * that window. Events reach the test by two ways: live through the callback, which fills a vector
 * guarded by a mutex, and as the collected track that finish() returns after stop(). The window
 * has to be mapped and the pointer in place before start(), because the expected first sample
 * depends on both.
 */
#include "cursor/CursorTrackRecorder.h"
#include "platform/input/HostClock.h"
#include "platform/x11/X11Connection.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace orvel;

// A window recording on a real display: samples map into the window once its bounds are known,
// and a window that goes away ends with one exit.
TEST(WindowRecorder, MapsIntoTheWindowAndExitsWhenItIsGone)
{
    X11Connection* x = X11Connection::shared();
    ASSERT_TRUE(x);
    xcb_connection_t* c = x->connection();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x->root(), 200, 100, 400, 300, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    xcb_flush(c);
    int status = -1;
    // The pointer goes to the window's centre: (400 - 200) / 400 = 0.5 and (250 - 100) / 300 =
    // 0.5, the first sample expected below.
    test::runProgram("xdotool", { "mousemove", "--sync", "400", "250" }, &status);
    ASSERT_EQ(status, 0);

    CursorTrackRecorder recorder;
    std::mutex lock;
    std::vector<CursorRecorderEvent> live;
    recorder.setOnEvent([&](const CursorRecorderEvent& e) {
        std::lock_guard guard(lock);
        live.push_back(e);
    });
    recorder.start(CursorCaptureMode::window(w), nullptr, HostClock::now(), 1, { 400, 300 });
    auto count = [&] {
        std::lock_guard guard(lock);
        return live.size();
    };
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 5; }, std::chrono::seconds(10)));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(live.front().kind, CursorRecorderEvent::Kind::move);
        EXPECT_EQ(live.front().move.x, 0.5);
        EXPECT_EQ(live.front().move.y, 0.5);
    }
    xcb_destroy_window(c, w);
    // xcb buffers requests, so without the flush the window could outlive the wait for its exit
    // event.
    xcb_flush(c);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard guard(lock);
            return live.back().kind == CursorRecorderEvent::Kind::track
                && live.back().track.kind == CursorTrackEvent::Kind::exit;
        },
        std::chrono::seconds(10)));
    recorder.stop();
    const auto track = recorder.finish();
    ASSERT_FALSE(track.trackEvents.empty());
    EXPECT_EQ(track.trackEvents.back().kind, CursorTrackEvent::Kind::exit);
    EXPECT_GE(track.trackEvents.back().t, track.moves.back().t);
    ASSERT_TRUE(track.boundsHoldP95Ms);
    EXPECT_LE(*track.boundsHoldP95Ms, 101);
}
