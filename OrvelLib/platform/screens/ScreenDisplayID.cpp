/*
 * Maps toolkit screens to RandR output ids and back, and measures screen heights. On X11 an id is
 * found by matching the screen's name against the server's outputs, and the reverse lookup repeats
 * that search for one screen after another until the wanted id turns up. Nothing is cached here,
 * so ids follow changes of the setup, at the price of waiting for the server on each call. A
 * missing reply leads to a fallback, not an error.
 */
#include "platform/screens/ScreenDisplayID.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

namespace orvel {

uint32_t screenDisplayID(const QScreen* screen)
{
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    X11Connection* x = X11Connection::shared();
    if (!x)
        return 0;
    xcb_connection_t* c = x->connection();
    std::unique_ptr<xcb_randr_get_screen_resources_current_reply_t, decltype(&std::free)> res(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, x->root()), nullptr),
        &std::free);
    if (!res)
        return 0;
    // The list lies inside the reply, so res must stay alive until the loop is done.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    const QByteArray wanted = screen->name().toUtf8();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<xcb_randr_get_output_info_reply_t, decltype(&std::free)> info(
            xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr),
            &std::free);
        if (!info)
            continue;
        // The name in the reply has no terminating zero, so its length is passed along.
        const QByteArray name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            xcb_randr_get_output_info_name_length(info.get()));
        if (name == wanted)
            return outputs[i];
    }
    return 0;
}

QScreen* screenForDisplayID(uint32_t displayID)
{
    // A screen without a display id counts as 0: asked for 0, the first such screen answers.
    for (QScreen* screen : QGuiApplication::screens())
        if (screenDisplayID(screen) == displayID)
            return screen;
    return nullptr;
}

// On a platform other than xcb each screen has id 0, so 0 gives the first listed screen there, not
// the primary one.
QScreen* screenForDisplayIDOrPrimary(uint32_t displayID)
{
    if (QScreen* screen = screenForDisplayID(displayID))
        return screen;
    return QGuiApplication::primaryScreen();
}

std::optional<double> primaryScreenHeight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().front();
    if (!screen)
        return std::nullopt;
    return screen->geometry().height();
}

std::optional<double> mainScreenHeight()
{
    X11Connection* x = QGuiApplication::platformName() == QLatin1String("xcb") ? X11Connection::shared() : nullptr;
    if (!x)
        return primaryScreenHeight();
    xcb_connection_t* c = x->connection();
    // Offset 0 and length 1 count 32-bit units, so at most one window id is read.
    const auto activeCookie = xcb_get_property(c, 0, x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> active(xcb_get_property_reply(c, activeCookie, nullptr),
                                                                           &std::free);
    // An unset property comes back with format 0 and no value, so both are checked before the id
    // is read.
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4)
        return primaryScreenHeight();
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_NONE)
        return primaryScreenHeight();
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    // The window may have closed since its id was read; the reply is then null.
    if (!geometry)
        return primaryScreenHeight();
    // The centre of an 800x600 window is (400, 300) in its own coordinates; with its corner at
    // (100, 50) of the root it becomes (500, 350).
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, x->root(), int16_t(geometry->width / 2), int16_t(geometry->height / 2)),
            nullptr),
        &std::free);
    if (!origin)
        return primaryScreenHeight();
    // X11 reports device pixels; the screens' geometry is in the toolkit's points.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect native(screen->geometry().topLeft() * screen->devicePixelRatio(),
                           screen->geometry().size() * screen->devicePixelRatio());
        if (native.contains(origin->dst_x, origin->dst_y))
            return screen->geometry().height();
    }
    // Reached when the centre lies on no screen, as with a window dragged mostly off the desktop.
    return primaryScreenHeight();
}

} // namespace orvel
