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

} // namespace orvel
