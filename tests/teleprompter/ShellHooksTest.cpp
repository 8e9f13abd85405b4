// The tray program's teleprompter hooks in process: the panel shown from the shell, a recording's
// start and stop around it, and the listening mode switched to the timer for a recording without
// the microphone, then restored. Runs as its own test (ORVEL_SHELL_HOOKS=1): the launched shell
// observes every recording message of the process.
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "shell/AppDelegate.h"
#include "teleprompter/TeleprompterPanel.h"
#include "teleprompter/TeleprompterPanelView.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

TEST(TeleprompterShellHooks, RecordingStartAndStop)
{
    if (qEnvironmentVariable("ORVEL_SHELL_HOOKS") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_SHELL_HOOKS=1";
    SettingsManager& s = SettingsManager::shared();
    s.setTeleprompterText(QStringLiteral("One two three four five six seven eight."));
    s.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    s.setTeleprompterWindowFrame(QString());
    s.setIncludeMicrophone(false);
    ShellServices services;
    services.panel.create = [] { return new QWidget; };  // the tray panel is not under test
    services.panel.show = [](QWidget*, QRect) {};
    services.panel.hide = [](QWidget*) {};
    AppDelegate& shell = AppDelegate::launch({}, std::move(services));

    // The menu-bar switch: on shows the panel, off hides it.
    s.setTeleprompterEnabled(true);
    shell.showTeleprompter();
    TeleprompterPanel* panel = shell.teleprompterPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return panel->isVisible(); }));
    shell.hideTeleprompter();
    EXPECT_FALSE(panel->isVisible());
    shell.showTeleprompter();
    EXPECT_EQ(shell.teleprompterPanel(), panel);  // the same panel every time

    // A recording without the microphone: the timer mode for its length, then the mode comes back.
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::classic);
    EXPECT_EQ(panel->view()->state(), TeleprompterState::reading);
    EXPECT_TRUE(panel->isVisible());
    MessageCenter::defaultCenter().post(RecordingDidStop{});
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->view()->state(), TeleprompterState::editing);
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::wordTracking);
    EXPECT_FALSE(s.teleprompterModeBeforeAutoFallback().has_value());
    EXPECT_TRUE(s.teleprompterEnabled());

    // A cancelled recording gives the mode back too; one already on the timer remembers nothing.
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::classic);
    MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, true});
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::wordTracking);
    s.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    MessageCenter::defaultCenter().post(RecordingWillStart{});
    EXPECT_FALSE(s.teleprompterModeBeforeAutoFallback().has_value());
    MessageCenter::defaultCenter().post(RecordingDidStop{});
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::classic);
    s.setIncludeMicrophone(true);
}

} // namespace
