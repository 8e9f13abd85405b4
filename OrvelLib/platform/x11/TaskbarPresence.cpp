/*
 * Adds or removes a window's skip-taskbar state with one client message to the root window,
 * flushed at once.
 */
#include "platform/x11/TaskbarPresence.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

namespace orvel {

void TaskbarPresence::apply(uint32_t window, bool shown)
{
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    X11Connection* x = X11Connection::shared();
    if (!x)
        return;
    constexpr uint32_t remove = 0;
    constexpr uint32_t add = 1;
    constexpr uint32_t sourceApplication = 1;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = x->atom("_NET_WM_STATE");
    // The state means skip, so the sense is inverted: shown true sends 0 (remove), shown false
    // sends 1 (add).
    ev.data.data32[0] = shown ? remove : add;
    ev.data.data32[1] = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
    // The slot for a second state atom stays empty.
    ev.data.data32[2] = 0;
    ev.data.data32[3] = sourceApplication;
    xcb_send_event(x->connection(), 0, x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(x->connection());
}

} // namespace orvel
