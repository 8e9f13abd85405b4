/*
 * Tells whether a tray icon of this process is currently shown, and passes on desktop events that
 * disturb trays. The constructor picks a protocol, records the first answer and subscribes to the
 * session bus, the system bus, screen changes and root window properties. Timer ticks, watcher
 * signals and setKind() lead to poll(), which compares a fresh isHostPresent() with m_lastPresent
 * and signals a difference. Desktop switches take another path: watchRootProperties() widens the
 * event mask on Qt's own X connection, and nativeEventFilter() picks the matching event out of
 * Qt's stream.
 */
#include "platform/tray/TrayHostPresence.h"

#include "platform/x11/X11Connection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <unistd.h>

namespace orvel {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Reads one watcher property with a blocking D-Bus call. A failed or late reply gives an invalid
// QVariant, which toBool() turns into false and toStringList() into an empty list, so callers
// treat an unanswering watcher as one with no host and no items.
QVariant watcherProperty(const char* name)
{
    QDBusInterface watcher(watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QDBusConnection::sessionBus());
    // The call blocks the calling thread, and poll() can make it every second, so the wait is
    // capped at half a second instead of the much longer D-Bus default.
    watcher.setTimeout(500);
    QDBusReply<QDBusVariant> reply = watcher.call(QStringLiteral("Get"), watcherInterface, QString::fromLatin1(name));
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// What the filter reads of an X event.
struct PropertyChange {
    uint8_t type = 0;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t atom = XCB_ATOM_NONE;
};

// Qt's X plugin reads events on a thread of its own and hands them to the main thread under its own
// locks, inside its uninstrumented library: a thread sanitizer would take this reading for a race
// with that thread's filling of the event. The fields are read field by field (no memcpy, which
// it would see) in a function it leaves alone; in other builds that is a plain read.
__attribute__((noinline, no_sanitize("thread"))) PropertyChange readPropertyChange(const void* message)
{
    const auto* ev = static_cast<const xcb_property_notify_event_t*>(message);
    PropertyChange out;
    // The top bit marks events sent by another client with SendEvent. Clearing it lets both forms
    // compare equal to the plain type: 0x9c and 0x1c both become 28, XCB_PROPERTY_NOTIFY.
    out.type = ev->response_type & ~0x80;
    // The window and atom fields have this meaning in a property event alone; for other types the
    // result keeps its NONE defaults.
    if (out.type == XCB_PROPERTY_NOTIFY) {
        out.window = ev->window;
        out.atom = ev->atom;
    }
    return out;
}

// Null when there is no GUI application or Qt runs on another platform than X11, such as Wayland.
// watchRootProperties() then does nothing.
xcb_connection_t* qtConnection()
{
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
    return nullptr;
}
} // namespace

TrayHostPresence::TrayHostPresence(QObject* parent) : QObject(parent)
{
    // The kind must be set before isHostPresent(), which chooses its test by m_kind. The first
    // answer is stored without a signal, so presenceChanged() reports later changes from this
    // starting point.
    m_kind = detectKind();
    m_lastPresent = isHostPresent();
    // The tray selection's owner has no change event we can get without an X event stream of
    // our own; a once-a-second look is cheap and quick enough for a notice.
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &TrayHostPresence::poll);
    m_poll.start();

    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The empty service name accepts the signal from whichever process sends it on this path
        // and interface.
        bus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                    QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
        for (const char* signal : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered",
                                   "StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(watcherService, watcherPath, watcherInterface, QString::fromLatin1(signal), this,
                        SLOT(onWatcherSignal()));
        // A watcher that crashes or is started later sends no signal of its own about it. The bus
        // daemon reports the change of the name's owner, and onNameOwnerChanged() filters for the
        // watcher.
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                    SLOT(onNameOwnerChanged(QString,QString,QString)));
    }
    // A resume rebuilds the desktop's panels as an unlock does; logind tells it on the system bus.
    auto system = QDBusConnection::systemBus();
    if (system.isConnected())
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool)));
    if (qGuiApp) {
        auto screens = [this] { Q_EMIT screensChanged(); };
        connect(qGuiApp, &QGuiApplication::screenAdded, this, screens);
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, screens);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, screens);
    }
    watchRootProperties();
}

