// Cost of one 1920x1080 screen grab with the program's own windows left out of it, over a
// published wallpaper and beside a window of another program: nothing left out, the recording
// outline (a window shaped to a 4 px frame along the screen's edges) and the outline with the
// panel open over the bare desktop. CPU time per grab is the figure; the server's own work is not
// in it. "held_ms" is how long a grab leaving windows out held the server (the windows listed
// and the screen read under one server grab), mean and longest. Run on an X display with a window manager and shared memory, e.g.
//   scripts/with-services.sh x11,wm -- build/bench/bench_ScreenGrabBench
// Under load, compare the CPU column (the time the grab took on this thread) of repetitions
// (--benchmark_repetitions=5); perf record on the same command shows where it goes. The
// "sharedFrame" case grabs into a frame of the grabber's shared memory, as the capture does.

#include "../tests/capture/X11RootBackground.h"

#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/X11Connection.h"

#include <benchmark/benchmark.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using orvel::X11Connection;

class Scene {
public:
    Scene() : m_conn(X11Connection::open())
    {
        if (!m_conn)
            return;
        const QSize screen(m_conn->screen()->width_in_pixels, m_conn->screen()->height_in_pixels);
        m_root = std::make_unique<orvel::test::X11RootBackground>(orvel::test::X11RootBackground::blocks(screen),
                                                                  /*publish*/ true);
        m_other = window(QRect(100, 100, 1280, 720), 0x3060A0);
        m_outline = window(QRect(QPoint(0, 0), screen), 0x2060FF);
        const xcb_rectangle_t bands[] = {{0, 0, uint16_t(screen.width()), 4},
                                         {0, int16_t(screen.height() - 4), uint16_t(screen.width()), 4},
                                         {0, 4, 4, uint16_t(screen.height() - 8)},
                                         {int16_t(screen.width() - 4), 4, 4, uint16_t(screen.height() - 8)}};
        xcb_shape_rectangles(m_conn->connection(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                             m_outline, 0, 0, 4, bands);
        m_panel = window(QRect(1500, 40, 360, 600), 0xF0F0F0);
        sync();
    }
    ~Scene()
    {
        if (!m_conn)
            return;
        for (xcb_window_t w : {m_other, m_outline, m_panel})
            xcb_destroy_window(m_conn->connection(), w);
        sync();
    }

    bool ready() const { return m_conn != nullptr; }
    xcb_window_t outline() const { return m_outline; }
    xcb_window_t panel() const { return m_panel; }

private:
    xcb_window_t window(const QRect& r, uint32_t rgb)
    {
        xcb_connection_t* c = m_conn->connection();
        const xcb_window_t id = xcb_generate_id(c);
        const uint32_t values[] = {rgb, 1u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, m_conn->root(), int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                          uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_conn->screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, id);
        return id;
    }
    void sync()
    {
        xcb_connection_t* c = m_conn->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<X11Connection> m_conn;
    std::unique_ptr<orvel::test::X11RootBackground> m_root;
    xcb_window_t m_other = 0, m_outline = 0, m_panel = 0;
};

// shared: into a frame of the grabber's shared memory, as the capture stream's pool hands out
// (the server writes the frame itself), instead of one copied out of the grabber's own segment.
void grabLoop(benchmark::State& state, bool outline, bool panel, bool shared = false)
{
    Scene scene;
    auto conn = X11Connection::open();
    if (!scene.ready() || !conn) {
        state.SkipWithError("no X display");
        return;
    }
    orvel::X11FrameGrabber grabber(*conn);
    const QRect screen = grabber.rootRect();
    orvel::PixelBufferPool pool(orvel::PixelFormat::BGRA, screen.width(), screen.height(), 1, 1,
                                shared ? grabber.sharedFrameMemory() : orvel::PixelBufferPool::Memory{});
    const orvel::PixelBufferRef buffer = pool.makeBuffer();
    std::vector<uint32_t> excluded;
    if (outline)
        excluded.push_back(scene.outline());
    if (panel)
        excluded.push_back(scene.panel());
    grabber.grabScreen(screen, excluded, *buffer);  // the composite redirection and the segment set up
    const orvel::X11FrameGrabber::GrabTimes before = grabber.grabTimes();
    for (auto _ : state) {
        if (!grabber.grabScreen(screen, excluded, *buffer)) {
            state.SkipWithError("grab failed");
            return;
        }
        benchmark::DoNotOptimize(buffer->data(0));
    }
    // How long each grab held the server (from the grab to the last reply asked under it): every
    // other client, the program's own toolkit included, waits that long.
    const orvel::X11FrameGrabber::GrabTimes& after = grabber.grabTimes();
    if (const int64_t grabs = after.grabs - before.grabs; grabs > 0) {
        state.counters["held_ms"] = double(after.serverHeldNs - before.serverHeldNs) / double(grabs) / 1e6;
        state.counters["held_max_ms"] = double(after.serverHeldMaxNs) / 1e6;
    }
}

void BM_GrabScreen_nothingLeftOut(benchmark::State& state) { grabLoop(state, false, false); }
void BM_GrabScreen_nothingLeftOut_sharedFrame(benchmark::State& state) { grabLoop(state, false, false, true); }
void BM_GrabScreen_outline(benchmark::State& state) { grabLoop(state, true, false); }
void BM_GrabScreen_outline_panel(benchmark::State& state) { grabLoop(state, true, true); }
BENCHMARK(BM_GrabScreen_nothingLeftOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabScreen_nothingLeftOut_sharedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabScreen_outline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabScreen_outline_panel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
