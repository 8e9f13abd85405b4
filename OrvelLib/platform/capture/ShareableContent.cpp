/*
 * Answers what can be captured on the X display, as a snapshot of displays, windows and the
 * applications behind them, and takes still images of a filter's content. The queries go through
 * the shared X connection: displays come from RandR, the window list from the window manager's
 * root properties, and details from each window's own properties. A snapshot sends the requests
 * for the whole window list first and reads the replies in a second pass, where windows are
 * filtered and matched to applications. Application names come from desktop entries, kept in a
 * mutex-guarded cache that outlives the snapshot. Still images take a separate path through a
 * frame grabber made for the one call.
 */
#include "platform/capture/ShareableContent.h"

#include "platform/AppIdentity.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"
#include "platform/x11/X11Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTextStream>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace orvel {

namespace {

// xcb hands out replies allocated with malloc and leaves them to the caller, so they must go back
// through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Owns one reply. It is null when the request failed, so each use has to test it before reading.
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Asks for one property and waits for the answer, a full round trip per call. maxWords counts
// 4-byte units, so the default of 4096 reads at most 16384 bytes and a longer value is cut there.
// The null error argument makes xcb drop the error, so a window that has vanished looks the same
// as one without the property.
XcbReply<xcb_get_property_reply_t> getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                               xcb_atom_t type, uint32_t maxWords = 4096)
{
    if (property == XCB_ATOM_NONE)
        return nullptr;
    auto cookie = xcb_get_property(c, 0, w, property, type, 0, maxWords);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // The server answers successfully for a property the window does not have and marks it by type
    // None, so a non-null reply alone proves nothing.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return nullptr;
    return reply;
}

