// The camera bubble of a recording: the camera brought into recording mode (an FFmpeg lavfi test
// camera through the real capture path, in real recordings without the screen), the failure
// after three attempts, and the bubble's fades and settings as the overlay settings change.

#include "RecordingTestSupport.h"
#include "SyntheticCamera.h"
#include "TestSupport.h"

#include "camera/CameraVideoCapture.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/camera/CameraDeviceCatalog.h"
#include "recording/CameraBubbleVisibility.h"
#include "recording/RecordingManager.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// A recording without the screen whose camera is a lavfi test camera, with the bubble shown at
// the bottom right with a corner radius of 28.
struct CameraRig {
    // The settings object is shared by the whole process, so the old values are captured here.
    // Member initialisers finish before the constructor body runs, which is why these reads still
    // see the state from before the rig's own changes.
    SettingsManager& settings = SettingsManager::shared();
    const bool visibleBefore = settings.overlayVisible();
    const OverlayAnchor anchorBefore = settings.overlayAnchor();
    const double radiusBefore = settings.overlayCornerRadius();
    const std::optional<QString> cameraBefore = settings.selectedCameraID();
    // Declared before the manager because members are destroyed in reverse order: the test camera
    // stays registered until the manager is gone.
    ScopedSyntheticCamera testCamera{QStringLiteral("cam-rec"), QStringLiteral("Test camera"),
                                 QStringLiteral("testsrc2=size=320x240:rate=30,realtime"),
                                 ScopedSyntheticCamera::DeviceList::refreshed};
    RecordingManager manager;

    explicit CameraRig(const QString& cameraID)
    {
        quickRecordingSettings(false);
        settings.setCameraOverlayEnabled(true);
        settings.setSelectedCameraID(cameraID);
        settings.setOverlayVisible(true);
        settings.setOverlayAnchor(OverlayAnchor::bottomRight);
        settings.setOverlayCornerRadius(28);
    }
    // A test can end in mid-recording, after a failed ASSERT for instance, so a running recording
    // is cancelled first and the shared camera is taken out of recording mode and stopped
    // afterwards. The settings come back last, when no recording is left to react to them. The
    // overlay switch has no saved value and simply ends up off.
    ~CameraRig()
    {
        if (manager.isRecording())
            QCoro::waitFor(manager.cancelRecording());
        auto& camera = CameraVideoCapture::shared();
        camera.endRecordingMode();
        camera.stopCapture();
        settings.setCameraOverlayEnabled(false);
        settings.setSelectedCameraID(cameraBefore);
        settings.setOverlayVisible(visibleBefore);
        settings.setOverlayAnchor(anchorBefore);
        settings.setOverlayCornerRadius(radiusBefore);
    }

    void start() { QCoro::waitFor(manager.startRecording()); }
    const CameraBubbleVisibility& bubble() const { return manager.cameraBubbleVisibility(); }
    // Reads the log of the manager's current capture without a null check, so call it only after a
    // recording has started.
    const std::vector<RecordingEventLog::LayoutTiming>& events() const
    {
        return manager.recordingCapture().eventLog()->layoutTimings;
    }
    // Counts just the layout entries that carry a transition. Entries without one, such as a plain
    // layout, are left out, so this number can stay at 0 while events() grows.
    size_t fades() const
    {
        return size_t(std::count_if(events().begin(), events().end(), [](const auto& e) { return e.transition.has_value(); }));
    }
};

}  // namespace

