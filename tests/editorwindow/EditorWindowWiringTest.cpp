// The editor window's controls that reach the program only through its wiring, each driven in the
// real window with xdotool and checked in what the user gets: the sound, the GIF, the clips, the
// sidebar, the telemetry event.

#include "EditorWindowFixture.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorView.h"
#include "telemetry/TelemetryService.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>

#include <cstring>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

EditorSwitch* sidebarSwitch(RecordingEditorPanel* panel, const QString& name)
{
    for (EditorSwitch* s : panel->view()->sidebar()->findChildren<EditorSwitch*>())
        if (s->accessibleName() == name)
            return s;
    return nullptr;
}

QAbstractButton* sidebarButton(RecordingEditorPanel* panel, const QString& text)
{
    for (QAbstractButton* b : panel->view()->sidebar()->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QLabel* sidebarLabel(RecordingEditorPanel* panel, const QString& text)
{
    for (QLabel* l : panel->view()->sidebar()->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

void keyToEditor(RecordingEditorPanel* panel, const QString& name)
{
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    panel->view()->setFocus();
    key(name);
}

// The loudest 50 ms window (dBFS) of what the sound server plays over the next second of the
// preview's own clock. The monitor is read until it has given a second of samples itself: on a
// loaded machine the recorder can take a while to connect, or drop and need starting again.
double heardLevel(EditorPreview* preview, QString* why = nullptr)
{
    constexpr qsizetype kRate = 48000;
    QProcess recorder;
    auto startRecorder = [&] {
        recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=test_sink.monitor"), QStringLiteral("--raw"),
                                                 QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                                                 QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=10")});
        return recorder.waitForStarted();
    };
    QString errors;
    if (!startRecorder()) {
        if (why)
            *why = recorder.errorString();
        return 1000;
    }
    const double from = preview->playbackPosition();
    QByteArray pcm;
    QElapsedTimer clock;
    clock.start();
    auto recordedSamples = [&] { return pcm.size() / qsizetype(sizeof(float)); };
    while ((preview->playbackPosition() < from + 1.0 || recordedSamples() < kRate) && clock.elapsed() < 30000) {
        recorder.waitForReadyRead(20);
        pcm += recorder.readAllStandardOutput();
        if (recorder.state() == QProcess::NotRunning) {
            pcm += recorder.readAllStandardOutput();
            errors += QString::fromLocal8Bit(recorder.readAllStandardError());
            pcm.truncate(pcm.size() - pcm.size() % qsizetype(sizeof(float)));
            if (!startRecorder())
                break;
        }
        processEvents();
    }
    recorder.kill();
    recorder.waitForFinished();
    pcm += recorder.readAllStandardOutput();
    errors += QString::fromLocal8Bit(recorder.readAllStandardError());
    const qsizetype n = recordedSamples();
    const qsizetype window = 2400;
    double loudest = -200;
    for (qsizetype start = 0; start + window <= n; start += window) {
        double sum = 0;
        for (qsizetype i = start; i < start + window; ++i) {
            float x;
            std::memcpy(&x, pcm.constData() + i * sizeof(float), sizeof x);
            sum += double(x) * x;
        }
        loudest = std::max(loudest, 10 * std::log10(std::max(sum / window, 1e-20)));
    }
    if (n < kRate / 4) {  // too little recorded: no answer
        if (why)
            *why = QStringLiteral("%1 samples; parec said: %2").arg(n).arg(errors);
        return 1000;
    }
    return loudest;
}

// Split at a source time with the pointer and the transport's Split button.
void splitAt(OpenedRecording& r, double t)
{
    RecordingEditorState* state = r.state();
    const size_t before = state->clips().size();
    const TimelineGeometry g = r.timeline()->geometry();
    const double pixel = 1.0 / g.pointsPerSecond(g.contentWidth());
    clickAt(r.onLane(g.timeX(t)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - t) <= 2 * pixel; }, 10s))
        << state->playbackPosition();
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    auto* split = r.panel->view()->transportBar()->splitButton();
    ASSERT_TRUE(waitUntil([&] { return split->isEnabled(); }, 5s));
    clickAt(globalCenter(split));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == before + 1; }, 5s));
    // The split is its own undo step before whatever follows.
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
}

} // namespace

