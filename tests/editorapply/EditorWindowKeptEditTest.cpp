// An applied edit survives the next Apply of another part: every bake starts from the unedited
// recording, so a part the editor leaves as it was must be drawn (or cut, or muted) again from what
// the last Apply wrote. Each case applies one part in the running window, reopens the recording as
// My Recordings opens it, checks that the preview shows the applied file, applies another part and
// checks the first one in the newly written file's pixels, length or sound.

#include "EditorWindowFixture.h"

#include "edit/LayoutPanelView.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double kLength = 6.0;

// A screen recording without a camera whose cursor is redrawn from its track (the screen feed
// holds none), so Big Cursor, the screen layouts and zooms are all offered. The glyph is red: a
// redrawn cursor shows on the frames' black and white alike.
void withRedrawnCursor(OpenedRecording& r)
{
    QFile fixture(sourceDir() + QStringLiteral("/tests/cursor/fixtures/fresh-recording.events.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const nlohmann::json recorded = nlohmann::json::parse(fixture.readAll().toStdString());
    nlohmann::json log{{"version", 3},
                       {"output_resolution", {{"w", 640}, {"h", 360}}},
                       {"layout_timings", nlohmann::json::array({{{"id", "a1b2c3d4"}, {"timing", 0.0}, {"layout_type", "PRIMARY"}}})},
                       {"cursor_polish", {{"applied", true}, {"size", 1.0}}},
                       {"cursor_free_segments", nlohmann::json::array({{{"start", 0.0}, {"end", kLength}}})},
                       {"cursor_track", recorded.at("cursor_track")}};
    r.eventsJson = QByteArray::fromStdString(log.dump());
    r.beforeOpen = [](const QString& stem) {
        QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen-alpha.mov"));
        QImage glyph(48, 48, QImage::Format_ARGB32);
        glyph.fill(Qt::red);
        glyph.save(stem + QStringLiteral(".cursor-glyph.png"));
    };
}

ino_t fileId(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Apply from the bottom bar, then wait until the bake's file has taken the recording's place and
// the queue holds nothing more of it.
void applyAndWait(OpenedRecording& r, double expected)
{
    const ino_t before = fileId(r.video);
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(expected));
    ASSERT_TRUE(waitUntil([&] {
        return fileId(r.video) != before && !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video);
    }, 180s)) << "the apply was not written";
}

void clickSwitch(OpenedRecording& r, const QString& name, const std::function<bool()>& taken)
{
    EditorSwitch* s = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (s = shownSwitch(r.panel.get(), name)) != nullptr; }, 30s))
        << name.toStdString() << " is not offered";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(s));
    clickAt(globalCenter(s));
    ASSERT_TRUE(waitUntil(taken, 5s)) << name.toStdString() << " was not taken";
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
}

void bigCursor(OpenedRecording& r)
{
    ASSERT_TRUE(waitUntil([&] { return r.state()->cursorReplayReady(); }, 10s));
    const bool on = r.state()->cursorEffects().size >= 2;
    clickSwitch(r, QStringLiteral("Big Cursor"), [&] { return (r.state()->cursorEffects().size >= 2) != on; });
}

void mute(OpenedRecording& r)
{
    const bool muted = r.state()->mutedTrack();
    clickSwitch(r, QStringLiteral("Mute"), [&] { return r.state()->mutedTrack() != muted; });
}

void insetLayout(OpenedRecording& r)
{
    LayoutPanelView* layouts = r.panel->view()->sidebar()->layoutPanel();
    LayoutOptionButton* inset = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (LayoutOptionButton* b : layouts->findChildren<LayoutOptionButton*>())
            if (b->isVisible() && b->type() == EditorLayoutType::spotlightScreenInset)
                inset = b;
        return inset != nullptr;
    }, 30s)) << "the inset screen layout is not offered";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(inset));
    clickAt(globalCenter(inset));
    ASSERT_TRUE(waitUntil([&] {
        const auto& segments = r.state()->layoutSegments();
        return !segments.empty() && segments.front().type == EditorLayoutType::spotlightScreenInset;
    }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
}

void zoomAtTwoSeconds(OpenedRecording& r)
{
    r.preview()->seekToSourceTime(2.0);
    processEvents(300ms);
    QAbstractButton* add = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (add = addZoomButton(r)) != nullptr && add->isEnabled(); }, 10s));
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->keyframes().empty(); }, 5s)) << "no zoom was added";
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
}

void trimFirstSecond(OpenedRecording& r) { ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.0)); }

