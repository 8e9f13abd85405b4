/*
 * Checks the readers that pull facts out of a recording's event log, and the rewrite that removes
 * the camera from a log in memory. The readers take JSON, and some also a file path; they return
 * nothing when a needed value is absent or malformed, while lists drop the bad element and keep
 * the rest. Several facts have a second source, such as layouts in place of the overlay entry or
 * trim times in place of an edit, and the tests fix which source wins. Geometry is checked against
 * worked pixel values.
 */
#include "cursor/RecordingEventLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using json = nlohmann::json;

TEST(EventLogReaders, OutputResolution)
{
    EXPECT_EQ(RecordingEventLog::readOutputResolution(
                  json { { "output_resolution", { { "w", 1920 }, { "h", 1080 } } } }),
        (SizeD { 1920, 1080 }));
    EXPECT_FALSE(
        RecordingEventLog::readOutputResolution(json { { "output_resolution", { { "w", 1920 } } } }));
    // A zero size is still a readable size, so it is returned as it stands. Callers that divide by
    // it have to check for themselves, as the camera region does with a zero height.
    EXPECT_EQ(
        RecordingEventLog::readOutputResolution(json { { "output_resolution", { { "w", 0 }, { "h", 0 } } } }),
        (SizeD { 0, 0 }));
    EXPECT_FALSE(RecordingEventLog::readOutputResolution(
        std::optional<QString>(test::scratchDir() + "/missing.json")));
    // Valid JSON whose root is not an object gives the same empty result as a file that does not
    // exist.
    const QString arrayFile = test::scratchDir() + "/array.events.json";
    test::writeFile(arrayFile, "[1, 2]");
    EXPECT_FALSE(RecordingEventLog::readOutputResolution(std::optional<QString>(arrayFile)));
}

TEST(EventLogReaders, CameraOverlayFactsFromPipOrLayouts)
{
    const json pip { { "output_resolution", { { "w", 1920 }, { "h", 1080 } } },
        { "camera_overlay_pip", { { "scale", 0.25 }, { "offset_x", 0.05 }, { "offset_y", 0.7 } } } };
    auto region = RecordingEventLog::readCameraOverlayFacts(pip);
    ASSERT_TRUE(region);
    // The offsets measure from the bottom left; the region is on a top-left canvas: the bubble,
    // 360 x 268 as the recorder sizes it for 270 px, has its bottom edge 756 px up from the
    // bottom, its centre 134 px above that.
    EXPECT_EQ(region->centerPx, (PointD { 276, 190 }));
    EXPECT_EQ(region->radiusPx, 180);
    EXPECT_EQ(region->height(), 268);
    EXPECT_EQ(region->cornerRadiusPx, 54);
    EXPECT_EQ(region->outputSize, (SizeD { 1920, 1080 }));

    const json slotScreen { { "source", "screen" }, { "scale", 1 },
        { "offset", { { "x", 0 }, { "y", 0 } } } };
    const json slotCamera { { "source", "camera" }, { "scale", 0.25 },
        { "offset", { { "x", 0.05 }, { "y", 0.7 } } } };
    const json zeroCamera { { "source", "camera" }, { "scale", 0 },
        { "offset", { { "x", 0.5 }, { "y", 0.5 } } } };
    // There is no overlay entry here, so the region has to come from the slots. The camera slot
    // with scale 0 in the second layout must not replace the usable one before it.
    json layouts { { "output_resolution", { { "w", 1920 }, { "h", 1080 } } },
        { "layout_timings",
            { { { "slots", { slotScreen, slotCamera } } }, { { "slots", { zeroCamera } } } } } };
    EXPECT_EQ(RecordingEventLog::readCameraOverlayFacts(layouts), region);

    json noHeight = pip;
    noHeight["output_resolution"]["h"] = 0;
    EXPECT_FALSE(RecordingEventLog::readCameraOverlayFacts(noHeight));
}

