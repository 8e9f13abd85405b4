// A recording's input path end to end on a real X display: the session's start and stop steps for
// the cursor recorder, the mouse tracker and the zoom trigger tracker, driven by xdotool, down to
// the event log file.

#include "cursor/CapturedGlyph.h"
#include "library/RecordingsManager.h"
#include "cursor/CursorPathSolver.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/MouseTracker.h"
#include "cursor/RecordingEventLog.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/input/GlobalInputMonitor.h"
#include "platform/input/HostClock.h"
#include "render/ZoomTriggerTracker.h"

#include "TestSupport.h"
#include "Xdotool.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace orvel;
using test::xdotool;
using json = nlohmann::json;

TEST(RecordingInput, ClicksAndMovesBecomeTrackTriggersAndKeyframes)
{
    const uint32_t display = DesktopGeometry::mainDisplayID();
    const double start = HostClock::now();
    xdotool({ "mousemove", "100", "100" });

    // Start, as the session does once the frame clock runs.
    MouseTracker::shared().startTracking(0.4);
    ZoomTriggerTracker& zoom = ZoomTriggerTracker::shared();
    zoom.startTracking(ZoomTriggerTracker::ZoomCaptureFilter::display(display), start);
    CursorTrackRecorder recorder;
    std::mutex liveLock;
    std::vector<CursorRecorderEvent> live;
    recorder.setOnEvent([&](const CursorRecorderEvent& e) {
        std::lock_guard lock(liveLock);
        live.push_back(e);
    });
    recorder.start(CursorCaptureMode::display(display), nullptr, start, 1, {});
    EXPECT_TRUE(GlobalInputMonitor::shared().isListening());

    xdotool({ "mousemove", "--sync", "400", "300" });
    test::processEvents(std::chrono::milliseconds(200));
    xdotool({ "mousemove", "--sync", "960", "540" });
    // Keep the first click clear of the recording's first second and a half, where the final pass
    // shortens zooms.
    test::processEvents(std::chrono::milliseconds(1600));
    xdotool({ "click", "1" });
    xdotool({ "type", "--delay", "80", "hello" });
    xdotool({ "mousemove", "--sync", "1500", "200" });
    test::processEvents(std::chrono::milliseconds(200));
    // The tracker's recent clicks are judged as of this moment: the check below may run much later
    // on a loaded machine (xdotool's exit, delivery through the main thread).
    const double lastClickIssued = HostClock::now();
    xdotool({ "click", "1" });
    // Wait until both clicks reached the recorder (through the main thread) and the ripple list.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(liveLock);
            int clicks = 0;
            for (const auto& e : live)
                clicks += e.kind == CursorRecorderEvent::Kind::click;
            return clicks >= 4;
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(MouseTracker::shared().stateStorage().recentClicks(lastClickIssued).empty());

    // Let the zooms end inside the recording.
    test::processEvents(std::chrono::milliseconds(3000));
    // Stop, in the session's order.
    recorder.stop();
    const auto track = recorder.finish();
    zoom.stopTracking();
    const auto triggers = zoom.drainTriggers();
    MouseTracker::shared().stopTracking();
    EXPECT_FALSE(GlobalInputMonitor::shared().isListening());
    const double duration = HostClock::now() - start;

    RecordingEventLog log(1920, 1080);
    log.recordingDuration = duration;
    log.mediaEvents = { { 0, "recording_started" }, { duration, "recording_stopped" } };
    log.sources["screen"] = { "screen", "Display " + std::to_string(display) };
    // The automatic zooms as the session's stop makes them of the drained triggers.
    log.applyZoomTriggers(triggers);
    const CapturedGlyph glyph = CapturedGlyph::captureArrow(1080, 1080, 1);
    log.cursorTrack = CursorTrackPayload::make(CursorSolverParams::recording(), track.moves, track.clicks,
        track.trackEvents, 0, CursorRippleInfo { true, 0.4, 60, 1 }, glyph.info(), std::string("display"),
        track.boundsHoldP95Ms);
    const QString composite = test::scratchDir() + QStringLiteral("/Tavimo_Recording_test.mp4");
    ASSERT_TRUE(log.writeToFile(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"))));
    EXPECT_FALSE(glyph.writePNG(RecordingsManager::companionFileURL(composite, QStringLiteral("cursor-glyph.png"))));

    // Read back what the editor reads.
    auto object = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json")));
    ASSERT_TRUE(object);
    auto payload = CursorTrackPayload::fromJSONObject((*object)["cursor_track"]);
    ASSERT_TRUE(payload);
    const auto moves = CursorTrackPayload::decodeSamples(payload->samplesB64, payload->t0Ms);
    ASSERT_GT(moves.size(), 10u);
    for (size_t i = 1; i < moves.size(); ++i)
        EXPECT_GE(moves[i].t, moves[i - 1].t);
    // The cursor was at the display's centre for the first click.
    bool sawCentre = false;
    for (const auto& m : moves)
        sawCentre = sawCentre || (std::abs(m.x - 0.5) < 1e-3 && std::abs(m.y - 0.5) < 1e-3);
    EXPECT_TRUE(sawCentre);
    const auto clicks = payload->clicks();
    ASSERT_EQ(clicks.size(), 4u);
    EXPECT_TRUE(clicks[0].down);
    EXPECT_FALSE(clicks[1].down);
    EXPECT_LE(clicks[0].t, clicks[1].t);

    // Triggers: two left clicks, the typing after the first one, cursor samples; no key names.
    int leftClicks = 0, keys = 0, samples = 0;
    for (const auto& t : (*object)["zoom_triggers"]) {
        const std::string kind = t["kind"];
        leftClicks += kind == "leftClick";
        keys += kind == "keystroke";
        samples += kind == "cursorSample";
        EXPECT_EQ(t.size(), 3u); // kind, pts, pos
    }
    EXPECT_EQ(leftClicks, 2);
    EXPECT_GE(keys, 5);
    EXPECT_GT(samples, 10);

    // Automatic keyframes at the clicks: the first one targets the display's centre.
    const auto keyframes = RecordingEventLog::zoomTimings(*object);
    ASSERT_FALSE(keyframes.empty());
    EXPECT_EQ(keyframes.front().source, ZoomSource::autoClick);
    EXPECT_NEAR(keyframes.front().target.x, 0.5, 1e-6);
    EXPECT_NEAR(keyframes.front().target.y, 0.5, 1e-6);
    const double firstClickPts = [&] {
        for (const auto& t : triggers)
            if (t.kind == ZoomTrigger::Kind::leftClick)
                return t.pts;
        return -1.0;
    }();
    EXPECT_NEAR(keyframes.front().startTime + keyframes.front().inDuration, firstClickPts, 1e-6);

    // The stored track replays into a smooth path.
    const auto frames
        = CursorPathSolver::solve(moves, payload->clicks(), payload->boundaryEvents(), payload->params);
    EXPECT_FALSE(frames.empty());
}
