/*
 * Asks the X server who owns the compositing selection of the connection's screen and takes any
 * owner as a sign that a compositing manager runs; off xcb or without a connection the answer is
 * false.
 */
#include "platform/x11/CompositingManager.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string>

namespace orvel {

bool CompositingManager::isRunning()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    X11Connection* x = X11Connection::shared();
    if (!x)
        return false;
    // The selection is per screen: for screen 0 the name is _NET_WM_CM_S0.
    const xcb_atom_t selection = x->atom("_NET_WM_CM_S" + std::to_string(x->screenNumber()));
    auto* reply = xcb_get_selection_owner_reply(x->connection(), xcb_get_selection_owner(x->connection(), selection),
                                                nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace orvel
