/*
 * Checks how a recording's event log becomes JSON and is read back: which keys appear, how they
 * are ordered, how numbers are rounded, and what happens to values JSON cannot hold. Most tests
 * fill a log, call jsonData and inspect the parsed result; the others go through writeToFile and
 * the static readers, which work on the parsed object. freshRecording supplies one fully populated
 * log, shared by the fixture, key order, read-back and non-finite tests, so a change to its values
 * reaches all of them. The last test instead turns zoom triggers into keyframes.
 */
#include "cursor/RecordingEventLog.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;
using json = nlohmann::json;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

json parse(const QByteArray& bytes)
{
    // Malformed text makes json::parse throw, which fails the calling test. The parsed object
    // keeps its keys in a sorted map, so the order in which they stood in the text is lost here.
    return json::parse(bytes.toStdString());
}

// A recording as the session leaves it at stop: display capture with camera and microphone,
// a layout change, a pause, clicks, triggers, keyframes and a cursor track.
RecordingEventLog freshRecording()
{
    // Changing a value below changes the bytes compared with the stored fixture, which then has to
    // be regenerated through ORVEL_UPDATE_FIXTURES.
    RecordingEventLog log(1920, 1080);
    log.sources["screen"] = { "screen", "Display 66" };
    log.sources["camera"] = { "camera", "Default Camera" };
    log.sources["microphone"] = { "microphone", "System Default" };
    log.contentType = "display";
    log.canvasRatio = "16:9";
    log.systemAudioInMix = true;
    log.cameraOverlayCornerRadiusPx = 54;
    log.cameraOverlayShadowEnabled = true;
    // Scale and offsets repeat the camera slot of the first layout below (0.25 at 0.05, 0.7), so
    // both descriptions of the camera agree.
    log.cameraOverlayPipScale = 0.25;
    log.cameraOverlayPipOffsetX = 0.05;
    log.cameraOverlayPipOffsetY = 0.7;
    log.captureSize = SizeD { 1440, 900 };
    log.gradientColors = RecordingEventLog::GradientColors { { 0.1, 0.2, 0.3, 1 }, { 0.9, 0.8, 0.7, 1 } };
    // The first layout has no transition and the second has one, so the fixture holds both forms.
    RecordingEventLog::LayoutTiming first { "a1b2c3d4", 0, "layout", "PICTURE_IN_PICTURE_BOTTOM_LEFT",
        { { "screen", 1, { 0, 0 } }, { "camera", 0.25, { 0.05, 0.7 } } }, std::nullopt };
    RecordingEventLog::LayoutTiming second { "e5f60718", 4.5, "layout", "PRIMARY",
        { { "screen", 1, { 0, 0 } } }, RecordingEventLog::Transition { 0.5, "ease_in_out" } };
    log.layoutTimings = { first, second };
    // The stop event, recordingDuration and the end of the cursor-free segment all say 12.5; the
    // one-second pause from 3 to 4 is not subtracted. The pause boundary in the cursor track sits
    // at the same 3.
    log.mediaEvents = { { 0, "recording_started" }, { 3, "recording_paused" }, { 4, "recording_resumed" },
        { 12.5, "recording_stopped" } };
    log.recordingDuration = 12.5;
    log.fullscreenSegments = { { 6, 7.25 } };
    // Not in time order: 2.0333 comes after 2.5. The non-finite test addresses the middle entry by
    // its position in this list.
    log.zoomTriggers = { { ZoomTrigger::Kind::leftClick, 2, { 0.5, 0.25 }, 66 },
        { ZoomTrigger::Kind::keystroke, 2.5, { 0.5, 0.25 }, 66 },
        { ZoomTrigger::Kind::cursorSample, 2.0333, { 0.51, 0.26 }, 66 } };
    log.zoomKeyframes = { { "0f1e2d3c", { 0.5, 0.25 }, 1.75, 1, 3.8, 1, 1, ZoomMotionPreset::smooth,
        ZoomSource::autoClick } };
    // 0.5078125 is 0.5 + 1/128, which a binary float holds exactly.
    std::vector<CursorMove> moves { { 0.016, 0.5, 0.5 }, { 0.033, 0.5078125, 0.5 }, { 2, 0.5, 0.25 } };
    std::vector<CursorClick> clicks { { 2, true }, { 2.1, false } };
    std::vector<CursorTrackEvent> boundaries { CursorTrackEvent::pause(3) };
    log.cursorTrack = CursorTrackPayload::make(CursorSolverParams::recording(), moves, clicks, boundaries, 0,
        CursorRippleInfo { false, 0.4, 60, 1 }, CursorGlyphInfo { 1, 0.25, 0.125, 1, 3 },
        std::string("display"), std::nullopt);
    log.cursorFreeSegments = std::vector<CursorFreeSegment> { { 0, 12.5 } };
    log.cursorPolish = CursorPolishState { true, 1 };
    return log;
}

} // namespace

