/*
 * Opens and closes X connections, keeps one shared by the whole process, and wraps requests for
 * atoms, window process ids and window children. Each connection enters its resource-id base in a
 * registry when constructed and takes it out when destroyed; the toolkit's base is kept beside
 * them once noted, and processConnectionBases merges the two. One mutex guards that registry,
 * another each connection's atom cache.
 */
#include "platform/x11/X11Connection.h"
#include "platform/x11/DisplayCheck.h"
#include "platform/x11/ToolkitConnection.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

namespace orvel {

namespace {

// The resource-id bases of the process's open connections (see processConnectionBases).
struct OwnBases {
    std::mutex lock;
    std::vector<uint32_t> open;  // one entry per open X11Connection (a base may repeat)
    std::optional<uint32_t> toolkit;
};

OwnBases& ownBases()
{
    static OwnBases* bases = new OwnBases;  // outlives every connection closed at exit
    return *bases;
}

}  // namespace

X11Connection* X11Connection::shared()
{
    // Opened once, on the first call. A failure is kept as well, so later calls return null
    // without trying again.
    static std::unique_ptr<X11Connection> instance = open();
    return instance.get();
}

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName)
{
    if (!displayName && !std::getenv("DISPLAY"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(displayName, &screenNumber);
    // xcb_connect reports failure through an error state on the object it returns, and that object
    // must still be disconnected.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(conn, screenNumber));
}

std::optional<QString> x11DisplayProblem() { return X11Connection::displayProblem(); }

std::optional<QString> X11Connection::displayProblem()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return QStringLiteral("no X display: DISPLAY is not set");
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
    // Read before the disconnect, which frees the connection.
    const int error = conn ? xcb_connection_has_error(conn) : XCB_CONN_ERROR;
    if (conn)
        xcb_disconnect(conn);
    if (error == 0)
        return std::nullopt;
    const QString name = QString::fromLocal8Bit(display);
    if (error == XCB_CONN_CLOSED_PARSE_ERR)
        return QStringLiteral("no X display: DISPLAY \"%1\" is not a display name").arg(name);
    return QStringLiteral("no X display: cannot connect to the X server at DISPLAY \"%1\"").arg(name);
}

X11Connection::X11Connection(xcb_connection_t* conn, int screenNumber)
    : m_conn(conn)
    , m_screenNumber(screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            m_screen = it.data;
            break;
        }
    }
    std::lock_guard lock(ownBases().lock);
    ownBases().open.push_back(resourceBase());
}

X11Connection::~X11Connection()
{
    {
        OwnBases& bases = ownBases();
        std::lock_guard lock(bases.lock);
        // Takes out a single entry, since another open connection may have the same base. This
        // comes before the disconnect because resourceBase reads setup data that the connection
        // owns.
        if (const auto it = std::find(bases.open.begin(), bases.open.end(), resourceBase()); it != bases.open.end())
            bases.open.erase(it);
    }
    if (m_conn)
        xcb_disconnect(m_conn);
}

uint32_t X11Connection::resourceBase() const
{
    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    return setup ? setup->resource_id_base : 0;
}

uint32_t X11Connection::resourceMask() const
{
    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    return setup ? setup->resource_id_mask : 0;
}

std::vector<uint32_t> X11Connection::processConnectionBases()
{
    OwnBases& bases = ownBases();
    std::lock_guard lock(bases.lock);
    // Works on a copy, so the registry keeps its repeated entries while the caller gets each base
    // once, in ascending order: 5, 3, 5 becomes 3, 5.
    std::vector<uint32_t> all = bases.open;
    if (bases.toolkit)
        all.push_back(*bases.toolkit);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

namespace {

xcb_connection_t* toolkitConnection()
{
    if (!qGuiApp)
        return nullptr;
    // Null when the toolkit runs on a platform other than X11.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void noteToolkitX11Connection()
{
    X11Connection::noteToolkitConnection();
}

void syncToolkitX11Connection()
{
    // The server handles a connection's requests in order, so the reply to this small query shows
    // that those queued before it were processed. Its content is thrown away.
    if (xcb_connection_t* c = toolkitConnection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void X11Connection::noteToolkitConnection()
{
    xcb_connection_t* c = toolkitConnection();
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    if (!setup)
        return;
    OwnBases& bases = ownBases();
    std::lock_guard lock(bases.lock);
    // A repeated call replaces the value instead of adding another.
    bases.toolkit = setup->resource_id_base;
}

xcb_atom_t X11Connection::atom(const std::string& name)
{
    {
        std::lock_guard lock(m_atomMutex);
        auto it = m_atoms.find(name);
        if (it != m_atoms.end())
            return it->second;
    }
    // The lock is not held during the round trip, so two threads may intern the same name at once;
    // the server gives both the same atom. The 0 makes the server create an atom that does not
    // exist yet.
    auto cookie = xcb_intern_atom(m_conn, 0, uint16_t(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_conn, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    std::lock_guard lock(m_atomMutex);
    // A failed request is cached too: later calls for that name get XCB_ATOM_NONE without asking
    // again.
    m_atoms[name] = a;
    return a;
}

std::vector<std::optional<int32_t>> X11Connection::processesNamedBy(const std::vector<xcb_window_t>& windows)
{
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    // All requests are made before any reply is awaited, so many windows cost about one round trip
    // instead of one each.
    for (xcb_window_t w : windows)
        cookies.push_back(xcb_get_property(m_conn, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<std::optional<int32_t>> pids(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_conn, cookies[i], nullptr), &std::free);
        // A window that is gone or names no process keeps nullopt, so the results line up with
        // windows by index.
        if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32
            && xcb_get_property_value_length(reply.get()) >= 4)
            pids[i] = int32_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
    }
    return pids;
}

std::vector<std::vector<xcb_window_t>> X11Connection::childrenOf(const std::vector<xcb_window_t>& parents)
{
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(parents.size());
    for (xcb_window_t w : parents)
        cookies.push_back(xcb_query_tree(m_conn, w));
    std::vector<std::vector<xcb_window_t>> children(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_conn, cookies[i], nullptr), &std::free);
        // A parent that is gone keeps an empty list, just like one without children.
        if (!tree)
            continue;
        const xcb_window_t* list = xcb_query_tree_children(tree.get());
        // The list lies inside the reply, so it is copied before tree frees it. X lists children
        // from bottom to top of the stack.
        children[i].assign(list, list + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

} // namespace orvel
