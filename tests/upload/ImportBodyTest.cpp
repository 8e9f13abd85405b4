// What the desktop import tells the hosting service about a recording, as the stand-in receives
// it: the event log's layouts, zooms and clicks in the service's form (whole milliseconds, flat
// keys), from a real recording and from a table of awkward event logs; and the media's name in the
// user's own date style.

#include "SessionStage.h"
#include "SyntheticCamera.h"
#include "UploadQueueHarness.h"
#include "Xdotool.h"

#include "recording/RecordingManager.h"

#include <QLocale>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The tests here drive a real upload through the queue and then read back the import request it
// caused. A test writes an event log beside a recording, passes both to importOf(), and compares
// the returned body with a table or with the recorder's own log.
class ImportBody : public UploadQueueHarness {
protected:
    // Uploads `recording` (with a feed, so that an import links it) with `events` as its event log
    // and returns the body of the one import it sent.
    json importOf(const QString& recording, const std::optional<QString>& events)
    {
        // Requests pile up over a test that uploads several recordings, so the count taken before
        // the upload shows whether this one sent exactly one more.
        const std::size_t before = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import")).size();
        EXPECT_TRUE(manager.enqueueUpload(recording, feedsOf(recording), events, std::nullopt));
        EXPECT_TRUE(waitForFinish(recording));
        const auto imports = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"));
        EXPECT_EQ(imports.size(), before + 1);
        // With no new import, the result is a null json instead of a read past the end of an empty
        // list. Callers assert is_object() on the body, which turns that case into a clear
        // failure.
        return imports.size() > before ? bodyOf(imports.back()) : json();
    }
    QString writeEventLog(const QString& recording, const QByteArray& text)
    {
        // The log takes the name that companionFileURL() derives from the recording, so logs of
        // different recordings in one test do not overwrite each other.
        const QString path = RecordingsManager::companionFileURL(recording, QStringLiteral("events.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile is closed, and its buffer flushed, when it goes out of scope at the return.
        // The bytes are therefore on disk before the caller hands the path to the upload.
        file.write(text);
        return path;
    }
};

// A made-up id is eight characters of a fresh UUID; it is set aside so the rest compares exactly.
json withoutMadeUpIds(json zooms, const std::vector<bool>& madeUp)
{
    // Bounded by both lengths: an empty `madeUp` leaves the zooms untouched, and zooms past its
    // end keep their ids and are compared with them.
    for (std::size_t i = 0; i < zooms.size() && i < madeUp.size(); ++i) {
        // An id that came from the log stays in place. With {true, false, true, true} the second
        // zoom must still say "z1", so replacing a recorded id with a fresh one would show up in
        // the comparison.
        if (!madeUp[i])
            continue;
        // A missing id reads as an empty string, which fails the length check below instead of
        // throwing.
        const std::string id = zooms[i].value("id", std::string());
        EXPECT_EQ(id.size(), 8u) << zooms[i].dump();
        EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper()) << "a UUID's text is upper case: " << id;
        // Eight characters are the first group of a UUID, so the other four groups are filled with
        // zeros to make text that QUuid can parse. Text that is not hexadecimal gives a null QUuid
        // and fails here.
        EXPECT_TRUE(QUuid::fromString(QString::fromStdString(id) + "-0000-0000-0000-000000000000") != QUuid()) << id;
        zooms[i].erase("id");
    }
    return zooms;
}

} // namespace

