/*
 * Translates a keysym into keycodes once, then lets a private thread compare raw key presses with
 * them and post the handler to the main thread. watch prepares everything before starting the
 * thread, so the two share the Impl without a lock. Destruction first clears the alive flag, which
 * silences calls already posted, then wakes and joins the thread.
 */
#include "platform/input/GlobalKeyMonitor.h"

#include "platform/MainThread.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvel {

struct GlobalKeyMonitor::Impl {
    std::unique_ptr<X11Connection> x;
    std::vector<xcb_keycode_t> keycodes;
    std::function<void()> handler;
    // Set to false when the monitor goes; the handler hop checks it on the main thread.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // An eventfd that the destructor writes to so that the blocking poll returns.
    int wakeFd = -1;
    std::thread thread;

    void run()
    {
        xcb_connection_t* c = x->connection();
        const int xfd = xcb_get_file_descriptor(c);
        for (;;) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            // Checked before the X events, so anything still unread at shutdown is dropped.
            if (fds[1].revents & POLLIN)
                return;
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
                    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
                    if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
                        // Raw events name a key by keycode only, and several keycodes may produce
                        // the same keysym.
                        for (xcb_keycode_t k : keycodes) {
                            if (raw->detail == k) {
                                // The flag and handler are captured by copy because the Impl may
                                // be gone by the time the main thread runs this.
                                runOnMain([alive = alive, h = handler] {
                                    if (alive->load())
                                        h();
                                });
                            }
                        }
                    }
                }
                std::free(ev);
            }
            // A lost connection ends the thread early; the destructor can still join it.
            if (xcb_connection_has_error(c))
                return;
        }
    }
};

std::unique_ptr<GlobalKeyMonitor> GlobalKeyMonitor::watch(unsigned keysym, std::function<void()> handler)
{
    auto impl = std::make_unique<Impl>();
    impl->x = X11Connection::open();
    if (!impl->x)
        return nullptr;
    xcb_connection_t* c = impl->x->connection();

    // XInput 2 expects a client to announce its version before it selects events; no reply means
    // it cannot be used.
    auto version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr);
    if (!version)
        return nullptr;
    std::free(version);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        // The list ends with XCB_NO_SYMBOL: the codes 9, 0 give the single keycode 9.
        for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k)
            impl->keycodes.push_back(*k);
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    // No key on this keyboard produces the keysym, so there is nothing to watch and the caller
    // gets null.
    if (impl->keycodes.empty())
        return nullptr;

    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(c, impl->x->root(), 1, &mask.head);
    // The thread only polls and reads, so the selection must be pushed out here or it could stay
    // in the output buffer.
    xcb_flush(c);

    impl->handler = std::move(handler);
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    // The handler and wakeFd must be set by now. The raw pointer stays valid as ownership moves
    // into the monitor.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<GlobalKeyMonitor>(new GlobalKeyMonitor(std::move(impl)));
}

GlobalKeyMonitor::GlobalKeyMonitor(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

GlobalKeyMonitor::~GlobalKeyMonitor()
{
    m_impl->alive->store(false);
    // An eventfd takes writes of eight bytes, hence the 64-bit value.
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_impl->wakeFd, &one, sizeof one);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    ::close(m_impl->wakeFd);
}

} // namespace orvel
