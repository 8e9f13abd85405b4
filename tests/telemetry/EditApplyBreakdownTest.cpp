/*
 * Checks how an applied edit becomes a summary label and a set of facet labels, and how the
 * telemetry service turns these into events. The first test feeds edits to
 * EditApplyBreakdown::make and compares the labels as text. The second puts its own sender in the
 * service and reads the parameters each event carries. The last sends over HTTPS to a local
 * server, so an edit is followed from its clips and layouts to the queries that arrive.
 */
#include "telemetry/EditApplyBreakdown.h"

#include "LocalHttpsServer.h"
#include "telemetry/TelemetryService.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

using Applied = AppliedEdit;

EditIntent::Clip clip(double start, double end)
{
    EditIntent::Clip c;
    c.sourceStart = start;
    c.sourceEnd = end;
    return c;
}

ZoomKeyframe zoom(ZoomSource source)
{
    ZoomKeyframe k;
    k.source = source;
    return k;
}

CursorEffects cursor(bool enabled, double size, bool smooth, bool highlight)
{
    CursorEffects c;
    c.enabled = enabled;
    c.size = size;
    c.smoothMovement = smooth;
    c.highlightClicks = highlight;
    return c;
}

EditorLayoutSegment segment(EditorLayoutType type, std::optional<LayoutCameraShape> shape = std::nullopt)
{
    EditorLayoutSegment s;
    s.type = type;
    if (shape) {
        LayoutSlotStyle style;
        style.shape = shape;
        s.cameraStyle = style;
    }
    return s;
}

// The summary label followed by each facet as "label" or "label=value".
QStringList described(const EditApplyBreakdown& b)
{
    // The order of the facets is kept, so the table fixes their order too. A facet without a value
    // gives its bare label, one with the value 3 gives label=3.
    QStringList out{b.summaryLabel()};
    for (const auto& facet : b.facetEvents())
        out << (facet.value ? facet.label + "=" + QString::number(*facet.value) : facet.label);
    return out;
}

} // namespace

