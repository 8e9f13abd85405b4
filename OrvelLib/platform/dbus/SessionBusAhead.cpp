#include "platform/dbus/SessionBusAhead.h"

#include <QDBusConnection>
#include <QThreadPool>

#include <dlfcn.h>

namespace orvel {

namespace {

// gio is not linked by this library, though the media libraries bring it into every process: its
// entry points are taken from what is loaded, and nothing is done when it is not.
void connectGioSessionBus()
{
    using BusGetSync = void* (*)(int busType, void* cancellable, void** error);
    using ErrorFree = void (*)(void* error);
    const auto busGetSync = reinterpret_cast<BusGetSync>(::dlsym(RTLD_DEFAULT, "g_bus_get_sync"));
    const auto errorFree = reinterpret_cast<ErrorFree>(::dlsym(RTLD_DEFAULT, "g_error_free"));
    if (!busGetSync || !errorFree)
        return;
    constexpr int sessionBusType = 2;  // G_BUS_TYPE_SESSION
    void* error = nullptr;
    // The reference is kept: gio holds its shared connection only while someone does, and a
    // connection made again would look its bus up again.
    (void)busGetSync(sessionBusType, nullptr, &error);
    if (error)
        errorFree(error);
}

} // namespace

void connectSessionBusesAhead()
{
    // Threads of their own, side by side (each may wait for its own `dbus-launch`): the shared
    // pool, two threads on a two-core machine, carries the start's own steps. Never deleted, so
    // the exit waits for nothing; both connections are made before the start is asked (the
    // intents' registration and the keyring read wait for them).
    // gio's connection type is registered here, on the calling thread, before the pool connects:
    // GLib's type registration can deadlock when one thread registers it (inside g_bus_get_sync)
    // while another is in a class initialiser that asks for it (the keyring's service object).
    using GetType = unsigned long (*)();
    if (const auto connectionType = reinterpret_cast<GetType>(::dlsym(RTLD_DEFAULT, "g_dbus_connection_get_type")))
        (void)connectionType();
    static QThreadPool* const threads = new QThreadPool;
    threads->setMaxThreadCount(2);
    threads->start([] { (void)QDBusConnection::sessionBus(); });
    threads->start(connectGioSessionBus);
}

} // namespace orvel
