/*
 * Checks the logic behind the recordings list without showing a window: list height, day sections,
 * row and storage texts, custom names and the values an editor opens with. Small helpers build
 * dates and recordings that have no file behind them, while the name and opening tests write real
 * files into scratch folders. Many tests are tables of input and expected result, looped over with
 * the case streamed for a failure. Expected texts and day borders depend on the time zone and
 * locale of the run.
 */
#include "library/RecordingEditorOpening.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsWindow.h"
#include "library/StorageUsageLabel.h"

#include "TestSupport.h"

#include <QDir>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;

// These run with TZ=UTC and LANG=en_US.UTF-8 (see the area's CMakeLists.txt).

namespace {

// The trailing Z in the inputs makes these UTC times, so a case does not shift with the machine's
// zone.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// Fills in just what sorting and naming need; the path under /r/ is made up and the remaining
// fields keep their defaults.
Recording recording(const char* name, const char* iso)
{
    Recording r;
    r.id = QUuid::createUuid();
    r.url = QStringLiteral("/r/") + QString::fromLatin1(name);
    r.filename = QString::fromLatin1(name);
    r.createdAt = at(iso);
    return r;
}

TEST(RecordingsListLogic, ListHeightCountsTheFourNewestByDay)
{
    const QDateTime day1 = at("2025-03-05T10:00:00Z");
    // Gives n dates, newest first and one day apart, so that each falls into a section of its own.
    auto days = [&](int n) {
        std::vector<QDateTime> dates;
        for (int i = 0; i < n; ++i)
            dates.push_back(day1.addDays(-i));
        return dates;
    };
    const std::vector<QDateTime> sameDay{day1, day1.addSecs(-60), day1.addSecs(-120), day1.addSecs(-180)};
    // An empty list has a fixed height, whatever the flag says.
    EXPECT_EQ(RecordingsWindow::listHeight({}, false), 320);
    EXPECT_EQ(RecordingsWindow::listHeight({}, true), 320);
    EXPECT_EQ(RecordingsWindow::listHeight({day1}, false), 119);
    // The flag adds 175 - 119 = 56 to a list that is not empty.
    EXPECT_EQ(RecordingsWindow::listHeight({day1}, true), 175);
    // Three more rows on the same day add 391 - 175 = 216, or 72 a row.
    EXPECT_EQ(RecordingsWindow::listHeight(sameDay, true), 391);
    // The same four rows spread over four days need three more day headings: 517 - 391 = 126, or
    // 42 each.
    EXPECT_EQ(RecordingsWindow::listHeight(days(4), true), 517);
    // Ten days come out as high as four, since recordings past the fourth no longer count.
    EXPECT_EQ(RecordingsWindow::listHeight(days(10), true), 517);
}

TEST(RecordingsListLogic, SectionTitlesFollowTheLocaleAndYear)
{
    const QDateTime now = at("2025-07-01T12:00:00Z");
    // The year is left out when it is the year of now, and added when it differs.
    EXPECT_EQ(RecordingsListView::sectionTitle(at("2025-03-05T00:00:00Z"), now), QStringLiteral("MAR 5"));
    EXPECT_EQ(RecordingsListView::sectionTitle(at("2024-03-05T00:00:00Z"), now), QStringLiteral("MAR 5, 2024"));
}

TEST(RecordingsListLogic, DaySectionsSplitAtMidnightNewestFirstAndStable)
{
    // Given out of order on purpose of the sort: the two 09:00 recordings must keep their input
    // order, and 23:59 and 00:01 are two minutes apart yet belong to different days.
    const auto sections = RecordingsListView::daySections({
        recording("early.mp4", "2025-03-04T23:59:00Z"),
        recording("tie-first.mp4", "2025-03-05T09:00:00Z"),
        recording("late.mp4", "2025-03-05T00:01:00Z"),
        recording("tie-second.mp4", "2025-03-05T09:00:00Z"),
        recording("newest.mp4", "2025-03-05T10:00:00Z"),
    });
    ASSERT_EQ(sections.size(), 2u);
    // A section is keyed by the midnight that starts its day, not by the time of one of its
    // recordings.
    EXPECT_EQ(sections[0].day, at("2025-03-05T00:00:00Z"));
    QStringList first;
    for (const auto& item : sections[0].items)
        first << item.local()->filename;
    EXPECT_EQ(first, (QStringList{QStringLiteral("newest.mp4"), QStringLiteral("tie-first.mp4"),
                                  QStringLiteral("tie-second.mp4"), QStringLiteral("late.mp4")}));
    ASSERT_EQ(sections[1].items.size(), 1u);
    EXPECT_EQ(sections[1].items[0].local()->filename, QStringLiteral("early.mp4"));
}

TEST(RecordingsListLogic, DurationTexts)
{
    // Absent, zero, negative and non-finite lengths give no text. Others are rounded to whole
    // seconds before they are split, so 59.5 carries over to 1:00 and 754.6 becomes 755 = 12 * 60
    // + 35. Hours appear from 3600 on. The clamp is at 1,000,000,000 seconds: 277777 * 3600 + 46 *
    // 60 + 40.
    const struct {
        std::optional<double> seconds;
        std::optional<QString> text;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {0.0, std::nullopt},
        {-3.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {0.4, QStringLiteral("0:00")},
        {59.5, QStringLiteral("1:00")},
        {754.6, QStringLiteral("12:35")},
        {3599.4, QStringLiteral("59:59")},
        {3600.0, QStringLiteral("1:00:00")},
        {7322.0, QStringLiteral("2:02:02")},
        // Past any real length: clamped, never an undefined conversion.
        {1e300, QStringLiteral("277777:46:40")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingRowView::formattedDuration(c.seconds), c.text) << (c.seconds ? *c.seconds : -1);
}

TEST(RecordingsListLogic, NamesAndSubtitles)
{
    const QDateTime t = at("2025-03-05T15:45:00Z");
    // Without a custom name the row falls back to the time of day.
    EXPECT_EQ(RecordingRowView::displayName(std::nullopt, t), QStringLiteral("Recording at 3:45 PM"));
    EXPECT_EQ(RecordingRowView::displayName(QStringLiteral("  "), t), QStringLiteral("  ")) << "a name as it was written";
    // Line breaks and tabs each turn into one space and nothing is trimmed, so the final \r leaves
    // a trailing space.
    EXPECT_EQ(RecordingRowView::displayName(QStringLiteral("Line one\nline\ttwo\r"), t),
              QStringLiteral("Line one line two "));
    // 83 seconds is 1:23, and sizes count in decimal units: 12,400,000 bytes is 12.4 MB.
    EXPECT_EQ(RecordingRowView::subtitle(83.0, t, 12'400'000), QStringLiteral("1:23 \u00B7 3:45 PM \u00B7 12.4 MB"));
    // An unknown length drops its part together with the separator, while a size of zero is still
    // shown.
    EXPECT_EQ(RecordingRowView::subtitle(std::nullopt, t, 0), QStringLiteral("3:45 PM \u00B7 0 bytes"));
    // The used amount is rounded to one decimal and the limit to a whole number: 3.26 gives 3.3,
    // and 7.5 gives 8.
    EXPECT_EQ(StorageUsageLabel::text(3.26, 20), QStringLiteral("3.3 GB of 20 GB"));
    EXPECT_EQ(StorageUsageLabel::text(0, 7.5), QStringLiteral("0.0 GB of 8 GB"));
}

TEST(RecordingsListLogic, NameFileValues)
{
    const QString dir = test::scratchDir() + QStringLiteral("/names");
    QDir().mkpath(dir);
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_x.mp4");
    const QString nameFile = dir + QStringLiteral("/Tavimo_Recording_x.name.json");
    const struct {
        QByteArray json;
        std::optional<QString> name;
    } cases[] = {
        {R"({"name":"Demo \"take\" <b>2</b> \u00e9"})", QStringLiteral("Demo \"take\" <b>2</b> \u00e9")},
        {R"({"name":"two\nlines"})", QStringLiteral("two\nlines")},  // one line when shown
        {"not json", std::nullopt},
        {R"(["name"])", std::nullopt},
        {R"({"name":42})", std::nullopt},
        {R"({"title":"x"})", std::nullopt},
    };
    // Read before the name file exists: a missing file means no custom name. The recording itself
    // is not created here either.
    EXPECT_EQ(RecordingRowView::readCustomName(rec), std::nullopt);
    for (const auto& c : cases) {
        ASSERT_TRUE(test::writeFile(nameFile, c.json));
        // A name counts when the JSON is an object whose "name" is a string; other shapes give
        // nothing. The text comes back as stored, with quotes, tags and line breaks, as folding it
        // into one line is left to displayName.
        EXPECT_EQ(RecordingRowView::readCustomName(rec), c.name) << c.json.constData();
    }
}