// Walks one recording through its start, a geometry change and a fade-out, then starts a second on
// the same rig to see the running camera reused. The stages build on each other: the event count
// taken after the start is the baseline for the later checks, and the second start relies on the
// first having left the camera capturing.
TEST(CameraOverlaySetUp, BringsTheCameraIntoRecordingModeAndFollowsTheOverlaySettings)
{
    CameraRig rig(QStringLiteral("cam-rec"));
    auto& camera = CameraVideoCapture::shared();
    rig.start();
    ASSERT_TRUE(rig.manager.isRecording());
    EXPECT_FALSE(rig.manager.cameraDroppedAtStart());
    EXPECT_TRUE(camera.isRecordingMode());
    EXPECT_TRUE(waitUntil([&] { return !camera.latestFrame().isNull(); })) << "frames for the tick to pull";
    ASSERT_TRUE(rig.bubble().settings());
    EXPECT_EQ(rig.bubble().lastVisible(), true);
    EXPECT_EQ(rig.fades(), 0u) << "the first application logs no fade";
    processEvents(50ms);  // the observation's first run: the same values again
    EXPECT_EQ(rig.fades(), 0u);
    const size_t eventsBefore = rig.events().size();

    // The corner radius alone is not watched; the anchor is, and takes the radius with it.
    rig.settings.setOverlayCornerRadius(10);
    // Nothing is expected to happen, so there is no condition to wait for. The event loop gets 50
    // ms in which an unwanted update would show, and the bubble must still have the rig's radius
    // of 28 rather than the new 10.
    processEvents(50ms);
    EXPECT_EQ(rig.bubble().settings()->cornerRadius, 28);
    // A change of anchor makes the bubble take the settings afresh, so the 10 stored earlier
    // arrives together with bottomLeft.
    rig.settings.setOverlayAnchor(OverlayAnchor::bottomLeft);
    ASSERT_TRUE(waitUntil([&] { return rig.bubble().settings()->anchor == OverlayAnchor::bottomLeft; }));
    EXPECT_EQ(rig.bubble().settings()->cornerRadius, 10);
    EXPECT_EQ(rig.events().size(), eventsBefore) << "geometry changes log no layout event";

    // Hiding fades the bubble out with a logged transition, then drops its settings.
    rig.settings.setOverlayVisible(false);
    // Exactly one entry more than the baseline: the earlier radius and anchor changes added none,
    // so this one belongs to the hiding.
    ASSERT_TRUE(waitUntil([&] { return rig.events().size() == eventsBefore + 1; }));
    EXPECT_EQ(rig.events().back().transition, (RecordingEventLog::Transition{0.3, "ease_in_out"}));
    EXPECT_TRUE(rig.bubble().isFadingOut());
    // The settings outlive the start of the fade because the bubble is still being drawn. The
    // logged fade lasts 0.3 s, so the 2 s limit leaves ample room on a slow machine.
    EXPECT_TRUE(waitUntil([&] { return !rig.bubble().settings(); }, 2s));
    EXPECT_FALSE(rig.bubble().isFadingOut());
    // The ticks played the fade to a transparent bubble.
    EXPECT_TRUE(waitUntil([&] {
        // A snapshot is taken anew on each poll. Checking that the animation has stopped as well
        // as that the opacity is 0 avoids accepting a state in which the fade is still running.
        const TransitionAnimator a = rig.manager.transitionAnimatorSnapshot();
        return !a.isAnimating && a.currentValues && a.currentValues->cameraOpacity == 0;
    }));
    QCoro::waitFor(rig.manager.cancelRecording());

    // A camera already running (here: left running by the first recording) is switched to
    // recording mode without a new session.
    ASSERT_TRUE(camera.isCapturing());
    EXPECT_FALSE(camera.isRecordingMode());
    int sessions = 0;
    // Connected before the second start so that a session change during it is counted. A count
    // still at 0 afterwards shows that the running session was kept.
    QObject::connect(&camera, &CameraVideoCapture::sessionChanged, &rig.manager, [&] { ++sessions; });
    rig.start();
    ASSERT_TRUE(rig.manager.isRecording());
    EXPECT_TRUE(camera.isRecordingMode());
    EXPECT_EQ(sessions, 0);
}

TEST(CameraOverlaySetUp, GivesUpAfterThreeFailedStarts)
{
    CameraRig rig(QStringLiteral("no-such-camera"));
    auto& camera = CameraVideoCapture::shared();
    // The camera is shared between tests and may still be running. Stopping it makes this start
    // open a device rather than switch a live session to recording mode.
    camera.stopCapture();
    // Has to follow the rig's construction, since the rig registers a working test camera that
    // could otherwise stand in for the missing one.
    CameraDeviceCatalog::shared().setSyntheticSources({});  // nothing to fall back on either
    rig.start();
    ASSERT_TRUE(rig.manager.isRecording()) << "the recording goes on without the camera";
    EXPECT_TRUE(rig.manager.cameraDroppedAtStart());
    EXPECT_FALSE(camera.isCapturing());
    EXPECT_FALSE(camera.isRecordingMode());
    EXPECT_FALSE(rig.bubble().settings());
    EXPECT_FALSE(rig.bubble().lastVisible());
    // The overlay settings are not followed: showing the bubble again brings nothing back.
    rig.settings.setOverlayVisible(false);
    // Hidden first and then shown, so that the value really changes twice. Storing true over true
    // might notify nobody and would prove nothing.
    rig.settings.setOverlayVisible(true);
    processEvents(50ms);
    EXPECT_FALSE(rig.bubble().settings());
    EXPECT_FALSE(rig.bubble().lastVisible());
}