// The application object may be destroyed before this one, hence the check. Removing a filter that
// was not installed, as when Qt does not run on X11, does nothing.
TrayHostPresence::~TrayHostPresence()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Works on Qt's connection, not on X11Connection::shared(), because a native event filter sees
// just the events that arrive through Qt's own connection.
void TrayHostPresence::watchRootProperties()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen)
        return;
    m_root = screen->root;
    const char name[] = "_NET_CURRENT_DESKTOP";
    // The second argument 0 creates the atom if no client has named it yet, so the watch also
    // works when the window manager first sets the property later. The length leaves out the
    // terminating zero.
    if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr)) {
        m_currentDesktopAtom = r->atom;
        std::free(r);
    }
    // Add property changes to whatever the toolkit already listens for on the root window.
    if (auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr)) {
        // The server keeps one event mask per client and window, and setting it replaces the old
        // one. Without the bits already in your_event_mask, Qt would stop getting the root window
        // events it asked for.
        const uint32_t mask = attrs->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
        // Requests wait in xcb's output buffer; the flush sends this one now and not with some
        // later request.
        xcb_flush(c);
        std::free(attrs);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// Returns false in each case, so Qt goes on to handle the event itself. With no atom (0) there is
// nothing to compare against, and events pass without being read.
bool TrayHostPresence::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_currentDesktopAtom)
        return false;
    const PropertyChange change = readPropertyChange(message);
    if (change.type == XCB_PROPERTY_NOTIFY && change.window == m_root && change.atom == m_currentDesktopAtom)
        Q_EMIT desktopSwitched();
    return false;
}

// The host property is asked for once the watcher is known to be registered. A watcher without a
// host displays nothing, so that case falls back to XEmbed, as does a missing session bus.
TrayHostPresence::Kind TrayHostPresence::detectKind()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcherService))
        return Kind::xembed;
    return watcherProperty("IsStatusNotifierHostRegistered").toBool() ? Kind::statusNotifier : Kind::xembed;
}

// Polls at once because the two protocols can give different answers. m_lastPresent still holds
// the answer for the old kind, so presenceChanged() is sent if the new kind's answer differs.
void TrayHostPresence::setKind(Kind kind)
{
    m_kind = kind;
    poll();
}

bool TrayHostPresence::xembedHostPresent()
{
    X11Connection* x = X11Connection::shared();
    if (!x)
        return false;
    // Each X screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0". An owner of
    // XCB_WINDOW_NONE means that no tray is running there.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(x->screenNumber());
    auto* reply = xcb_get_selection_owner_reply(x->connection(), xcb_get_selection_owner(x->connection(), x->atom(selection)), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool TrayHostPresence::statusNotifierHostListsUs()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcherService))
        return false;
    if (!watcherProperty("IsStatusNotifierHostRegistered").toBool())
        return false;
    const QStringList items = watcherProperty("RegisteredStatusNotifierItems").toStringList();
    const QString ownName = bus.baseService();
    // An item can be listed under a name that carries the process id. The dashes on both sides
    // keep ids apart: for process 432 the tag "-432-" is not found in a name with "-4321-".
    const QString pidTag = QStringLiteral("-%1-").arg(::getpid());
    for (const QString& item : items)
        if (item.startsWith(ownName) || item.contains(pidTag))
            return true;
    return false;
}

bool TrayHostPresence::isHostPresent() const
{
    return m_kind == Kind::statusNotifier ? statusNotifierHostListsUs() : xembedHostPresent();
}

// Asks the root window for the active window, then that window for its state atoms. No connection,
// no active window, or a window that closes between the two requests all give false.
bool TrayHostPresence::isFullScreenWindowActive()
{
    X11Connection* x = X11Connection::shared();
    if (!x)
        return false;
    xcb_connection_t* c = x->connection();
    // Reads up to 64 values of 32 bits. A missing property has format 0 and gives an empty list,
    // as does a failed request. The reported length is in bytes, so 12 bytes make 3 values.
    auto read = [&](xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        std::vector<uint32_t> values;
        if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 64), nullptr)) {
            if (r->format == 32) {
                const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
                values.assign(v, v + xcb_get_property_value_length(r) / 4);
            }
            std::free(r);
        }
        return values;
    };
    const auto active = read(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.empty() || !active.front())
        return false;
    const xcb_atom_t fullscreen = x->atom("_NET_WM_STATE_FULLSCREEN");
    for (uint32_t atom : read(active.front(), x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM))
        if (atom == fullscreen)
            return true;
    return false;
}

// Signals changes and not states: repeated calls with the same answer are silent, so the timer and
// several bus signals may all call it for one event. The new value is stored before the signal
// goes out, so a slot that leads back here does not signal twice.
void TrayHostPresence::poll()
{
    const bool present = isHostPresent();
    if (present != m_lastPresent) {
        m_lastPresent = present;
        Q_EMIT presenceChanged();
    }
}

void TrayHostPresence::onScreenSaverActiveChanged(bool active)
{
    Q_EMIT screenLockChanged(active);
}

void TrayHostPresence::onPrepareForSleep(bool sleeping)
{
    // logind sends true just before the sleep and false after the resume; the first is ignored.
    if (!sleeping)
        Q_EMIT screensWoke();
}

void TrayHostPresence::onWatcherSignal()
{
    poll();
}

void TrayHostPresence::onNameOwnerChanged(const QString& name, const QString&, const QString&)
{
    if (name == watcherService)
        poll();
}

} // namespace orvel
