// The editor window's timeline and bottom bar on a real recording, driven by xdotool: a trim of the
// leading handle applied signed out gives a file as long as the window says.

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "editor/ClipAudioPopover.h"
#include "editor/EditorPreview.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorWindowLanes.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingEditorRules.h"
#include "editor/RecordingTimelineView.h"
#include "recording/EditorSessionBridge.h"
#include "recording/RecordingManager.h"
#include "recording/UploadQueueStartup.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "editor/RecordingEditorBottomBar.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double recordingLength = 12.0;

void moveTo(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    processEvents(60ms);
}

void button(bool down)
{
    xdotool({down ? QStringLiteral("mousedown") : QStringLiteral("mouseup"), QStringLiteral("1")});
    processEvents(60ms);
}

double probeDuration(const QString& file)
{
    int status = -1;
    const QString out = QString::fromUtf8(runProgram(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), file},
        &status));
    return status == 0 ? out.trimmed().toDouble() : -1.0;
}

} // namespace

TEST(EditorWindowTimeline, LeadingHandleTrimAppliedSignedOutMatchesTheWindow)
{
    installUploadQueue();
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-30-00_1a2b3c4d.mp4"));
    ASSERT_TRUE(makeNumberedH264(video, 640, 360, 30, recordingLength, 60, true, true));
    const QString events = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-30-00_1a2b3c4d.events.json"));
    writeFile(events, R"({"version":3})");

    RecordingEditorState::Services s;
    s.uploadTask = [](const QString&) { return std::optional<UploadTask>(); };
    s.remoteHashedId = [](const QString&) { return std::optional<QString>(); };
    s.isAuthenticated = [] { return false; };
    s.autoUploadEnabled = [] { return false; };
    s.lastStageBackground = [] { return std::optional<StageBackground>(); };
    s.markEditApplyStarted = [](const QString&) {};
    s.trackEditBreakdown = [](const QString&, const std::optional<QString>&, const EditApplyBreakdown&) {};
    s.restoreCompositeFromRaw = [](const QString&) {};
    s.loadWaveform = [](const QString&, std::function<void(std::optional<Waveform>)> done) { done(std::nullopt); };
    RecordingEditorView::Services v;
    v.isAuthenticated = [] { return false; };
    RecordingEditorPanel::Opening o;
    o.videoURL = video;
    o.videoDuration = recordingLength;
    o.canvasRect = RectD{0, 0, 640, 360};
    o.eventsURL = events;
    int done = 0;
    RecordingEditorPanel::Callbacks c;
    c.onDone = [&] { ++done; };
    c.onApplyEdits = EditorSessionBridge::applyHandler(RecordingManager::shared().makeEditorApply(video, events, QSizeF(640, 360)));
    RecordingEditorPanel panel(o, c, s, v);
    panel.attachPreview(false);
    bool ready = false;
    QObject::connect(panel.previewBinding()->preview(), &EditorPreview::editorReady, [&] { ready = true; });
    panel.showCentered();
    RecordingEditorState* state = panel.state();
    ASSERT_TRUE(waitUntil([&] { return ready; }, 30s));
    for (int attempt = 0; attempt < 5 && (state->isPlaying() || attempt == 0); ++attempt) {
        if (state->isPlaying())
            panel.previewBinding()->preview()->togglePlayback();
        processEvents(500ms);
    }
    ASSERT_FALSE(state->isPlaying());

    auto* lanes = panel.findChild<EditorWindowLanes*>();
    ASSERT_NE(lanes, nullptr);
    RecordingTimelineView* timeline = lanes->timeline();
    ASSERT_TRUE(waitUntil([&] { return timeline->isVisible() && timeline->clipLane()->isVisible(); }, 5s));
    const TimelineGeometry g = timeline->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    auto global = [&](double x) { return timeline->clipLane()->mapToGlobal(QPoint(int(std::lround(x)), 24)); };

    // The leading handle three seconds to the right.
    moveTo(global(g.timeX(0)));
    button(true);
    for (int step = 1; step <= 6; ++step)
        moveTo(global(g.timeX(0) + step * 0.5 * pps));
    button(false);
    ASSERT_EQ(state->clips().size(), 1u);
    const double start = state->clips().front().sourceStart;
    EXPECT_NEAR(start, 3.0, 1.5 / pps);
    const double kept = state->clips().front().sourceEnd - start;
    EXPECT_EQ(state->trimmedLabel(), QStringLiteral("Trimmed ") + RecordingEditorRules::formatMinutesSeconds(kept));

    // Apply from the bottom bar, signed out: its question, then the local bake.
    RecordingEditorBottomBar* bar = lanes->bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible() && bar->applyButton()->isEnabled(); }, 5s));
    moveTo(bar->applyButton()->mapToGlobal(bar->applyButton()->rect().center()));
    button(true);
    button(false);
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    // Its first answer applies.
    bar->answer(0);
    ASSERT_TRUE(waitUntil([&] { return done == 1; }, 30s)) << "applying " << state->isApplyingEdits();
    ASSERT_TRUE(waitUntil([&] { return std::abs(probeDuration(video) - kept) <= 1.0 / 30 + 0.03; }, 120s))
        << probeDuration(video) << " vs " << kept;
}
