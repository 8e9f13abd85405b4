// The panel's teleprompter switch in the launched shell, clicked with xdotool: it reads "on" only
// while the teleprompter's window is on screen. The setting outlives the window (the last run's
// value at a launch, or a recording's end hiding the window), and one click then opens it. Runs as
// its own test (ORVEL_TELEPROMPTER_RELAUNCH=1): the shell is launched once per process.
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarPanel.h"
#include "shell/AppDelegate.h"
#include "teleprompter/TeleprompterPanel.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;
using orvel::test::waitUntil;

namespace {

TEST(TeleprompterRelaunch, TheSwitchFollowsTheWindowNotTheLastRunsSetting)
{
    if (qEnvironmentVariable("ORVEL_TELEPROMPTER_RELAUNCH") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_TELEPROMPTER_RELAUNCH=1";
    SettingsManager& s = SettingsManager::shared();
    s.setHasCompletedOnboarding(true);
    s.setCameraOverlayEnabled(false);
    s.setTeleprompterWindowFrame(QStringLiteral("{{600, 120}, {520, 420}}"));
    // The last run quit with the teleprompter open: the stored setting says so.
    s.setTeleprompterEnabled(true);

    AppDelegate& shell = AppDelegate::launch({});
    // The panel is made once the main loop turns, and shown as a launch shows it.
    ASSERT_TRUE(waitUntil([&] { return shell.menuBarPanel() != nullptr; }, 15s));
    shell.showMenuBarPanel();
    auto* panel = qobject_cast<MenuBarPanel*>(shell.menuBarPanel());
    ASSERT_NE(panel, nullptr);
    OrvelButton* button = panel->content()->teleprompterButton();
    ASSERT_TRUE(waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed() && button->isVisible(); }, 15s));
    test::processEvents(300ms);

    // Nothing is on screen, so the switch offers to open it, and one click does.
    EXPECT_EQ(shell.teleprompterPanel(), nullptr);
    EXPECT_EQ(button->toolTip(), "Open teleprompter");
    test::clickCentre(button);
    ASSERT_TRUE(waitUntil([&] { return shell.teleprompterPanel() && shell.teleprompterPanel()->isVisible(); }, 5s))
        << "the first click did not open the teleprompter";
    EXPECT_TRUE(s.teleprompterEnabled());
    EXPECT_TRUE(waitUntil([&] { return button->toolTip() == "Hide teleprompter"; }));

    // Clicked again: hidden and switched off.
    shell.showMenuBarPanel();
    test::clickCentre(button);
    ASSERT_TRUE(waitUntil([&] { return !shell.teleprompterPanel()->isVisible(); }, 5s));
    EXPECT_FALSE(s.teleprompterEnabled());
    EXPECT_EQ(button->toolTip(), "Open teleprompter");

    // A recording's end hides the window and keeps the setting: the switch reads "off" again,
    // and one click brings the window back.
    shell.showMenuBarPanel();
    test::clickCentre(button);
    ASSERT_TRUE(waitUntil([&] { return shell.teleprompterPanel()->isVisible(); }, 5s));
    MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, true});
    ASSERT_TRUE(waitUntil([&] { return !shell.teleprompterPanel()->isVisible(); }, 5s));
    EXPECT_TRUE(s.teleprompterEnabled());
    EXPECT_TRUE(waitUntil([&] { return button->toolTip() == "Open teleprompter"; }));
    shell.showMenuBarPanel();
    test::clickCentre(button);
    EXPECT_TRUE(waitUntil([&] { return shell.teleprompterPanel()->isVisible(); }, 5s));
    EXPECT_TRUE(s.teleprompterEnabled());
}

} // namespace