std::optional<uint32_t> cardinalProperty(X11Connection& x, xcb_window_t w, const char* name)
{
    auto reply = getProperty(x.connection(), w, x.atom(name), XCB_ATOM_CARDINAL, 1);
    // If the property exists with another type, the server reports that type and sends no value
    // bytes. The length test catches this before the value is read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

// Reads a list of 32-bit items such as window ids. A missing property, a wrong format and an empty
// list all come back as an empty vector, which clientWindows takes as the signal to try its next
// source.
std::vector<uint32_t> uint32ListProperty(X11Connection& x, xcb_window_t w, const char* name, xcb_atom_t type)
{
    std::vector<uint32_t> out;
    auto reply = getProperty(x.connection(), w, x.atom(name), type, 65536);
    if (!reply || reply->format != 32)
        return out;
    // The length is in bytes: a list of 8 windows reports 32, which gives 8 items.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    auto* values = static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    out.assign(values, values + count);
    return out;
}

// Accepts any property type, because text is stored under several types; only the 8-bit format is
// required. The caller chooses the decoding through utf8.
std::optional<QString> textProperty(X11Connection& x, xcb_window_t w, const char* name, bool utf8)
{
    auto reply = getProperty(x.connection(), w, x.atom(name), XCB_GET_PROPERTY_TYPE_ANY, 65536);
    if (!reply || reply->format != 8)
        return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int len = xcb_get_property_value_length(reply.get());
    QByteArray bytes(data, len);
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

double desktopScale(X11Connection& x)
{
    // Xft.dpi in the root's resource database is what toolkits scale by.
    auto text = textProperty(x, x.root(), "RESOURCE_MANAGER", false);
    if (!text)
        return 1.0;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Xft.dpi:")))
            continue;
        bool ok = false;
        // The prefix "Xft.dpi:" is 8 characters long; what follows is usually a tab and the
        // number, hence the trim. A value that does not parse or is not positive is passed over
        // and the search goes on.
        const double dpi = line.mid(8).trimmed().toDouble(&ok);
        if (ok && dpi > 0)
            return dpi / 96.0;
    }
    return 1.0;
}

// Desktop entries by WM_CLASS, looked up once per class for the life of the process.
struct DesktopEntry {
    QString id;
    QString name;
};

// Reads the name from a desktop file, and the window class it declares when startupWMClass is
// given. That output is written only if the key is present, so the caller should pass an empty
// string. A file that cannot be opened or has no name gives nothing.
std::optional<DesktopEntry> readDesktopEntry(const QString& path, QString* startupWMClass = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    bool inMain = false;
    DesktopEntry entry;
    // completeBaseName drops only the last suffix: "org.example.Viewer.desktop" becomes
    // "org.example.Viewer", where baseName would leave just "org".
    entry.id = QFileInfo(path).completeBaseName();
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Later groups, such as desktop actions, have Name keys of their own. Without this
            // flag they would overwrite the application's name.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        // Translated keys such as "Name[de]=" do not match this prefix, so the untranslated name
        // is used.
        if (line.startsWith(QLatin1String("Name=")))
            entry.name = line.mid(5).trimmed();
        else if (startupWMClass && line.startsWith(QLatin1String("StartupWMClass=")))
            *startupWMClass = line.mid(15).trimmed();
    }
    if (entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

QStringList applicationDirs()
{
    return QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("applications"),
                                     QStandardPaths::LocateDirectory);
}

// Finds the desktop entry for a window's WM_CLASS pair. The lock is held during the disk search
// too, so a second caller waits and then finds the answer in the cache instead of searching again.
std::optional<DesktopEntry> desktopEntryFor(const QString& instance, const QString& cls)
{
    static std::mutex mutex;
    static std::map<QString, std::optional<DesktopEntry>> cache;
    // The newline keeps pairs apart that would otherwise join to the same text, such as "ab" with
    // "c" and "a" with "bc".
    const QString key = instance + QLatin1Char('\n') + cls;
    std::lock_guard lock(mutex);
    // A stored miss is a hit here as well, so a class without a desktop entry does not cause a new
    // scan for each snapshot.
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    std::optional<DesktopEntry> found;
    const QStringList dirs = applicationDirs();
    // A desktop file named after the class or instance, then one that declares the class.
    for (const QString& candidate : {cls, cls.toLower(), instance, instance.toLower()}) {
        // The class comes from the window itself and becomes part of a path; a slash in it would
        // lead out of the applications directory.
        if (candidate.isEmpty() || candidate.contains(QLatin1Char('/')))
            continue;
        for (const QString& dir : dirs) {
            const QString path = dir + QLatin1Char('/') + candidate + QStringLiteral(".desktop");
            // A file that exists but yields no name leaves found empty, and the next directory is
            // tried.
            if (QFileInfo::exists(path) && (found = readDesktopEntry(path)))
                break;
        }
        if (found)
            break;
    }
    // The expensive fallback opens desktop files one after another until one declares exactly this
    // class, with case significant. It runs at most once per cached pair.
    if (!found && !cls.isEmpty()) {
        for (const QString& dir : dirs) {
            const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
            for (const QFileInfo& f : files) {
                QString wmClassKey;
                auto entry = readDesktopEntry(f.absoluteFilePath(), &wmClassKey);
                if (entry && wmClassKey == cls) {
                    found = entry;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    cache[key] = found;
    return found;
}

// Top-level clients front to back: the window manager's stacking list reversed, else its client
// list, else the root's mapped children.
std::vector<xcb_window_t> clientWindows(X11Connection& x)
{
    std::vector<uint32_t> list = uint32ListProperty(x, x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (!list.empty())
        return {list.rbegin(), list.rend()};
    list = uint32ListProperty(x, x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    if (!list.empty())
        return {list.begin(), list.end()};
    xcb_connection_t* c = x.connection();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    std::vector<xcb_window_t> out;
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    // The X server lists children from bottom to top, so walking backwards gives front to back.
    for (int i = n - 1; i >= 0; --i) {
        XcbReply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        // Override-redirect windows, such as menus and tooltips, bypass the window manager and are
        // not clients. Map state is not tested here; current() works out visibility later.
        if (attrs && !attrs->override_redirect)
            out.push_back(children[i]);
    }
    return out;
}

// Lists the active outputs in root pixels, the primary one first. Outputs that mirror each other
// share a CRTC and so appear as separate displays with the same frame.
std::vector<ShareableDisplay> queryDisplays(X11Connection& x)
{
    std::vector<ShareableDisplay> result;
    xcb_connection_t* c = x.connection();
    const double scale = desktopScale(x);
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, x.root()), nullptr));
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, x.root()), nullptr));
    // Zero is no valid output id, so without a primary output none of the displays below is marked
    // primary.
    const xcb_randr_output_t primaryOutput = primary ? primary->output : 0;
    if (res) {
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
        for (int i = 0; i < count; ++i) {
            XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
            // An output without a CRTC shows no picture and has no rectangle, even when a monitor
            // is plugged in.
            if (!info || info->crtc == XCB_NONE || info->connection == XCB_RANDR_CONNECTION_DISCONNECTED)
                continue;
            XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
            if (!crtc || crtc->width == 0 || crtc->height == 0)
                continue;
            ShareableDisplay d;
            d.displayID = outputs[i];
            d.name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                       xcb_randr_get_output_info_name_length(info.get()));
            d.frame = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
            d.scale = scale;
            d.primary = outputs[i] == primaryOutput;
            result.push_back(d);
        }
    }
    if (result.empty() && x.screen()) {
        // No RandR outputs (a bare X server): the whole screen is the one display, named by its root.
        ShareableDisplay d;
        d.displayID = x.root();
        d.name = QStringLiteral("Screen %1").arg(x.screenNumber());
        d.frame = QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
        d.scale = scale;
        d.primary = true;
        result.push_back(d);
    }
    // Brings the primary display to the front and keeps the others in server order: A, B
    // (primary), C becomes B, A, C. mainDisplayID relies on this.
    std::stable_partition(result.begin(), result.end(), [](const ShareableDisplay& d) { return d.primary; });
    return result;
}

} // namespace