// The event log of a five-second recording with the camera bubble in its bottom-right corner
// (1920 x 1080, margin 80 px): the region must sit in that corner, where the recorder drew it.
TEST(EventLogReaders, RecordedCameraBubbleSitsBottomRight)
{
    const QByteArray bytes
        = test::readFile(test::sourceDir() + QStringLiteral("/tests/edit/fixtures/recorded_events.json"));
    const json file = json::parse(bytes.toStdString());
    // The same log is read twice, the second time without its overlay entry, so both sources have
    // to place the bubble in the same spot. With 80 px margins the right edge is at 1840 and the
    // bottom at 1000; half of 360 and half of 268 lead back to 1660 and 866.
    for (const json& log : { file, [&] { json noPip = file; noPip.erase("camera_overlay_pip"); return noPip; }() }) {
        const auto region = RecordingEventLog::readCameraOverlayFacts(log);
        ASSERT_TRUE(region);
        EXPECT_NEAR(region->centerPx.x, 1660, 1e-6);
        EXPECT_NEAR(region->centerPx.y, 866, 1e-6);
        EXPECT_NEAR(region->centerPx.y + region->height() / 2, 1000, 1e-6);
    }
}

TEST(EventLogReaders, FullscreenSegmentsSkipBadElements)
{
    // The second segment has no end, so it is skipped without losing the first.
    const json o { { "fullscreen_segments", { { { "start", 1 }, { "end", 2 } }, { { "start", 3 } } } } };
    EXPECT_EQ(RecordingEventLog::readFullscreenSegments(o),
        (std::vector<RecordingEventLog::FullscreenSegment> { { 1, 2 } }));
}

TEST(EventLogReaders, EditIntentAndTrimFallback)
{
    // A clip needs a real UUID as its id, or it is rejected, as the last check in this test shows.
    // Mute and volume are left out on purpose to test their defaults.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto one = RecordingEventLog::readEditIntent(
        json { { "edit_intent",
            { { "clips", { { { "id", id }, { "source_start", 1 }, { "source_end", 5 } } } } } } },
        60);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->clips.size(), 1u);
    EXPECT_FALSE(one->clips[0].muted);
    EXPECT_EQ(one->clips[0].volume, 1.0);
    EXPECT_FALSE(one->mutedTrack);

    // An edit with an empty clip list does not fall back to the trim times, although those alone
    // would describe a cut from 2 to 8.
    EXPECT_FALSE(RecordingEventLog::readEditIntent(
        json { { "edit_intent", { { "clips", json::array() } } }, { "trim_start", 2 }, { "trim_end", 8 } },
        60));
    // Both ends are within 5 ms of the full 60 s, which counts as no trim. Below, a start of 0.5
    // is enough to make an edit even though the end is still that close.
    EXPECT_FALSE(
        RecordingEventLog::readEditIntent(json { { "trim_start", 0.005 }, { "trim_end", 59.995 } }, 60));
    auto trimmed
        = RecordingEventLog::readEditIntent(json { { "trim_start", 0.5 }, { "trim_end", 59.995 } }, 60);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->clips[0].sourceStart, 0.5);
    EXPECT_FALSE(RecordingEventLog::readEditIntent(json { { "trim_start", 5 }, { "trim_end", 5 } }, 60));
    EXPECT_FALSE(RecordingEventLog::readClip(
        json { { "id", "not-a-uuid" }, { "source_start", 1 }, { "source_end", 2 } }));
}

TEST(EventLogReaders, ZoomTimingsSkipMalformedEntries)
{
    ZoomKeyframe k { "abc", { 0.2, 0.3 }, 1.75, 1, 5, 1, 1, ZoomMotionPreset::smooth, ZoomSource::autoClick };
    // The valid entry comes from the writer, so the test also checks that a keyframe survives
    // writing and reading. It stands between two bad ones to show that reading goes on after a
    // failure. Preset names are case-sensitive.
    json good = RecordingEventLog::zoomTimingObject(k);
    json badPreset = good;
    badPreset["preset"] = "Smooth";
    json missing = good;
    missing.erase("out");
    const auto read
        = RecordingEventLog::zoomTimings(json { { "zoom_timings", { badPreset, good, missing } } });
    EXPECT_EQ(read, std::vector<ZoomKeyframe> { k });
}

