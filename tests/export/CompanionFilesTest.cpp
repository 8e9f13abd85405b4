/*
 * Checks how a recording's path is turned into the paths of its companion files, and how its event
 * log and the files beside it decide whether the cursor replay is ungated, blocked or ready. The
 * stem tests work on strings alone. The others share a fixture that gives each test an emptied
 * folder, where only the event log and small marker files are written and the recording itself is
 * never created. Event logs reach the service either as JSON values or as a file written just
 * before the call.
 */
#include "cursor/CursorTrackPayload.h"
#include "export/RecordingExportService.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvel;
using json = nlohmann::json;
using Kind = RecordingExportService::CursorReplayResolution::Kind;

namespace {

TEST(CompanionFiles, StemsDropOneExtensionAndRaw)
{
    struct Case {
        const char* path;
        const char* plain;
        const char* screenSource;
    };
    // The plain stem loses the last extension only, so a.raw.mp4 gives a.raw, while the screen
    // source loses .raw as well and gives a.screen-source.mp4. The screen source ends in .mp4 even
    // for a .mov, and in /r.d/a the dot belongs to the folder, so nothing is cut.
    const Case cases[] = {
        {"/r/a.mp4", "/r/a", "/r/a.screen-source.mp4"},
        {"/r/a.raw.mp4", "/r/a.raw", "/r/a.screen-source.mp4"},
        {"/r/a.b.mov", "/r/a.b", "/r/a.b.screen-source.mp4"},
        {"/r.d/a", "/r.d/a", "/r.d/a.screen-source.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RecordingExportService::plainStem(QString::fromUtf8(c.path)), QString::fromUtf8(c.plain));
        EXPECT_EQ(RecordingExportService::screenSourceURL(QString::fromUtf8(c.path)), QString::fromUtf8(c.screenSource));
    }
    EXPECT_EQ(RecordingExportService::cameraSourceURL(QStringLiteral("/r/a.raw.mp4")), QStringLiteral("/r/a.camera-source.mp4"));
}

class CursorReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::scratchDir() + QStringLiteral("/export-cursor/")
              + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A glyph or alpha file left by an earlier run would change the answers, so the folder
        // starts empty.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        composite = dir + QStringLiteral("/rec.mp4");
        events = dir + QStringLiteral("/rec.events.json");
    }
    // One byte is enough because the cases turn on whether the file exists, not on a readable
    // picture.
    void touch(const QString& suffix) { test::writeFile(dir + QStringLiteral("/rec.") + suffix, "x"); }
    void writeEvents(const json& j) { test::writeFile(events, QByteArray::fromStdString(j.dump())); }

    // A log that asks for a replay. The second segment has no end on purpose, and without the
    // track the replay is wanted but cannot be made.
    static json polished(bool withTrack)
    {
        json j = {{"cursor_polish", {{"applied", true}, {"size", 1.5}}},
                  {"cursor_free_segments", json::array({{{"start", 0.5}, {"end", 2}}, {{"start", 3}}})}};
        if (withTrack)
            j["cursor_track"] = CursorTrackPayload{}.toJSONObject();
        return j;
    }

    QString dir, composite, events;
};