double editedLength(OpenedRecording& r)
{
    double length = 0;
    for (const EditIntent::Clip& c : r.state()->clips())
        length += c.sourceEnd - c.sourceStart;
    return length;
}

// Edited times at which the first part shows in the picture: the applied file's frame there
// differs from the recording's own (by clearly more than the encoder's loss).
std::vector<double> timesItShows(const QString& applied, const QString& recording)
{
    std::vector<double> shown;
    for (const double t : {0.5, 1.5, 2.5, 3.5, 4.5}) {
        const double t0 = t + 0.5 / 30;
        const double db = psnrOf(frameOf(applied, frameIndexAt(applied, t0)), frameOf(recording, frameIndexAt(recording, t0)));
        if (db < 30)
            shown.push_back(t0);
    }
    return shown;
}

} // namespace

TEST(EditorWindowKeptEdit, AnAppliedPartIsInTheReopenedPreviewAndInTheFileAfterTheNextApplyOfAnotherPart)
{
    enum class Check { picture, length, sound };
    const struct {
        const char* name;
        std::function<void(OpenedRecording&)> first;
        Check check;
        std::function<void(OpenedRecording&)> second;
    } cases[] = {
        {"Big Cursor, then Mute", bigCursor, Check::picture, mute},
        {"the inset screen layout, then Mute", insetLayout, Check::picture, mute},
        {"a zoom, then Mute", zoomAtTwoSeconds, Check::picture, mute},
        {"a trim of the first second, then Mute", trimFirstSecond, Check::length, mute},
        {"Mute, then Big Cursor", mute, Check::sound, bigCursor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedRecording r(kLength);
        ASSERT_NO_FATAL_FAILURE(withRedrawnCursor(r));
        ASSERT_TRUE(r.open());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());

        // ---- The first part, applied. ----
        ASSERT_NO_FATAL_FAILURE(c.first(r));
        const double length = editedLength(r);
        const double start = r.state()->clips().front().sourceStart;
        ASSERT_NO_FATAL_FAILURE(applyAndWait(r, length));
        const QString first = r.dir.filePath(QStringLiteral("first-apply.mp4"));
        ASSERT_TRUE(QFile::copy(r.video, first));
        std::vector<double> shows;
        if (c.check == Check::picture) {
            shows = timesItShows(first, r.original);
            ASSERT_FALSE(shows.empty()) << "the first apply did not change the picture";
        }

        // ---- Reopened as My Recordings opens it: the window previews the applied file. ----
        ASSERT_TRUE(r.reopen());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        EXPECT_FALSE(r.state()->hasEdits()) << "an applied recording opens without unsaved changes";
        for (const double t : shows) {
            const QImage window = windowPreviewAt(r, t);
            const double db = windowPsnr(window, exportedAsShown(first, t, window.size()));
            std::printf("[ figures ] %s: reopened preview vs applied file at %.3f s: %.1f dB\n", c.name, t, db);
            EXPECT_GE(db, 35.0) << "the reopened preview does not show the applied file at " << t;
        }

        // ---- The second part, applied: the first is still in the file. ----
        ASSERT_NO_FATAL_FAILURE(c.second(r));
        ASSERT_NO_FATAL_FAILURE(applyAndWait(r, length));
        switch (c.check) {
        case Check::picture:
            for (const double t : shows) {
                const double db = psnrOf(frameOf(r.video, frameIndexAt(r.video, t)), frameOf(first, frameIndexAt(first, t)));
                std::printf("[ figures ] %s: second apply vs first at %.3f s: %.1f dB\n", c.name, t, db);
                EXPECT_GE(db, 35.0) << "the first part is gone from the picture at " << t;
            }
            break;
        case Check::length:
        {
            ASSERT_GT(start, 0.5);
            EXPECT_NEAR(ffprobeDuration(r.video), kLength - start, 0.05) << "the trim is gone";
            const int firstShown = frameNumberOf(frameOf(first, 0));
            const int nowShown = frameNumberOf(frameOf(r.video, 0));
            std::printf("[ figures ] %s: trimmed at %.3f s; first frame %d after the first apply, %d after the second\n", c.name,
                        start, firstShown, nowShown);
            EXPECT_NEAR(nowShown, firstShown, 1) << "the file does not start where the trim did";
        }
            break;
        case Check::sound:
            EXPECT_LT(audioRms(r.video, 0.5, kLength - 1.0), 0.001) << "the mute is gone";
            break;
        }
    }
}
