/*
 * Asks the X server over the shared connection where the pointer, displays and windows are.
 * Display queries go from a RandR output to the CRTC driving it, whose rectangle gives the bounds;
 * an output without a usable CRTC counts as no display. Window queries take size and root position
 * from separate requests, and a failure of either is sorted into gone or unavailable. Without a
 * connection or screen the results are none, 0 or unavailable.
 */
#include "platform/input/DesktopGeometry.h"

#include "platform/x11/X11Connection.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

namespace orvel {

namespace {

// XCB replies are malloc'ed blocks owned by the caller, hence std::free as the deleter; a null
// reply is simply held as null.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

std::optional<RectD> crtcBounds(xcb_connection_t* c, xcb_randr_crtc_t crtc)
{
    // An output that is switched off or unplugged has no CRTC, so there is nothing to ask the
    // server for.
    if (crtc == XCB_NONE)
        return std::nullopt;
    auto info = reply(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, XCB_CURRENT_TIME), nullptr));
    if (!info || info->width == 0 || info->height == 0)
        return std::nullopt;
    return RectD { double(info->x), double(info->y), double(info->width), double(info->height) };
}

std::optional<RectD> outputBounds(xcb_connection_t* c, xcb_randr_output_t output)
{
    auto info = reply(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!info)
        return std::nullopt;
    return crtcBounds(c, info->crtc);
}

} // namespace

std::optional<PointD> DesktopGeometry::pointerLocation()
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    auto r = reply(
        xcb_query_pointer_reply(x->connection(), xcb_query_pointer(x->connection(), x->root()), nullptr));
    if (!r || !r->same_screen)
        return std::nullopt;
    return PointD { double(r->root_x), double(r->root_y) };
}

std::optional<RectD> DesktopGeometry::rootBounds()
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    return RectD { 0, 0, double(x->screen()->width_in_pixels), double(x->screen()->height_in_pixels) };
}

uint32_t DesktopGeometry::mainDisplayID()
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return 0;
    xcb_connection_t* c = x->connection();
    auto primary
        = reply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, x->root()), nullptr));
    // The primary output may be set but dark; it counts only if it has bounds, otherwise the list
    // below decides.
    if (primary && primary->output != XCB_NONE && outputBounds(c, primary->output))
        return primary->output;
    auto res = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, x->root()), nullptr));
    if (!res)
        return 0;
    // This array lies inside the reply, so res must outlive the loop.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    for (int i = 0; i < n; ++i) {
        if (outputBounds(c, outputs[i]))
            return outputs[i];
    }
    return 0;
}

double DesktopGeometry::mainDisplayHeight()
{
    // With no lit output the id is 0, and displayBounds(0) falls back to the root window: a
    // 1920x1080 root gives 1080.
    const std::optional<RectD> bounds = displayBounds(mainDisplayID());
    return bounds ? bounds->height : 0.0;
}

std::optional<RectD> DesktopGeometry::displayBounds(uint32_t displayID)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    if (displayID == 0)
        return mainDisplayID() == 0 ? rootBounds() : std::nullopt;
    return outputBounds(x->connection(), displayID);
}

DesktopGeometry::WindowLookup DesktopGeometry::lookUpWindow(uint32_t windowID)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return {};
    xcb_connection_t* c = x->connection();
    xcb_generic_error_t* error = nullptr;
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, windowID), &error));
    if (!geometry) {
        // The geometry request takes any drawable, so a dead id may come back as a drawable error.
        // A null error, as after a lost connection, says nothing about the window and gives
        // unavailable.
        const bool gone = error && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE);
        std::free(error);
        return { gone ? WindowLookup::Kind::gone : WindowLookup::Kind::unavailable, {} };
    }
    // The geometry's own x and y are relative to the parent, often a window manager frame, so the
    // window's corner (0, 0) is translated instead. A borderless client at (4, 28) in a frame at
    // (100, 50) yields (104, 78).
    auto translated = reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, windowID, x->root(), 0, 0), &error));
    // The window can be destroyed between the two requests, so gone is possible here too.
    if (!translated) {
        const bool gone = error && error->error_code == XCB_WINDOW;
        std::free(error);
        return { gone ? WindowLookup::Kind::gone : WindowLookup::Kind::unavailable, {} };
    }
    if (geometry->width == 0 || geometry->height == 0)
        return {};
    return { WindowLookup::Kind::bounds,
        RectD { double(translated->dst_x), double(translated->dst_y), double(geometry->width),
            double(geometry->height) } };
}

std::optional<RectD> DesktopGeometry::viewableWindowBounds(uint32_t windowID)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    xcb_connection_t* c = x->connection();
    auto attributes = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windowID), nullptr));
    // Viewable means the window and all its ancestors are mapped; a mapped window inside an
    // unmapped parent is refused.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    const WindowLookup lookup = lookUpWindow(windowID);
    if (lookup.kind != WindowLookup::Kind::bounds)
        return std::nullopt;
    return lookup.rect;
}

} // namespace orvel