TEST(CameraOverlaySetUp, ACameraWhoseDeviceStoppedDeliveringIsLeftOut)
{
    // A preview runs on a short clip; once the clip is gone its end cannot be restarted, so the
    // session stays open with a device that delivers nothing.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The clip lasts 0.5 s at 30 frames per second, about 15 frames, so its end comes soon after
    // the preview starts. Making it needs an ffmpeg executable on the search path.
    const QString clip = dir.filePath(QStringLiteral("camera-clip.mp4"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=size=320x240:rate=30:duration=0.5"), clip});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();

    CameraRig rig(QStringLiteral("cam-clip"));
    const ScopedSyntheticCamera clipCamera{QStringLiteral("cam-clip"), QStringLiteral("Clip camera"),
                                           QStringLiteral("movie=%1,realtime").arg(clip),
                                           ScopedSyntheticCamera::DeviceList::refreshed};
    auto& camera = CameraVideoCapture::shared();
    camera.stopCapture();
    bool lost = false;
    QObject::connect(&camera, &CameraVideoCapture::sessionLost, &rig.manager, [&] { lost = true; });
    // A false result means success here: the test goes on to expect frames from this session.
    ASSERT_FALSE(camera.startCapture(QStringLiteral("cam-clip"), QSize(1920, 1080), nullptr));
    ASSERT_TRUE(waitUntil([&] { return !camera.previewFrame().isNull(); }, 10s)) << "the clip plays";
    // Removed only after a preview frame has arrived, which proves that the clip was opened.
    // Removing it earlier would test a camera that never started instead of one that stopped
    // delivering.
    QFile::remove(clip);
    ASSERT_TRUE(waitUntil([&] { return lost; }, 20s)) << "the clip's end is not restarted";
    // The state under test is this pair: the session still counts as capturing while its device is
    // suspended. A start that looked at isCapturing() alone would take this camera for a usable
    // one.
    ASSERT_TRUE(camera.isCapturing());
    ASSERT_TRUE(camera.isDeviceSuspended());
    const std::optional<QString> messageBefore = camera.errorMessage();

    rig.start();
    ASSERT_TRUE(rig.manager.isRecording()) << "the recording goes on without the camera";
    ASSERT_TRUE(waitUntil([&] { return rig.manager.cameraDroppedAtStart(); }));
    EXPECT_FALSE(camera.isRecordingMode()) << "no switch to recording mode";
    EXPECT_FALSE(rig.bubble().settings());
    EXPECT_EQ(camera.errorMessage(), messageBefore) << "the preview's message stays";
    ASSERT_FALSE(rig.events().empty());
    // The last layout entry is the one in force. The check for an empty log above keeps back()
    // valid.
    const auto& slots = rig.events().back().slots;
    EXPECT_TRUE(std::none_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.source == "camera"; }))
        << "the event log's layout has no camera";
}

