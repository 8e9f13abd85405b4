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
#include "menubar/RecordButton.h"
#include "recording/RecordingManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTextStream>
#include <QThread>

#include <functional>

using namespace orvel;

namespace {

QString outDir;

bool waitFor(const std::function<bool()>& pred, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

void settle(int ms = 400)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The screen area around the given windows, with a margin of desktop.
void shoot(const QString& name, const QList<QWidget*>& windows)
{
    QRect area;
    for (QWidget* w : windows)
        if (w && w->isVisible())
            area = area.united(w->frameGeometry());
    area.adjust(-12, -12, 12, 12);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    shot.save(path);
    QTextStream(stdout) << path << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots/panel");
    QDir().mkpath(outDir);

    auto& settings = SettingsManager::shared();
    settings.setHasCompletedOnboarding(true);
    settings.setCountdownDuration(CountdownDuration::threeSeconds);
    settings.setCountdownSoundEnabled(false);
    settings.setRecordingQuality(RecordingQuality::hd720);
    settings.setCameraOverlayEnabled(true);
    settings.setIncludeMicrophone(true);

    MenuBarPanel panel;
    auto startPreviews = [&] {
        if (settings.cameraOverlayEnabled() && !RecordingManager::shared().isRecording())
            CameraVideoCapture::shared().startPreview(settings.selectedCameraID());
        if (settings.includeMicrophone())
            MicPreviewMeter::shared().acquire(MicPreviewMeter::Client::menuPanel, settings.selectedMicrophoneID());
    };
    panel.showPanel();
    startPreviews();
    auto* content = panel.content();
    waitFor([] { return CameraVideoCapture::shared().isCapturing(); });
    waitFor([] { return MicrophoneLevelTracker::shared().level() > 0.1f; });
    settle(1200);
    shoot(QStringLiteral("01-idle-light"), {&panel});

    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(600);
    shoot(QStringLiteral("02-idle-dark"), {&panel});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);

    // Effects popover.
    content->cameraSection()->toggleEffectsPopover();
    settle(500);
    shoot(QStringLiteral("03-effects-popover"), {&panel, content->cameraSection()->effectsPopover()});
    content->closePopovers();

    // Source picker with display and window tiles.
    ContentPickerManager::shared().refresh(true);
    waitFor([] { return !ContentPickerManager::shared().availableWindows().empty(); }, 8000);
    content->toggleScreenSourcePopover();
    waitFor([] { return !ContentPickerManager::shared().windowThumbnails().empty(); }, 8000);
    settle(1200);
    shoot(QStringLiteral("04-source-picker"), {&panel, content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("05-source-picker-dark"), {&panel, content->openPopover()});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    content->closePopovers();

    // Quick settings.
    content->toggleQuickSettings();
    settle(500);
    shoot(QStringLiteral("06-quick-settings"), {&panel, content->openPopover()});
    content->closePopovers();

    // Camera off.
    settings.setCameraOverlayEnabled(false);
    settle(600);
    shoot(QStringLiteral("07-camera-off"), {&panel});

    // No camera at all: the start-up check turns the camera setting off.
    const QByteArray graph = qgetenv("ORVEL_SYNTHETIC_CAMERA");
    qunsetenv("ORVEL_SYNTHETIC_CAMERA");
    settings.setCameraOverlayEnabled(true);
    waitFor([] { return CameraDeviceManager::shared().noCamerasAvailable() && !SettingsManager::shared().cameraOverlayEnabled(); });
    settle(600);
    shoot(QStringLiteral("08-no-camera"), {&panel});
    qputenv("ORVEL_SYNTHETIC_CAMERA", graph);
    CameraDeviceManager::shared().refreshDevices();
    waitFor([] { return !CameraDeviceManager::shared().noCamerasAvailable(); });
    settings.setCameraOverlayEnabled(true);
    waitFor([] { return CameraVideoCapture::shared().isCapturing(); });
    settle(800);

    // A recording: starting (countdown), recording, paused, saving.
    auto& recording = RecordingManager::shared();
    MicPreviewMeter::shared().releaseAllForRecording();
    content->recordButton()->click();
    waitFor([&] { return recording.isRecordingStarting(); });
    settle(300);
    shoot(QStringLiteral("09-starting"), {&panel});
    waitFor([&] { return recording.isRecording(); }, 30000);
    settle(2500);
    shoot(QStringLiteral("10-recording"), {&panel});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("11-recording-dark"), {&panel});
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    settings.setCountdownDuration(CountdownDuration::off);
    content->pauseButton()->click();
    waitFor([&] { return recording.isPaused(); });
    settle(600);
    shoot(QStringLiteral("12-paused"), {&panel});
    content->pauseButton()->click();
    waitFor([&] { return !recording.isPaused(); });
    settle(800);
    bool savingShot = false;
    QObject::connect(&recording, &RecordingManager::isRecordingStoppingChanged, &panel, [&] {
        if (recording.isRecordingStopping() && !savingShot) {
            savingShot = true;
            QApplication::processEvents();
            panel.repaint();
            shoot(QStringLiteral("13-saving"), {&panel});
        }
    });
    content->stopButton()->click();
    waitFor([&] { return !recording.isRecording() && !recording.isRecordingStopping(); }, 60000);
    settle(500);

    // The notice, light and dark.
    MenuBarOcclusionHelperPanel notice({}, {});
    notice.showNotice();
    settle(800);
    shoot(QStringLiteral("14-notice"), {&notice});
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    settle(500);
    shoot(QStringLiteral("15-notice-dark"), {&notice});
    return 0;
}