// Each row applies its change to a fresh edit and lists the labels it should give, summary first.
// The summary says whether suggested edits, manual edits, both or neither were found. A facet need
// not affect it: highlighted clicks by themselves give a facet, yet the summary stays at no edits.
TEST(EditApplyBreakdown, Table)
{
    // Clip times are judged against this length with a small tolerance. A start at 0.005 passes as
    // whole and one at 0.02 is a trim; likewise a gap from 10 to 10.005 is a plain split, while
    // one from 10 to 10.02 also counts as a deleted range.
    const double duration = 30;
    struct Case {
        const char* name;
        std::function<void(Applied&)> edit;
        QStringList expected;
    } cases[] = {
        {"noEdits", [](Applied&) {}, {"record-no-edits"}},
        {"wholeClipWithinTolerance", [&](Applied& e) { e.intent.clips = {clip(0.005, duration - 0.005)}; }, {"record-no-edits"}},
        {"startTrimmed", [&](Applied& e) { e.intent.clips = {clip(0.02, duration)}; }, {"record-manual-edits-only", "record-trim"}},
        {"endTrimmed", [&](Applied& e) { e.intent.clips = {clip(0, duration - 0.02)}; }, {"record-manual-edits-only", "record-trim"}},
        {"neighboursWithinTolerance", [&](Applied& e) { e.intent.clips = {clip(0, 10), clip(10.005, duration)}; },
         {"record-manual-edits-only", "record-split"}},
        {"neighboursApart", [&](Applied& e) { e.intent.clips = {clip(0, 10), clip(10.02, duration)}; },
         {"record-manual-edits-only", "record-split", "record-delete-range"}},
        // Judged after sorting: the first clip in source order starts at 0 and the last one
        // reaches the end, with no gap between them.
        {"outOfOrder", [&](Applied& e) { e.intent.clips = {clip(15, duration), clip(0, 15)}; },
         {"record-manual-edits-only", "record-split"}},
        {"autoAndManualZoom", [](Applied& e) { e.zoomKeyframes = {zoom(ZoomSource::autoClick), zoom(ZoomSource::manual)}; },
         {"record-suggested-and-manual-edits", "record-auto-zoom", "record-manual-zoom"}},
        {"keystrokeZoomIsAutomatic", [](Applied& e) { e.zoomKeyframes = {zoom(ZoomSource::autoKeystroke)}; },
         {"record-suggested-edits-only", "record-auto-zoom"}},
        {"bigCursor", [](Applied& e) { e.cursorEffects = cursor(true, 2.0, false, false); },
         {"record-suggested-edits-only", "record-big-cursor"}},
        {"cursorJustBelowBig", [](Applied& e) { e.cursorEffects = cursor(true, 1.99, false, false); }, {"record-no-edits"}},
        {"cursorEffectsOff", [](Applied& e) { e.cursorEffects = cursor(false, 3.0, true, true); }, {"record-no-edits"}},
        {"highlightClicksAlone", [](Applied& e) { e.cursorEffects = cursor(true, 1.0, false, true); },
         {"record-no-edits", "record-highlight-clicks"}},
        {"smoothAndEnhanced", [](Applied& e) {
             e.cursorEffects = cursor(true, 1.0, true, false);
             e.enhanceAudio = true;
         }, {"record-suggested-edits-only", "record-smooth-movement", "record-enhanced-audio"}},
        {"background", [](Applied& e) { e.backgroundEdited = true; }, {"record-manual-edits-only", "record-background"}},
        {"threeSegments", [](Applied& e) {
             // Each layout type is listed once, and its value is the number of segments in the
             // whole edit, not of that type: picture in picture occurs twice and the spotlight
             // once, yet both carry 3.
             e.layoutsEdited = true;
             e.layoutSegments = {segment(EditorLayoutType::pipBottomRight), segment(EditorLayoutType::spotlightScreenFull),
                                 segment(EditorLayoutType::pipBottomRight)};
         }, {"record-manual-edits-only", "record-layout-picture-in-picture-bottom-right=3",
             "record-layout-spotlight-screen-full=3"}},
        {"layoutsUnedited", [](Applied& e) { e.layoutSegments = {segment(EditorLayoutType::gridCameraLeft)}; },
         {"record-no-edits"}},
        {"pipSquareIsTheDefault", [](Applied& e) {
             // layoutsEdited stays false here, so the camera shape alone decides. Square on a
             // picture-in-picture layout is what it has by default and gives nothing.
             e.layoutSegments = {segment(EditorLayoutType::pipTopLeft, LayoutCameraShape::square)};
         }, {"record-no-edits"}},
        {"framedSquareIsAChoice", [](Applied& e) {
             // Square counts for the framed layouts and circle for the picture in picture. The
             // second framed square adds no second label.
             e.layoutSegments = {segment(EditorLayoutType::framedBottomLeft, LayoutCameraShape::square),
                                 segment(EditorLayoutType::pipTopLeft, LayoutCameraShape::circle),
                                 segment(EditorLayoutType::framedBottomRight, LayoutCameraShape::square)};
         }, {"record-manual-edits-only", "record-camera-shape-square", "record-camera-shape-circle"}},
    };
    for (const Case& c : cases) {
        Applied edit;
        // Switched off first so that the default cursor effects add no labels of their own; rows
        // about the cursor replace the whole struct afterwards.
        edit.cursorEffects.enabled = false;
        c.edit(edit);
        EXPECT_EQ(described(EditApplyBreakdown::make(edit, duration, true)), c.expected) << c.name;
    }

    // Cursor effects count only once the cursor replay is ready.
    Applied bigCursor;
    bigCursor.cursorEffects = cursor(true, 3.0, true, true);
    EXPECT_EQ(EditApplyBreakdown::make(bigCursor, 0, false), EditApplyBreakdown{});
    const auto sorted = sortClipsBySourceStart({clip(5, 6), clip(1, 2), clip(5, 9)});
    EXPECT_EQ(sorted[0].sourceStart, 1);
    EXPECT_EQ(sorted[1].sourceEnd, 6);  // equal starts keep their order
    EXPECT_EQ(sorted[2].sourceEnd, 9);
    EXPECT_EQ(telemetryToken(EditorLayoutType::audioOnly), "audio-only");
    EXPECT_EQ(telemetryToken(EditorLayoutType::gridCameraRight), "grid-camera-right");
    EXPECT_EQ(telemetryToken(EditorLayoutType::spotlightCameraInset), "spotlight-camera-inset");
}

