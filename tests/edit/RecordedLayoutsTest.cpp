#include "cursor/RecordingEventLog.h"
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