// The editor's starting values from a recording's event log.
TEST(RecordingsListLogic, EditorOpeningValues)
{
    const QString rec = QStringLiteral("/r/Tavimo_Recording_x.mp4");
    const QString events = QStringLiteral("/r/Tavimo_Recording_x.events.json");
    const QString id1 = QStringLiteral("11111111-2222-3333-4444-555555555555");
    const QString id2 = QStringLiteral("66666666-7777-8888-9999-aaaaaaaaaaaa");
    // A fragment without outer braces, so that the cases can join it with other keys. One clip
    // starts before 0 and the other ends past the 10 second length, to be cut to 0 to 4 and 6 to
    // 10.
    const std::string clips = R"("edit_intent":{"clips":[{"id":")" + id1.toStdString()
        + R"(","source_start":-1,"source_end":4,"muted":true,"volume":0.5},{"id":")" + id2.toStdString()
        + R"(","source_start":6,"source_end":99}]})";
    // Trims are clamped to the length, so -2 and 25 become 0 and 10, and an end before the start
    // is raised to it: 5 and 3 give 5 and 5. Missing or non-numeric trims mean the whole length.
    // Clips do not narrow the trims, and an empty canvas stands for a log without
    // output_resolution.
    const struct {
        const char* what;
        std::optional<std::string> json;  // absent: no events file
        double trimStart, trimEnd;
        size_t clips;
        QSizeF canvas;
    } cases[] = {
        {"no events file", std::nullopt, 0, 10, 0, {}},
        {"not an object", std::string("[1,2]"), 0, 10, 0, {}},
        {"trims beyond the length", std::string(R"({"trim_start":-2,"trim_end":25})"), 0, 10, 0, {}},
        {"end before start", std::string(R"({"trim_start":5,"trim_end":3})"), 5, 5, 0, {}},
        {"trims that are not numbers", std::string(R"({"trim_start":"1","trim_end":null})"), 0, 10, 0, {}},
        {"clips only", "{" + clips + R"(,"output_resolution":{"w":1920,"h":1080}})", 0, 10, 2, QSizeF(1920, 1080)},
        {"clips and only a start", "{" + clips + R"(,"trim_start":2})", 2, 10, 2, {}},
    };
    for (const auto& c : cases) {
        std::optional<nlohmann::json> object;
        if (c.json)
            object = nlohmann::json::parse(*c.json);
        // The paths need not exist: length and parsed log are handed in.
        const auto o = RecordingEditorOpening::forDuration(rec, 10.0, c.json ? std::optional<QString>(events) : std::nullopt,
                                                           object);
        EXPECT_EQ(o.videoURL, rec) << c.what;
        // The log's path is kept even when its content is unusable, as with the array case.
        EXPECT_EQ(o.eventsURL.has_value(), c.json.has_value()) << c.what;
        EXPECT_DOUBLE_EQ(o.trimStart, c.trimStart) << c.what;
        EXPECT_DOUBLE_EQ(o.trimEnd, c.trimEnd) << c.what;
        EXPECT_EQ(o.clips ? o.clips->size() : 0u, c.clips) << c.what;
        EXPECT_EQ(o.canvas, c.canvas) << c.what;
    }

    // The clips are kept inside the length, with their ids, mute and volume.
    const auto o = RecordingEditorOpening::forDuration(rec, 10.0, events, nlohmann::json::parse("{" + clips + "}"));
    // Stops the test here if there are no clips, as the lines below dereference them.
    ASSERT_TRUE(o.clips);
    EXPECT_EQ((*o.clips)[0].id, QUuid::fromString(id1));
    EXPECT_DOUBLE_EQ((*o.clips)[0].sourceStart, 0);
    EXPECT_DOUBLE_EQ((*o.clips)[0].sourceEnd, 4);
    EXPECT_TRUE((*o.clips)[0].muted);
    EXPECT_DOUBLE_EQ((*o.clips)[0].volume, 0.5);
    EXPECT_DOUBLE_EQ((*o.clips)[1].sourceStart, 6);
    EXPECT_DOUBLE_EQ((*o.clips)[1].sourceEnd, 10);
}

