#include "platform/hotkeys/KeyDownMonitor.h"

#include "platform/Logger.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
// The XKB header names two fields "explicit", which C++ reserves; nothing here reads them.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Hotkeys"));
    return logger;
}

} // namespace

struct KeyDownMonitor::Impl {
    // Declared first, so it closes last: everything below reads from it.
    std::unique_ptr<X11Connection> x;
    xcb_key_symbols_t* symbols = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    uint8_t inputOpcode = 0;
    uint8_t xkbEventBase = 0;
    // XKB's effective modifiers as of the last event read. State changes come on this connection
    // in the server's order, between the raw presses, so at a press this is the state it met.
    uint16_t modifiers = 0;
    // Held by the monitor only: a press read before it went finds it gone on the later turn.
    std::shared_ptr<Handler> handler;

    ~Impl()
    {
        notifier.reset();
        if (symbols)
            xcb_key_symbols_free(symbols);
    }

    void read()
    {
        xcb_connection_t* c = x->connection();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_GE_GENERIC) {
                const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (generic->extension == inputOpcode && generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
                    pressed(reinterpret_cast<xcb_input_raw_key_press_event_t*>(event)->detail);
            } else if (type == xkbEventBase) {
                const auto* state = reinterpret_cast<xcb_xkb_state_notify_event_t*>(event);
                if (state->xkbType == XCB_XKB_STATE_NOTIFY)
                    modifiers = state->mods;
            } else if (type == XCB_MAPPING_NOTIFY) {
                xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
            }
            std::free(event);
        }
        // A connection the server closed stays readable: nothing more will come on it.
        if (xcb_connection_has_error(c) && notifier)
            notifier->setEnabled(false);
    }

    void pressed(uint32_t keycode)
    {
        if (keycode > 255)
            return;
        // The key's own symbol, whatever the modifiers make of it: the stored code names the key.
        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(keycode), 0);
        if (sym == XCB_NO_SYMBOL)
            return;
        const auto code = GlobalHotKey::keyCodeForKeysym(sym);
        if (!code)
            return;  // no stored code: no hotkey can name this key
        const uint64_t stored = storedModifiers(modifiers);
        QTimer::singleShot(0, [weak = std::weak_ptr<Handler>(handler), code = *code, stored] {
            if (const auto h = weak.lock())
                (*h)(code, stored);
        });
    }
};

uint64_t KeyDownMonitor::storedModifiers(uint16_t xState)
{
    uint64_t stored = 0;
    if (xState & XCB_MOD_MASK_CONTROL)
        stored |= 0x100000;  // command
    if (xState & XCB_MOD_MASK_4)
        stored |= 0x40000;  // control
    if (xState & XCB_MOD_MASK_1)
        stored |= 0x80000;  // option
    if (xState & XCB_MOD_MASK_SHIFT)
        stored |= 0x20000;
    return stored;
}

std::unique_ptr<KeyDownMonitor> KeyDownMonitor::install(Handler handler)
{
    auto impl = std::make_unique<Impl>();
    impl->x = X11Connection::open();
    if (!impl->x) {
        log().info(QStringLiteral("no X display; key presses are not watched"));
        return nullptr;
    }
    xcb_connection_t* c = impl->x->connection();

    const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
    // 2.1 or later: raw events come while another client holds a grab (an open menu, say) too.
    auto* version = input && input->present
                        ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)
                        : nullptr;
    if (!version || version->major_version < 2) {
        std::free(version);
        log().error(QStringLiteral("the X server has no XInput2; key presses are not watched"));
        return nullptr;
    }
    std::free(version);
    impl->inputOpcode = input->major_opcode;

    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    auto* xkbUse = xkb && xkb->present
                       ? xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                                     nullptr)
                       : nullptr;
    if (!xkbUse || !xkbUse->supported) {
        std::free(xkbUse);
        log().error(QStringLiteral("the X server has no XKB; key presses are not watched"));
        return nullptr;
    }
    std::free(xkbUse);
    impl->xkbEventBase = xkb->first_event;

    // Changes of the modifier state first, then the state as it is now, then the presses: a
    // change between the two reads comes as an event after the reply and wins.
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    if (auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr)) {
        impl->modifiers = state->mods;
        std::free(state);
    }
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(c, impl->x->root(), 1, &mask.head);
    xcb_flush(c);

    impl->symbols = xcb_key_symbols_alloc(c);
    impl->handler = std::make_shared<Handler>(std::move(handler));
    impl->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    Impl* raw = impl.get();
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [raw] { raw->read(); });
    // Events the replies above brought in are queued already; the socket will not say so again.
    raw->read();
    return std::unique_ptr<KeyDownMonitor>(new KeyDownMonitor(std::move(impl)));
}

KeyDownMonitor::KeyDownMonitor(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

KeyDownMonitor::~KeyDownMonitor() = default;

} // namespace orvel
