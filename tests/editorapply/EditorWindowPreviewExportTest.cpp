// The preview as the user sees it against the file Apply writes: the preview's pixels are taken
// from the screen (the X server's picture of the running window, through xwd) and compared with
// the exported file's frame at the same edited time, decoded by ffmpeg. Each case is an edit whose
// preview once differed from its export: a zoom whose lead-in begins before a start trim, the
// screen spotlight layout with a zoom, and a trim of a recording whose recorded layout the
// composition draws but a copy of the recording does not.

#include "EditorWindowFixture.h"

#include "edit/EditorLayoutSegment.h"
#include "editor/PlayerContainerView.h"
#include "editor/RecordingEditorView.h"
#include "platform/media/PreviewPlayer.h"

#include <QBuffer>
#include <QPainter>

#include <cstdio>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double kLength = 10.0;

// Screen and camera feeds beside the recording, as a recording with the camera bubble has them.
void addFeeds(OpenedRecording& r)
{
    r.beforeOpen = [](const QString& stem) {
        ASSERT_TRUE(QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen.mp4")));
        ASSERT_TRUE(makeMedia(stem + QStringLiteral(".camera.mp4"),
                              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=10", "-c:v", "libx264", "-g",
                               "30", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}));
    };
}

// The window's preview at edited times, then Apply, then the export's frames at those times:
// every figure printed, each at least 35 dB. Reopened, the editor previews the applied file so too.
void expectPreviewIsExport(OpenedRecording& r, const char* what, std::initializer_list<double> times, bool reopen = true)
{
    std::vector<QImage> shown;
    for (const double t : times)
        shown.push_back(windowPreviewAt(r, t));
    const std::vector<EditIntent::Clip> clips = r.state()->clips();
    double edited = 0;
    for (const EditIntent::Clip& c : clips)
        edited += c.sourceEnd - c.sourceStart;
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(edited));
    size_t i = 0;
    for (const double t : times) {
        const QImage exported = exportedAsShown(r.video, t, shown[i].size());
        const double db = windowPsnr(shown[i], exported);
        std::printf("[ figures ] %s: window preview vs export at %.3f s: %.1f dB (%dx%d)\n", what, t, db, shown[i].width(),
                    shown[i].height());
        if (const QByteArray dump = qgetenv("ORVEL_PREVIEW_DUMP"); !dump.isEmpty()) {
            shown[i].save(QString::fromUtf8(dump) + QStringLiteral("/%1-%2-window.png").arg(QString::fromUtf8(what).left(8)).arg(t));
            exported.save(QString::fromUtf8(dump) + QStringLiteral("/%1-%2-export.png").arg(QString::fromUtf8(what).left(8)).arg(t));
        }
        EXPECT_GE(db, 35.0) << what << " at " << t;
        ++i;
    }
    if (!reopen)
        return;
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    for (const double t : times) {
        const QImage again = windowPreviewAt(r, t);
        const double db = windowPsnr(again, exportedAsShown(r.video, t, again.size()));
        std::printf("[ figures ] %s: reopened window preview vs export at %.3f s: %.1f dB\n", what, t, db);
        EXPECT_GE(db, 35.0) << what << ", reopened, at " << t;
    }
}

} // namespace

// A zoom stored from before the start trim (its lead-in in the trimmed-away footage) shows from
// edited 0 s in the preview, and so in the file and in the reopened preview.
TEST(EditorWindowPreviewExport, ZoomWhoseLeadInBeginsBeforeTheTrimIsWrittenAsPreviewed)
{
    OpenedRecording r(kLength);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 3.0));
    ASSERT_EQ(state->clips().size(), 1u);
    const double trim = state->clips().front().sourceStart;
    ASSERT_GT(trim, 2.0);
    state->setKeyframes({ZoomKeyframe{"z", {0.3, 0.3}, 2.0, trim - 0.5, trim + 1.5, 0.8, 0.5, ZoomMotionPreset::smooth,
                                      ZoomSource::manual}});
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(expectPreviewIsExport(r, "zoom from before the trim", {1.0 + 0.5 / 30, 3.0 + 0.5 / 30, 6.0 + 0.5 / 30}));
}

// The screen spotlight layout with a zoom: the zoom in the file is the zoom the window showed.
TEST(EditorWindowPreviewExport, ScreenSpotlightWithAZoomIsWrittenAsPreviewed)
{
    OpenedRecording r(kLength);
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false})";
    addFeeds(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    EditorLayoutSegment spotlight;
    spotlight.id = "spotlight";
    spotlight.type = EditorLayoutType::spotlightScreenFull;
    state->setLayoutSegments({spotlight});
    state->setKeyframes({ZoomKeyframe{"z", {0.3, 0.3}, 2.0, 0.5, 6.0, 0.6, 0.6, ZoomMotionPreset::smooth, ZoomSource::manual}});
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(expectPreviewIsExport(r, "screen spotlight and a zoom", {1.3 + 0.5 / 30, 5.1 + 0.5 / 30, 8.1 + 0.5 / 30}));
}

// A recording whose event log has the framed layout, trimmed only: Apply copies the recording, so
// the window shows the recording as the copy has it (no frame the copy would not have).
TEST(EditorWindowPreviewExport, TrimOnlyOfARecordingWithARecordedLayoutIsWrittenAsPreviewed)
{
    OpenedRecording r(kLength);
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false,
        "layout_timings":[{"type":"PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT","start":0}],
        "stage_background":{"type":"solid","hex":"#2050A0"}})";
    addFeeds(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 2.0));
    ASSERT_EQ(r.state()->clips().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectPreviewIsExport(r, "trim only, recorded framed layout", {0.5 + 0.5 / 30, 3.0 + 0.5 / 30, 6.0 + 0.5 / 30}));
}
