/*
 * Three separate probes that each ask one service a question and turn the outcome into a plain
 * answer, sharing no state with one another. The screen and sound probes build a private
 * connection and tear it down before returning, while the bus probe borrows Qt's shared session
 * connection. Each one blocks the calling thread until its service answers or the attempt fails.
 */
#include "platform/desktop/AccessProbes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace orvel {

bool AccessProbes::canReadScreen()
{
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through a connection object in an error state, and that object
    // still has to be released.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return false;
    }
    bool readable = false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps to the screen the display string names: for ":0.1" screenNumber is 1, so one step is
    // taken. Running out of screens leaves it.rem at 0 and the answer false.
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u), &error);
        readable = reply && !error;
        std::free(reply);
        std::free(error);
    }
    xcb_disconnect(conn);
    return readable;
}

AccessProbes::SoundServerAccess AccessProbes::soundServerAccess()
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return SoundServerAccess::noServer;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tavimo access check");
    SoundServerAccess result = SoundServerAccess::noServer;
    // Without the no-autospawn flag the probe itself could start a sound server and then report
    // it.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A local server answers at once; the loop ends on ready or failure.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                result = SoundServerAccess::accepted;
                break;
            }
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                const int error = pa_context_errno(context);
                // These two errors mean a server was reached and turned this client away; other
                // failures count as no server.
                result = (error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY) ? SoundServerAccess::refused
                                                                             : SoundServerAccess::noServer;
                break;
            }
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

AccessProbes::BusService AccessProbes::sessionBusService(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return BusService::noBus;
    if (bus.interface()->isServiceRegistered(name).value())
        return BusService::running;
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    // A service the bus can start on demand counts as running, although no process owns the name
    // yet.
    return activatable.contains(name) ? BusService::running : BusService::absent;
}

} // namespace orvel