TEST(EditorWindowWiring, MuteSilencesThePreviewAtOnce)
{
    OpenedRecording r(30.0);
    ASSERT_TRUE(r.open(true));
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    EditorSwitch* mute = sidebarSwitch(panel, QStringLiteral("Mute"));
    ASSERT_NE(mute, nullptr);
    ASSERT_TRUE(waitUntil([&] { return mute->isVisible(); }, 5s));

    r.preview()->seekToSourceTime(1.0);
    keyToEditor(panel, QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&] { return r.state()->isPlaying(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return r.preview()->playbackPosition() > 1.3; }, 20s)) << "playback never moved";
    QString why;
    const double tone = heardLevel(r.preview(), &why);
    ASSERT_LT(tone, 100) << "nothing was recorded: " << why.toStdString();
    EXPECT_GT(tone, -30) << "the tone was not heard before the mute";

    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    processEvents(300ms);  // what the server buffered before the click drains
    ASSERT_TRUE(r.state()->isPlaying()) << "the mute stopped playback";
    const double muted = heardLevel(r.preview(), &why);
    ASSERT_LT(muted, 100) << "nothing was recorded: " << why.toStdString();
    EXPECT_LT(muted, -80) << "the muted preview is still heard";

    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->mutedTrack(); }, 5s));
    processEvents(300ms);
    EXPECT_GT(heardLevel(r.preview()), -30) << "unmuting did not bring the tone back";
}

TEST(EditorWindowWiring, AClickedClipTakesTheSelectionFromAZoomAndDeleteRemovesTheClip)
{
    OpenedRecording r(12.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 6.0));
    // The playhead to 10 s, where the zoom goes: clear of the clip that is deleted below.
    const TimelineGeometry g0 = r.timeline()->geometry();
    clickAt(r.onLane(g0.timeX(10.0)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 10.0) < 0.1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));

    // The sidebar's Add zoom: a zoom at the playhead, selected, and said so.
    QAbstractButton* addZoom = sidebarButton(panel, QStringLiteral("Add zoom"));
    ASSERT_NE(addZoom, nullptr);
    clickAt(globalCenter(addZoom));
    ASSERT_TRUE(waitUntil([&] { return state->selectedKeyframeID().has_value(); }, 5s));
    const size_t zooms = state->keyframes().size();
    ASSERT_GE(zooms, 1u);
    EXPECT_EQ(panel->view()->announcer()->accessibleName(), QStringLiteral("Zoom 1 of 1 selected"));

    // A click on the first clip selects it and only it; Delete removes that clip.
    const TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips().front().id); }, 5s));
    EXPECT_FALSE(state->selectedKeyframeID().has_value()) << "the zoom stayed selected beside the clip";
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    keyToEditor(panel, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s)) << "the clicked clip was not deleted";
    EXPECT_NEAR(state->clips().front().sourceStart, 6.0, 0.1);
    EXPECT_EQ(state->keyframes().size(), zooms) << "Delete removed the zoom instead";
}