TEST_F(CursorReplayTest, ResolutionFollowsPolishSegmentsTrackAndGlyph)
{
    // Each variant takes one condition away from a complete log, so a case that changes its answer
    // points at that condition.
    json noSegments = polished(true);
    noSegments.erase("cursor_free_segments");
    json notApplied = polished(true);
    notApplied["cursor_polish"]["applied"] = false;
    json noSize = polished(true);
    noSize["cursor_polish"].erase("size");

    struct Case {
        const char* name;
        json events;
        bool glyph;
        Kind expected;
    };
    // Ungated wins over blocked: a log that does not ask for a replay is ungated whatever else is
    // there. The case without a size has no glyph either, so it would come out blocked if such a
    // polish counted.
    const Case cases[] = {
        {"no event log", json(), true, Kind::ungated},
        {"no segments", noSegments, true, Kind::ungated},
        {"polish not applied", notApplied, true, Kind::ungated},
        {"polish without size does not count", noSize, false, Kind::ungated},
        {"no track", polished(false), true, Kind::blocked},
        {"no glyph", polished(true), false, Kind::blocked},
        {"ready", polished(true), true, Kind::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the glyph of the case before must go first.
        QFile::remove(dir + QStringLiteral("/rec.cursor-glyph.png"));
        if (c.glyph)
            touch(QStringLiteral("cursor-glyph.png"));
        const auto r = RecordingExportService::resolveCursorReplay(c.events, composite);
        EXPECT_EQ(r.kind, c.expected);
        EXPECT_EQ(r.replay.has_value(), c.expected == Kind::ready);
    }
    // This relies on the last case of the loop having left its glyph in place.
    const auto ready = RecordingExportService::resolveCursorReplay(polished(true), composite);
    ASSERT_TRUE(ready.replay);
    EXPECT_EQ(ready.replay->segments.size(), 1u);  // the entry without an end is skipped
    EXPECT_EQ(ready.replay->recordedCursorSize, 1.5);
    EXPECT_EQ(ready.replay->glyphPath, dir + QStringLiteral("/rec.cursor-glyph.png"));
}

TEST_F(CursorReplayTest, OnlyAPlainDisplayRecordingIsUngatedForTheQueue)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> events;  // nothing: no event log path
        bool alpha;
        bool expected;
    };
    // A content type that is missing or not a string counts as a display. A log that cannot be
    // read as a JSON object gives false, as does one whose replay is blocked.
    const Case cases[] = {
        {"display without cursor keys", QByteArray("{}"), false, true},
        {"display named", QByteArray(R"({"content_type":"display"})"), false, true},
        {"content type not a string", QByteArray(R"({"content_type":7})"), false, true},
        {"window", QByteArray(R"({"content_type":"window"})"), false, false},
        {"application", QByteArray(R"({"content_type":"application"})"), false, false},
        {"alpha feed", QByteArray("{}"), true, false},
        {"replay needed", QByteArray::fromStdString(polished(false).dump()), false, false},
        {"not JSON", QByteArray("{"), false, false},
        {"an array", QByteArray("[]"), false, false},
        {"no log path", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir + QStringLiteral("/rec.screen-alpha.mov"));
        if (c.alpha)
            touch(QStringLiteral("screen-alpha.mov"));
        // Without a path the log of the case before stays on disk, which shows that the service
        // does not look for it by itself.
        if (c.events)
            test::writeFile(events, *c.events);
        EXPECT_EQ(RecordingExportService::isCursorReplayUngated(composite, c.events ? std::optional(events) : std::nullopt),
                  c.expected);
        // The raw file of the same recording answers alike.
        EXPECT_EQ(RecordingExportService::isCursorReplayUngated(dir + QStringLiteral("/rec.raw.mp4"),
                                                                c.events ? std::optional(events) : std::nullopt),
                  c.expected);
    }
    // A path to a log that does not exist is no better than having no path.
    EXPECT_FALSE(RecordingExportService::isCursorReplayUngated(composite, dir + QStringLiteral("/missing.json")));
}

TEST_F(CursorReplayTest, CameraOverlayNeedsARecordedRegion)
{
    writeEvents({{"output_resolution", {{"w", 1920}, {"h", 1080}}},
                 {"camera_overlay_pip", {{"scale", 0.2}, {"offset_x", 40}, {"offset_y", 40}}}});
    EXPECT_TRUE(RecordingExportService::hasCameraOverlay(events));
    // This overwrites the first log, leaving the output size but no overlay region.
    writeEvents({{"output_resolution", {{"w", 1920}, {"h", 1080}}}});
    EXPECT_FALSE(RecordingExportService::hasCameraOverlay(events));
    EXPECT_FALSE(RecordingExportService::hasCameraOverlay(std::nullopt));
    EXPECT_FALSE(RecordingExportService::hasCameraOverlay(dir + QStringLiteral("/missing.json")));
}

} // namespace
