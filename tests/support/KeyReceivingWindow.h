#pragma once

// A plain X window of another client (a connection of its own) that takes the keyboard focus and
// keeps every key press it is sent: what a program in front of ours receives.

#include "platform/x11/X11Connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvel::test {

class KeyReceivingWindow {
public:
    struct Press {
        uint32_t keysym;  // the key's own symbol (no modifiers applied)
        uint16_t state;   // the modifier state of the press, lock keys included
    };

    KeyReceivingWindow() : m_conn(X11Connection::open())
    {
        xcb_connection_t* c = m_conn->connection();
        m_id = xcb_generate_id(c);
        // Placed exactly, without a frame: the window manager does not hand the focus around it.
        const uint32_t values[] = {0x336699u, 1u, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, m_conn->root(), 40, 700, 160, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_conn->screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, m_id);
        sync();
        m_symbols = xcb_key_symbols_alloc(c);
    }
    ~KeyReceivingWindow()
    {
        xcb_key_symbols_free(m_symbols);
        xcb_destroy_window(m_conn->connection(), m_id);
        sync();
    }
    KeyReceivingWindow(const KeyReceivingWindow&) = delete;
    KeyReceivingWindow& operator=(const KeyReceivingWindow&) = delete;

    uint32_t id() const { return m_id; }

    // Takes the keyboard focus; whether the server then has it there.
    bool focus()
    {
        xcb_connection_t* c = m_conn->connection();
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, m_id, XCB_CURRENT_TIME);
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const bool ours = reply && reply->focus == m_id;
        std::free(reply);
        return ours;
    }

    // The presses received so far, oldest first.
    const std::vector<Press>& presses()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn->connection())) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                m_presses.push_back({xcb_key_symbols_get_keysym(m_symbols, press->detail, 0), press->state});
            }
            std::free(event);
        }
        return m_presses;
    }
    // Whether a press of the key with exactly these modifiers (lock keys aside) has come.
    bool received(uint32_t keysym, uint16_t modifiers)
    {
        for (const Press& p : presses())
            if (p.keysym == keysym && (p.state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) & 0xff) == modifiers)
                return true;
        return false;
    }
    void clear()
    {
        presses();
        m_presses.clear();
    }

private:
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_conn->connection(), xcb_get_input_focus(m_conn->connection()), nullptr));
    }

    std::unique_ptr<X11Connection> m_conn;
    uint32_t m_id = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
    std::vector<Press> m_presses;
};

} // namespace orvel::test
