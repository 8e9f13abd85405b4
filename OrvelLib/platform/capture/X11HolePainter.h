#pragma once

#include "platform/capture/X11GrabWindows.h"
#include "platform/media/PixelBuffer.h"

#include <QRect>
#include <QRegion>
#include <QSize>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

class X11Connection;
class X11ScreenReader;
class X11WindowWatch;

// Paints the holes left-out windows leave in a grab with what lies beneath them: the other
// windows' off-screen contents (XComposite), bottom to top, down to the desktop: the root's
// wallpaper pixmap (as wallpaper tools publish it), else the root's plain colour. Where neither
// can be known, the grab makes no frame. A window's pixels not painted yet (as the watch tells)
// let what lies beneath it show.
class X11HolePainter {
public:
    using TopWindow = x11grab::TopWindow;

    X11HolePainter(X11Connection& connection, X11ScreenReader& reader, const X11WindowWatch& watch);

    // The wallpaper's properties, asked beside a grab's other requests; each query is either
    // handed to paintDesktop or dropped.
    struct RootPixmap {
        xcb_pixmap_t id;
        QSize size;
    };
    // The properties wallpaper tools name their pixmap in, most common first.
    static constexpr std::array<const char*, 2> kWallpaperProperties{"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};
    struct WallpaperQuery {
        std::array<xcb_get_property_cookie_t, kWallpaperProperties.size()> properties;
        xcb_pixmap_t lastPixmap = XCB_PIXMAP_NONE;
        std::optional<xcb_get_geometry_cookie_t> lastGeometry;
    };
    WallpaperQuery askWallpaper();
    void dropWallpaper(const WallpaperQuery& query);

    // The desktop into the parts of holes (root coordinates, in area) of a grab of rect where no
    // opaque window of another program lies beneath or above; false when it is not known there.
    bool paintDesktop(const QRegion& holes, const QRect& area, const QRect& rect, const std::vector<TopWindow>& tops,
                      const WallpaperQuery& wallpaperQuery, PixelBuffer& dst);
    // The other windows' contents into the holes, bottom to top. Returns the parts that windows
    // gone since they were listed were to fill; those windows are added to gone, and windows
    // already in it are passed over.
    QRegion repaintHoles(const QRegion& holes, const QRect& rect, const std::vector<TopWindow>& tops, PixelBuffer& dst,
                         std::vector<xcb_window_t>& gone);
    // What lay beneath the windows gone into lost, from the desktop up; false when the desktop
    // is not known there.
    bool paintLost(const QRegion& lost, const QRect& rect, const std::vector<TopWindow>& tops, PixelBuffer& dst,
                   std::vector<xcb_window_t>& gone);

private:
    std::optional<RootPixmap> wallpaper(const WallpaperQuery& query);
    void sampleRootColour(const QRegion& bareRoot, const QRect& rect, const PixelBuffer& dst);
    // The desktop into the bare parts (root coordinates) of a grab of rect; false when unknown.
    bool paintWallpaper(const QRegion& bare, const QRect& rect, const RootPixmap& pixmap, PixelBuffer& dst);
    bool paintRootColour(const QRegion& bare, const QRect& rect, PixelBuffer& dst);

    X11Connection& m_conn;
    X11ScreenReader& m_reader;
    const X11WindowWatch& m_watch;
    std::optional<RootPixmap> m_wallpaper;  // the pixmap named at the last grab, with its size
    std::optional<uint32_t> m_rootColour;  // 0xFFRRGGBB, last seen on the bare root
    bool m_saidDesktopUnknown = false;
};

}  // namespace orvel
