// What a recording writes into its event log: the set-up facts (sources, content type and
// placement, camera bubble geometry, gradient colours) and the layout events.

#include "SyntheticCamera.h"
#include "TestSupport.h"

#include "camera/CameraOverlaySettings.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "recording/RecordingEventFacts.h"
#include "recording/RecordingManager.h"

#include <QRegularExpression>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <set>

using namespace orvel;

namespace {

// Puts back the overlay and gradient settings a test changed.
struct OverlaySettingsGuard {
    // Default member initialisers run in declaration order, and the fields below read through this
    // reference, so it has to stay the first member. They also run before the constructor body,
    // which is why they capture the values from before the test.
    SettingsManager& s = SettingsManager::shared();
    bool visible = s.overlayVisible();
    OverlayAnchor anchor = s.overlayAnchor();
    double relativeSize = s.overlayRelativeSize();
    double margin = s.overlayMargin();
    double cornerRadius = s.overlayCornerRadius();
    bool shadow = s.overlayShadowEnabled();
    QByteArray color1 = s.gradientColor1();
    QByteArray color2 = s.gradientColor2();

    // Gives a test known overlay values, which the expectations rely on: 0.25 is the bubble scale
    // they start from, 28 the corner radius, and bottom right the anchor. The gradient colours are
    // saved but not preset, so a test that cares about them sets its own.
    OverlaySettingsGuard()
    {
        s.setOverlayVisible(true);
        s.setOverlayAnchor(OverlayAnchor::bottomRight);
        s.setOverlayRelativeSize(0.25);
        s.setOverlayMargin(80);
        s.setOverlayCornerRadius(28);
        s.setOverlayShadowEnabled(true);
    }
    // Runs when the scope is left, also after a failed ASSERT, because that returns from the test
    // body. SettingsManager is shared, so values left behind would carry over into later tests.
    ~OverlaySettingsGuard()
    {
        s.setOverlayVisible(visible);
        s.setOverlayAnchor(anchor);
        s.setOverlayRelativeSize(relativeSize);
        s.setOverlayMargin(margin);
        s.setOverlayCornerRadius(cornerRadius);
        s.setOverlayShadowEnabled(shadow);
        s.setGradientColor1(color1);
        s.setGradientColor2(color2);
    }
};

// One recording's log together with the facts to be written into it. The settings guard is
// declared first, so the overlay values are in place before the log is built and are put back only
// after the log is gone.
struct Rig {
    OverlaySettingsGuard settings;
    RecordingEventLog eventLog{1920, 1080};
    // Video and capture start out the same size, which is the case that gives no content
    // placement; a test wanting a letterbox changes one of them.
    RecordingEventFacts::Setup setup = [] {
        RecordingEventFacts::Setup s;
        s.video = s.capture = QSize(1920, 1080);
        return s;
    }();

    RecordingEventLog& log() { return eventLog; }
    // Writes what the setup and the shared settings hold at the moment of the call, so a test
    // finishes changing both before calling it.
    void writeSetup() { RecordingEventFacts::writeSetup(eventLog, setup); }
};

// The id is what ends up in the logged source name: display(5) is expected as "Display 5".
ContentInfo display(uint32_t id)
{
    ContentInfo info;
    info.type = RecordingContentType::display;
    info.displayID = id;
    info.scale = 1;
    return info;
}

// An application name can be missing (nullopt) or present but empty, and both are expected to be
// logged as plain "Window".
ContentInfo window(std::optional<QString> appName)
{
    ContentInfo info;
    info.type = RecordingContentType::window;
    info.appName = std::move(appName);
    // Different from the application names used in the cases, so a log that took its source name
    // from the title would fail the comparison.
    info.title = QStringLiteral("notes.txt");
    info.windowID = 0x400001;
    return info;
}

// Carries a layout state in an animator's current values, from where the test hands it on as the
// live layout.
TransitionAnimator withLayout(TransitionAnimator::LayoutState state)
{
    TransitionAnimator a;
    a.currentValues = state;
    return a;
}

}  // namespace

