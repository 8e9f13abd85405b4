// The panel's camera switch in the launched shell, clicked with xdotool, while the camera bubble's
// window is on screen: switching the camera off leaves the capture running for the bubble; with
// the bubble's window gone the same click stops it. Runs as its own test
// (ORVEL_PANEL_CAMERA_SHELL=1): the shell is launched once per process.
#include "SyntheticCamera.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include "camera/CameraOverlayConfigurationWindow.h"
#include "camera/CameraVideoCapture.h"
#include "core/SettingsManager.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/PillSegmentButton.h"
#include "shell/AppDelegate.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;
using orvel::test::waitUntil;

namespace {

TEST(PanelCameraInShell, SwitchingTheCameraOffKeepsItRunningForTheBubbleWindow)
{
    if (qEnvironmentVariable("ORVEL_PANEL_CAMERA_SHELL") != QLatin1String("1"))
        GTEST_SKIP() << "run on its own with ORVEL_PANEL_CAMERA_SHELL=1";
    test::ScopedSyntheticCamera camera(QStringLiteral("synthetic"), QStringLiteral("Synthetic Camera"),
                                       QStringLiteral("testsrc2=size=320x240:rate=15,realtime"),
                                       test::ScopedSyntheticCamera::DeviceList::refreshed);
    SettingsManager& s = SettingsManager::shared();
    s.setHasCompletedOnboarding(true);
    s.setTeleprompterEnabled(false);
    s.setSelectedCameraID(QStringLiteral("synthetic"));
    s.setCameraOverlayEnabled(true);

    AppDelegate& shell = AppDelegate::launch({});
    ASSERT_TRUE(waitUntil([&] { return shell.menuBarPanel() != nullptr; }, 15s));
    shell.showMenuBarPanel();
    auto* panel = qobject_cast<MenuBarPanel*>(shell.menuBarPanel());
    ASSERT_NE(panel, nullptr);
    PillSegmentButton* cameraSwitch = panel->content()->cameraRowToggle();
    ASSERT_TRUE(waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed() && cameraSwitch->isVisible(); }, 15s));
    CameraVideoCapture& capture = CameraVideoCapture::shared();
    ASSERT_TRUE(waitUntil([&] { return capture.isCapturing(); }, 15s)) << "the panel's preview never started";

    // The bubble's window on screen: the camera goes out of the next recording, the capture stays.
    shell.showCameraOverlayConfiguration();
    ASSERT_TRUE(waitUntil([&] { return shell.overlayConfigWindow() && shell.overlayConfigWindow()->isVisible(); }, 5s));
    shell.showMenuBarPanel();
    test::clickCentre(cameraSwitch);
    ASSERT_TRUE(waitUntil([&] { return !s.cameraOverlayEnabled(); }, 5s)) << "the click did not switch the camera off";
    test::processEvents(100ms);
    EXPECT_TRUE(capture.isCapturing()) << "the capture stopped under the bubble's window";

    // Without it, switching the camera off stops the capture.
    shell.hideCameraOverlayConfiguration();
    ASSERT_FALSE(shell.overlayConfigWindow()->isVisible());
    shell.showMenuBarPanel();
    test::clickCentre(cameraSwitch);
    ASSERT_TRUE(waitUntil([&] { return s.cameraOverlayEnabled() && capture.isCapturing(); }, 15s))
        << "switched back on, the preview did not start again";
    test::clickCentre(cameraSwitch);
    ASSERT_TRUE(waitUntil([&] { return !s.cameraOverlayEnabled(); }, 5s));
    EXPECT_FALSE(capture.isCapturing()) << "the capture ran on with nothing showing it";
}

} // namespace