TEST(EditorWindowWiring, GifApplyAndCopyFromALocalRecordingBakesThenCopiesTheGif)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    RecordingEditorBottomBar* bar = r.bottomBar();

    // An edit: the first 3 s cut away.
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 3.0));
    const TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips().front().id); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    keyToEditor(panel, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s));

    // GIF, Copy GIF, and the question's first answer: apply first, then copy.
    ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->gifButton()));
    ASSERT_TRUE(waitUntil([&] { return state->gifSelection().has_value(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return bar->copyGifButton()->isVisible() && bar->copyGifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->copyGifButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QPushButton* first = bar->confirmationBox()->defaultButton();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->isVisible() && !first->visibleRegion().isEmpty(); }, 5s));
    clickAt(globalCenter(first));

    RecordingEditorView* view = panel->view();
    ASSERT_TRUE(waitUntil([&] { return view->gifExportSuccess() == std::optional<QString>(QStringLiteral("GIF copied to clipboard")); },
                          180s))
        << "applying " << state->isApplyingEdits() << " phase " << int(state->applyingPhase()) << " pending "
        << state->hasPendingGifExport();
    // The recording was baked to the kept 5 s, and the GIF came from it.
    EXPECT_NEAR(ffprobeDuration(r.video), 5.0, 1.0 / 30 + 0.03);
    int status = -1;
    const QByteArray bytes = pasted(QStringLiteral("image/gif"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(bytes.startsWith("GIF8")) << bytes.left(64).toStdString();
    QTemporaryDir out;
    const QString gif = out.filePath(QStringLiteral("pasted.gif"));
    ASSERT_TRUE(writeFile(gif, bytes));
    const QString info = QString::fromUtf8(runProgram(QStringLiteral("gifsicle"), {QStringLiteral("--info"), gif}, &status));
    ASSERT_EQ(status, 0);
    double total = 0;
    QRegularExpression delay(QStringLiteral("delay (\\d+(?:\\.\\d+)?)s"));
    for (auto it = delay.globalMatch(info); it.hasNext();)
        total += it.next().captured(1).toDouble();
    EXPECT_NEAR(total, 5.0, 0.15) << info.left(400).toStdString();
}

TEST(EditorWindowWiring, ARecordingWithoutSoundHasNoAudioSectionAndTheOpeningReportsReadyOnce)
{
    OpenedRecording r(6.0);
    r.withSound = false;
    // The opening's time-to-ready goes to the telemetry service, whose sender stands in for the
    // collector.
    std::vector<QString> gates;
    TelemetryService& telemetry = TelemetryService::shared();
    telemetry.sender = [&](const TelemetryParameters& p) {
        if (p.count(QStringLiteral("se_la")))
            gates.push_back(p.at(QStringLiteral("se_la")));
    };
    r.beforeOpen = [&](const QString& stem) {
        telemetry.contexts[QUrl::fromLocalFile(stem + QStringLiteral(".mp4"))] =
            RecordingContext{std::chrono::steady_clock::now(), 6.0, QSizeF(640, 360), false, std::nullopt, {}};
    };
    // The program's own report of the opening (the fixture's view services are otherwise empty).
    r.viewServices.trackEditorReady = RecordingEditorView::Services::live().trackEditorReady;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EditorSidebar* sidebar = r.panel->view()->sidebar();
    ASSERT_TRUE(waitUntil([&] { return !r.state()->recordingHasAudio(); }, 10s)) << "the audio probe never answered";
    EXPECT_FALSE(sidebar->visibleSections().contains(QStringLiteral("Audio")));
    EXPECT_EQ(std::count(gates.begin(), gates.end(), QStringLiteral("editor_ready")), 1);
    telemetry.sender = nullptr;
}

TEST(EditorWindowWiring, SpeechEnhancementWithoutSpeechSaysSoAndTurnsBackOff)
{
    OpenedRecording r(6.0);
    // A microphone track beside the recording, and no system audio in the mix: the switch is offered.
    r.eventsJson = R"({"version":3,"system_audio_in_mix":false})";
    QString enhanced;
    r.beforeOpen = [&](const QString& stem) {
        writeFile(stem + QStringLiteral(".mic.m4a"), QByteArray("microphone"));
        enhanced = stem + QStringLiteral(".enhanced.m4a");
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    EditorSwitch* enhance = sidebarSwitch(panel, QStringLiteral("Speech Enhancement"));
    ASSERT_NE(enhance, nullptr);
    ASSERT_TRUE(waitUntil([&] { return enhance->isVisible(); }, 5s));
    // The render finds no speech (as an earlier render of this microphone track decided).
    writeFile(AudioEnhancementRenderCoordinator::declinedMarkerPath(enhanced), QByteArray());

    clickAt(globalCenter(enhance));
    QLabel* note = sidebarLabel(panel, QStringLiteral("No speech found to enhance"));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }, 10s)) << "the decline was never shown";
    EXPECT_FALSE(r.state()->enhanceAudio());
    EXPECT_FALSE(r.state()->enhancePreviewRendering());
    EXPECT_FALSE(enhance->isVisible()) << "the switch is still offered";
}

