/*
 * Reads the mouse pointer from the X server: its picture through XFixes, its place also through a
 * plain pointer query. The constructor settles whether XFixes answers, and current() gives nothing
 * without it. The converted picture is kept between calls, while the position is taken from each
 * reply.
 */
#include "platform/capture/XFixesCursor.h"

#include "platform/x11/X11Connection.h"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvel {

XFixesCursor::XFixesCursor(X11Connection& connection) : m_conn(connection)
{
    xcb_connection_t* c = m_conn.connection();
    const auto* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present)
        return;
    // The version must be announced before any other XFixes request.
    auto* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    m_available = v && v->major_version >= 1;
    std::free(v);
}

std::optional<XFixesCursor::Image> XFixesCursor::current()
{
    if (!m_available)
        return std::nullopt;
    xcb_connection_t* c = m_conn.connection();
    std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr), &std::free);
    if (!reply)
        return std::nullopt;
    m_cached.position = QPoint(reply->x, reply->y);
    // The reply carries the pixels every time, so an unchanged serial saves just the copy into a
    // QImage. The null check makes the first call copy even if the server's serial equals the
    // initial 0.
    if (reply->cursor_serial != m_cached.serial || m_cached.image.isNull()) {
        const int w = reply->width, h = reply->height;
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        if (!img.isNull() && xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()) >= w * h) {
            // The reply's rows are packed without padding: with w = 24, row 2 starts at pixel 48.
            for (int y = 0; y < h; ++y)
                std::memcpy(img.scanLine(y), px + size_t(y) * w, size_t(w) * 4);
        }
        m_cached.image = img;
        m_cached.hotspot = QPoint(reply->xhot, reply->yhot);
        m_cached.serial = reply->cursor_serial;
    }
    return m_cached;
}

// Uses the core protocol, so it does not depend on isAvailable().
std::optional<QPoint> XFixesCursor::position()
{
    xcb_connection_t* c = m_conn.connection();
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_conn.root()), nullptr), &std::free);
    if (!reply)
        return std::nullopt;
    return QPoint(reply->root_x, reply->root_y);
}

}  // namespace orvel