TEST(RecordingEventLog, FreshRecordMatchesTheTenKeyForm)
{
    const json o = parse(RecordingEventLog(1920, 1080).jsonData());
    std::vector<std::string> keys;
    for (auto& item : o.items())
        keys.push_back(item.key());
    // A log with nothing but a resolution must write these keys even when their lists are empty;
    // optional fields add theirs only once set. The sorted order comes from the parser's map, so
    // the order in the text needs its own test.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "content_type", "fullscreen_segments", "layout_timings", "media_events",
            "output_resolution", "recording_duration", "sources", "version", "zoom_timings",
            "zoom_triggers" }));
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(o["output_resolution"], (json { { "w", 1920 }, { "h", 1080 } }));
    EXPECT_EQ(o["version"], 3);
    EXPECT_TRUE(o["sources"].is_object() && o["sources"].empty());
}

TEST(RecordingEventLog, FreshRecordingMatchesFixtureByteForByte)
{
    const QByteArray bytes = freshRecording().jsonData();
    const QString fixture
        = test::sourceDir() + QStringLiteral("/tests/cursor/fixtures/fresh-recording.events.json");
    // With the variable set, the current output overwrites the fixture before it is read, so that
    // run records the new form instead of checking the old one. The resulting diff has to be read
    // by a person.
    if (qEnvironmentVariableIsSet("ORVEL_UPDATE_FIXTURES"))
        test::writeFile(fixture, bytes);
    const QByteArray expected = test::readFile(fixture);
    // An empty fixture stops the test here instead of producing a long mismatch below.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(bytes.toStdString(), expected.toStdString());
}

TEST(RecordingEventLog, KeysAreSortedAtEveryDepth)
{
    // Works on the raw text because parsing would sort the keys and hide a wrong order. The first
    // search also fixes the layout: one space after the colon and a line break after the brace.
    const std::string text = freshRecording().jsonData().toStdString();
    EXPECT_NE(text.find("\"offset\": {\n"), std::string::npos);
    // A slot lists offset, scale, source in that order.
    const auto offset = text.find("\"offset\"");
    const auto scale = text.find("\"scale\"", offset);
    const auto source = text.find("\"source\"", offset);
    EXPECT_LT(offset, scale);
    EXPECT_LT(scale, source);
}

