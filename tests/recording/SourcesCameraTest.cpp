// The camera bubble of a recording: the camera brought into recording mode (an FFmpeg lavfi test
// camera through the real capture path), the failure after three attempts, and the bubble's
// fades, snapshot and layout events as the overlay settings change.

#include "RecordingManagerTestAccess.h"
#include "TestSupport.h"

#include "camera/CameraVideoCapture.h"
#include "capture/StreamOutput.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/camera/CameraDeviceCatalog.h"

#include <QDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

const TransitionAnimator::LayoutState kCorner{0.25, 0.7, 0.07, 1, 0, 1};

struct CameraRig {
    SettingsManager& settings = SettingsManager::shared();
    const bool visibleBefore = settings.overlayVisible();
    const OverlayAnchor anchorBefore = settings.overlayAnchor();
    const double radiusBefore = settings.overlayCornerRadius();
    RecordingManager manager;
    RecordingManagerTestAccess access{manager};
    std::shared_ptr<StreamOutput> output;

    CameraRig()
    {
        auto& catalog = CameraDeviceCatalog::shared();
        catalog.setV4L2Enabled(false);
        CameraDeviceInfo cam;
        cam.id = QStringLiteral("cam-rec");
        cam.name = QStringLiteral("Test camera");
        cam.url = QStringLiteral("testsrc2=size=320x240:rate=30,realtime");
        cam.inputFormat = QStringLiteral("lavfi");
        catalog.setSyntheticSources({cam});
        settings.setOverlayVisible(true);
        settings.setOverlayAnchor(OverlayAnchor::bottomRight);
        settings.setOverlayCornerRadius(28);

        const QString dir = QDir(scratchDir()).filePath(QStringLiteral("sources/camera"));
        QDir().mkpath(dir);
        output = std::make_shared<StreamOutput>(320, 180, VideoBitRate{2'000'000, 4'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
        access.owner().setStreamOutput(output);
        access.owner().setEventLog(std::make_unique<RecordingEventLog>(1920, 1080));
        access.snapshot().cameraOverlayEnabled() = true;
        access.snapshot().setVideoSize(1920, 1080);
        access.setIsRecording(true);
    }
    ~CameraRig()
    {
        for (auto& c : access.overlaySettingsTask())
            QObject::disconnect(c);
        access.setIsRecording(false);
        auto& camera = CameraVideoCapture::shared();
        camera.endRecordingMode();
        camera.stopCapture();
        CameraDeviceCatalog::shared().setSyntheticSources({});
        output->cancelWriting();
        settings.setOverlayVisible(visibleBefore);
        settings.setOverlayAnchor(anchorBefore);
        settings.setOverlayCornerRadius(radiusBefore);
    }

    std::vector<RecordingEventLog::LayoutTiming>& events() { return access.owner().eventLog()->layoutTimings; }
    TransitionAnimator animator() { return manager.transitionAnimatorSnapshot(); }
};

}  // namespace

TEST(CameraOverlaySetUp, BringsTheCameraIntoRecordingModeAndFollowsTheOverlaySettings)
{
    CameraRig rig;
    auto& camera = CameraVideoCapture::shared();
    rig.access.snapshot().cameraID() = QStringLiteral("cam-rec");
    ASSERT_TRUE(QCoro::waitFor(rig.access.setUpCameraOverlay(rig.output)));
    EXPECT_TRUE(camera.isRecordingMode());
    EXPECT_TRUE(waitUntil([&] { return !camera.latestFrame().isNull(); })) << "frames for the tick to pull";
    ASSERT_TRUE(rig.access.overlaySettingsSnapshot());
    EXPECT_EQ(rig.access.lastLoggedCameraVisible(), true);
    EXPECT_TRUE(rig.events().empty()) << "the first application logs no layout event";
    processEvents(50ms);  // the observation's first run: the same values again
    EXPECT_TRUE(rig.events().empty());

    rig.access.setTransition([] { TransitionAnimator a; a.currentValues = kCorner; return a; }(), std::nullopt);
    // The corner radius alone is not watched; the anchor is, and takes the radius with it.
    rig.settings.setOverlayCornerRadius(10);
    processEvents(50ms);
    EXPECT_EQ(rig.access.overlaySettingsSnapshot()->cornerRadius, 28);
    rig.settings.setOverlayAnchor(OverlayAnchor::bottomLeft);
    ASSERT_TRUE(waitUntil([&] { return rig.access.overlaySettingsSnapshot()->anchor == OverlayAnchor::bottomLeft; }));
    EXPECT_EQ(rig.access.overlaySettingsSnapshot()->cornerRadius, 10);
    EXPECT_TRUE(rig.events().empty()) << "geometry changes log no layout event";

    // Hiding fades the bubble out with a logged transition, then drops the snapshot.
    rig.settings.setOverlayVisible(false);
    ASSERT_TRUE(waitUntil([&] { return rig.events().size() == 1; }));
    EXPECT_EQ(rig.events()[0].transition, (RecordingEventLog::Transition{0.3, "ease_in_out"}));
    EXPECT_TRUE(rig.access.cameraFadingOut());
    EXPECT_EQ(rig.animator().toState->cameraOpacity, 0);
    EXPECT_TRUE(rig.access.transitionStartTime());
    EXPECT_TRUE(waitUntil([&] { return !rig.access.overlaySettingsSnapshot(); }, 2s));
    EXPECT_FALSE(rig.access.cameraFadingOut());

    // A camera already running (here: left running by the first set-up) is switched to recording
    // mode without a new session.
    camera.endRecordingMode();
    int sessions = 0;
    QObject::connect(&camera, &CameraVideoCapture::sessionChanged, &rig.manager, [&] { ++sessions; });
    ASSERT_TRUE(QCoro::waitFor(rig.access.setUpCameraOverlay(rig.output)));
    EXPECT_TRUE(camera.isRecordingMode());
    EXPECT_EQ(sessions, 0);
}

TEST(CameraOverlaySetUp, GivesUpAfterThreeFailedStarts)
{
    CameraRig rig;
    auto& camera = CameraVideoCapture::shared();
    rig.access.snapshot().cameraID() = QStringLiteral("no-such-camera");
    CameraDeviceCatalog::shared().setSyntheticSources({});  // nothing to fall back on either
    EXPECT_FALSE(QCoro::waitFor(rig.access.setUpCameraOverlay(rig.output)));
    EXPECT_FALSE(camera.isCapturing());
    EXPECT_FALSE(camera.isRecordingMode());
    EXPECT_TRUE(rig.access.overlaySettingsTask().empty());
    EXPECT_FALSE(rig.access.overlaySettingsSnapshot());
    EXPECT_FALSE(rig.access.lastLoggedCameraVisible());
}

TEST(CameraOverlayVisibility, FadesAndSnapshotFollowTheOverlaySetting)
{
    CameraRig rig;
    auto apply = [&] { rig.access.applyCameraOverlayVisibility(rig.output); };
    auto withCorner = [](double opacity) {
        TransitionAnimator a;
        a.currentValues = kCorner;
        a.currentValues->cameraOpacity = opacity;
        return a;
    };

    {
        SCOPED_TRACE("shown while fully shown: only the snapshot is refreshed");
        rig.access.setTransition(withCorner(1), std::nullopt);
        apply();
        EXPECT_TRUE(rig.access.overlaySettingsSnapshot());
        EXPECT_FALSE(rig.animator().isAnimating);
        EXPECT_FALSE(rig.access.transitionStartTime());
        EXPECT_TRUE(rig.events().empty());
    }
    {
        SCOPED_TRACE("hidden and shown again within the fade-out: the fade-in starts from 0 and keeps the bubble");
        rig.settings.setOverlayVisible(false);
        apply();
        EXPECT_TRUE(rig.access.cameraFadingOut());
        rig.settings.setOverlayVisible(true);
        apply();
        EXPECT_FALSE(rig.access.cameraFadingOut());
        const TransitionAnimator a = rig.animator();
        EXPECT_TRUE(a.isAnimating);
        EXPECT_EQ(a.currentValues->cameraOpacity, 0);
        EXPECT_EQ(a.fromState->cameraOpacity, 0);
        EXPECT_EQ(a.toState->cameraOpacity, 1);
        EXPECT_EQ(a.toState->cameraScale, kCorner.cameraScale);
        EXPECT_EQ(a.duration, 0.3);
        processEvents(500ms);  // the pending fade-out end finds the fade-in and does nothing
        EXPECT_TRUE(rig.access.overlaySettingsSnapshot());
        ASSERT_EQ(rig.events().size(), 2u);
        EXPECT_EQ(rig.events()[0].slots.size(), 1u) << "hidden: the screen alone";
        EXPECT_EQ(rig.events()[1].slots.size(), 2u);
    }
    {
        SCOPED_TRACE("hidden with the bubble already transparent, or without a layout: removed at once");
        for (const TransitionAnimator& animator : {withCorner(0), TransitionAnimator{}}) {
            rig.settings.setOverlayVisible(true);
            rig.access.setTransition(animator, std::nullopt);
            apply();
            rig.settings.setOverlayVisible(false);
            apply();
            EXPECT_FALSE(rig.access.overlaySettingsSnapshot());
            EXPECT_FALSE(rig.access.cameraFadingOut());
        }
    }
}
