// Writes PNGs of the tray panel in each of its states, for a person to look at:
//   panel_screenshots <output folder>
// Run on an X display with a window manager, PulseAudio playing a tone and a synthetic camera
// (scripts/screenshots.sh panel does all of that).

#include "audio/MicPreviewMeter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "menubar/CameraSection.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarOcclusionHelperPanel.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/PanelPopover.h"
#include "menubar/PillSegmentButton.h"
#include "menubar/RecordButton.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingToolControls.h"
#include "recording/RecordingManager.h"

#include "ScreenshotSupport.h"

#include <QApplication>

using namespace orvel;
using shots::settle;

namespace {

// The window and its open popovers, with a margin of desktop.
void shoot(const QString& name, QWidget* window, std::initializer_list<QWidget*> extras = {})
{
    shots::save(shots::grabWindow(window, 12, extras), name);
}

} // namespace

// Walks one panel through its states in a single process, on shared managers. Each section puts
// back the light scheme and closes what it opened, because the next one starts from there; moving
// a section means checking what it inherits. The results of the waits are not used, so when one
// runs out the tour goes on and the picture shows whatever is there.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without a usable output folder the program ends here with code 2, before any setting is
    // changed or a device is opened.
    if (!shots::takeFolder(argc, argv))
        return 2;

    // Fixes the settings the pictures depend on, whatever was stored before. The three-second
    // countdown also matters later: it keeps the starting state up long enough for its picture.
    auto& settings = SettingsManager::shared();
    settings.setHasCompletedOnboarding(true);
    settings.setCountdownDuration(CountdownDuration::threeSeconds);
    settings.setCountdownSoundEnabled(false);
    settings.setRecordingQuality(RecordingQuality::hd720);
    settings.setCameraOverlayEnabled(true);
    settings.setIncludeMicrophone(true);

    MenuBarPanel panel;
    // The camera preview is skipped while a recording runs. The microphone meter is held under the
    // panel's own client name, and that hold is given up again before the recording starts.
    auto startPreviews = [&] {
        if (settings.cameraOverlayEnabled() && !RecordingManager::shared().isRecording())
            CameraVideoCapture::shared().startPreview(settings.selectedCameraID());
        if (settings.includeMicrophone())
            MicPreviewMeter::shared().acquire(MicPreviewMeter::Client::menuPanel, settings.selectedMicrophoneID());
    };
    panel.showPanel();
    startPreviews();
    auto* content = panel.content();
    shots::waitUntil([] { return CameraVideoCapture::shared().isCapturing(); }, 15000);
    // The level has to rise above 0.1 so that the meter is seen moving. In silence this wait uses
    // up its whole 15 s.
    shots::waitUntil([] { return MicrophoneLevelTracker::shared().level() > 0.1f; }, 15000);
    settle(1200);
    shoot(QStringLiteral("01-idle-light"), &panel);

    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    // A scheme change needs time to be drawn; a picture taken at once could still show the old
    // colours or a mix of both.
    settle(600);
    shoot(QStringLiteral("02-idle-dark"), &panel);
    OrvelAppearance::shared().setOverride(OrvelScheme::light);

    // Effects popover.
    content->cameraSection()->toggleEffectsPopover();
    settle(500);
    shoot(QStringLiteral("03-effects-popover"), &panel, {content->cameraSection()->effectsPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("03-effects-popover-dark"), &panel, {content->cameraSection()->effectsPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    content->closePopovers();

    // Source picker with display and window tiles.
    ContentPickerManager::shared().refresh(true);
    // The picker is opened only once there are windows to list, so that its first layout already
    // has tiles.
    shots::waitUntil([] { return !ContentPickerManager::shared().availableWindows().empty(); }, 8000);
    content->toggleScreenSourcePopover();
    // The first thumbnail ends this wait; the pause after it gives the others time to arrive.
    shots::waitUntil([] { return !ContentPickerManager::shared().windowThumbnails().empty(); }, 8000);
    settle(1200);
    shoot(QStringLiteral("04-source-picker"), &panel, {content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("05-source-picker-dark"), &panel, {content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    content->closePopovers();

    // Quick settings.
    content->toggleQuickSettings();
    settle(500);
    shoot(QStringLiteral("06-quick-settings"), &panel, {content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("06-quick-settings-dark"), &panel, {content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    content->closePopovers();

    // The camera's and the microphone's option menus, light and dark.
    for (auto [name, chevron] : {std::pair{QStringLiteral("06b-camera-menu"), content->cameraRowChevron()},
                                 std::pair{QStringLiteral("06c-microphone-menu"), content->microphoneRowChevron()}}) {
        for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
            OrvelAppearance::shared().setOverride(scheme);
            settle(300);
            // The click has to return with the menu still open, since the wait, the picture and
            // the closing all come after it.
            chevron->click();
            shots::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
            settle(400);
            // Light pictures keep the plain name and dark ones get a suffix: "06b-camera-menu" and
            // "06b-camera-menu-dark".
            shoot(name + (scheme == OrvelScheme::dark ? QStringLiteral("-dark") : QString()), &panel,
                  {QApplication::activePopupWidget()});
            // Asked for again, as the menu may have closed during the picture. One left open would
            // satisfy the next round's wait at once, and the old menu would be photographed.
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            settle(200);
        }
    }
    OrvelAppearance::shared().setOverride(OrvelScheme::light);

    // Camera off.
    settings.setCameraOverlayEnabled(false);
    settle(600);
    shoot(QStringLiteral("07-camera-off"), &panel);

    // No camera at all: the start-up check turns the camera setting off.
    const QByteArray graph = qgetenv("ORVEL_SYNTHETIC_CAMERA");
    qunsetenv("ORVEL_SYNTHETIC_CAMERA");
    settings.setCameraOverlayEnabled(true);
    // Both halves are needed: the setting was switched on just above, so finding it off again
    // shows that the check has run, not merely that the device list is empty.
    shots::waitUntil([] { return CameraDeviceManager::shared().noCamerasAvailable() && !SettingsManager::shared().cameraOverlayEnabled(); }, 15000);
    settle(600);
    shoot(QStringLiteral("08-no-camera"), &panel);
    qputenv("ORVEL_SYNTHETIC_CAMERA", graph);
    // Changing an environment variable notifies nobody, so the device list is refreshed by hand.
    CameraDeviceManager::shared().refreshDevices();
    shots::waitUntil([] { return !CameraDeviceManager::shared().noCamerasAvailable(); }, 15000);
    // The check switched the setting off, and the camera's return is not relied on to switch it
    // back.
    settings.setCameraOverlayEnabled(true);
    shots::waitUntil([] { return CameraVideoCapture::shared().isCapturing(); }, 15000);
    settle(800);

    // A recording: starting (countdown), recording, paused, saving.
    auto& recording = RecordingManager::shared();
    MicPreviewMeter::shared().releaseAllForRecording();
    content->recordButton()->click();
    // Catches the countdown before recording begins; the 300 ms pause after it stays well inside
    // the three seconds.
    shots::waitUntil([&] { return recording.isRecordingStarting(); }, 15000);
    settle(300);
    // The countdown covers the screen meanwhile: the panel as it draws itself underneath.
    shots::save(panel.grab().toImage(), QStringLiteral("09-starting"));
    shots::waitUntil([&] { return recording.isRecording(); }, 30000);
    settle(2500);
    shoot(QStringLiteral("10-recording"), &panel);
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("11-recording-dark"), &panel);
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    // Drawing on: the row's colour flyout open, light and dark.
    settings.setDrawingAnnotationsEnabled(true);
    DrawingModeManager::shared().setIsActive(true);
    settle(500);
    // Without drawing controls the two flyout pictures are left out and the tour carries on.
    if (DrawingToolControls* tools = content->drawingControls()) {
        for (const auto& [scheme, name] : {std::pair{OrvelScheme::light, "11a-drawing-color-flyout"},
                                           std::pair{OrvelScheme::dark, "11b-drawing-color-flyout-dark"}}) {
            OrvelAppearance::shared().setOverride(scheme);
            settle(300);
            tools->flyoutButton(DrawingToolControls::color)->click();
            settle(400);
            shoot(QLatin1String(name), &panel, {tools->flyoutPopover(DrawingToolControls::color)});
            // Hidden before the next round, so that its click starts from a closed flyout in the
            // other scheme.
            if (QWidget* popover = tools->flyoutPopover(DrawingToolControls::color))
                popover->hide();
            settle(200);
        }
        OrvelAppearance::shared().setOverride(OrvelScheme::light);
    }
    DrawingModeManager::shared().setIsActive(false);
    settings.setDrawingAnnotationsEnabled(false);
    settle(300);
    // Switched off before pausing, so that no countdown can cover the panel when the recording
    // resumes.
    settings.setCountdownDuration(CountdownDuration::off);
    content->pauseButton()->click();
    shots::waitUntil([&] { return recording.isPaused(); }, 15000);
    settle(600);
    shoot(QStringLiteral("12-paused"), &panel);
    content->pauseButton()->click();
    shots::waitUntil([&] { return !recording.isPaused(); }, 15000);
    settle(800);
    // Saving can be over before a polling wait notices it, so its pictures are taken inside the
    // signal's handler. The signal also reports the end of stopping, hence the test of the state.
    // The flag is set before the first settle because events run during it and could bring the
    // handler in again. The connection has to exist before Stop is clicked.
    bool savingShot = false;
    QObject::connect(&recording, &RecordingManager::isRecordingStoppingChanged, &panel, [&] {
        if (recording.isRecordingStopping() && !savingShot) {
            savingShot = true;
            // Once Stop and pause have eased to their disabled look (0.1 s).
            settle(200);
            // repaint() draws immediately, where update() would only queue the drawing for later.
            panel.repaint();
            shoot(QStringLiteral("13-saving"), &panel);
            OrvelAppearance::shared().setOverride(OrvelScheme::dark);
            settle(200);
            shoot(QStringLiteral("13-saving-dark"), &panel);
            OrvelAppearance::shared().setOverride(OrvelScheme::light);
        }
    });
    content->stopButton()->click();
    // Recording may already read false while saving goes on, so both flags have to clear. The
    // limit is a generous 60 s because the file is being finished.
    shots::waitUntil([&] { return !recording.isRecording() && !recording.isRecordingStopping(); }, 60000);
    settle(500);

    // The notice, light and dark.
    MenuBarOcclusionHelperPanel notice({}, {});
    notice.showNotice();
    settle(800);
    // The notice is a window of its own, so it is photographed in place of the panel.
    shoot(QStringLiteral("14-notice"), &notice);
    // The last change of scheme is not undone, as no picture follows it.
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("15-notice-dark"), &notice);
    return 0;
}
