// A recording whose screen is switched off and on again in its middle: the composite drops the
// screen for the camera alone and takes it back, the event log says so, and the stream of the
// switched-off screen goes after its fade.

#include "MediaProbe.h"
#include "SessionStage.h"
#include "SyntheticCamera.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/capture/ScreenStream.h"
#include "recording/RecordingManager.h"

#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Waits until the composite being written holds `more` seconds of fragments beyond those it holds
// now (a fragment every half second): a stretch of the recording measured in its own media, which
// a busy machine does not shorten as it does wall time.
bool waitForFragments(const RecordingManager& manager, int more)
{
    const std::optional<QString> path = manager.currentOutputURL();
    if (!path)
        return false;
    const auto fragments = [&] {
        QFile file(*path);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("moof")) : 0;
    };
    const int target = fragments() + 2 * more;
    return waitUntil([&] { return fragments() >= target; }, 30s);
}

TEST(ScreenToggleRecording, ScreenOffShowsTheCameraAloneAndOnBringsTheScreenBack)
{
    const SessionStage stage;
    SettingsManager& settings = SettingsManager::shared();
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setCameraOverlayEnabled(true);
    settings.setOverlayVisible(true);
    settings.setIncludeMicrophone(false);
    settings.setRecordingQuality(RecordingQuality::hd720);
    const ScopedSyntheticCamera camera(QStringLiteral("stage-camera"), QStringLiteral("Stage camera"),
                                       syntheticCameraGraph);

    RecordingManager manager;
    const RecordingCapture& capture = manager.recordingCapture();
    std::vector<bool> toggles;
    std::optional<RecordingDidStop> stopped;
    const MessageObservation toggled(MessageCenter::defaultCenter().observe<ScreenToggleDidChange>(
        [&](const ScreenToggleDidChange& m) { toggles.push_back(m.isScreenActive); }));
    const MessageObservation ended(MessageCenter::defaultCenter().observe<RecordingDidStop>(
        [&](const RecordingDidStop& m) { stopped = m; }));

    // Not recording: nothing happens.
    QCoro::waitFor(manager.toggleScreen());
    EXPECT_TRUE(toggles.empty());

    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    // The first stream shows the screen too: the recording's own windows are all it leaves out.
    ASSERT_TRUE(waitUntil([&] { return capture.stream() && capture.stream()->deliveredFrames() > 0; }, 120s));
    ASSERT_TRUE(waitForFragments(manager, 2));

    QCoro::waitFor(manager.toggleScreen());
    EXPECT_FALSE(manager.isScreenActive());
    EXPECT_EQ(toggles, std::vector<bool>{false});
    // The stream runs on through the fade and goes after it.
    EXPECT_NE(capture.stream(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return capture.stream() == nullptr; }, 5s));
    EXPECT_EQ(capture.screenFrameReceiver(), nullptr);
    ASSERT_TRUE(waitForFragments(manager, 3));

    QCoro::waitFor(manager.toggleScreen());
    EXPECT_TRUE(manager.isScreenActive());
    EXPECT_EQ(toggles, (std::vector<bool>{false, true}));
    ASSERT_NE(capture.stream(), nullptr);
    EXPECT_NE(capture.screenFrameReceiver(), nullptr);
    // The new stream's first frame can come late on a busy machine: the screen's stretch is
    // measured from it, not from the switch.
    ASSERT_TRUE(waitUntil([&] { return capture.stream() && capture.stream()->deliveredFrames() > 0; }, 120s));
    ASSERT_TRUE(waitForFragments(manager, 2));

    // Off and on again before the stream of the switch-off went: the earlier stream is stopped
    // when the new one takes over, and the recording goes on with the screen.
    QCoro::waitFor(manager.toggleScreen());
    QCoro::waitFor(manager.toggleScreen());
    EXPECT_TRUE(manager.isScreenActive());
    processEvents(800ms);
    EXPECT_TRUE(manager.isScreenActive());
    EXPECT_TRUE(manager.isRecording());
    ASSERT_NE(capture.stream(), nullptr);

    QCoro::waitFor(manager.stopRecording());
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }, 30s));
    ASSERT_TRUE(stopped->outputURL);
    const QString composite = *stopped->outputURL;

    // The event log: the corner layout, the camera alone, the corner again, each switch animated.
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    std::vector<std::string> layouts;
    std::vector<double> switchTimes;
    for (const auto& timing : events.value("layout_timings", nlohmann::json::array())) {
        layouts.push_back(timing.value("layout_type", std::string()));
        if (timing.contains("transition") && timing["transition"].is_object()) {
            EXPECT_EQ(timing["transition"].value("easing", std::string()), "ease_in_out") << timing.dump();
            switchTimes.push_back(timing.value("timing", 0.0));
        }
    }
    ASSERT_EQ(layouts.size(), 5u) << events.dump();
    EXPECT_EQ(layouts[0], "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT");
    EXPECT_EQ(layouts[1], "SECONDARY");
    EXPECT_EQ(layouts[2], "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT");
    EXPECT_EQ(layouts[3], "SECONDARY");
    EXPECT_EQ(layouts[4], "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT");
    ASSERT_EQ(switchTimes.size(), 4u);

    // The frames: the screen's corner before, the stage background alone while off, the screen
    // back. Each is taken at the end of its stretch, well after the half-second fade, so frames
    // a busy machine composes late still show the settled layout.
    const QColor before = meanColourAt(composite, std::max(0.2, switchTimes[0] - 0.3));
    const QColor back = meanColourAt(composite, switchTimes[2] - 0.3);
    // While off, the middle of the canvas is the camera's test pattern, not the plain screen.
    const QColor screenMiddle = meanColourAt(composite, std::max(0.2, switchTimes[0] - 0.3), true);
    const QColor offMiddle = meanColourAt(composite, switchTimes[1] - 0.3, true);
    ASSERT_TRUE(before.isValid() && back.isValid() && screenMiddle.isValid() && offMiddle.isValid());
    std::fprintf(stderr, "corner before %s, back %s; middle before %s, off %s\n", qPrintable(before.name()),
                 qPrintable(back.name()), qPrintable(screenMiddle.name()), qPrintable(offMiddle.name()));
    EXPECT_LT(distance(before, back), 30);
    EXPECT_GT(distance(screenMiddle, offMiddle), 30);

}

}  // namespace
