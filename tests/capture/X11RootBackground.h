#pragma once

// The desktop's own background for capture tests: a wallpaper pixmap on the root window, published
// as wallpaper tools publish it (_XROOTPMAP_ID) or not, or a plain root colour. The server's
// default root comes back when it goes.

#include "platform/x11/X11Connection.h"

#include <QImage>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace orvel::test {

class X11RootBackground {
public:
    // Blocks of 64 px in four colours (none of them the recording outline's blue), aligned to the
    // encoders' macroblocks so an encoded frame keeps them sharp.
    static QImage blocks(const QSize& size)
    {
        static constexpr QRgb palette[] = {0xFFC08040, 0xFF406020, 0xFF8090A0, 0xFFE0D0B0};
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                row[x] = palette[(x / 64 + 2 * (y / 64) + (y / 128)) % 4];
        }
        return image;
    }
    // Alternate pixels of two colours, as a bitmap set on the root without telling anyone.
    static QImage weave(const QSize& size)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                row[x] = (x + y) % 2 ? 0xFF303030 : 0xFFB0B0B0;
        }
        return image;
    }

    // A wallpaper of the root's size tiled from its origin; `publish`: the property names it.
    X11RootBackground(const QImage& wallpaper, bool publish) : m_conn(X11Connection::open())
    {
        xcb_connection_t* c = m_conn->connection();
        const xcb_window_t root = m_conn->root();
        const QImage image = wallpaper.convertToFormat(QImage::Format_RGB32);
        m_pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, m_pixmap, root, uint16_t(image.width()), uint16_t(image.height()));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, m_pixmap, 0, nullptr);
        // In bands that stay below the core protocol's request size.
        const int band = std::max(1, 200000 / (image.width() * 4));
        for (int y = 0; y < image.height(); y += band) {
            const int rows = std::min(band, image.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, gc, uint16_t(image.width()), uint16_t(rows), 0,
                          int16_t(y), 0, 24, uint32_t(rows * image.bytesPerLine()), image.constScanLine(y));
        }
        xcb_free_gc(c, gc);
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &m_pixmap);
        if (publish)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, m_conn->atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1,
                                &m_pixmap);
        repaint();
    }
    explicit X11RootBackground(uint32_t rgb) : m_conn(X11Connection::open())
    {
        xcb_change_window_attributes(m_conn->connection(), m_conn->root(), XCB_CW_BACK_PIXEL, &rgb);
        repaint();
    }
    ~X11RootBackground()
    {
        xcb_connection_t* c = m_conn->connection();
        xcb_delete_property(c, m_conn->root(), m_conn->atom("_XROOTPMAP_ID"));
        const uint32_t none = XCB_BACK_PIXMAP_NONE;  // the root's default background
        xcb_change_window_attributes(c, m_conn->root(), XCB_CW_BACK_PIXMAP, &none);
        if (m_pixmap)
            xcb_free_pixmap(c, m_pixmap);
        repaint();
    }
    X11RootBackground(const X11RootBackground&) = delete;
    X11RootBackground& operator=(const X11RootBackground&) = delete;

private:
    void repaint()
    {
        xcb_connection_t* c = m_conn->connection();
        xcb_clear_area(c, 0, m_conn->root(), 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<X11Connection> m_conn;
    xcb_pixmap_t m_pixmap = 0;
};

}  // namespace orvel::test