QString ShareableContent::errorText(Error error)
{
    switch (error) {
    case Error::noDisplay:
        return QStringLiteral("No X display is available.");
    case Error::queryFailed:
        return QStringLiteral("The window list could not be read.");
    }
    return {};
}

std::vector<ShareableDisplay> ShareableContent::displays()
{
    X11Connection* x = X11Connection::shared();
    if (!x)
        return {};
    return queryDisplays(*x);
}

// Takes the first display, which is the primary one if there is one, otherwise the first the
// server listed. Returns 0 when there is none.
uint32_t ShareableContent::mainDisplayID()
{
    const std::vector<ShareableDisplay> list = displays();
    return list.empty() ? 0 : list.front().displayID;
}

namespace {

// Everything one snapshot asks about a window, requested at once so that the replies of all
// windows arrive in one round trip instead of a dozen per window.
struct WindowRequests {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_window_attributes_cookie_t attributes;
    // Each cookie stands for a reply that xcb keeps until it is fetched, so a field added here
    // must be both requested and collected in current().
    xcb_get_property_cookie_t type, state, desktop, netName, name, pid, wmClass;
};

// The second half of getProperty for a request already sent, with the same rule that a missing
// property becomes null. A cookie may be redeemed only once.
XcbReply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return nullptr;
    return reply;
}