TEST_F(ImportBody, EventLogsAreSentInTheServicesForm)
{
    // One event log and the three lists its import must carry. All the rows expect an import to be
    // sent, even where the log cannot be read; a bad log costs its entries, not the upload.
    struct Row {
        const char* what;
        QByteArray eventLog;  // empty: the file named is not there
        // Mistyped values are treated differently by field. A layout whose timing is no number
        // loses offset_ms, while a zoom or trigger gets 0 for such a time. Slots that are no
        // array, or hold a non-object, are dropped whole. A point with one bad coordinate becomes
        // 0, 0, but one with a coordinate missing keeps the other: {"x": 0.1} gives 0.1 and 0. A
        // zoom's scale goes through as it is, even "big".
        json layouts, zooms, triggers;
        // Matched to the zooms by index. Left empty, it means that no id is set aside, which suits
        // the rows that expect no zooms.
        std::vector<bool> madeUpZoomIds = {};
    };
    // Seconds become milliseconds by cutting the fraction towards zero, not by rounding. 0.0015 s
    // is 1.5 ms and goes as 1; -0.0019 s goes as -1, where rounding down would give -2; 1.9999 s
    // goes as 1999, not 2000. The zoom ending at 9007199254.7409919 s gives 9007199254740, which
    // needs more than 32 bits. A zoom with nothing but times shows the defaults: target 0, 0,
    // scale 1.0, preset "focused" and source "auto_click".
    const std::vector<Row> rows{
        {"every kind of entry",
         R"({"layout_timings": [
               {"id": "a", "timing": 2.5, "timing_type": "layout", "layout_type": "PRIMARY",
                "slots": [{"source": "camera", "scale": 0.3, "offset": {"x": 0.7, "y": 0.1}}]},
               {"timing": 0.0015, "slots": []},
               {"timing": "2", "layout_type": "SECONDARY", "slots": {"source": "camera"}},
               {"timing": -0.0019, "slots": [{"scale": 2}]},
               {"layout_type": 7, "slots": [{"source": "camera"}, 3]}],
             "zoom_timings": [
               {"start": 1.2, "end": 3.4},
               {"id": "z1", "target": {"x": 0.25, "y": 0.75}, "scale": 2, "start": 0.0019, "end": -1.0009,
                "in": 0.3, "out": 0.45, "preset": "smooth", "source": "manual"},
               {"id": 5, "target": {"x": 0.5, "y": "top"}, "scale": "big", "start": "1"},
               {"target": [0.5, 0.5], "end": 9007199254.7409919}],
             "zoom_triggers": [
               {"kind": "rightClick", "pts": 0.25, "pos": {"x": 0.5, "y": 0.75}},
               {"kind": "scroll"},
               {"kind": "leftClick", "pts": 1.9999, "pos": {"x": 0.1}},
               {"kind": "cursorSample", "pts": -0.5, "pos": {"x": 1, "y": "2"}},
               {"kind": "keystroke", "pts": 3},
               {"kind": 7, "pts": "1", "pos": "middle"}]})",
         json::parse(R"([
               {"offset_ms": 2500, "layout_type": "PRIMARY", "slots": [{"source": "camera", "scale": 1, "offset": {"x": 0, "y": 0}}]},
               {"offset_ms": 1, "slots": []},
               {"layout_type": "SECONDARY"},
               {"offset_ms": -1, "slots": [{"source": "screen", "scale": 1, "offset": {"x": 0, "y": 0}}]},
               {"layout_type": 7}])"),
         json::parse(R"([
               {"target_x": 0, "target_y": 0, "scale": 1.0, "start_ms": 1200, "end_ms": 3400, "in_ms": 0, "out_ms": 0,
                "preset": "focused", "source": "auto_click"},
               {"id": "z1", "target_x": 0.25, "target_y": 0.75, "scale": 2, "start_ms": 1, "end_ms": -1000, "in_ms": 300,
                "out_ms": 450, "preset": "smooth", "source": "manual"},
               {"target_x": 0, "target_y": 0, "scale": "big", "start_ms": 0, "end_ms": 0, "in_ms": 0, "out_ms": 0,
                "preset": "focused", "source": "auto_click"},
               {"target_x": 0, "target_y": 0, "scale": 1.0, "start_ms": 0, "end_ms": 9007199254740, "in_ms": 0, "out_ms": 0,
                "preset": "focused", "source": "auto_click"}])"),
         json::parse(R"([
               {"kind": "right_click", "pts_ms": 250, "pos_x": 0.5, "pos_y": 0.75},
               {"kind": "scroll", "pts_ms": 0, "pos_x": 0, "pos_y": 0},
               {"kind": "left_click", "pts_ms": 1999, "pos_x": 0.1, "pos_y": 0},
               {"kind": "cursor_sample", "pts_ms": -500, "pos_x": 0, "pos_y": 0},
               {"kind": "keystroke", "pts_ms": 3000, "pos_x": 0, "pos_y": 0},
               {"kind": "", "pts_ms": 0, "pos_x": 0, "pos_y": 0}])"),
         {true, false, true, true}},
        // One entry that is no object spoils its list alone.
        {"a list holding a non-object",
         R"({"layout_timings": [{"timing": 1}, "late"], "zoom_timings": [{"start": 1}, null],
             "zoom_triggers": [{"kind": "leftClick", "pts": 1}]})",
         json::array(), json::array(), json::parse(R"([{"kind": "left_click", "pts_ms": 1000, "pos_x": 0, "pos_y": 0}])")},
        {"lists of another kind", R"({"layout_timings": {"timing": 1}, "zoom_timings": "none", "zoom_triggers": 3})",
         json::array(), json::array(), json::array()},
        {"not JSON", R"({"layout_timings": [{"timing": 1)", json::array(), json::array(), json::array()},
        {"a top level that is no object", R"([{"layout_timings": [{"timing": 1}]}])", json::array(), json::array(), json::array()},
        {"a file that isn't there", QByteArray(), json::array(), json::array(), json::array()},
    };
    // Numbers the recordings row1.mp4, row2.mp4 and so on, so that no row finds the event log or
    // upload state of an earlier one.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString recording = makeRecording(QStringLiteral("row%1.mp4").arg(++n), {QStringLiteral("mic")});
        // For the row without a file the path is still passed, though nothing is written there.
        // This differs from passing std::nullopt, which says that the recording has no event log
        // at all.
        const QString events = row.eventLog.isEmpty()
                                   ? RecordingsManager::companionFileURL(recording, QStringLiteral("events.json"))
                                   : writeEventLog(recording, row.eventLog);
        const json body = importOf(recording, events);
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ(body["layout_timings"], row.layouts) << body["layout_timings"].dump();
        EXPECT_EQ(withoutMadeUpIds(body["zoom_timings"], row.madeUpZoomIds), row.zooms) << body["zoom_timings"].dump();
        EXPECT_EQ(body["zoom_triggers"], row.triggers) << body["zoom_triggers"].dump();
        // None of these logs holds an edit_intent, so the key must be left out, not sent as null
        // or as an empty object.
        EXPECT_FALSE(body.contains("edit_intent"));
        // Whole milliseconds are written as integers, not as numbers with a fraction.
        for (const auto& layout : body["layout_timings"])
            if (layout.contains("offset_ms")) {
                // The json library holds 2500 and 2500.0 to be equal, so the comparison with the
                // table cannot tell them apart; the stored number type has to be checked by
                // itself.
                EXPECT_TRUE(layout["offset_ms"].is_number_integer()) << layout.dump();
            }
        // The four times are expected on a zoom whatever its log entry held, so they are read
        // without the contains() test that a layout's optional offset_ms needs.
        for (const auto& zoom : body["zoom_timings"])
            for (const char* key : {"start_ms", "end_ms", "in_ms", "out_ms"})
                EXPECT_TRUE(zoom[key].is_number_integer()) << zoom.dump();
    }
}

