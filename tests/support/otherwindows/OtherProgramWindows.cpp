// Not a test: another program's plain X windows, for tests whose recording must show windows that
// are not the recorder's. The recorder leaves out every window its own process's connections
// make, so a scene drawn by the test's process itself would be left out whole.
//
//   other_program_windows
//
// Reads commands from standard input, one a line, until it ends (the windows go with it):
//   window <x> <y> <width> <height> <rgb in hex>   a solid window there, placed exactly
//                                                  (override-redirect); prints its id once mapped
//   move <id> <x> <y>                              moves it (nothing printed)
//   sync                                           prints "ok" once the server has done the above

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void sync(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "other_program_windows: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "window") {
            int x = 0, y = 0, width = 0, height = 0;
            std::string rgb;
            in >> x >> y >> width >> height >> rgb;
            const xcb_window_t id = xcb_generate_id(c);
            const uint32_t values[] = {uint32_t(std::stoul(rgb, nullptr, 16)), 1u};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                              uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, id);
            sync(c);
            std::cout << id << std::endl;
        } else if (command == "move") {
            uint32_t id = 0;
            int x = 0, y = 0;
            in >> id >> x >> y;
            const uint32_t v[] = {uint32_t(x), uint32_t(y)};
            xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
            xcb_flush(c);
        } else if (command == "sync") {
            sync(c);
            std::cout << "ok" << std::endl;
        }
        if (xcb_connection_has_error(c))
            return 1;
    }
    xcb_disconnect(c);
    return 0;
}
