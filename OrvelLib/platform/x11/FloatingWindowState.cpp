/*
 * Turns one call into three client messages about a window, two for its state and one for its
 * desktop, sent to the root window for the window manager to pick up and flushed together.
 */
#include "platform/x11/FloatingWindowState.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

#include <array>

namespace orvel {

void FloatingWindowState::apply(uint32_t window, bool keepAbove)
{
    // DISPLAY can be set in a Wayland session too, so an open connection alone does not show that
    // the window is an X11 one.
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    X11Connection* x = X11Connection::shared();
    if (!x)
        return;
    auto send = [&](xcb_atom_t type, std::array<uint32_t, 5> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = type;
        for (size_t i = 0; i < 5; ++i)
            ev.data.data32[i] = data[i];
        xcb_send_event(x->connection(), 0, x->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    };
    const xcb_atom_t state = x->atom("_NET_WM_STATE");
    constexpr uint32_t add = 1;
    constexpr uint32_t sourceApplication = 1;
    send(state, {add, x->atom("_NET_WM_STATE_SKIP_TASKBAR"), x->atom("_NET_WM_STATE_SKIP_PAGER"), sourceApplication, 0});
    // A state message has room for two atoms; 0 leaves the second slot empty, so keepAbove false
    // does not take away an above state set earlier.
    send(state, {add, x->atom("_NET_WM_STATE_STICKY"), keepAbove ? x->atom("_NET_WM_STATE_ABOVE") : 0,
                 sourceApplication, 0});
    // 0xFFFFFFFF is the EWMH value for all desktops.
    send(x->atom("_NET_WM_DESKTOP"), {0xFFFFFFFFu, sourceApplication, 0, 0, 0});
    xcb_flush(x->connection());
}

} // namespace orvel