namespace {

// Gathers what the service would send instead of sending it: the replaced sender appends each
// event's parameters to events, and a test can look at them as soon as the tracking call returns.
struct BreakdownEvents : ::testing::Test {
    QTemporaryDir dir;
    // dir comes before service, whose configuration takes a path inside it. The .invalid ending is
    // reserved and never resolves, so nothing could reach a real host.
    TelemetryService service{{QStringLiteral("collector.invalid"), QStringLiteral("page.example"),
                              dir.filePath(QStringLiteral("pending-telemetry.json")), {}}};
    std::vector<TelemetryParameters> events;
    // The part after the last underscore, a1b2c3d4, is what se_pr starts with in the events.
    const QUrl video = QUrl::fromLocalFile(QStringLiteral("/v/Tavimo_Recording_2026-03-05_a1b2c3d4.mp4"));
    BreakdownEvents()
    {
        service.sender = [this](const TelemetryParameters& p) { events.push_back(p); };
    }
};

} // namespace

TEST_F(BreakdownEvents, ParametersFollowTheContextAndTheHostedId)
{
    enum class Context { none, sized, unsized };
    // An empty optional in res or contact means that the parameter must be missing, not blank.
    // Without a hashed id the property ends in -na.
    struct Case {
        const char* name;
        Context context;
        std::optional<QString> hashedId;
        std::optional<qint64> contact;
        std::optional<QString> res;
        QString property;
    } cases[] = {
        {"noContext", Context::none, std::nullopt, std::nullopt, std::nullopt, "a1b2c3d4-na"},
        {"context", Context::sized, QStringLiteral("h4sh"), 42, QStringLiteral("1920x1080"), "a1b2c3d4-h4sh"},
        // A context stored without a size reports zero, not a negative size.
        {"unsizedContext", Context::unsized, std::nullopt, std::nullopt, QStringLiteral("0x0"), "a1b2c3d4-na"},
    };
    for (const Case& c : cases) {
        // The service is shared by the rows, so events and contexts are emptied; a context left
        // from the row before would give the next one a res value.
        events.clear();
        service.contexts.clear();
        if (c.context == Context::sized)
            service.contexts[video].resolution = QSizeF(1920, 1080);
        if (c.context == Context::unsized)
            service.contexts[video] = RecordingContext{};
        service.contactIdProvider = [&c] { return c.contact; };
        EditApplyBreakdown b;
        b.manualZooms = true;
        service.trackEditBreakdown(video, c.hashedId, b);
        ASSERT_EQ(events.size(), 2u) << c.name;
        EXPECT_EQ(events[0].at("se_ac"), "edit_breakdown");  // handed on summary first
        EXPECT_EQ(events[1].at("se_la"), "record-manual-zoom");
        for (const auto& e : events) {
            EXPECT_EQ(e.count("res") ? std::optional(e.at("res")) : std::nullopt, c.res) << c.name;
            EXPECT_EQ(e.at("se_pr"), c.property) << c.name;
            EXPECT_EQ(e.at("se_ca"), "desktop_recorder") << c.name;
            EXPECT_EQ(e.count("uid") ? std::optional(e.at("uid").toLongLong()) : std::nullopt, c.contact) << c.name;
        }
    }
    // The parameters shared by a breakdown's events hold the time in milliseconds since 1970 but
    // not se_ac, se_la or se_va, which depend on the single event.
    TelemetryEditBreakdownPayload payload{EditApplyBreakdown{}, "k", std::nullopt, std::nullopt};
    const TelemetryParameters built = service.editBreakdownParameters(payload, QDateTime::fromMSecsSinceEpoch(1234));
    EXPECT_EQ(built.at("dtm"), "1234");
    EXPECT_EQ(built.count("se_ac") + built.count("se_la") + built.count("se_va"), 0u);
}