// Each case gets a fresh log, has the setup facts written once, and is then compared field by
// field. An ASSERT that fails inside the loop ends the whole test, so later cases do not run; the
// trace name tells which case stopped it.
TEST(RecordingSetupFacts, SourcesContentAndPlacementFollowTheRecording)
{
    struct Case {
        const char* name;
        bool screenActive;
        std::optional<ContentInfo> content;
        QSize video, capture;
        // Asking for audio is not enough to have it in the mix: the last case asks for it with the
        // screen off and expects false.
        bool includeAudio;
        // expectations
        bool systemAudioInMix;
        // No value means that the log must not contain a screen source at all, not that its name
        // is empty.
        std::optional<std::string> screenName;
        // Stays "display" when there is no content, as the screen-off case shows.
        std::string contentType;
        bool hasCaptureSize;
        // Expected only for a display whose shape differs from the canvas. For 3024 x 1964 on 1920
        // x 1080 the height is 0.92 x 1080 = 993.60 and the width 993.60 x 3024 / 1964 = 1529.86;
        // centring gives x = (1920 - 1529.86) / 2 = 195.07 and y = 43.20. Windows have none, even
        // at 1000 x 700.
        std::optional<RectD> placement;
    };
    const std::vector<Case> cases = {
        {"letterboxed display", true, display(5), {1920, 1080}, {3024, 1964}, true, true, "Display 5", "display", true,
         RectD{195.07, 43.20, 1529.86, 993.60}},
        {"display filling the canvas", true, display(7), {1920, 1080}, {1920, 1080}, false, false, "Display 7",
         "display", true, std::nullopt},
        {"window of no named application", true, window(std::nullopt), {1920, 1080}, {1000, 700}, true, true,
         "Window", "window", true, std::nullopt},
        {"window of an application with an empty name", true, window(QString()), {1920, 1080}, {1000, 700}, true,
         true, "Window", "window", true, std::nullopt},
        {"window named by its application, not its title", true, window(QStringLiteral("Text Editor")),
         {1920, 1080}, {1000, 700}, true, true, "Text Editor", "window", true, std::nullopt},
        {"screen off at start", false, std::nullopt, {1920, 1080}, {1920, 1080}, true, false, std::nullopt, "display",
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.setup.screenActive = c.screenActive;
        // The active state and the enabled setting are separate inputs to the setup, so they are
        // kept in step here.
        rig.setup.settings.screenEnabled = c.screenActive;
        rig.setup.content = c.content;
        rig.setup.settings.includeAudio = c.includeAudio;
        rig.setup.video = c.video;
        rig.setup.capture = c.capture;
        rig.writeSetup();
        const RecordingEventLog& log = rig.log();

        EXPECT_EQ(log.systemAudioInMix, c.systemAudioInMix);
        EXPECT_EQ(log.canvasRatio, "16:9");
        EXPECT_EQ(log.captureSize.has_value(), c.hasCaptureSize);
        if (c.hasCaptureSize) {
            // The extra parentheses are needed: the preprocessor does not treat braces as
            // grouping, so the comma between width and height would otherwise split the macro
            // argument.
            EXPECT_EQ(*log.captureSize, (SizeD{double(c.capture.width()), double(c.capture.height())}));
        }
        // Both must have a value or neither, which makes it valid to dereference the logged
        // placement below. It has to be an ASSERT, since an EXPECT would carry on into an empty
        // optional.
        ASSERT_EQ(log.contentPlacement.has_value(), c.placement.has_value());
        if (c.placement) {
            // The expected numbers are rounded to two decimals, hence the tolerance of 0.01.
            EXPECT_NEAR(log.contentPlacement->x, c.placement->x, 0.01);
            EXPECT_NEAR(log.contentPlacement->y, c.placement->y, 0.01);
            EXPECT_NEAR(log.contentPlacement->width, c.placement->width, 0.01);
            EXPECT_NEAR(log.contentPlacement->height, c.placement->height, 0.01);
        }
        EXPECT_EQ(log.contentType, c.contentType);
        if (c.screenName) {
            ASSERT_TRUE(log.sources.count("screen"));
            EXPECT_EQ(log.sources.at("screen"), (RecordingEventLog::Source{"screen", *c.screenName}));
        } else {
            EXPECT_FALSE(log.sources.count("screen"));
        }
        // Neither camera nor microphone in these recordings.
        EXPECT_FALSE(log.sources.count("camera"));
        EXPECT_FALSE(log.sources.count("microphone"));
        // The guard has made the overlay visible, so this shows that visibility alone writes no
        // bubble geometry when the camera is not part of the recording.
        EXPECT_FALSE(log.cameraOverlayPipScale);
    }
}

// Runs with the screen off, so the camera and microphone are the only sources. Each case changes
// the canvas shape and the device ids together, and the bubble geometry is checked against the
// overlay settings the guard put in place.
TEST(RecordingSetupFacts, CameraBubbleGeometryAndDeviceNames)
{
    // One camera the device list knows; any other id is a camera that is gone.
    const test::ScopedSyntheticCamera camera(QStringLiteral("cam-facts"), QStringLiteral("Desk Camera"),
                                       QStringLiteral("testsrc2=size=160x120:rate=30"),
                                       test::ScopedSyntheticCamera::DeviceList::refreshed);

    struct Case {
        const char* name;
        QSize video;
        // An id missing from the device list and no id at all both lead to "Default Camera"; only
        // the known id gives the device's own name.
        std::optional<QString> cameraID;
        // An unknown id, no id and "system-default" are all expected to be logged as "System
        // Default".
        std::optional<QString> micID;
        std::string cameraName;
        // The relative size is kept on landscape and square canvases and multiplied by width /
        // height on a portrait one: 0.25 x 1080 / 1920 = 0.140625.
        double pipScale;
        double bubbleHeight;  // the bubble the corner radius is scaled to
    };
    const std::vector<Case> cases = {
        {"landscape, known camera, gone microphone", {1920, 1080}, QStringLiteral("cam-facts"),
         QStringLiteral("gone-mic"), "Desk Camera", 0.25, 268},
        // 1920 x 0.25 x 1080 / 1920 = 270 asks for the 360 x 268 bubble.
        {"portrait, gone camera, default microphone", {1080, 1920}, QStringLiteral("gone-cam"), std::nullopt,
         "Default Camera", 0.140625, 268},
        {"square, default camera", {1080, 1080}, std::nullopt, QStringLiteral("system-default"), "Default Camera", 0.25,
         268},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.setup.settings.screenEnabled = false;
        rig.setup.screenActive = false;
        rig.setup.video = c.video;
        rig.setup.settings.cameraOverlayEnabled = true;
        rig.setup.settings.cameraID = c.cameraID;
        rig.setup.settings.includeMicrophone = true;
        rig.setup.settings.microphoneDeviceID = c.micID;
        rig.writeSetup();
        const RecordingEventLog& log = rig.log();

        EXPECT_EQ(log.sources.at("camera"), (RecordingEventLog::Source{"camera", c.cameraName}));
        EXPECT_EQ(log.sources.at("microphone"), (RecordingEventLog::Source{"microphone", "System Default"}));
        EXPECT_FALSE(log.sources.count("screen"));

        // Read after the rig is built, so it reflects the guard's values and not those from before
        // the test.
        const CameraOverlaySettings settings = CameraOverlaySettings::current();
        // The height is a divisor in the expected radius below.
        ASSERT_GT(settings.height, 0);
        ASSERT_TRUE(log.cameraOverlayCornerRadiusPx);
        // The radius setting of 28 belongs to a bubble of the settings' own height and is scaled
        // to the recorded bubble. With a settings height of 134, for example, 268 / 134 x 28 = 56
        // would be expected.
        EXPECT_NEAR(*log.cameraOverlayCornerRadiusPx, c.bubbleHeight / double(settings.height) * 28, 1e-9);
        EXPECT_EQ(log.cameraOverlayShadowEnabled, true);
        ASSERT_TRUE(log.cameraOverlayPipScale);
        EXPECT_NEAR(*log.cameraOverlayPipScale, c.pipScale, 1e-9);
        // The expected offsets come from the settings object itself, so the two comparisons show
        // that the log agrees with it for this canvas. The last check is independent: a
        // bottom-right bubble has to start in the right half.
        const auto p = settings.normalizedPlacement(c.video.width(), c.video.height());
        EXPECT_DOUBLE_EQ(*log.cameraOverlayPipOffsetX, p.x);
        EXPECT_DOUBLE_EQ(*log.cameraOverlayPipOffsetY, p.y);
        EXPECT_GT(p.x, 0.5) << "anchored bottom right";
    }
}

TEST(RecordingSetupFacts, GradientColoursFallBackToTheDefaultsAndReachTheFile)
{
    Rig rig;
    rig.settings.s.setGradientColor1(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 1.0f));
    // Bytes that cannot be read as a colour; the expected result is the default for the second
    // colour, while the valid first one is kept.
    rig.settings.s.setGradientColor2(QByteArray("not a colour"));
    rig.setup.content = display(3);
    rig.writeSetup();
    ASSERT_TRUE(rig.log().gradientColors);
    const auto& g = *rig.log().gradientColors;
    // The tolerance covers the float arguments and the 16-bit channels in which QColor stores
    // them.
    EXPECT_NEAR(g.color1.r, 0.2, 1e-4);
    EXPECT_NEAR(g.color1.g, 0.4, 1e-4);
    EXPECT_NEAR(g.color1.b, 0.6, 1e-4);
    EXPECT_NEAR(g.color1.a, 1.0, 1e-4);
    EXPECT_EQ(g.color2, (RecordingEventLog::GradientColors::RGBA{0.91, 0.925, 0.118, 1}));

    const nlohmann::json o = rig.log().jsonObject();
    EXPECT_EQ(o["sources"]["screen"]["name"], "Display 3");
    EXPECT_EQ(o["content_type"], "display");
    EXPECT_EQ(o["canvas_ratio"], "16:9");
}