TEST(EventLogReaders, MapRangesToPlaylist)
{
    // The second slot shows source time 10 to 20 at playlist time 5 to 15, so the range 12 to 20
    // moves back by five to 7 to 15. The range 4 to 6 runs past the first slot's end into source
    // time that no slot shows; it yields nothing and is not cut down to 4 to 5.
    std::vector<PlaylistTimeMapSlot> slots { { QUuid::createUuid(), 0, 5, 0, 5 },
        { QUuid::createUuid(), 5, 15, 10, 20 } };
    EXPECT_EQ(RecordingEventLog::mapRangesToPlaylist({ { 4, 6 }, { 12, 20 } }, slots),
        (std::vector<RecordingEventLog::FullscreenSegment> { { 7, 15 } }));
    EXPECT_TRUE(RecordingEventLog::mapRangesToPlaylist({ { 1, 2 } }, {}).empty());
}

TEST(StopTimeRewrite, DropCameraSlots)
{
    using LT = RecordingEventLog::LayoutTiming;
    RecordingEventLog log(1920, 1080);
    const RecordingEventLog::Slot screen { "screen", 1, { 0, 0 } };
    const RecordingEventLog::Slot camera { "camera", 0.25, { 0.05, 0.7 } };
    const RecordingEventLog::Slot capitalCamera { "Camera", 0.25, { 0.05, 0.7 } };
    // The layouts cover the possible remains once camera slots are gone: a screen alone, nothing
    // at all, and a pair that stays whole. The last one is kept because the source name is matched
    // by case, so "Camera" is not a camera slot.
    log.layoutTimings = { LT { "a", 0, "layout", "PICTURE_IN_PICTURE_BOTTOM_RIGHT", { screen, camera },
                              RecordingEventLog::Transition { 0.5, "ease_in_out" } },
        LT { "b", 1, "layout", "SECONDARY", { camera }, std::nullopt },
        LT { "c", 2, "layout", "SECONDARY", { screen }, std::nullopt },
        LT { "d", 3, "layout", "RECORD_TILE_SECONDARY", { screen }, std::nullopt },
        LT { "e", 4, "layout", "PRIMARY", { screen }, std::nullopt },
        LT { "f", 5, "layout", "AUDIO_ONLY", {}, std::nullopt },
        LT { "g", 6, "layout", "PICTURE_IN_PICTURE_BOTTOM_LEFT", { screen, capitalCamera }, std::nullopt } };
    log.sources = { { "screen", { "screen", "Display 1" } }, { "camera", { "camera", "Cam" } },
        { "microphone", { "microphone", "Mic" } } };
    log.systemAudioInMix = false;
    log.cameraOverlayPipScale = 0.25;
    log.cameraOverlayShadowEnabled = true;
    log.dropCameraSlots();

    std::vector<std::string> types;
    for (const auto& t : log.layoutTimings)
        types.push_back(t.layoutType);
    // The type follows from what is left: a lone screen becomes PRIMARY, even in layouts that had
    // no camera slot, and an empty layout becomes AUDIO_ONLY. The untouched pair keeps its type.
    EXPECT_EQ(types,
        (std::vector<std::string> { "PRIMARY", "AUDIO_ONLY", "PRIMARY", "PRIMARY", "PRIMARY", "AUDIO_ONLY",
            "PICTURE_IN_PICTURE_BOTTOM_LEFT" }));
    EXPECT_EQ(log.layoutTimings[0].slots, std::vector<RecordingEventLog::Slot> { screen });
    // The rewrite changes slots and type in place; identity and transition must survive it.
    EXPECT_EQ(log.layoutTimings[0].id, "a");
    EXPECT_EQ(log.layoutTimings[0].transition, (RecordingEventLog::Transition { 0.5, "ease_in_out" }));
    EXPECT_TRUE(log.layoutTimings[1].slots.empty());
    EXPECT_EQ(log.layoutTimings[6].slots.size(), 2u);
    EXPECT_EQ(log.sources.count("camera"), 0u);
    EXPECT_EQ(log.sources.size(), 2u);
    // Audio state has nothing to do with the camera and keeps its value, while the overlay
    // settings below are cleared along with the camera source.
    EXPECT_EQ(log.systemAudioInMix, false);
    EXPECT_FALSE(log.cameraOverlayPipScale);
    EXPECT_FALSE(log.cameraOverlayShadowEnabled);
}