TEST(RecordingEventLog, ReadingBackGivesWhatWasWritten)
{
    const RecordingEventLog log = freshRecording();
    const QString events = test::scratchDir() + QStringLiteral("/readback.events.json");
    QString error;
    ASSERT_TRUE(log.writeToFile(events, &error)) << error.toStdString();
    auto object = RecordingEventLog::readFileObject(events);
    ASSERT_TRUE(object);
    EXPECT_EQ(
        RecordingEventLog::readOutputResolution(std::optional<QString>(events)), (SizeD { 1920, 1080 }));
    EXPECT_EQ(RecordingEventLog::zoomTimings(*object), log.zoomKeyframes);
    EXPECT_EQ(RecordingEventLog::readFullscreenSegments(*object), log.fullscreenSegments);
    auto track = CursorTrackPayload::fromJSONObject((*object)["cursor_track"]);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->params, log.cursorTrack->params);
    EXPECT_EQ(track->events, log.cursorTrack->events);
    EXPECT_EQ(track->samplesB64, log.cursorTrack->samplesB64);
    EXPECT_EQ(track->glyph, log.cursorTrack->glyph);
    EXPECT_FALSE(track->mode); // not read back
    EXPECT_EQ(CursorFreeSegment::listFromJSONObject(*object), *log.cursorFreeSegments);
    EXPECT_EQ(CursorPolishState::fromJSONObject((*object)["cursor_polish"]), log.cursorPolish);
    // Camera from the pip keys; placement computed from the stored capture size.
    auto region = RecordingEventLog::readCameraOverlayFacts(*object);
    ASSERT_TRUE(region);
    // The region rebuilt from the file must equal the one the live log computes, so the reader and
    // cameraOverlayRegion have to change together.
    EXPECT_EQ(region, log.cameraOverlayRegion());
    auto placement = RecordingEventLog::readContentPlacement(*object);
    ASSERT_TRUE(placement);
    // 1440 x 900 fitted into 1920 x 1080 is 1728 x 1080. The expected width is 0.92 of that,
    // 1589.76, and centring it leaves (1920 - 1589.76) / 2 = 165.12 on the left.
    EXPECT_NEAR(placement->x, 165.12, 1e-9);
    EXPECT_NEAR(placement->width, 1589.76, 1e-9);
    EXPECT_EQ(placement, log.resolvedContentPlacement(1920, 1080));
    // No edit intent was set, so the reader reports none instead of inventing a clip over the
    // whole recording.
    EXPECT_FALSE(RecordingEventLog::readEditIntent(*object, 12.5));
}

TEST(RecordingEventLog, OptionalKeysFollowTheirFields)
{
    RecordingEventLog log(1920, 1080);
    // The vertical offset stays unset on purpose: the pip key needs scale and both offsets, and is
    // left out when one is missing.
    log.cameraOverlayPipScale = 0.25;
    log.cameraOverlayPipOffsetX = 0.05;
    // Fractions are cut off, not rounded: 1439.7 becomes 1439, where rounding would give 1440.
    log.captureSize = SizeD { 1439.7, 899.2 };
    // An empty list differs from an unset one: it is written as [], while an unset optional such
    // as the cursor track leaves no key.
    log.cursorFreeSegments = std::vector<CursorFreeSegment> {};
    log.zoomKeyframes
        = { { "k", { 0.1, 0.2 }, 1.5, 0, 1, 0.5, 0.5, ZoomMotionPreset::smooth, ZoomSource::autoKeystroke },
              { "m", { 0.1, 0.2 }, 1.5, 0, 1, 0.5, 0.5, ZoomMotionPreset::focused, ZoomSource::manual } };
    log.layoutTimings = { { "x", 0, "layout", "AUDIO_ONLY", {}, std::nullopt } };
    const json o = parse(log.jsonData());
    EXPECT_FALSE(o.contains("camera_overlay_pip"));
    EXPECT_EQ(o["capture_size"], (json { { "w", 1439 }, { "h", 899 } }));
    EXPECT_EQ(o["cursor_free_segments"], json::array());
    EXPECT_EQ(o["zoom_timings"][0]["preset"], "smooth");
    EXPECT_EQ(o["zoom_timings"][0]["source"], "auto_keystroke");
    EXPECT_EQ(o["zoom_timings"][1]["preset"], "focused");
    // A missing transition is written as an explicit null, so the key is present in the layout
    // entry.
    EXPECT_TRUE(o["layout_timings"][0]["transition"].is_null());
    EXPECT_EQ(o["layout_timings"][0]["slots"], json::array());
    EXPECT_FALSE(o.contains("cursor_track"));
}

