/*
 * Grabs key combinations on the X root window and runs a callback when one is pressed, whichever
 * window has the focus. create turns a stored key code into a keysym and then a keycode, takes the
 * grabs and records a Registration in the shared Watcher. The socket notifier calls readEvents,
 * which matches presses against the registrations and queues the callback; destroying the
 * GlobalHotKey removes both registration and grabs. Nothing is locked, so everything belongs on
 * the one thread whose event loop serves the notifier.
 */
#include "platform/hotkeys/GlobalHotKey.h"

#include "platform/Logger.h"
#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <unordered_map>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Hotkeys"));
    return logger;
}

// Caps Lock and the usual Num Lock modifier; every grab is repeated for their combinations.
constexpr uint16_t capsLock = XCB_MOD_MASK_LOCK;
constexpr uint16_t numLock = XCB_MOD_MASK_2;
// X compares a grab's modifiers exactly, so a grab for Control alone would not fire while Caps
// Lock or Num Lock is on. Each hot key therefore takes four grabs.
constexpr uint16_t lockVariants[] = {0, capsLock, numLock, capsLock | numLock};

// The stored modifier bits.
constexpr uint64_t shiftModifier = 0x20000;
constexpr uint64_t controlModifier = 0x40000;
constexpr uint64_t optionModifier = 0x80000;
constexpr uint64_t commandModifier = 0x100000;

struct Registration {
    // Holds only combinations without lock bits, because readEvents strips those from the press
    // before comparing.
    std::vector<std::pair<xcb_keycode_t, uint16_t>> grabs;
    std::function<void()> callback;
};

// The hot keys' own connection: its events are read here, apart from the toolkit's.
struct Watcher {
    std::unique_ptr<X11Connection> x;
    xcb_key_symbols_t* symbols = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    uint32_t nextID = 0;
    std::unordered_map<uint32_t, Registration> registrations;
};

Watcher& watcher()
{
    static Watcher w;
    return w;
}

} // namespace