// Copies the values out, so the result stays valid after the temporary reply passed in is freed.
std::vector<uint32_t> words(const XcbReply<xcb_get_property_reply_t>& reply)
{
    if (!reply || reply->format != 32)
        return {};
    auto* values = static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::optional<QString> text(const XcbReply<xcb_get_property_reply_t>& reply, bool utf8)
{
    if (!reply || reply->format != 8)
        return std::nullopt;
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// Maps a window's type to a layer number: ordinary windows 0, floating panels 3, docks 20 and the
// desktop far below them. Only the first type counts, since clients list their types in order of
// preference. A window without a type is treated as ordinary.
int layerFor(X11Connection& x, const std::vector<uint32_t>& types)
{
    if (types.empty())
        return 0;
    const xcb_atom_t first = types.front();
    if (first == x.atom("_NET_WM_WINDOW_TYPE_NORMAL") || first == x.atom("_NET_WM_WINDOW_TYPE_DIALOG"))
        return 0;
    if (first == x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
        return -2147483623;
    if (first == x.atom("_NET_WM_WINDOW_TYPE_DOCK"))
        return 20;
    return 3;  // utility, toolbar, menu, splash, notification: floating panels
}

// Decides which application a window belongs to, from the strongest evidence down: this process's
// own id, then the window class, then the command name of the process. cls holds the instance
// first and the class second. Nothing is returned when none of these gives a name.
std::optional<RunningApplication> applicationFor(const std::optional<uint32_t>& pid,
                                                 const std::optional<std::pair<QString, QString>>& cls)
{
    RunningApplication app;
    // 0 stands for an unknown process, when the window carries no _NET_WM_PID.
    app.processID = pid ? int32_t(*pid) : 0;
    if (pid && int32_t(*pid) == int32_t(::getpid())) {
        // This program's own windows carry its bundle identifier, which keeps them out of lists.
        app.bundleIdentifier = AppIdentity::current().bundleIdentifier;
        app.applicationName = QCoreApplication::applicationName();
        if (app.applicationName.isEmpty())
            app.applicationName = QStringLiteral("Tavimo");
        return app;
    }
    if (!cls) {
        if (!pid)
            return std::nullopt;  // nothing says which program made the window
        // Only a process: its command name stands in for the application.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
        // This fails when the process has ended or the id means nothing on this machine, as for a
        // client connected from another host.
        if (!comm.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The kernel ends the name with a newline, which trimmed removes.
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (name.isEmpty())
            return std::nullopt;
        app.bundleIdentifier = name;
        app.applicationName = name;
        return app;
    }
    if (auto entry = desktopEntryFor(cls->first, cls->second)) {
        app.bundleIdentifier = entry->id;
        app.applicationName = entry->name;
    } else {
        // No desktop entry matched, so the class itself serves as both identifier and name.
        // current() passes a pair only if one half is non-empty, so the name cannot be empty here.
        const QString name = cls->second.isEmpty() ? cls->first : cls->second;
        app.bundleIdentifier = name;
        app.applicationName = name;
    }
    return app;
}

} // namespace

// Takes the snapshot in two passes over the same client list: the first only sends requests, the
// second reads the replies. error is written only on failure, so callers must look at the returned
// optional first.
std::optional<ShareableContent> ShareableContent::current(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                          Error* error)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen()) {
        if (error)
            *error = Error::noDisplay;
        return std::nullopt;
    }
    if (xcb_connection_has_error(x->connection())) {
        if (error)
            *error = Error::queryFailed;
        return std::nullopt;
    }
    xcb_connection_t* c = x->connection();
    ShareableContent content;
    content.displaysList = queryDisplays(*x);
    // Unset when the window manager does not publish a current desktop; the workspace test below
    // is then skipped.
    const std::optional<uint32_t> currentDesktop = cardinalProperty(*x, x->root(), "_NET_CURRENT_DESKTOP");
    const std::vector<xcb_window_t> clients = clientWindows(*x);

    const xcb_atom_t aType = x->atom("_NET_WM_WINDOW_TYPE"), aState = x->atom("_NET_WM_STATE"),
                     aDesktop = x->atom("_NET_WM_DESKTOP"), aNetName = x->atom("_NET_WM_NAME"),
                     aPid = x->atom("_NET_WM_PID"), aHidden = x->atom("_NET_WM_STATE_HIDDEN"),
                     aDesktopType = x->atom("_NET_WM_WINDOW_TYPE_DESKTOP"),
                     aFullscreen = x->atom("_NET_WM_STATE_FULLSCREEN");
    std::vector<WindowRequests> requests;
    requests.reserve(clients.size());
    // Nothing in this loop waits for the server. With 20 windows it queues 200 requests, and
    // requests[i] belongs to clients[i], which the second pass relies on.
    for (xcb_window_t w : clients) {
        WindowRequests r;
        r.geometry = xcb_get_geometry(c, w);
        // Window managers usually put a client inside a frame window, so its own geometry is
        // relative to that frame. Translating its corner (0, 0) to the root gives the position on
        // the screen.
        r.position = xcb_translate_coordinates(c, w, x->root(), 0, 0);
        r.attributes = xcb_get_window_attributes(c, w);
        r.type = xcb_get_property(c, 0, w, aType, XCB_ATOM_ATOM, 0, 64);
        r.state = xcb_get_property(c, 0, w, aState, XCB_ATOM_ATOM, 0, 64);
        r.desktop = xcb_get_property(c, 0, w, aDesktop, XCB_ATOM_CARDINAL, 0, 1);
        r.netName = xcb_get_property(c, 0, w, aNetName, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536);
        r.name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536);
        r.pid = xcb_get_property(c, 0, w, aPid, XCB_ATOM_CARDINAL, 0, 1);
        r.wmClass = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
        requests.push_back(r);
    }

    for (size_t i = 0; i < clients.size(); ++i) {
        const WindowRequests& r = requests[i];
        // Collect every reply, even of windows that are dropped, so none is left pending.
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, r.geometry, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(c, r.position, nullptr));
        XcbReply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, r.attributes, nullptr));
        const std::vector<uint32_t> types = words(propertyReply(c, r.type));
        const std::vector<uint32_t> state = words(propertyReply(c, r.state));
        const std::vector<uint32_t> desktop = words(propertyReply(c, r.desktop));
        const std::optional<QString> netName = text(propertyReply(c, r.netName), true);
        const std::optional<QString> name = text(propertyReply(c, r.name), false);
        const std::vector<uint32_t> pidWords = words(propertyReply(c, r.pid));
        const auto classReply = propertyReply(c, r.wmClass);
        // Only the three core replies decide whether the window still exists; the properties are
        // optional and may be missing on a live window.
        if (!geo || !pos || !attrs)
            continue;  // gone since the list was read
        if (excludeDesktopWindows && !types.empty() && types.front() == aDesktopType)
            continue;

        ShareableWindow window;
        window.windowID = clients[i];
        window.frame = QRect(pos->dst_x, pos->dst_y, geo->width, geo->height);
        // Viewable means that the window and all its ancestors are mapped. Minimised windows may
        // stay mapped under some window managers, so the hidden state is checked as well.
        bool visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE
            && std::find(state.begin(), state.end(), aHidden) == state.end();
        // 0xFFFFFFFF is the standard's mark for a window on all desktops. With current desktop 1,
        // a window on 2 becomes not visible, while one on 1, one marked for all and one without
        // the property keep their state.
        if (visible && currentDesktop && !desktop.empty() && desktop.front() != 0xFFFFFFFFu
            && desktop.front() != *currentDesktop)
            visible = false;  // on another workspace
        window.isOnScreen = visible;
        window.isFullscreen = std::find(state.begin(), state.end(), aFullscreen) != state.end();
        if (onScreenWindowsOnly && !window.isOnScreen)
            continue;
        // The UTF-8 _NET_WM_NAME wins whenever it is set, even if empty; WM_NAME is used only when
        // it is absent. With neither, the title stays unset.
        window.title = netName ? netName : name;
        window.windowLayer = layerFor(*x, types);

        std::optional<std::pair<QString, QString>> cls;
        // WM_CLASS holds the instance and then the class, separated by a NUL. value() returns an
        // empty string for a part that is not there, so a malformed property cannot index past the
        // list.
        if (auto raw = text(classReply, false)) {
            const QStringList parts = QString(*raw).split(QLatin1Char('\0'));
            const QString instance = parts.value(0), klass = parts.value(1);
            if (!instance.isEmpty() || !klass.isEmpty())
                cls = std::make_pair(instance, klass);
        }
        std::optional<uint32_t> pid;
        if (!pidWords.empty())
            pid = pidWords.front();
        // May stay empty; the window is still listed, just without an application.
        window.owningApplication = applicationFor(pid, cls);
        if (window.owningApplication) {
            const RunningApplication& app = *window.owningApplication;
            // Several windows of one application add it once. As dropped windows never get here,
            // the list names only applications with a window in this snapshot, in the order they
            // were first met.
            const bool known = std::any_of(content.applications.begin(), content.applications.end(),
                                           [&](const RunningApplication& a) { return a == app; });
            if (!known)
                content.applications.push_back(app);
        }
        // The move comes last because app above refers into window.
        content.windows.push_back(std::move(window));
    }
    return content;
}

