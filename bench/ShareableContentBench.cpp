// Cost of one window-server snapshot (what every picker refresh, filter resolution and
// full-screen recovery poll reads, the last four times a second) with a given number of
// top-level windows. Run on an X display with a window manager, e.g.
//   scripts/with-services.sh x11,wm -- build/bench/bench_ShareableContentBench

#include "platform/capture/ShareableContent.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds an X connection of its own and the top-level windows created on it. They exist from
// construction until destruction, so an instance has to outlive every snapshot meant to see them.
class Windows {
public:
    // All requests are queued first and the windows then awaited together, for up to 100 rounds of
    // 50 ms. When the rounds run out, construction ends normally with fewer windows listed.
    explicit Windows(int count)
    {
        m_conn = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const xcb_atom_t name = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"), pid = atom("_NET_WM_PID");
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = xcb_generate_id(m_conn);
            // Positions repeat after 40 windows: number 39 sits at (780, 585) and number 40 would
            // be back at (0, 0).
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(20 * (i % 40)), int16_t(15 * (i % 40)),
                              300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const std::string title = "Window " + std::to_string(i);
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, name, utf8, 8, uint32_t(title.size()), title.data());
            // WM_CLASS is two strings, instance then class, each ended by a null that counts in
            // the size. Window 9 gets "app2" and "App2", so the windows spread over seven classes.
            const std::string cls = std::string("app") + std::to_string(i % 7) + '\0' + "App" + std::to_string(i % 7) + '\0';
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(cls.size()), cls.data());
            const uint32_t p = 1;
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, pid, XCB_ATOM_CARDINAL, 32, 1, &p);
            xcb_map_window(m_conn, w);
            m_windows.push_back(w);
        }
        // xcb buffers requests; unsent ones would leave the window manager nothing to manage
        // during the wait below.
        xcb_flush(m_conn);
        // Give the window manager time to manage them all.
        for (int i = 0; i < 100 && managed() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Windows()
    {
        for (xcb_window_t w : m_windows)
            xcb_destroy_window(m_conn, w);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    // Counts whatever the snapshot lists, without matching it against m_windows; a failed snapshot
    // counts as 0.
    int managed()
    {
        auto content = orvel::ShareableContent::current(true, false);
        return content ? int(content->windows.size()) : 0;
    }

private:
    // Costs a round trip per name. The atom is created if the server lacks it, and a missing reply
    // gives 0.
    xcb_atom_t atom(const char* n)
    {
        auto r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(n)), n), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* m_conn = nullptr;
    std::vector<xcb_window_t> m_windows;
};

void BM_ShareableContentSnapshot(benchmark::State& state)
{
    // Built before the loop, so creating the windows and waiting for them is not timed.
    Windows windows(int(state.range(0)));
    for (auto _ : state) {
        auto content = orvel::ShareableContent::current(true, true);
        benchmark::DoNotOptimize(content);
    }
    // The number really listed, which can differ from the argument if the wait ran out.
    state.counters["windows"] = double(windows.managed());
}
BENCHMARK(BM_ShareableContentSnapshot)->Arg(5)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
