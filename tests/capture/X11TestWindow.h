#pragma once

// Plain X windows for capture tests: a solid colour at a fixed place, painted by the server.
//
// A managed window is handed over to the window manager and taken back from it before it is
// destroyed. The manager acts on window ids asynchronously, and the server gives the next test's
// windows the same ids: a manager still releasing an old window (moving, resizing and reparenting
// it) would otherwise do that to the new one.

#include "TestSupport.h"

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QRect>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvel::test {

class X11TestWindow {
public:
    // overrideRedirect: placed exactly where asked, without a window manager frame.
    X11TestWindow(const QRect& rect, uint32_t rgb, bool overrideRedirect = true)
        : m_conn(X11Connection::open()), m_rect(rect)
    {
        xcb_connection_t* c = m_conn->connection();
        m_id = xcb_generate_id(c);
        const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
        const uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, m_conn->root(), int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_conn->screen()->root_visual, mask, values);
        xcb_map_window(c, m_id);
        sync();
        m_managed = !overrideRedirect && windowManagerRunning();
        if (m_managed)
            waitUntil([&] { return isViewable() && inClientList(); }, kManagerTimeout);
    }
    ~X11TestWindow()
    {
        if (m_managed) {
            xcb_unmap_window(m_conn->connection(), m_id);
            sync();
            // The manager drops WM_STATE and then the client list entry last when it lets go.
            waitUntil([&] { return !hasProperty("WM_STATE") && !inClientList(); }, kManagerTimeout);
        }
        xcb_destroy_window(m_conn->connection(), m_id);
        sync();
    }

    uint32_t id() const { return m_id; }
    void moveTo(int x, int y)
    {
        const uint32_t v[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(m_conn->connection(), m_id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
        xcb_flush(m_conn->connection());
    }
    void raise()
    {
        const uint32_t v[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_conn->connection(), m_id, XCB_CONFIG_WINDOW_STACK_MODE, v);
        sync();
    }
    void lower()
    {
        const uint32_t v[] = {XCB_STACK_MODE_BELOW};
        xcb_configure_window(m_conn->connection(), m_id, XCB_CONFIG_WINDOW_STACK_MODE, v);
        sync();
    }
    // The program the window says it belongs to (WM_CLASS: instance and class).
    void setClass(const QByteArray& instance, const QByteArray& klass)
    {
        const QByteArray value = instance + '\0' + klass + '\0';
        xcb_change_property(m_conn->connection(), XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(value.size()), value.constData());
        sync();
    }
    void map()
    {
        xcb_map_window(m_conn->connection(), m_id);
        sync();
    }
    void unmap()
    {
        xcb_unmap_window(m_conn->connection(), m_id);
        sync();
    }
    // The process the window says it belongs to (_NET_WM_PID), as toolkits set it.
    void setProcess(uint32_t pid)
    {
        xcb_change_property(m_conn->connection(), XCB_PROP_MODE_REPLACE, m_id, m_conn->atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        sync();
    }
    void sync()
    {
        free(xcb_get_input_focus_reply(m_conn->connection(), xcb_get_input_focus(m_conn->connection()), nullptr));
    }

private:
    static constexpr std::chrono::seconds kManagerTimeout{10};

    template <class T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    std::vector<uint32_t> cardinals(xcb_window_t window, const char* name)
    {
        xcb_connection_t* c = m_conn->connection();
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, m_conn->atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                   nullptr),
            &std::free);
        if (!r || r->format != 32)
            return {};
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
    }
    bool hasProperty(const char* name)
    {
        xcb_connection_t* c = m_conn->connection();
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, m_id, m_conn->atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                                   nullptr),
            &std::free);
        return r && r->type != XCB_NONE;
    }
    bool windowManagerRunning() { return !cardinals(m_conn->root(), "_NET_SUPPORTING_WM_CHECK").empty(); }
    bool inClientList()
    {
        const auto list = cardinals(m_conn->root(), "_NET_CLIENT_LIST");
        return std::find(list.begin(), list.end(), m_id) != list.end();
    }
    bool isViewable()
    {
        xcb_connection_t* c = m_conn->connection();
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_id), nullptr), &std::free);
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::unique_ptr<X11Connection> m_conn;
    QRect m_rect;
    xcb_window_t m_id = 0;
    bool m_managed = false;
};

// A window of another program just mapped and not painted yet: no background for the server to
// fill, so until paint() it holds whatever the server gave it at the map. Placed where asked (no
// window manager frame), below `beneath` when one is given (the root: below every window), else
// at the top.
class X11UnpaintedWindow {
public:
    X11UnpaintedWindow(const QRect& rect, xcb_window_t beneath = XCB_WINDOW_NONE, uint32_t pid = 0)
        : m_conn(X11Connection::open()), m_rect(rect)
    {
        xcb_connection_t* c = m_conn->connection();
        m_id = xcb_generate_id(c);
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, m_conn->root(), int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_conn->screen()->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        if (pid != 0)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_id, m_conn->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                                &pid);
        if (beneath == m_conn->root()) {
            const uint32_t stack[] = {XCB_STACK_MODE_BELOW};
            xcb_configure_window(c, m_id, XCB_CONFIG_WINDOW_STACK_MODE, stack);
        } else if (beneath != XCB_WINDOW_NONE) {
            const uint32_t stack[] = {beneath, XCB_STACK_MODE_BELOW};
            xcb_configure_window(c, m_id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, stack);
        }
        m_gc = xcb_generate_id(c);
        xcb_create_gc(c, m_gc, m_id, 0, nullptr);
        xcb_map_window(c, m_id);
        sync();
    }
    ~X11UnpaintedWindow()
    {
        xcb_free_gc(m_conn->connection(), m_gc);
        xcb_destroy_window(m_conn->connection(), m_id);
        sync();
    }
    uint32_t id() const { return m_id; }
    // Moves and resizes it; where it grows it holds what the server gives it until painted.
    void setGeometry(const QRect& rect)
    {
        m_rect = rect;
        const uint32_t v[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()), uint32_t(rect.height())};
        xcb_configure_window(m_conn->connection(), m_id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
        sync();
    }
    // Taken off the screen and put back: mapped again, it holds a fresh copy of what the server
    // gives it, as at its first map, until painted again.
    void unmap()
    {
        xcb_unmap_window(m_conn->connection(), m_id);
        sync();
    }
    void map()
    {
        xcb_map_window(m_conn->connection(), m_id);
        sync();
    }
    // Paints a part (window coordinates; empty: all of it) in one colour.
    void paint(uint32_t rgb, QRect part = {})
    {
        if (part.isEmpty())
            part = QRect(QPoint(0, 0), m_rect.size());
        xcb_connection_t* c = m_conn->connection();
        xcb_change_gc(c, m_gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{int16_t(part.x()), int16_t(part.y()), uint16_t(part.width()), uint16_t(part.height())};
        xcb_poly_fill_rectangle(c, m_id, m_gc, 1, &r);
        sync();
    }
    void sync()
    {
        free(xcb_get_input_focus_reply(m_conn->connection(), xcb_get_input_focus(m_conn->connection()), nullptr));
    }

private:
    std::unique_ptr<X11Connection> m_conn;
    QRect m_rect;
    xcb_window_t m_id = 0;
    xcb_gcontext_t m_gc = 0;
};

}  // namespace orvel::test