TEST(RecordingsListLogic, EditorOpensOnlyForReadableRecordingsLongerThanHalfASecond)
{
    const QString dir = test::scratchDir() + QStringLiteral("/opening");
    QDir().mkpath(dir);
    const QString half = dir + QStringLiteral("/Tavimo_Recording_half.mp4");
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=64x64:rate=10:duration=0.5"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), half},
                     &status);
    ASSERT_EQ(status, 0);
    // Exactly half a second is still too short, as the limit has to be exceeded.
    EXPECT_FALSE(RecordingEditorOpening::load(half));
    // The unedited copy is what edits apply to, and what is measured.
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_x.mp4");
    const QString raw = dir + QStringLiteral("/Tavimo_Recording_x.raw.mp4");
    test::runProgram(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=64x64:rate=10:duration=2"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), raw},
                     &status);
    ASSERT_EQ(status, 0);
    // The recording is a copy of the file just refused, so opening it with a length near 2 proves
    // that the raw file was measured.
    ASSERT_TRUE(QFile::copy(half, rec));
    EXPECT_EQ(RecordingEditorOpening::editSourceURL(rec), raw);
    const auto o = RecordingEditorOpening::load(rec);
    ASSERT_TRUE(o);
    EXPECT_NEAR(o->duration, 2.0, 0.05);
    // The editor still gets the recording's own path, although the raw file supplied the length.
    EXPECT_EQ(o->videoURL, rec);
    // No events file was written beside this recording, so none is reported.
    EXPECT_FALSE(o->eventsURL);
}

} // namespace