TEST(StopTimeRewrite, CameraRegionFromLayouts)
{
    RecordingEventLog log(1920, 1080);
    log.layoutTimings = { { "a", 0, "layout", "PICTURE_IN_PICTURE_BOTTOM_LEFT",
                              { { "camera", 0.25, { 0.05, 0.7 } } }, std::nullopt },
        { "b", 1, "layout", "PICTURE_IN_PICTURE_BOTTOM_LEFT",
            { { "camera", 0, { 0.5, 0.5 } }, { "camera", 0.5, { 0, 0 } } }, std::nullopt } };
    auto region = log.cameraOverlayRegion();
    ASSERT_TRUE(region);
    EXPECT_EQ(region->centerPx, (PointD { 276, 190 }));
    EXPECT_EQ(region->radiusPx, 180);
    EXPECT_EQ(region->cornerRadiusPx, 54);
    log.outputHeight = 0;
    EXPECT_FALSE(log.cameraOverlayRegion());
}

TEST(StopTimeRewrite, ContentPlacementTable)
{
    struct Case {
        double w, h;
        std::optional<RectD> expected;
    };
    // The height is 92% of 1080, which is 993.6, leaving 43.2 above and below. The 1.6 aspect
    // makes the width 1589.76, and centring it leaves 165.12 on each side. Content with the
    // canvas's shape needs no placement, and 1918 x 1080 is close enough to count as such. The 8
    // px wide capture gets none either.
    for (const Case& c : { Case { 1440, 900, RectD { 165.12, 43.2, 1589.76, 993.6 } },
             Case { 1920, 1080, std::nullopt }, Case { 3840, 2160, std::nullopt },
             Case { 1918, 1080, std::nullopt }, Case { 8, 600, std::nullopt } }) {
        auto r = RecordingEventLog::placementFor(1920, 1080, c.w, c.h);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.w << "x" << c.h;
        if (r) {
            EXPECT_NEAR(r->x, c.expected->x, 1e-9);
            EXPECT_NEAR(r->y, c.expected->y, 1e-9);
            EXPECT_NEAR(r->width, c.expected->width, 1e-9);
            EXPECT_NEAR(r->height, c.expected->height, 1e-9);
        }
    }
    const json stored { { "content_placement", { { "x", 1 }, { "y", 2 }, { "w", 3 }, { "h", 4 } } },
        { "capture_size", { { "w", 1440 }, { "h", 900 } } },
        { "output_resolution", { { "w", 1920 }, { "h", 1080 } } } };
    // The stored rectangle wins: working it out from the capture size would give the first row of
    // the table above, not these values.
    EXPECT_EQ(RecordingEventLog::readContentPlacement(stored), (RectD { 1, 2, 3, 4 }));
    const json noResolution { { "capture_size", { { "w", 1440 }, { "h", 900 } } } };
    EXPECT_FALSE(RecordingEventLog::readContentPlacement(noResolution));
    // The size passed in stands in for the absent resolution; without one there is no canvas to
    // place the content on.
    EXPECT_TRUE(RecordingEventLog::readContentPlacement(noResolution, SizeD { 1920, 1080 }));
}

TEST(EventLogReaders, StageBackgroundRoundTripAndBadForms)
{
    RecordingEventLog log(1920, 1080);
    log.stageBackground = StageBackground::defaultBackground();
    const json o = json::parse(log.jsonData().toStdString());
    ASSERT_TRUE(o.contains("stage_background"));
    EXPECT_EQ(RecordingEventLog::readStageBackground(o), StageBackground::defaultBackground());
    // An unknown type and a plain string in place of an object both read as no background, not as
    // the default one.
    EXPECT_FALSE(
        RecordingEventLog::readStageBackground(json { { "stage_background", { { "type", "hologram" } } } }));
    EXPECT_FALSE(RecordingEventLog::readStageBackground(json { { "stage_background", "solid" } }));
}