TEST(BreakdownAtTheCollector, SummaryThenFacetsWithOneTimeAndDistinctIds)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.start()) << "openssl or QSslServer unavailable";
    QTemporaryDir dir;
    TelemetryService service({server.hostAndPort(), QStringLiteral("page.example"),
                              dir.filePath(QStringLiteral("pending-telemetry.json")),
                              {test::TestCertificate::shared().certificate}});
    const QUrl video = QUrl::fromLocalFile(QStringLiteral("/v/Tavimo_Recording_x_k3y.mp4"));
    service.contexts[video].resolution = QSizeF(1280, 720);

    Applied edit;
    edit.cursorEffects.enabled = false;
    // The clips reach from 0 to 20, the length given below, so nothing is trimmed; the gap from 8
    // to 9 makes a split and a deleted range. These and the layouts are manual and the autoCursor
    // zoom is suggested, hence the combined summary.
    edit.intent.clips = {clip(0, 8), clip(9, 20)};
    edit.zoomKeyframes = {zoom(ZoomSource::autoCursor)};
    edit.layoutsEdited = true;
    edit.layoutSegments = {segment(EditorLayoutType::gridCameraRight), segment(EditorLayoutType::framedBottomRight, LayoutCameraShape::circle)};
    service.markEditApplyStarted(video);
    service.trackEditBreakdown(video, QStringLiteral("abc"), EditApplyBreakdown::make(edit, 20, true));
    // The sends run in the background, so the requests are counted only when none is left in
    // flight.
    ASSERT_TRUE(test::waitUntil([&] { return service.sendsInFlight() == 0; }, 30s));

    const QStringList expectedFacets{"record-auto-zoom", "record-split", "record-delete-range",
                                     "record-layout-grid-camera-right", "record-layout-framed-bottom-right",
                                     "record-camera-shape-circle"};
    ASSERT_EQ(server.requests().size(), size_t(1 + expectedFacets.size()));
    QStringList summaries, facets;
    QSet<QString> eids, dtms, stms;
    for (const auto& request : server.requests()) {
        const auto items = request.queryItems();
        EXPECT_EQ(items.value("se_pr"), "k3y-abc");
        EXPECT_EQ(items.value("res"), "1280x720");
        eids << items.value("eid");
        dtms << items.value("dtm");
        stms << items.value("stm");
        if (items.value("se_ac") == "edit_breakdown") {
            summaries << items.value("se_la");
            EXPECT_FALSE(items.contains("se_va"));
        } else {
            EXPECT_EQ(items.value("se_ac"), "edit_applied");
            facets << items.value("se_la");
            // value gives an empty string for a missing key as well as for an empty one, so
            // contains is checked next to tell them apart. The 2 is the number of segments.
            EXPECT_EQ(items.value("se_va"), items.value("se_la").startsWith("record-layout-") ? "2" : "");
            EXPECT_EQ(items.contains("se_va"), items.value("se_la").startsWith("record-layout-"));
        }
    }
    EXPECT_EQ(summaries, QStringList{"record-suggested-and-manual-edits"});
    // Each is its own request: arrival order is not promised.
    facets.sort();
    QStringList sortedExpected = expectedFacets;
    sortedExpected.sort();
    EXPECT_EQ(facets, sortedExpected);
    EXPECT_EQ(eids.size(), int(server.requests().size()));
    // All seven requests share one dtm though each has its own eid, and stm equals that same time.
    EXPECT_EQ(dtms.size(), 1);
    EXPECT_EQ(stms, dtms);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pending-telemetry.json"))));
}
