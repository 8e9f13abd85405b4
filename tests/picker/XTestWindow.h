/*
 * Creates bare X11 windows with chosen properties and drives them through their life under a
 * running window manager. An XTestConnection holds the xcb connection and answers questions about
 * the server's state; an XTestWindow borrows it, sets its properties from an XWindowSpec and maps
 * itself. Requests are buffered and the window manager reacts in its own time, so the constructor
 * returns before the window is managed, and waitManaged() must succeed before a test relies on it.
 * Destruction waits in the same way for the window to leave the client list.
 */
#pragma once

// Real top-level windows on the test display, made through a private xcb connection so that the
// window manager manages them like any other client's.

#include "TestSupport.h"

#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::test {

class XTestConnection {
public:
    // The display comes from the DISPLAY variable and the first screen is used. m_screen points
    // into setup data owned by the connection, so it is valid until the disconnect.
    XTestConnection() { m_conn = xcb_connect(nullptr, nullptr); m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data; }
    ~XTestConnection() { xcb_disconnect(m_conn); }
    xcb_connection_t* conn() const { return m_conn; }
    xcb_screen_t* screen() const { return m_screen; }
    // Makes a round trip to the server on each call. The 0 asks the server to create a missing
    // atom, so a result of 0 means that the request failed.
    xcb_atom_t atom(const char* name)
    {
        auto reply = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }
    std::vector<uint32_t> clientList()
    {
        std::vector<uint32_t> out;
        auto c = xcb_get_property(m_conn, 0, m_screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096);
        auto r = xcb_get_property_reply(m_conn, c, nullptr);
        if (r) {
            auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
            // The length is in bytes and each window id takes four: 12 bytes give 3 ids. A missing
            // property has length 0 and yields an empty list.
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
            std::free(r);
        }
        return out;
    }
    bool isViewable(xcb_window_t w)
    {
        auto r = xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
        // A window that no longer exists gives a null reply and counts as not viewable; free()
        // accepts the null.
        const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return v;
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

// An optional left empty means that the property is not set at all, which differs from an empty
// value and lets a test create a window without a title, class or process id.
struct XWindowSpec {
    std::optional<std::string> title;
    std::optional<std::pair<std::string, std::string>> wmClass;  // instance, class
    std::optional<uint32_t> pid;
    int x = 100, y = 100, width = 400, height = 300;
    uint32_t color = 0x00336699;  // 0x00RRGGBB
    const char* windowType = nullptr;  // e.g. "_NET_WM_WINDOW_TYPE_DOCK"
};

class XTestWindow {
public:
    XTestWindow(XTestConnection& x, const XWindowSpec& spec)
        : m_x(x)
    {
        xcb_connection_t* c = x.conn();
        m_id = xcb_generate_id(c);
        // The server reads these values in ascending order of the mask bits, so the background
        // pixel must come before the event mask.
        const uint32_t values[] = {spec.color, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, x.screen()->root, int16_t(spec.x), int16_t(spec.y),
                          uint16_t(spec.width), uint16_t(spec.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          x.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        if (spec.title) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8,
                                uint32_t(spec.title->size()), spec.title->data());
        }
        if (spec.wmClass) {
            // WM_CLASS holds two strings, each ended by a null byte: "a" and "B" become four
            // bytes. std::string counts the embedded nulls, so size() covers them all.
            std::string v = spec.wmClass->first + '\0' + spec.wmClass->second + '\0';
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(v.size()),
                                v.data());
        }
        if (spec.pid) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                                &*spec.pid);
        }
        if (spec.windowType) {
            const xcb_atom_t type = x.atom(spec.windowType);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        }
        // Ask the window manager to keep the requested position and size.
        uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 4 | 8;  // USPosition | USSize | PPosition | PSize
        hints[1] = uint32_t(spec.x);
        hints[2] = uint32_t(spec.y);
        hints[3] = uint32_t(spec.width);
        hints[4] = uint32_t(spec.height);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        // Mapping comes after all properties, so the window manager finds them in place when it
        // first handles the window.
        xcb_map_window(c, m_id);
        xcb_flush(c);
    }
    ~XTestWindow() { destroy(); }

    // Can be called early by a test and again by the destructor: m_id is cleared, so the second
    // call does nothing. The wait therefore compares against a copy of the id.
    void destroy()
    {
        if (!m_id)
            return;
        xcb_destroy_window(m_x.conn(), m_id);
        xcb_flush(m_x.conn());
        const uint32_t id = m_id;
        m_id = 0;
        waitUntil([&] { auto l = m_x.clientList(); return std::find(l.begin(), l.end(), id) == l.end(); });
    }

    // Waits until the window manager lists the window and it is visible.
    bool waitManaged()
    {
        return waitUntil([&] {
            auto l = m_x.clientList();
            return std::find(l.begin(), l.end(), m_id) != l.end() && m_x.isViewable(m_id);
        }, std::chrono::seconds(10));
    }

    void iconify()
    {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = m_id;
        ev.type = m_x.atom("WM_CHANGE_STATE");
        ev.data.data32[0] = 3;  // IconicState
        // Changing to the iconic state is asked of the window manager by a message to the root
        // window; the redirect mask is what makes the server deliver it there. The call does not
        // wait for the result.
        xcb_send_event(m_x.conn(), 0, m_x.screen()->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(m_x.conn());
    }

    void setTitle(const std::string& title)
    {
        xcb_change_property(m_x.conn(), XCB_PROP_MODE_REPLACE, m_id, m_x.atom("_NET_WM_NAME"), m_x.atom("UTF8_STRING"),
                            8, uint32_t(title.size()), title.data());
        xcb_flush(m_x.conn());
    }

    uint32_t id() const { return m_id; }

private:
    // Borrowed, and used by the destructor, so the connection must outlive the window.
    XTestConnection& m_x;
    uint32_t m_id = 0;
};

} // namespace orvel::test
