/*
 * Raises another program's window and works out from the active window and the process ids whether
 * activation must be requested as well. Requests go out on the shared connection, and each reply
 * is freed here once its value has been copied out. Both methods read the active window from the
 * same root property.
 */
#include "platform/x11/WindowActivation.h"

#include "platform/x11/X11Connection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace orvel {

bool WindowActivation::raiseAndActivate(uint32_t windowID)
{
    X11Connection* x = X11Connection::shared();
    if (!x)
        return false;
    xcb_connection_t* c = x->connection();
    const xcb_window_t window = windowID;
    const xcb_atom_t pidAtom = x->atom("_NET_WM_PID");
    const xcb_atom_t activeAtom = x->atom("_NET_ACTIVE_WINDOW");
    // Waits for the reply and frees it; a failed request, a missing property or a value shorter
    // than 4 bytes gives nullopt.
    auto readCardinal = [c](xcb_get_property_cookie_t cookie) -> std::optional<uint32_t> {
        xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
        std::optional<uint32_t> value;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
            value = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return value;
    };

    // Window facts: the window must still exist; its owner process, when it names one.
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    // The last two arguments ask for one 32-bit unit from offset 0. All three requests are made
    // before the first reply is awaited, which saves round trips.
    const auto pidCookie = xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    const auto activeCookie = xcb_get_property(c, 0, x->root(), activeAtom, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
    const std::optional<uint32_t> ownerPID = readCardinal(pidCookie);
    const std::optional<uint32_t> active = readCardinal(activeCookie);
    // Checked only after the other two replies were collected, so the early return leaves none of
    // them waiting in the connection.
    if (!attributes)
        return false;
    std::free(attributes);

    // Raise: a stacking request (the window manager restacks the window's frame).
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);

    // Activate the application unless one of its windows is already the active one.
    bool applicationActive = active && *active == window;
    // Another window of the same process counts as well: if process 100 owns both the active
    // window and this one, the window is raised but no activation is sent. When either names no
    // process, activation is requested.
    if (!applicationActive && active && *active != XCB_WINDOW_NONE && ownerPID) {
        const std::optional<uint32_t> activePID =
            readCardinal(xcb_get_property(c, 0, *active, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
        applicationActive = activePID && *activePID == *ownerPID;
    }
    if (!applicationActive) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = activeAtom;
        event.data.data32[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
        event.data.data32[1] = XCB_CURRENT_TIME;
        // The EWMH slot for the requestor's active window; 0 when none is known.
        event.data.data32[2] = active.value_or(XCB_WINDOW_NONE);
        xcb_send_event(c, 0, x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
    // True means the requests were sent, not that the window manager obeyed.
    return true;
}

std::optional<uint32_t> WindowActivation::activeWindow()
{
    X11Connection* x = X11Connection::shared();
    if (!x)
        return std::nullopt;
    xcb_connection_t* c = x->connection();
    const auto cookie = xcb_get_property(c, 0, x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
    std::optional<uint32_t> window;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
        const uint32_t value = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The property can exist and still hold 0 while no window is active; that is reported as
        // absent.
        if (value != XCB_WINDOW_NONE)
            window = value;
    }
    std::free(r);
    return window;
}

}  // namespace orvel
