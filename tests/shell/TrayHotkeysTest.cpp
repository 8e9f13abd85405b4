// The keyboard in the running tray program: the record and pause combinations act while another
// program's window is in front and that window still gets the keys; Ctrl+, opens Settings from
// the program's own windows.

#include "TrayProgram.h"

#include "KeyReceivingWindow.h"

#include <xcb/xcb.h>

using namespace orvel;
using namespace orvel::test::tray;

namespace {

class TrayProgramWithPauseHotkey : public TrayProgram {
protected:
    void SetUp() override
    {
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("pauseHotkeyEnabled", true);
        defaults.setBool("showTrimAfterRecording", false);  // no editor in front after the stop
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("pauseHotkeyEnabled", false);
        defaults.setBool("showTrimAfterRecording", true);
    }
};

bool waitForWindowNamed(const QString& name, QString* id = nullptr)
{
    return test::waitUntil([&] {
        for (const ShownWindow& w : shownWindows())
            if (w.name == name) {
                if (id)
                    *id = w.id;
                return true;
            }
        return false;
    }, 30s);
}

} // namespace

TEST_F(TrayProgramWithPauseHotkey, HotkeysActWhileTheWindowInFrontStillGetsTheKeys)
{
    test::KeyReceivingWindow front;
    const auto press = [&](const char* keys, uint32_t keysym) {
        // The program's own windows come and go with a recording: the test's window takes the
        // focus back right before each press.
        test::processEvents(500ms);
        front.clear();
        ASSERT_TRUE(front.focus());
        test::xdotool({"key", keys});
        EXPECT_TRUE(test::waitUntil([&] { return front.received(keysym, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL); }, 10s))
            << keys << " did not reach the window in front";
    };
    // Enabled, the pause combination is not taken from other programs while nothing records.
    press("shift+ctrl+8", '8');
    press("shift+ctrl+9", '9');
    ASSERT_TRUE(waitForStatus("recording")) << intent("GetRecordingStatus").toStdString();
    press("shift+ctrl+8", '8');
    ASSERT_TRUE(waitForStatus("paused")) << intent("GetRecordingStatus").toStdString();
    press("shift+ctrl+8", '8');
    ASSERT_TRUE(waitForStatus("recording")) << intent("GetRecordingStatus").toStdString();
    press("shift+ctrl+9", '9');
    ASSERT_TRUE(waitForStatus("idle")) << intent("GetRecordingStatus").toStdString();
}

TEST_F(TrayProgram, CtrlCommaOpensSettingsFromTheProgramsWindows)
{
    pickFromTrayMenu(2);  // My Recordings
    QString recordings;
    ASSERT_TRUE(waitForWindowNamed("My Recordings", &recordings)) << "no recordings window";
    test::xdotool({"windowactivate", "--sync", recordings});
    test::xdotool({"key", "ctrl+comma"});
    EXPECT_TRUE(waitForWindowNamed("Tavimo Settings")) << "Ctrl+, in My Recordings opened no settings window";
}