TEST(RecordingEventLog, EditIntentWritesTrimKeysForOneUnmutedClip)
{
    // Trim keys can describe just one range on an audible track. The first case therefore writes 2
    // to 9, while two clips or a muted track leave the keys out and rely on edit_intent alone.
    struct Case {
        std::vector<EditIntent::Clip> clips;
        bool muted;
        bool trimKeys;
    };
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // A muted, quieter clip still writes its range alone.
    for (const Case& c : { Case { { { a, 2, 9, true, 0.4 } }, false, true },
             Case { { { a, 2, 9, false, 1 }, { b, 10, 12, false, 1 } }, false, false },
             Case { { { a, 2, 9, false, 1 } }, true, false } }) {
        RecordingEventLog log(1280, 720);
        log.editIntent = EditIntent { c.clips, c.muted };
        const json o = parse(log.jsonData());
        EXPECT_EQ(o.contains("trim_start"), c.trimKeys);
        if (c.trimKeys) {
            EXPECT_EQ(o["trim_start"], 2.0);
            EXPECT_EQ(o["trim_end"], 9.0);
        }
        // Qt prints UUIDs in lower case and the log writes them in upper case without braces,
        // hence the conversion. Reading back must still give the same id.
        EXPECT_EQ(
            o["edit_intent"]["clips"][0]["id"], a.toString(QUuid::WithoutBraces).toUpper().toStdString());
        EXPECT_FALSE(o["edit_intent"]["clips"][0].contains("volume"));
        EXPECT_FALSE(o["edit_intent"]["clips"][0].contains("muted"));
        auto back = RecordingEventLog::readEditIntent(o, 60);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->clips.size(), c.clips.size());
        EXPECT_EQ(back->clips[0].id, a);
        EXPECT_EQ(back->mutedTrack, c.muted);
    }
}

TEST(RecordingEventLog, UnknownTopLevelKeysSurviveARewrite)
{
    RecordingEventLog log(1920, 1080);
    // The three keys cover three outcomes: future_key is carried over whole, canvas_ratio is kept
    // because this log sets no ratio of its own, and version 2 gives way to the 3 the log writes.
    log.preservedUnknownFieldsData
        = QByteArray(R"({"future_key": {"b": 1, "a": [1, 2]}, "canvas_ratio": "1:1", "version": 2})");
    const json o = parse(log.jsonData());
    EXPECT_EQ(o["future_key"], (json { { "a", { 1, 2 } }, { "b", 1 } }));
    EXPECT_EQ(o["canvas_ratio"], "1:1");
    EXPECT_EQ(o["version"], 3);

    log.preservedUnknownFieldsData = QByteArray("[1, 2"); // not an object: ignored
    // Back to the ten keys of a fresh log: the earlier canvas_ratio came from the preserved data
    // alone and goes with it.
    EXPECT_EQ(parse(log.jsonData()).size(), 10u);
}

TEST(RecordingEventLog, NonFiniteValuesAreLeftOutAndTheFileIsStillWritten)
{
    RecordingEventLog log = freshRecording();
    // JSON has no form for NaN or infinity. Eight values are spoiled here, each at a different
    // place, to show how much of the surrounding data is lost with each one.
    log.recordingDuration = kNaN;
    log.zoomTriggers[1].pts = std::numeric_limits<double>::infinity();
    log.layoutTimings[1].slots[0].offset.x = kNaN;
    log.cameraOverlayPipScale = kNaN;
    log.contentPlacement = RectD { 0, 0, kNaN, 10 };
    log.captureSize = SizeD { kNaN, 900 };
    log.cursorTrack->ripple->duration = -std::numeric_limits<double>::infinity();
    log.cursorTrack->events[0].t = kNaN;

    std::vector<std::string> dropped;
    const QByteArray bytes = log.jsonData(&dropped);
    const json o = parse(bytes);
    // The duration belongs to the keys a log always writes, so it falls back to 0 instead of
    // disappearing.
    EXPECT_EQ(o["recording_duration"], 0);
    // A bad value takes out the smallest list entry around it: one trigger of three, one slot but
    // not its layout, one cursor event but not the track. Objects such as capture_size go whole,
    // even though the height of 900 was fine.
    EXPECT_EQ(o["zoom_triggers"].size(), 2u);
    EXPECT_EQ(o["layout_timings"].size(), 2u);
    EXPECT_TRUE(o["layout_timings"][1]["slots"].empty()); // the slot holding the bad offset
    EXPECT_FALSE(o.contains("camera_overlay_pip"));
    EXPECT_FALSE(o.contains("content_placement"));
    EXPECT_FALSE(o.contains("capture_size"));
    // The track keeps everything but its bad parts.
    ASSERT_TRUE(o.contains("cursor_track"));
    EXPECT_FALSE(o["cursor_track"].contains("ripple"));
    EXPECT_EQ(o["cursor_track"]["events"].size(), log.cursorTrack->events.size() - 1);
    EXPECT_TRUE(CursorTrackPayload::fromJSONObject(o["cursor_track"]));
    EXPECT_GE(dropped.size(), 7u);
    // Dropped parts are reported by path, with the index from the original list and not from the
    // shortened one.
    EXPECT_NE(std::find(dropped.begin(), dropped.end(), "zoom_triggers[1]"), dropped.end());

    const QString path = test::scratchDir() + QStringLiteral("/nan.events.json");
    ASSERT_TRUE(log.writeToFile(path));
    EXPECT_TRUE(RecordingEventLog::readFileObject(path));
}

