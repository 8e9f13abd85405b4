#pragma once

// Plain X windows for capture tests: a solid colour at a fixed place, painted by the server.

#include "platform/x11/X11Connection.h"

#include <QRect>

#include <xcb/xcb.h>

#include <memory>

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
    }
    ~X11TestWindow()
    {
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
    void unmap()
    {
        xcb_unmap_window(m_conn->connection(), m_id);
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
};

}  // namespace orvel::test