namespace {

// Maps stored key codes to X keysyms. Printable keys are listed by their unshifted character,
// whose keysym equals its character code. Each keysym appears once, which lets keyCodeForKeysym
// invert the table without losing entries; keep it so when adding keys.
const std::unordered_map<uint16_t, uint32_t>& keysymTable()
{
    static const std::unordered_map<uint16_t, uint32_t> table = {
        {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'}, {9, 'v'},
        {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'}, {19, '2'},
        {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'}, {28, '8'},
        {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'}, {36, 0xff0d}, {37, 'l'},
        {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'},
        {47, '.'}, {48, 0xff09}, {49, ' '}, {50, '`'}, {51, 0xff08}, {53, 0xff1b},
        {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3},
        {98, 0xffc4}, {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9},
        {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {119, 0xff57}, {121, 0xff56},
        {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
    };
    return table;
}

} // namespace

std::optional<uint32_t> GlobalHotKey::keysymForKeyCode(uint16_t keyCode)
{
    const auto& table = keysymTable();
    const auto it = table.find(keyCode);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

std::optional<uint16_t> GlobalHotKey::keyCodeForKeysym(uint32_t keysym)
{
    // The table holds lower-case letters only, so capitals are folded first: 'A' (65) becomes 'a'
    // (97).
    if (keysym >= 'A' && keysym <= 'Z')
        keysym += 'a' - 'A';
    static const std::unordered_map<uint32_t, uint16_t> reverse = [] {
        std::unordered_map<uint32_t, uint16_t> r;
        for (const auto& [code, sym] : keysymTable())
            r.emplace(sym, code);
        return r;
    }();
    const auto it = reverse.find(keysym);
    if (it == reverse.end())
        return std::nullopt;
    return it->second;
}

std::optional<uint32_t> GlobalHotKey::baseKeysymForKeycode(uint32_t keycode)
{
    ensureWatcher();
    Watcher& w = watcher();
    // X keycodes fit in eight bits; without the check the cast below would turn 256 into 0.
    if (!w.symbols || keycode > 255)
        return std::nullopt;
    // Column 0 is the key's symbol with no modifier held, so Shift does not change the result.
    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(w.symbols, xcb_keycode_t(keycode), 0);
    if (sym == XCB_NO_SYMBOL)
        return std::nullopt;
    return sym;
}

// Translates the stored bits to X modifiers. Command becomes Control and control becomes Mod4, so
// the stored 0x120000 (command and shift) gives Control with Shift, mask 5.
uint16_t GlobalHotKey::x11Modifiers(uint64_t modifiers)
{
    uint16_t mask = 0;
    if (modifiers & commandModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & controlModifier)
        mask |= XCB_MOD_MASK_4;
    if (modifiers & optionModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & shiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

void GlobalHotKey::ensureWatcher()
{
    Watcher& w = watcher();
    if (w.x)
        return;
    // A failed open leaves the pointer empty, so the next call tries again.
    w.x = X11Connection::open();
    if (!w.x)
        return;
    w.symbols = xcb_key_symbols_alloc(w.x->connection());
    w.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(w.x->connection()), QSocketNotifier::Read);
    QObject::connect(w.notifier.get(), &QSocketNotifier::activated, [] { readEvents(); });
}

void GlobalHotKey::readEvents()
{
    Watcher& w = watcher();
    if (!w.x)
        return;
    // Drains the queue completely: xcb may already have read several events from the socket, and
    // the notifier does not fire again for events held in memory.
    while (xcb_generic_event_t* event = xcb_poll_for_event(w.x->connection())) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            // Removes the lock bits and, with 0xff, the mouse button bits above them. Control
            // pressed with Num Lock on arrives as 0x14 and is compared as 0x04.
            const uint16_t state = press->state & ~(capsLock | numLock) & 0xff;
            for (const auto& [id, registration] : w.registrations) {
                for (const auto& [keycode, modifiers] : registration.grabs) {
                    if (keycode == press->detail && modifiers == state) {
                        // Acts on a later turn of the main loop, never inside the event read.
                        const uint32_t firing = id;
                        // Carries the id instead of a reference, because the hot key may be
                        // destroyed before the timer runs; the lookup then finds nothing and no
                        // callback is called.
                        QTimer::singleShot(0, [firing] {
                            const auto found = watcher().registrations.find(firing);
                            if (found != watcher().registrations.end() && found->second.callback)
                                found->second.callback();
                        });
                        break;  // once per press
                    }
                }
            }
        } else if (type == XCB_MAPPING_NOTIFY && w.symbols) {
            // Keeps the symbol table current when the keyboard layout changes, so later lookups
            // use the new mapping.
            xcb_refresh_keyboard_mapping(w.symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        }
        std::free(event);
    }
}

// Returns null when the key is unknown, there is no display or the combination is taken. On
// success the returned object owns the grabs, and the hot key works only as long as it lives.
std::unique_ptr<GlobalHotKey> GlobalHotKey::create(uint16_t keyCode, uint64_t modifiers, std::function<void()> callback)
{
    const auto keysym = keysymForKeyCode(keyCode);
    const QString name = QStringLiteral("(key %1, modifiers 0x%2)").arg(keyCode).arg(modifiers, 0, 16);
    if (!keysym) {
        log().error(QStringLiteral("hot key %1 has no key on this keyboard; it stays off").arg(name));
        return nullptr;
    }
    ensureWatcher();
    Watcher& w = watcher();
    if (!w.x || !w.symbols) {
        log().info(QStringLiteral("no X display; hot key %1 stays off").arg(name));
        return nullptr;
    }
    xcb_connection_t* conn = w.x->connection();
    // The array ends with XCB_NO_SYMBOL and belongs to the caller, so each way out from here has
    // to free it.
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(w.symbols, *keysym);
    if (!keycodes || keycodes[0] == XCB_NO_SYMBOL) {
        std::free(keycodes);
        log().error(QStringLiteral("hot key %1 has no key on this keyboard; it stays off").arg(name));
        return nullptr;
    }
    const uint16_t mask = x11Modifiers(modifiers);
    std::unique_ptr<GlobalHotKey> hotKey(new GlobalHotKey);
    // The grabs are sent together and checked afterwards, so they need not each wait for a round
    // trip to the server.
    std::vector<xcb_void_cookie_t> cookies;
    for (int i = 0; keycodes[i] != XCB_NO_SYMBOL; ++i) {
        // A keysym may sit on several keys; the first one is the key the user presses.
        if (i > 0)
            break;
        for (uint16_t lock : lockVariants) {
            cookies.push_back(xcb_grab_key_checked(conn, 1, w.x->root(), mask | lock, keycodes[i],
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            hotKey->m_grabs.push_back({keycodes[i], uint16_t(mask | lock)});
        }
    }
    std::free(keycodes);
    bool taken = false;
    // Does not stop at the first failure, so each request's error is collected and freed.
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
            taken = true;
            std::free(error);
        }
    }
    // A hot key is held in full or not at all. If one of the four combinations is refused, the
    // others are released too, so it never works only in some lock states.
    if (taken) {
        for (const Grab& grab : hotKey->m_grabs)
            xcb_ungrab_key(conn, grab.keycode, w.x->root(), grab.modifiers);
        xcb_flush(conn);
        // Emptied so that the destructor, which runs on return, does not release the grabs a
        // second time.
        hotKey->m_grabs.clear();
        log().error(QStringLiteral("hot key %1 is taken by another program; it stays off").arg(name));
        return nullptr;
    }
    hotKey->m_id = ++w.nextID;
    Registration registration;
    registration.callback = std::move(callback);
    // Of the four grabs only the one without lock bits is recorded, which is the form readEvents
    // compares with.
    for (const Grab& grab : hotKey->m_grabs)
        if (!(grab.modifiers & (capsLock | numLock)))
            registration.grabs.emplace_back(grab.keycode, grab.modifiers);
    w.registrations.emplace(hotKey->m_id, std::move(registration));
    xcb_flush(conn);
    // Events may already be queued on the connection from the checks above.
    QTimer::singleShot(0, [] { readEvents(); });
    return hotKey;
}

GlobalHotKey::~GlobalHotKey()
{
    Watcher& w = watcher();
    // Removed before the grabs are released, so a callback already queued for this id finds no
    // registration and does not run.
    w.registrations.erase(m_id);
    if (!w.x)
        return;
    for (const Grab& grab : m_grabs)
        xcb_ungrab_key(w.x->connection(), grab.keycode, w.x->root(), grab.modifiers);
    // xcb buffers requests; without the flush the keys could stay grabbed until something else is
    // sent.
    xcb_flush(w.x->connection());
}

} // namespace orvel
