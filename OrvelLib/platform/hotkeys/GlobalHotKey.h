#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace orvel {

class X11Connection;

// A system-wide hot key: a passive grab of one key combination on the root window, so the
// combination works whichever window has the focus and does not reach it. The stored form is the
// settings' own: a virtual key code and a modifier mask (command = Ctrl, control = Super,
// option = Alt, shift = Shift). Grabs are made with every Caps Lock / Num Lock combination so the
// lock keys do not disable the hot key. Main thread.
class GlobalHotKey {
public:
    // Registers the combination; nullptr when the key has no X equivalent or another client holds
    // the grab (the reason is logged).
    static std::unique_ptr<GlobalHotKey> create(uint16_t keyCode, uint64_t modifiers, std::function<void()> callback);
    ~GlobalHotKey();

    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // The X keysym of a stored key code (US layout positions); none when it has no equivalent.
    static std::optional<uint32_t> keysymForKeyCode(uint16_t keyCode);
    // The stored key code of an X keysym (the reverse of keysymForKeyCode; letters in either case);
    // none when the key has no stored code.
    static std::optional<uint16_t> keyCodeForKeysym(uint32_t keysym);
    // The keysym an X keycode gives without modifiers on the current keyboard map; none without an
    // X display or for an unmapped key.
    static std::optional<uint32_t> baseKeysymForKeycode(uint32_t keycode);
    // The X modifier mask of a stored modifier mask (lock bits excluded).
    static uint16_t x11Modifiers(uint64_t modifiers);

    uint32_t id() const { return m_id; }

private:
    struct Grab {
        uint8_t keycode;  // an X key code
        uint16_t modifiers;
    };
    GlobalHotKey() = default;
    static void ensureWatcher();
    static void readEvents();

    uint32_t m_id = 0;
    std::vector<Grab> m_grabs;
};

} // namespace orvel