// With both sources the name is built from parts: FRAMED drops out for an unframed layout and the
// suffix follows the anchor. The camera alone gives SECONDARY and no picture at all gives
// AUDIO_ONLY. The screen alone is PRIMARY, unless the event has an easing and an earlier event had
// a camera slot, which gives RECORD_TILE_SECONDARY.
TEST(LayoutEvents, ArrangementNamesAndSlots)
{
    const TransitionAnimator::LayoutState corner{0.25, 0.7, 0.07, 1, 0, 1};
    struct Case {
        const char* name;
        bool screen;
        bool overlayVisible;
        bool cameraEnabled;
        OverlayAnchor anchor;
        bool unframed;
        std::optional<QString> easing;
        // "start without camera" sets this with no easing and stays PRIMARY, so the earlier camera
        // matters only for a change that is animated.
        bool earlierCameraEvent;
        std::string layoutType;
        std::vector<std::string> slots;
    };
    const std::vector<Case> cases = {
        {"start with camera", true, true, true, OverlayAnchor::bottomRight, false, std::nullopt, false,
         "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT", {"screen", "camera"}},
        {"start with camera on the left", true, true, true, OverlayAnchor::bottomLeft, false, std::nullopt, false,
         "PICTURE_IN_PICTURE_FRAMED_BOTTOM_LEFT", {"screen", "camera"}},
        {"full-screen segment opens", true, true, true, OverlayAnchor::bottomRight, true, std::nullopt, false,
         "PICTURE_IN_PICTURE_BOTTOM_RIGHT", {"screen", "camera"}},
        {"full-screen segment opens on the left", true, true, true, OverlayAnchor::bottomLeft, true, std::nullopt,
         false, "PICTURE_IN_PICTURE_BOTTOM_LEFT", {"screen", "camera"}},
        {"start without camera", true, true, false, OverlayAnchor::bottomRight, false, std::nullopt, true, "PRIMARY",
         {"screen"}},
        {"overlay hidden", true, false, true, OverlayAnchor::bottomRight, false, std::nullopt, false, "PRIMARY",
         {"screen"}},
        {"screen off with camera", false, true, true, OverlayAnchor::bottomRight, false, QStringLiteral("ease_in_out"),
         false, "SECONDARY", {"camera"}},
        {"screen off without camera", false, true, false, OverlayAnchor::bottomRight, false,
         QStringLiteral("ease_in_out"), false, "AUDIO_ONLY", {}},
        {"screen back on after a camera", true, false, true, OverlayAnchor::bottomRight, false,
         QStringLiteral("ease_in_out"), true, "RECORD_TILE_SECONDARY", {"screen"}},
        {"screen back on, never a camera", true, false, true, OverlayAnchor::bottomRight, false,
         QStringLiteral("ease_in_out"), false, "PRIMARY", {"screen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The camera counts as shown only when it is enabled and the overlay is visible; either
        // one being false leaves out its slot.
        const TransitionAnimator::LayoutState layout = RecordingEventFacts::layoutState(
            c.screen, c.overlayVisible && c.cameraEnabled, withLayout(corner).currentValues, QSize(1920, 1080));
        // A hand-made event with a camera slot stands for the part of the recording in which the
        // camera was seen. It goes in before the count is taken, so the size check below covers
        // just the appended event.
        if (c.earlierCameraEvent)
            rig.log().layoutTimings.push_back({"0000abcd", 0, "layout", "SECONDARY", {{"camera", 0.5, {0.1, 0.1}}}, {}});
        const size_t before = rig.log().layoutTimings.size();
        // Duration and easing are passed together or not at all, matching the transition expected
        // at the end of the loop.
        RecordingEventFacts::appendLayoutEvent(rig.log(), 4.5, layout, c.anchor,
                                               c.easing ? std::optional<double>(0.5) : std::nullopt, c.easing,
                                               c.unframed);

        ASSERT_EQ(rig.log().layoutTimings.size(), before + 1);
        const RecordingEventLog::LayoutTiming& e = rig.log().layoutTimings.back();
        EXPECT_EQ(e.layoutType, c.layoutType);
        EXPECT_EQ(e.timing, 4.5);
        EXPECT_EQ(e.timingType, "layout");
        std::vector<std::string> sources;
        for (const auto& s : e.slots)
            sources.push_back(s.source);
        EXPECT_EQ(sources, c.slots);
        // The screen fills the canvas at full scale from the origin, while the camera slot must
        // repeat the scale and offsets of the live layout unchanged.
        for (const auto& s : e.slots) {
            if (s.source == "screen")
                EXPECT_EQ(s, (RecordingEventLog::Slot{"screen", 1.0, {0, 0}}));
            else
                EXPECT_EQ(s, (RecordingEventLog::Slot{"camera", corner.cameraScale, {corner.cameraOffsetX, corner.cameraOffsetY}}));
        }
        if (c.easing)
            EXPECT_EQ(e.transition, (RecordingEventLog::Transition{0.5, "ease_in_out"}));
        else
            EXPECT_FALSE(e.transition);
    }
}

TEST(LayoutEvents, CameraSlotWithoutALiveLayoutAndIds)
{
    Rig rig;
    // With no live layout to copy, the scale comes from the settings: 0.25 x 1080 / 1920 =
    // 0.140625.
    const TransitionAnimator::LayoutState portrait =
        RecordingEventFacts::layoutState(true, true, std::nullopt, QSize(1080, 1920));
    auto append = [&](double time) {
        RecordingEventFacts::appendLayoutEvent(rig.log(), time, portrait, OverlayAnchor::bottomRight, std::nullopt,
                                               std::nullopt, false);
    };
    append(0.0);
    // This refers to an element inside the log's list, so its last use comes before the next
    // append, which may move the elements.
    const auto& first = rig.log().layoutTimings.back();
    ASSERT_EQ(first.slots.size(), 2u);
    // The relative size narrowed on a portrait canvas, at the origin.
    EXPECT_EQ(first.slots[1], (RecordingEventLog::Slot{"camera", 0.140625, {0, 0}}));
    EXPECT_EQ(first.timing, 0);
    append(1.0);
    append(2.0);

    // The anchors at both ends make this an exact match: eight lowercase hex digits and nothing
    // else.
    const QRegularExpression eightHex(QStringLiteral("^[0-9a-f]{8}$"));
    std::set<std::string> ids;
    for (const auto& e : rig.log().layoutTimings) {
        EXPECT_TRUE(eightHex.match(QString::fromStdString(e.id)).hasMatch()) << e.id;
        ids.insert(e.id);
    }
    // The set drops duplicates, so equal sizes mean that the three ids differ.
    EXPECT_EQ(ids.size(), rig.log().layoutTimings.size());

    const nlohmann::json o = rig.log().jsonObject();
    ASSERT_EQ(o["layout_timings"].size(), 3u);
    EXPECT_EQ(o["layout_timings"][0]["layout_type"], "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT");
    // A missing transition is expected as a JSON null.
    EXPECT_TRUE(o["layout_timings"][0]["transition"].is_null());
}

// A layout change during a recording is stamped with the recording's own clock: here the camera
// bubble hidden half a second into a recording without the screen.
TEST(LayoutEvents, ALiveChangeIsStampedWithTheRecordingsClock)
{
    // Makes the overlay visible before the recording starts, so that hiding it later is a real
    // change. Being declared before the manager, it is also destroyed after it.
    OverlaySettingsGuard guard;
    SettingsManager& s = guard.s;
    const test::ScopedSyntheticCamera camera(QStringLiteral("cam-layout"), QStringLiteral("Layout Camera"),
                                       QStringLiteral("testsrc2=size=320x240:rate=30,realtime"),
                                       test::ScopedSyntheticCamera::DeviceList::refreshed);
    // The guard does not cover these two settings, so they are saved here and put back at the end.
    const bool cameraBefore = s.cameraOverlayEnabled();
    const bool screenBefore = s.screenEnabled();
    s.setScreenEnabled(false);
    s.setIncludeMicrophone(false);
    s.setIncludeAudio(false);
    s.setCursorEffectsEnabled(false);
    s.setShowTrimAfterRecording(false);
    s.setCountdownDuration(CountdownDuration::off);
    s.setRecordingQuality(RecordingQuality::hd720);
    s.setCameraOverlayEnabled(true);

    RecordingManager manager;
    // Runs an event loop until the start has finished, so the state can be checked directly
    // afterwards.
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    const RecordingCapture& capture = manager.recordingCapture();
    ASSERT_TRUE(capture.eventLog());
    ASSERT_EQ(capture.eventLog()->layoutTimings.size(), 1u);
    EXPECT_EQ(capture.eventLog()->layoutTimings[0].timing, 0) << "the starting layout";

    // Waiting for the frame clock itself, not for wall time, is what makes 0.5 a sure lower bound
    // for the stamp.
    ASSERT_TRUE(test::waitUntil([&] { return capture.frameClockTime() >= 0.5; }));
    s.setOverlayVisible(false);
    ASSERT_TRUE(test::waitUntil([&] { return capture.eventLog()->layoutTimings.size() == 2; }));
    const double stamped = capture.eventLog()->layoutTimings[1].timing;
    EXPECT_GE(stamped, 0.5);
    // The clock is read again after the event was stamped, so its present value is an upper bound
    // however long the wait took.
    EXPECT_LE(stamped, capture.frameClockTime());

    // The recording ends before the settings are put back, because a settings change can act on a
    // running recording, as the hidden overlay above does.
    QCoro::waitFor(manager.cancelRecording());
    s.setCameraOverlayEnabled(cameraBefore);
    s.setScreenEnabled(screenBefore);
}