// The edit intent goes as the event log's clips describe it, none when they describe no edit;
// the canvas ratio unless it is "auto"; the stage background told whether the canvas stands
// upright; and the first layout's type, else "PRIMARY".
TEST_F(ImportBody, EditIntentCanvasRatioBackgroundAndLayoutComeFromTheEventLog)
{
    // Two well-formed UUIDs, since a clip is sent only if its id is one; "clip-2" in the table is
    // the counterexample.
    const std::string a = "0B4E9C1A-2D3F-4A5B-8C6D-7E8F9A0B1C2D";
    const std::string b = "1C5FAD2B-3E40-4B6C-9D7E-8F90AB1C2D3E";
    const auto clip = [](const std::string& id, double start, double end) {
        // The muted and volume fields are there to be dropped: the expected intents carry just id,
        // source_start and source_end for a clip.
        return json{{"id", id}, {"source_start", start}, {"source_end", end}, {"muted", true}, {"volume", 0.5}};
    };
    // It has no direction of its own, so a direction found in the body was added on the way, from
    // the output resolution.
    const json brandPop{{"type", "pattern"}, {"kind", "brand_pop"}, {"hex", "#3366FF"}};
    struct Row {
        const char* what;
        json eventLog;
        json editIntent;  // null: none sent
        json canvasRatio;  // null: none sent
        json direction;    // the brand-pop background's direction; null: no background sent
        // Compared with the body's single "layout" value, which is sent besides the layout_timings
        // list. A first layout with a numeric type, or with none, falls back to "PRIMARY".
        std::string layout;
    };
    // A clip from 0.005 to 9.995 of a 10-second recording still counts as the whole, so being 5 ms
    // short at either end is no edit. Muting the track makes an edit of the same clip, and so does
    // the gap from 4.0 to 6.0; the intent then says muted_track false if the log doesn't mention
    // it. 1080 by 1920 is upright and gives "top"; 1920 by 1080, 1080 by 1080 and no resolution
    // give "right". The numeric canvas ratio 16 is not sent.
    const std::vector<Row> rows{
        {"one whole clip, track playing: no edit",
         {{"recording_duration", 10.0}, {"edit_intent", {{"clips", {clip(a, 0.005, 9.995)}}, {"muted_track", false}}},
          {"canvas_ratio", "auto"}, {"layout_timings", json::array()}},
         nullptr, nullptr, nullptr, "PRIMARY"},
        {"the same clip with the track muted",
         {{"recording_duration", 10.0}, {"edit_intent", {{"clips", {clip(a, 0.0, 10.0)}}, {"muted_track", true}}},
          {"canvas_ratio", "9:16"}, {"stage_background", brandPop}, {"output_resolution", {{"w", 1080}, {"h", 1920}}},
          {"layout_timings", {{{"timing", 0}, {"layout_type", "SIDE_BY_SIDE"}}}}},
         {{"version", 1}, {"clips", {{{"id", a}, {"source_start", 0.0}, {"source_end", 10.0}}}}, {"muted_track", true}},
         "9:16", "top", "SIDE_BY_SIDE"},
        {"a cut, with a clip whose id is no UUID left out",
         {{"recording_duration", 10.0},
          {"edit_intent", {{"clips", {clip(a, 0.0, 4.0), clip("clip-2", 4.0, 6.0), clip(b, 6.0, 10.0)}}}},
          {"canvas_ratio", 16}, {"stage_background", brandPop}, {"output_resolution", {{"w", 1920}, {"h", 1080}}},
          {"layout_timings", {{{"timing", 0}, {"layout_type", 3}}}}},
         {{"version", 1},
          {"clips", {{{"id", a}, {"source_start", 0.0}, {"source_end", 4.0}}, {{"id", b}, {"source_start", 6.0}, {"source_end", 10.0}}}},
          {"muted_track", false}},
         nullptr, "right", "PRIMARY"},
        {"a square canvas and no resolution are landscape",
         {{"stage_background", brandPop}, {"output_resolution", {{"w", 1080}, {"h", 1080}}}, {"layout_timings", {json::object()}}},
         nullptr, nullptr, "right", "PRIMARY"},
        {"a background without a resolution", {{"stage_background", brandPop}}, nullptr, nullptr, "right", "PRIMARY"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString recording = makeRecording(QStringLiteral("facts%1.mp4").arg(++n), {QStringLiteral("mic")});
        const json body = importOf(recording, writeEventLog(recording, QByteArray::fromStdString(row.eventLog.dump())));
        ASSERT_TRUE(body.is_object());
        // The two cases are kept apart because a null sent for the key would differ from no key at
        // all. In the other branch value() reads an absent key as null, so a missing intent fails
        // as a mismatch.
        if (row.editIntent.is_null())
            EXPECT_FALSE(body.contains("edit_intent")) << body.dump();
        else
            EXPECT_EQ(body.value("edit_intent", json()), row.editIntent) << body.dump();
        if (row.canvasRatio.is_null())
            EXPECT_FALSE(body.contains("canvas_ratio")) << body.dump();
        else
            EXPECT_EQ(body.value("canvas_ratio", json()), row.canvasRatio);
        if (row.direction.is_null()) {
            EXPECT_FALSE(body.contains("stage_background")) << body.dump();
        } else {
            // `body` is const, and indexing a const json by a key it doesn't hold is undefined, so
            // the test has to stop here before the background's fields are read.
            ASSERT_TRUE(body.contains("stage_background")) << body.dump();
            EXPECT_EQ(body["stage_background"]["type"], "brand_pop");
            EXPECT_EQ(body["stage_background"]["direction"], row.direction);
        }
        EXPECT_EQ(body["layout"], row.layout);
    }
}

// The service keeps "Recording - " and the recording's date as the media's name: the date as the
// user's locale writes a medium date and a short time, whatever the prefix of the file's name.
TEST_F(ImportBody, TheMediaIsNamedInTheUsersDateStyle)
{
    struct Row {
        const char* locale;
        const char* file;
        QString name;
    };
    const std::vector<Row> rows{
        {"en_US", "Tavimo_Recording_2025-03-04_09-05-07_1a2b3c4d.mp4", QStringLiteral("Recording - Mar 4, 2025, 9:05\u202fAM")},
        {"en_GB", "Orvel_Recording_2025-03-04_21-05-07_2b3c4d5e.mp4", QStringLiteral("Recording - 4 Mar 2025, 21:05")},
        {"de_DE", "Tavimo_Recording_2025-03-04_09-05-07_3c4d5e6f.mp4", QStringLiteral("Recording - 04.03.2025, 09:05")},
    };
    // A default-constructed QLocale takes the default of that moment. Since setDefault() works on
    // the whole process, this copy is kept to put the default back after the loop.
    const QLocale before;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        // Set before the upload starts, because the name is written in the locale that holds while
        // the media is being created.
        QLocale::setDefault(QLocale(QString::fromLatin1(row.locale)));
        const QString recording = makeRecording(QString::fromLatin1(row.file), {QStringLiteral("mic")});
        // Called for the upload alone. The name needs no event log, so none is given, and the
        // returned body is not used.
        importOf(recording, std::nullopt);
        // Creations from the earlier rows are still in the list; the last one belongs to this row.
        const auto creations = requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"));
        ASSERT_FALSE(creations.empty());
        EXPECT_EQ(QString::fromStdString(bodyOf(creations.back())["media"]["name"].get<std::string>()), row.name);
    }
    QLocale::setDefault(before);

    // A renamed recording whose name holds no date is named for the moment it is sent.
    UploadTask renamed;
    for (const char* name : {"Demo.mp4", "notes_final.mp4"}) {
        renamed.recordingFilename = QString::fromLatin1(name);
        // The label shows minutes, and the minute may turn while it is being made. With one
        // reading before and one after, a call that starts at 9:05:59.99 may answer 9:05 or 9:06
        // and pass either way.
        const QString earliest = UploadManager::mediumDateShortTime(QDateTime::currentDateTime());
        const QString text = UploadManager::recordingDateLabel(renamed);
        const QString latest = UploadManager::mediumDateShortTime(QDateTime::currentDateTime());
        EXPECT_TRUE(text == earliest || text == latest) << name << ": " << text.toStdString();
    }
}

