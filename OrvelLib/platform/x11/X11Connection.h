#pragma once

#include <xcb/xcb.h>

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {

// One connection to the X server for the capture and input layers. xcb connections are
// thread-safe, so a single shared one serves every queue; atoms are interned once and cached.
class X11Connection {
public:
    // The shared connection to $DISPLAY, or nullptr when there is no X server to reach.
    static X11Connection* shared();

    // A private connection (to $DISPLAY, or the given display name); nullptr on failure.
    static std::unique_ptr<X11Connection> open(const char* displayName = nullptr);

    // Why $DISPLAY cannot be used (unset, or no X server answers there); none when a connection
    // opens. Checked before the GUI toolkit, which aborts the process without one.
    static std::optional<QString> displayProblem();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* connection() const { return m_conn; }
    xcb_screen_t* screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen ? m_screen->root : xcb_window_t(XCB_WINDOW_NONE); }
    int screenNumber() const { return m_screenNumber; }

    xcb_atom_t atom(const std::string& name);

    // The process each window names in _NET_WM_PID (0 where it names 0); none where it names
    // none or is gone. All are asked at once: one round trip.
    std::vector<std::optional<int32_t>> processesNamedBy(const std::vector<xcb_window_t>& windows);
    // The children of each window, bottom to top; none for a window gone. One round trip.
    std::vector<std::vector<xcb_window_t>> childrenOf(const std::vector<xcb_window_t>& parents);

    // The server's resource-id base of this connection: every window it creates has an id of
    // base | (n & resourceMask()), and no other client's does.
    uint32_t resourceBase() const;
    uint32_t resourceMask() const;
    // The bases of this process's own connections: every X11Connection while it is open, and the
    // toolkit's once noted. A window whose id has one of them was made by this process.
    static std::vector<uint32_t> processConnectionBases();
    // Notes the toolkit's own connection (its windows: panel, menus, tooltips, notices); called
    // once on the main thread after the application object exists. Nothing without an X11 toolkit.
    static void noteToolkitConnection();

private:
    X11Connection(xcb_connection_t* conn, int screenNumber);

    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
    std::mutex m_atomMutex;
    std::unordered_map<std::string, xcb_atom_t> m_atoms;
};

} // namespace orvel