TEST(RecordingEventLog, FailedWriteLeavesNoPartialFile)
{
    // The parent folder does not exist and the writer does not create it, so the write must fail,
    // fill in the error and leave nothing at the target path.
    const QString missingDir = test::scratchDir() + QStringLiteral("/no-such-folder/x.events.json");
    QString error;
    EXPECT_FALSE(RecordingEventLog(1, 1).writeToFile(missingDir, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(missingDir));
}

TEST(RecordingEventLog, MinimalRecoveryLog)
{
    // Sizes are rounded to the nearest pixel here, unlike capture_size: 1919.5 gives 1920 and
    // 1080.4 gives 1080. The single duration also supplies the time of the stop event.
    const json o = parse(RecordingEventLog::minimalRecovery(42.5, SizeD { 1919.5, 1080.4 }).jsonData());
    EXPECT_EQ(o["output_resolution"], (json { { "w", 1920 }, { "h", 1080 } }));
    EXPECT_EQ(o["recording_interrupted"], true);
    EXPECT_EQ(o["recording_duration"], 42.5);
    EXPECT_EQ(o["media_events"],
        (json { { { "timing", 0.0 }, { "type", "recording_started" } },
            { { "timing", 42.5 }, { "type", "recording_stopped" } } }));
    // An unknown size is written as 0 x 0, so output_resolution is present in either case.
    EXPECT_EQ(parse(RecordingEventLog::minimalRecovery(1, std::nullopt).jsonData())["output_resolution"],
        (json { { "w", 0 }, { "h", 0 } }));
}

TEST(RecordingEventLog, ZoomTriggersBecomeKeyframesClearOfTheCameraAndFullscreen)
{
    RecordingEventLog log(1920, 1080);
    log.recordingDuration = 60;
    log.fullscreenSegments = { { 30, 40 } };
    log.layoutTimings = { { "a", 0, "layout", "PICTURE_IN_PICTURE_BOTTOM_RIGHT",
        { { "screen", 1, { 0, 0 } }, { "camera", 0.25, { 0.7, 0.7 } } }, std::nullopt } };
    // No pip fields are set, so the region has to come from the camera slot of the layout.
    const auto camera = log.cameraOverlayRegion();
    ASSERT_TRUE(camera);
    // A click right on the bubble, and one just before a full-screen switch.
    const NormalizedPoint onBubble { camera->centerPx.x / 1920, camera->centerPx.y / 1080 };
    // The second click comes one second before the full-screen segment that starts at 30. Both
    // triggers stay in the log, but only one keyframe results.
    log.applyZoomTriggers({ { ZoomTrigger::Kind::leftClick, 10, onBubble, 1 },
        { ZoomTrigger::Kind::leftClick, 29, { 0.5, 0.5 }, 1 } });
    EXPECT_EQ(log.zoomTriggers.size(), 2u);
    ASSERT_EQ(log.zoomKeyframes.size(), 1u);
    const auto& k = log.zoomKeyframes[0];
    // The distance is measured in output pixels, since normalized x and y have different scales.
    // The zoom target must lie at least 16 px beyond the bubble's edge, although the click was at
    // its centre; 1e-6 absorbs floating-point error.
    const double dx = k.target.x * 1920 - camera->centerPx.x, dy = k.target.y * 1080 - camera->centerPx.y;
    EXPECT_GE(std::hypot(dx, dy), camera->radiusPx + 16 - 1e-6);
}
