#include "cursor/RecordedLayouts.h"
#include "cursor/RecordingEventLog.h"
#include "edit/LayoutSegmentOperations.h"
#include "edit/EditorLayoutSegment.h"
#include "TestSupport.h"
#include "edit/LayoutTimeline.h"
#include "recording/RecordingEventFacts.h"

#include <gtest/gtest.h>

using namespace orvel;
using json = nlohmann::json;
using T = EditorLayoutType;

// The layouts written while recording (no styles, camera geometry as scale and offset) read back
// as the same sequence of segments.
TEST(RecordedLayouts, EventLogEntriesParseBack)
{
    RecordingEventLog log(1920, 1080);
    using State = TransitionAnimator::LayoutState;
    const State both { 0.25, 0.83, 0.04, 1, 0, 1 };
    RecordingEventFacts::appendLayoutEvent(log, 0, both, OverlayAnchor::bottomRight, std::nullopt, std::nullopt, true);
    RecordingEventFacts::appendLayoutEvent(log, 2.5, State::cameraOnly(1920, 1080), OverlayAnchor::bottomRight, 0.4,
        QStringLiteral("ease_in_out"), true);
    RecordingEventFacts::appendLayoutEvent(log, 4, { 0, 0, 0, 1, 0, 0 }, OverlayAnchor::bottomLeft, 0.3,
        QStringLiteral("ease_in_out"), false);
    RecordingEventFacts::appendLayoutEvent(log, 4.75, both, OverlayAnchor::bottomLeft, 0.3,
        QStringLiteral("ease_in_out"), false);
    RecordingEventFacts::appendLayoutEvent(log, 6, { 0, 0, 0, 0, 1, 0 }, OverlayAnchor::bottomLeft, std::nullopt,
        std::nullopt, false);

    const json file = json::parse(log.jsonData().toStdString());
    const auto segments = EditorLayoutSegment::parseLayoutTimings(file.at("layout_timings"));
    ASSERT_EQ(segments.size(), log.layoutTimings.size());
    const T expected[] = { T::pipBottomRight, T::spotlightCameraFull, T::spotlightScreenInset, T::framedBottomLeft,
        T::audioOnly };
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& written = log.layoutTimings[i];
        EXPECT_EQ(segments[i].id, written.id) << i;
        EXPECT_EQ(segments[i].startTime, written.timing) << i;
        EXPECT_EQ(segments[i].type, expected[i]) << written.layoutType;
        EXPECT_EQ(layouttype::rawValue(segments[i].type), written.layoutType);
        EXPECT_EQ(segments[i].transitionDuration, written.transition ? written.transition->duration : 0) << i;
        EXPECT_FALSE(segments[i].screenStyle || segments[i].cameraStyle) << i;
    }
}

// The layout part of the event log of a five-second recording made with "--record-for 5" (camera
// on, 1920 x 1080): it parses to its one recorded layout, and writing that back with the file's
// output size gives the same entries.
TEST(RecordedLayouts, RecordedEventLogRoundTrips)
{
    const QByteArray bytes = test::readFile(test::sourceDir() + QStringLiteral("/tests/edit/fixtures/recorded_events.json"));
    const json file = json::parse(bytes.toStdString());
    const auto segments = EditorLayoutSegment::parseLayoutTimings(file.at("layout_timings"));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0], (EditorLayoutSegment { "385e1be3", 0, T::framedBottomRight, 0, std::nullopt, std::nullopt }));

    LayoutTimelineContext context;
    const auto size = RecordingEventLog::readOutputResolution(file);
    ASSERT_TRUE(size);
    context.outputSize = *size;
    EXPECT_EQ(EditorLayoutSegment::layoutTimingsJSON(segments, context), file.at("layout_timings"));
}

// The recorder names its camera bubble "framed" however the screen is drawn: read back, it is the
// picture in picture the composite shows where the screen covers the canvas, and stays framed
// where the recorder placed the screen on the stage (a window, a letterboxed display) or where the
// editor gave the section a style.
TEST(RecordedLayouts, FramedBubbleOverAWholeDisplayReadsAsPictureInPicture)
{
    const json framed = json::parse(R"([{"id":"a","timing":0,"layout_type":"PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT",
        "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}},{"source":"camera","scale":0.25,"offset":{"x":0.05,"y":0.05}}]},
        {"id":"b","timing":2,"layout_type":"PICTURE_IN_PICTURE_FRAMED_BOTTOM_LEFT"},
        {"id":"c","timing":4,"layout_type":"SECONDARY"}])");
    struct Case {
        const char* what;
        json extra;
        T first, second;
    };
    const Case cases[] = {
        { "a display recorded whole", json::object(), T::pipBottomRight, T::pipBottomLeft },
        { "a display", { { "content_type", "display" }, { "output_resolution", { { "w", 1920 }, { "h", 1080 } } },
                           { "capture_size", { { "w", 1920 }, { "h", 1080 } } } }, T::pipBottomRight, T::pipBottomLeft },
        { "a letterboxed display", { { "content_type", "display" }, { "output_resolution", { { "w", 1920 }, { "h", 1080 } } },
                                     { "capture_size", { { "w", 1440 }, { "h", 900 } } } }, T::framedBottomRight, T::framedBottomLeft },
        { "a window", { { "content_type", "window" } }, T::framedBottomRight, T::framedBottomLeft },
    };
    for (const Case& c : cases) {
        json log = c.extra;
        log["layout_timings"] = framed;
        const auto segments = readRecordedLayouts(log);
        ASSERT_EQ(segments.size(), 3u) << c.what;
        EXPECT_EQ(segments[0].type, c.first) << c.what;
        EXPECT_EQ(segments[1].type, c.second) << c.what;
        EXPECT_EQ(segments[2].type, T::spotlightCameraFull) << c.what;
    }
    // A framed section with a style was the editor's choice.
    LayoutTimelineContext context;
    context.outputSize = SizeD { 1920, 1080 };
    json styled = json::object();
    styled["layout_timings"] = EditorLayoutSegment::layoutTimingsJSON(
        setLayoutType(T::framedBottomRight, "a", EditorLayoutSegment::parseLayoutTimings(framed)), context);
    EXPECT_EQ(readRecordedLayouts(styled).front().type, T::framedBottomRight);
    EXPECT_TRUE(readRecordedLayouts(json::object()).empty());
}