// Drives CameraBubbleVisibility directly, without a recording or ticks. Each apply() call passes
// the overlay settings, whether the bubble is to be shown, whether a recording is running, the
// live layout and the camera-only layout. Since no tick moves the live layout, each block states
// by hand what the screen would show at that moment.
TEST(CameraOverlayVisibility, FadesAndSettingsFollowTheOverlaySetting)
{
    const TransitionAnimator::LayoutState cameraOnly = TransitionAnimator::LayoutState::cameraOnly(1920, 1080);
    // Only the last value, the camera's opacity, varies. Comparing a fade's ends with corner(0)
    // and corner(1) therefore also checks that the bubble keeps its place and size while it fades.
    auto corner = [](double opacity) { return TransitionAnimator::LayoutState{0.25, 0.7, 0.07, 1, 0, opacity}; };
    CameraOverlaySettings settings;
    settings.cornerRadius = 17;

    {
        SCOPED_TRACE("shown while fully shown: only the settings are taken");
        CameraBubbleVisibility bubble;
        const auto change = bubble.apply(settings, true, true, corner(1), cameraOnly);
        ASSERT_TRUE(bubble.settings());
        EXPECT_EQ(bubble.settings()->cornerRadius, 17);
        EXPECT_FALSE(change.fade);
        EXPECT_FALSE(change.logsTransition) << "the first application logs nothing";
        EXPECT_EQ(bubble.lastVisible(), true);
    }
    {
        SCOPED_TRACE("hidden and shown again within the fade-out: the fade-in starts from 0 and keeps the bubble");
        CameraBubbleVisibility bubble;
        bubble.apply(settings, true, true, corner(1), cameraOnly);
        // Fades from the live opacity of 1 to 0. The settings must survive until finishFadeOut(),
        // and endsFadeOutLater tells the caller that this call is still due.
        const auto out = bubble.apply(settings, false, true, corner(1), cameraOnly);
        EXPECT_TRUE(out.logsTransition);
        ASSERT_TRUE(out.fade);
        EXPECT_FALSE(out.fade->fadesIn);
        EXPECT_EQ(out.fade->from, corner(1));
        EXPECT_EQ(out.fade->to, corner(0));
        EXPECT_TRUE(out.endsFadeOutLater);
        EXPECT_TRUE(bubble.isFadingOut());
        EXPECT_TRUE(bubble.settings()) << "kept through the fade-out";

        // No tick ran: the live layout is still fully shown.
        const auto in = bubble.apply(settings, true, true, corner(1), cameraOnly);
        EXPECT_TRUE(in.logsTransition);
        EXPECT_FALSE(bubble.isFadingOut());
        ASSERT_TRUE(in.fade);
        EXPECT_TRUE(in.fade->fadesIn);
        // The live layout passed in has opacity 1, yet the fade starts from 0. Starting from the
        // live value would give a fade from 1 to 1, with nothing to see.
        EXPECT_EQ(in.fade->from, corner(0));
        EXPECT_EQ(in.fade->to, corner(1));
        EXPECT_FALSE(in.endsFadeOutLater);
        bubble.finishFadeOut();  // the pending fade-out end finds the fade-in and does nothing
        EXPECT_TRUE(bubble.settings());
    }
    {
        SCOPED_TRACE("shown without a layout yet: shown as it is, no fade");
        CameraBubbleVisibility bubble;
        const auto in = bubble.apply(settings, true, true, std::nullopt, cameraOnly);
        EXPECT_FALSE(in.fade);
        EXPECT_TRUE(bubble.settings());
    }
    {
        SCOPED_TRACE("hidden with the bubble already transparent, or without a layout: removed at once");
        // Both cases leave nothing visible to fade: one bubble has opacity 0 already, the other
        // has no layout to start from. The settings therefore go within apply() itself, and no
        // later finishFadeOut() is needed.
        for (const std::optional<TransitionAnimator::LayoutState>& live : {std::optional(corner(0)),
                                                                          std::optional<TransitionAnimator::LayoutState>()}) {
            CameraBubbleVisibility bubble;
            bubble.apply(settings, true, true, live, cameraOnly);
            const auto change = bubble.apply(settings, false, true, live, cameraOnly);
            EXPECT_FALSE(bubble.settings());
            EXPECT_FALSE(bubble.isFadingOut());
            EXPECT_FALSE(change.fade);
            EXPECT_FALSE(change.endsFadeOutLater);
        }
    }
    {
        SCOPED_TRACE("a fade-out ends with the bubble gone; outside a recording nothing is logged");
        CameraBubbleVisibility bubble;
        bubble.apply(settings, true, false, corner(1), cameraOnly);
        // This is the second application, so the missing log entry comes from the recording flag
        // being false and not from the rule that a first application logs nothing.
        EXPECT_FALSE(bubble.apply(settings, false, false, corner(1), cameraOnly).logsTransition);
        // Here the fade-out is still pending, so the call drops the settings. After a fade-in has
        // replaced the fade-out, the same call leaves them alone.
        bubble.finishFadeOut();
        EXPECT_FALSE(bubble.settings());
        EXPECT_FALSE(bubble.isFadingOut());
    }
}