// Takes one still image of the filter's content and brings it to exactly width by height, without
// keeping the aspect ratio. Whatever goes wrong after the display check ends in a null image and
// queryFailed.
QImage ShareableContent::captureImage(const ContentFilter& filter, int width, int height, Error* error)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen()) {
        if (error)
            *error = Error::noDisplay;
        return {};
    }
    // The frame grabber reads one capture at a time per instance; previews make their own.
    X11FrameGrabber grabber(*x);
    QImage image;
    // A window filter without a window id falls through to the display branch and captures its
    // content rectangle.
    if (filter.style == ContentFilter::Style::window && filter.windowID != 0) {
        // The window's own pixels, also where other windows cover it.
        if (auto state = grabber.windowState(filter.windowID); state && !state->rect.isEmpty()) {
            // The buffer has the window's full size and the grab rectangle starts at (0, 0),
            // because grabWindow is given window coordinates, not screen ones.
            PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA, state->rect.width(), state->rect.height());
            // copy() gives the image its own pixels, since the buffer goes out of scope with this
            // block.
            if (buffer && grabber.grabWindow(filter.windowID, QRect(QPoint(0, 0), state->rect.size()), *buffer))
                image = buffer->imageView().copy();
        }
    } else {
        // The display without the excluded windows (this program's own panels and overlays).
        const QRect visible = filter.contentRect.intersected(grabber.rootRect());
        // A content rectangle wholly outside the root leaves nothing to read; the image stays null
        // and is reported as a failure below.
        if (!visible.isEmpty()) {
            PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA, visible.width(), visible.height());
            if (buffer && grabber.grabScreen(visible, filter.excludedWindowIDs, *buffer, filter.excludedProcessIDs))
                image = buffer->imageView().copy();
        }
    }
    if (image.isNull()) {
        if (error)
            *error = Error::queryFailed;
        return {};
    }
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Gives callers one pixel format whether or not the image was scaled.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace orvel