TEST(EditorWindowWiring, ResetAsksKeepsTheButtonsInPlaceAndUndoes)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 4.0));
    ASSERT_TRUE(waitUntil([&] { return bar->resetButton()->isVisible(); }, 5s));
    const QPoint deleteAt = bar->deleteButton()->mapToGlobal(QPoint(0, 0));
    const QPoint gifAt = bar->gifButton()->mapToGlobal(QPoint(0, 0));

    clickAt(globalCenter(bar->resetButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s))
        << "Reset did not ask";
    EXPECT_EQ(state->clips().size(), 2u);
    QPushButton* reset = bar->confirmationBox()->defaultButton();
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset"));
    ASSERT_TRUE(waitUntil([&] { return reset->isVisible() && !reset->visibleRegion().isEmpty(); }, 5s));
    clickAt(globalCenter(reset));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1 && !state->hasEdits(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !bar->resetButton()->isVisible(); }, 5s));
    processEvents(200ms);
    EXPECT_EQ(bar->deleteButton()->mapToGlobal(QPoint(0, 0)), deleteAt) << "Delete moved";
    EXPECT_EQ(bar->gifButton()->mapToGlobal(QPoint(0, 0)), gifAt) << "GIF moved";

    auto* undo = r.panel->view()->transportBar()->undoButton();
    ASSERT_TRUE(waitUntil([&] { return undo->isEnabled(); }, 5s)) << "the reset cannot be undone";
    clickAt(globalCenter(undo));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    EXPECT_NEAR(state->clips().front().sourceEnd, 4.0, 0.1);
}

// A damaged recording says so when it opens, in a red banner over the window: a file cut short
// (its index still names every frame), and an event log that cannot be read.
TEST(EditorWindowWiring, ADamagedRecordingSaysWhatIsWrongWhenItOpens)
{
    enum class Damage { indexedCut, eventLog };
    struct Case {
        const char* name;
        Damage damage;
        QString expected;
    };
    const Case cases[] = {
        {"cut to 60 %", Damage::indexedCut, QStringLiteral("This recording is damaged: only 0:0")},
        {"garbage event log", Damage::eventLog, QStringLiteral("This recording's event log is damaged: edits can't be applied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedRecording r(10.0);
        if (c.damage == Damage::indexedCut) {
            // The composite as the recorder leaves it once stopped (its index up front), then cut.
            r.beforeOpen = [](const QString& stem) {
                const QString video = stem + QStringLiteral(".mp4");
                const QString whole = stem + QStringLiteral(".whole.mp4");
                int status = -1;
                runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", video, "-c", "copy", "-movflags",
                                                      "+faststart", whole},
                           &status);
                ASSERT_EQ(status, 0);
                QByteArray bytes = readFile(whole);
                bytes.truncate(bytes.size() * 6 / 10);
                writeFile(video, bytes);
                QFile::remove(whole);
            };
        } else {
            r.eventsJson = QByteArray("{\"version\":3, \"zo\xff\xfe garbage");
        }
        ASSERT_TRUE(r.open());
        RecordingEditorView* view = r.panel->view();
        ASSERT_TRUE(waitUntil([&] { return view->damageBannerText().has_value(); }, 20s));
        EXPECT_TRUE(view->damageBannerText()->startsWith(c.expected)) << view->damageBannerText()->toStdString();
        // On the screen: the banner's capsule lies inside the window and its red shows there.
        QWidget* banner = nullptr;
        for (QWidget* w : view->findChildren<QWidget*>())
            if (w->accessibleName() == *view->damageBannerText())
                banner = w;
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !banner->visibleRegion().isEmpty(); }, 5s));
        const QRect onScreen(banner->mapToGlobal(QPoint(0, 0)), banner->size());
        EXPECT_TRUE(QRect(view->window()->mapToGlobal(QPoint(0, 0)), view->window()->size()).contains(onScreen));
        EXPECT_GT(onScreen.width(), 200);
        processEvents(300ms);
        const QImage shot = banner->screen()->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height()).toImage();
        int red = 0;
        for (int x = onScreen.width() / 4; x < onScreen.width() * 3 / 4; ++x) {
            const QColor p = shot.pixelColor(x, 3 * onScreen.height() / 4);
            red += p.red() > 150 && p.green() < 80 && p.blue() < 80;
        }
        EXPECT_GT(red, onScreen.width() / 8) << "the banner's red is not on the screen";
    }
}