// A real recording with two clicks, the zooms they make and a layout change (the screen switched
// off) is uploaded; the import carries each of the event log's entries, key by key, in the
// service's form.
TEST_F(ImportBody, ARealRecordingsClicksZoomsAndLayoutsReachTheService)
{
    const SessionStage stage;
    SettingsManager& settings = SettingsManager::shared();
    settings.setCountdownDuration(CountdownDuration::off);
    // The camera has to be in the picture from the start, so that something is left to show once
    // the screen is switched off; the last layout is then expected to be the camera's.
    settings.setCameraOverlayEnabled(true);
    settings.setOverlayVisible(true);
    settings.setIncludeMicrophone(false);
    settings.setRecordingQuality(RecordingQuality::hd720);
    // Declared before the recorder, so it is destroyed after it and the camera outlasts its use.
    const ScopedSyntheticCamera camera(QStringLiteral("stage-camera"), QStringLiteral("Stage camera"), syntheticCameraGraph);

    RecordingManager recorder;
    // Filled by the observer below, which captures it by reference. It is declared before the
    // observation and so is destroyed after it.
    std::optional<RecordingDidStop> stopped;
    const MessageObservation ended(
        MessageCenter::defaultCenter().observe<RecordingDidStop>([&](const RecordingDidStop& m) { stopped = m; }));
    // Counts the "moof" boxes, one of which heads each fragment of a fragmented MP4, in the file
    // as it grows. Before there is a path, or while the file cannot be opened, the count is 0, so
    // the waiting simply goes on.
    const auto fragments = [&] {
        const std::optional<QString> path = recorder.currentOutputURL();
        QFile file(path.value_or(QString()));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("moof")) : 0;
    };
    // A stretch of the recording measured in its own media, `more` seconds of fragments (one
    // every half second).
    const auto recordFor = [&](int more) {
        // The target counts from the fragments already written: with 4 on disk, recordFor(2) waits
        // for 8. A slow machine therefore takes longer to get there, up to the 60 seconds, but
        // does not record less.
        const int target = fragments() + 2 * more;
        return test::waitUntil([&] { return fragments() >= target; }, 60s);
    };

    QCoro::waitFor(recorder.startRecording());
    ASSERT_TRUE(recorder.isRecording());
    // Clear of the first second and a half, where the final pass shortens zooms.
    ASSERT_TRUE(recordFor(2));
    // With --sync xdotool returns once the pointer has moved, so the click that follows lands at
    // the new place.
    xdotool({"mousemove", "--sync", "960", "540"});
    xdotool({"click", "1"});
    ASSERT_TRUE(recordFor(2));
    xdotool({"mousemove", "--sync", "400", "300"});
    xdotool({"click", "1"});
    // Let the zooms end inside the recording, then switch the screen off for the last stretch.
    ASSERT_TRUE(recordFor(4));
    // The recording goes on for two more seconds after this, so the new layout has media of its
    // own before the end.
    QCoro::waitFor(recorder.toggleScreen());
    ASSERT_TRUE(recordFor(2));
    QCoro::waitFor(recorder.stopRecording());
    // The composite's path comes with the RecordingDidStop message, so the test waits for that
    // message and not just for stopRecording() to return.
    ASSERT_TRUE(test::waitUntil([&] { return stopped.has_value(); }, 60s));
    ASSERT_TRUE(stopped->outputURL);
    const QString composite = *stopped->outputURL;
    const QString eventsPath = companion(composite, "events.json");
    const json log = readJson(eventsPath);
    ASSERT_TRUE(log.is_object());

    const json body = importOf(composite, eventsPath);
    ASSERT_TRUE(body.is_object());
    // The same cut towards zero that the table above expects, worked out here from the recorder's
    // own values: 1.9999 gives 1999.
    const auto ms = [](const json& seconds) { return json(std::int64_t(std::trunc(seconds.get<double>() * 1000.0))); };

    // Layouts: the corner layout from the start, the camera alone once the screen went off.
    const json& layouts = log["layout_timings"];
    // At least the layout at the start and the one after the screen was switched off. Without
    // this, two empty lists would agree and prove nothing.
    ASSERT_GE(layouts.size(), 2u) << log.dump();
    ASSERT_EQ(body["layout_timings"].size(), layouts.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const json& recorded = layouts[i];
        const json& sent = body["layout_timings"][i];
        // Only a slot's source is taken from the log. Its scale and offset go as 1 and 0, 0
        // whatever was recorded.
        json slots = json::array();
        for (const auto& slot : recorded["slots"])
            slots.push_back({{"source", slot["source"]}, {"scale", 1}, {"offset", {{"x", 0}, {"y", 0}}}});
        EXPECT_EQ(sent, json({{"offset_ms", ms(recorded["timing"])}, {"layout_type", recorded["layout_type"]}, {"slots", slots}}))
            << recorded.dump();
    }
    EXPECT_EQ(body["layout_timings"].front()["offset_ms"], 0);
    EXPECT_EQ(body["layout"], layouts.front()["layout_type"]);
    EXPECT_EQ(body["layout_timings"].back()["layout_type"], "SECONDARY");
    // The screen went off after 2 + 2 + 4 = 8 seconds of fragments; 6000 ms leaves two seconds of
    // slack.
    EXPECT_GT(body["layout_timings"].back()["offset_ms"].get<std::int64_t>(), 6000);

    // Clicks: each recorded trigger, a left click among them.
    const json& triggers = log["zoom_triggers"];
    ASSERT_GE(triggers.size(), 2u) << log.dump();
    ASSERT_EQ(body["zoom_triggers"].size(), triggers.size());
    int leftClicks = 0;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        const json& recorded = triggers[i];
        const json& sent = body["zoom_triggers"][i];
        const std::string kind = recorded["kind"];
        // Three kinds change from camel case to underscores; others, such as "scroll" and
        // "keystroke", keep their spelling.
        const std::string wire = kind == "leftClick" ? "left_click" : kind == "rightClick" ? "right_click" : kind == "cursorSample" ? "cursor_sample" : kind;
        leftClicks += wire == "left_click";
        EXPECT_EQ(sent, json({{"kind", wire}, {"pts_ms", ms(recorded["pts"])}, {"pos_x", recorded["pos"]["x"]}, {"pos_y", recorded["pos"]["y"]}}))
            << recorded.dump();
    }
    // Exactly the two clicks made above. Triggers of other kinds may stand among them, which is
    // why the list's own size is checked only for a minimum.
    EXPECT_EQ(leftClicks, 2);

    // Zooms: the ones the clicks made.
    const json& zooms = log["zoom_timings"];
    // How many zooms two clicks make is left open; one is enough for the comparison to mean
    // something.
    ASSERT_GE(zooms.size(), 1u) << log.dump();
    ASSERT_EQ(body["zoom_timings"].size(), zooms.size());
    for (std::size_t i = 0; i < zooms.size(); ++i) {
        const json& recorded = zooms[i];
        // The recorder's zooms have ids, so these are compared as they are, with none set aside as
        // made up.
        EXPECT_EQ(body["zoom_timings"][i],
                  json({{"id", recorded["id"]}, {"target_x", recorded["target"]["x"]}, {"target_y", recorded["target"]["y"]},
                        {"scale", recorded["scale"]}, {"start_ms", ms(recorded["start"])}, {"end_ms", ms(recorded["end"])},
                        {"in_ms", ms(recorded["in"])}, {"out_ms", ms(recorded["out"])}, {"preset", recorded["preset"]},
                        {"source", recorded["source"]}}))
            << recorded.dump();
        // Equality with the log would also hold for a zoom that had no length in the log itself,
        // so its length after the cut to milliseconds is checked separately.
        EXPECT_GT(body["zoom_timings"][i]["end_ms"].get<std::int64_t>(), body["zoom_timings"][i]["start_ms"].get<std::int64_t>());
    }
}
