/*
 * Asks the X screen-saver extension over the shared connection for the milliseconds since the last
 * user input, waiting for one reply per call.
 */
#include "platform/input/UserIdleTime.h"

#include "platform/x11/X11Connection.h"

#include <xcb/screensaver.h>

#include <cstdlib>
#include <mutex>

namespace orvel {

std::optional<std::chrono::milliseconds> UserIdleTime::current()
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    xcb_connection_t* conn = x->connection();
    const auto cookie = xcb_screensaver_query_info(conn, x->root());
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(conn, cookie, nullptr);
    // A failed request gives none, so callers can tell it from an idle time of zero.
    if (!reply)
        return std::nullopt;
    const auto idle = std::chrono::milliseconds(reply->ms_since_user_input);
    std::free(reply);
    return idle;
}

} // namespace orvel
