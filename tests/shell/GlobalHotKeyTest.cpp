// System-wide hot keys on the test display: grabbed with the lock keys in any state, reported
// once per press, refused when another client holds the combination. The key-down watch beside
// them: every press seen in the stored form while it still reaches the window in front.

#include "platform/hotkeys/GlobalHotKey.h"
#include "platform/hotkeys/KeyDownMonitor.h"
#include "platform/x11/X11Connection.h"
#include "TestSupport.h"
#include "KeyReceivingWindow.h"
#include "Xdotool.h"

#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

using namespace orvel;

namespace {
constexpr uint64_t shiftCommand = 0x120000;
}

TEST(GlobalHotKey, StoredFormMapsToX)
{
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(25), uint32_t('9'));
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(0), uint32_t('a'));
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(122), 0xffbeu);  // F1
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(10), std::nullopt);  // no key on a US keyboard
    // command = Ctrl, control = Super, option = Alt, shift = Shift
    EXPECT_EQ(GlobalHotKey::x11Modifiers(shiftCommand), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(GlobalHotKey::x11Modifiers(0x40000 | 0x80000), XCB_MOD_MASK_4 | XCB_MOD_MASK_1);
}

TEST(GlobalHotKey, FiresWhateverTheLockKeysSay)
{
    int fired = 0;
    auto hotKey = GlobalHotKey::create(18, shiftCommand, [&] { ++fired; });
    ASSERT_TRUE(hotKey);
    test::xdotool({"key", "shift+ctrl+1"});
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }));
    test::xdotool({"key", "ctrl+1"});  // another combination
    test::xdotool({"key", "Caps_Lock"});
    test::xdotool({"key", "shift+ctrl+1"});
    test::xdotool({"key", "Caps_Lock"});
    ASSERT_TRUE(test::waitUntil([&] { return fired == 2; }));
    test::processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(fired, 2);

    hotKey.reset();  // released: the grab is gone
    test::xdotool({"key", "shift+ctrl+1"});
    test::processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(fired, 2);
}

TEST(GlobalHotKey, ATakenCombinationStaysOff)
{
    auto other = X11Connection::open();
    ASSERT_TRUE(other);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other->connection());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, '8');
    ASSERT_TRUE(codes);
    auto cookie = xcb_grab_key_checked(other->connection(), 1, other->root(), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL,
                                       codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other->connection(), cookie), nullptr);
    std::free(codes);
    xcb_key_symbols_free(symbols);

    EXPECT_EQ(GlobalHotKey::create(28, shiftCommand, [] {}), nullptr);
    // Another combination is still free.
    EXPECT_NE(GlobalHotKey::create(26, shiftCommand, [] {}), nullptr);
}

TEST(KeyDownMonitor, SeesEachPressThatStillReachesTheWindowInFront)
{
    test::KeyReceivingWindow front;
    std::vector<std::pair<uint16_t, uint64_t>> seen;
    auto monitor = KeyDownMonitor::install([&](uint16_t code, uint64_t modifiers) { seen.emplace_back(code, modifiers); });
    ASSERT_TRUE(monitor);
    struct Case {
        QStringList keys;
        uint32_t keysym;
        uint16_t xModifiers;  // what the window in front receives
        uint16_t keyCode;     // what the watch reports
        uint64_t modifiers;
    };
    const Case cases[] = {
        {{"shift+ctrl+1"}, '1', XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, 18, shiftCommand},
        {{"super+alt+k"}, 'k', XCB_MOD_MASK_4 | XCB_MOD_MASK_1, 40, 0x40000 | 0x80000},
        {{"F1"}, 0xffbe, 0, 122, 0},
        // The lock keys are no modifiers of a hotkey, and a key without a stored code (Caps Lock
        // itself, the modifier keys) is not reported.
        {{"Caps_Lock", "shift+ctrl+1", "Caps_Lock"}, '1', XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, 18, shiftCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.join(' ').toStdString());
        seen.clear();
        front.clear();
        ASSERT_TRUE(front.focus());
        test::xdotool(QStringList{"key"} + c.keys);
        EXPECT_TRUE(test::waitUntil([&] { return front.received(c.keysym, c.xModifiers); })) << "the press did not reach the window in front";
        EXPECT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint64_t>>{{c.keyCode, c.modifiers}}));
    }

    // Watching takes nothing: another client can still grab a combination the watch sees.
    EXPECT_NE(GlobalHotKey::create(18, shiftCommand, [] {}), nullptr);
}
