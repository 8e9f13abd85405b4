// The editor window's controls that reach the program only through its wiring, each driven in the
// real window with xdotool and checked in what the user gets: the sound, the GIF, the clips, the
// sidebar, the telemetry event.

#include "EditorWindowFixture.h"
#include "ContrastMeasure.h"
#include "design/OrvelMotion.h"
#include "editor/GifExportChrome.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutPanelView.h"
#include "editor/EditorChipState.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "platform/media/PreviewPlayer.h"
#include "stage/ArrowScrollRow.h"
#include "stage/StageBackgroundPanel.h"
#include "telemetry/TelemetryService.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <set>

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
double heardLevel(EditorPreview* preview, QString* why = nullptr, std::vector<float>* samples = nullptr)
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
    if (samples) {
        samples->resize(size_t(n));
        std::memcpy(samples->data(), pcm.constData(), size_t(n) * sizeof(float));
    }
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

// The share of a recording's power (48 kHz) at one frequency, by the Goertzel filter over 50 ms
// windows: about 1 for a pure tone, near 0 where the tone is absent.
double toneShare(const std::vector<float>& x, double hz)
{
    const size_t window = 2400;
    const double w = 2 * M_PI * hz / 48000.0;
    double tone = 0, total = 0;
    for (size_t start = 0; start + window <= x.size(); start += window) {
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += double(x[i]) * x[i];
        }
        tone += (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) * 2 / double(window);
        total += energy;
    }
    return total > 0 ? tone / total : 0;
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

// Runs `act` once on the popup that opens next, from a timer: some menus run their own event loop
// until they close, so the test's own code is not running while they are open.
class OnNextPopup {
public:
    explicit OnNextPopup(std::function<void(QWidget*)> act)
        : m_act(std::move(act))
    {
        m_poll.setInterval(100);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* popup = QApplication::activePopupWidget();
            if (m_done || !popup || !popup->isVisible())
                return;
            m_popup = popup;
            m_done = true;
            processEvents(200ms);
            m_act(popup);
        });
        m_poll.start();
    }
    bool done() const { return m_done; }
    bool closed() const { return !m_popup || !m_popup->isVisible(); }

private:
    std::function<void(QWidget*)> m_act;
    QTimer m_poll;
    QPointer<QWidget> m_popup;
    bool m_done = false;
};

// Clicks a menu's action by its text.
void chooseFromMenu(QWidget* popup, const QString& text)
{
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
        if (a->text() == text) {
            clickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
            return;
        }
    FAIL() << "no " << text.toStdString() << " in the menu";
}

// Copy GIF, the question's first answer (apply first, then copy), and the pasted GIF's length.
void copyGifApplyingFirst(OpenedRecording& r, double* gifSeconds)
{
    RecordingEditorBottomBar* bar = r.bottomBar();
    RecordingEditorState* state = r.state();
    ASSERT_TRUE(waitUntil([&] { return bar->copyGifButton()->isVisible() && bar->copyGifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->copyGifButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QAbstractButton* first = bar->confirmationBox()->defaultButton();
    ASSERT_NE(first, nullptr);
    // The window manager may still be placing the question: clicked once it stays put.
    QPoint at;
    int still = 0;
    ASSERT_TRUE(waitUntil([&] {
        processEvents(50ms);
        const QPoint now = globalCenter(first);
        still = now == at && first->isVisible() && !first->visibleRegion().isEmpty() ? still + 1 : 0;
        at = now;
        return still >= 4;
    }, 10s));
    bool applied = false;
    QObject::connect(state, &RecordingEditorState::isApplyingEditsChanged, r.panel.get(),
                     [&] { applied = applied || state->isApplyingEdits(); });
    clickAt(at);
    ASSERT_TRUE(waitUntil([&] { return applied || state->isApplyingEdits(); }, 5s)) << "the answer clicked did not apply first";
    RecordingEditorView* view = r.panel->view();
    ASSERT_TRUE(waitUntil([&] { return view->gifExportSuccess() == std::optional<QString>(QStringLiteral("GIF copied to clipboard")); },
                          180s))
        << "applying " << state->isApplyingEdits() << " phase " << int(state->applyingPhase()) << " export shown "
        << view->gifChrome()->isVisible();
    // The export's capsule sits above the overlay that still says "Edits applied", not beneath
    // its veil: what the pointer meets at the capsule's middle is the capsule, and its words read.
    if (view->applyOverlay()->isVisible()) {
        GifExportChrome* chrome = view->gifChrome();
        ASSERT_TRUE(chrome->isVisible());
        // Read once it has come in and the progress capsule has gone.
        ASSERT_TRUE(waitUntil([&] { return !OrvelTransition::running(chrome) && !OrvelTransition::leavingPicture(chrome); }, 5s));
        const QPoint middle = chrome->geometry().center();
        QWidget* hit = view->childAt(middle);
        EXPECT_TRUE(hit && (hit == chrome || chrome->isAncestorOf(hit)))
            << "the GIF capsule is under " << (hit ? hit->metaObject()->className() : "nothing");
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect capsule = chrome->geometry();
        const QRgb ground = commonest(shot, capsule.adjusted(capsule.height() / 2, 2, -capsule.height() / 2, -2));
        EXPECT_GE(strongest(shot, capsule.adjusted(capsule.height() / 2, 4, -capsule.height() / 2, -4), ground), 4.5)
            << "the GIF capsule's words over the apply overlay";
    }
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
    *gifSeconds = total;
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
    // The sound reaches the server some time after the picture moves (long under a sanitizer):
    // each check listens to a second more of the tone until it is heard, from the start again
    // when the end nears.
    auto heardTone = [&](QString* why) {
        double level = -200;
        for (int attempt = 0; attempt < 10 && level <= -30 && level < 100; ++attempt) {
            if (r.preview()->playbackPosition() > 25.0)
                r.preview()->seekToSourceTime(1.0);
            level = heardLevel(r.preview(), why);
        }
        return level;
    };
    QString why;
    const double tone = heardTone(&why);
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
    EXPECT_GT(heardTone(nullptr), -30) << "unmuting did not bring the tone back";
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
    double seconds = 0;
    ASSERT_NO_FATAL_FAILURE(copyGifApplyingFirst(r, &seconds));
    // The recording was baked to the kept 5 s, and the GIF came from it.
    EXPECT_NEAR(ffprobeDuration(r.video), 5.0, 1.0 / 30 + 0.03);
    EXPECT_NEAR(seconds, 5.0, 0.15);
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
    EXPECT_FALSE(shownSections(sidebar).contains(QStringLiteral("Audio")));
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

// Reset stands between the Delete menu and GIF, asks nothing, and leaves nothing to undo.
TEST(EditorWindowWiring, ResetActsAtOnceKeepsGifInPlaceAndCannotBeUndone)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 4.0));
    ASSERT_TRUE(waitUntil([&] { return bar->resetButton()->isVisible(); }, 5s));
    processEvents(200ms);
    const int deleteX = bar->deleteButton()->mapToGlobal(QPoint(0, 0)).x();
    const int resetX = bar->resetButton()->mapToGlobal(QPoint(0, 0)).x();
    const QPoint gifAt = bar->gifButton()->mapToGlobal(QPoint(0, 0));
    EXPECT_LT(deleteX, resetX) << "Reset is not right of the Delete menu";
    EXPECT_LT(resetX, gifAt.x()) << "Reset is not left of GIF";
    auto* undo = r.panel->view()->transportBar()->undoButton();
    ASSERT_TRUE(waitUntil([&] { return undo->isEnabled(); }, 5s)) << "the split was no step";

    clickAt(globalCenter(bar->resetButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1 && !state->hasEdits(); }, 5s));
    EXPECT_FALSE(bar->confirmationBox() && bar->confirmationBox()->isVisible()) << "Reset asked";
    ASSERT_TRUE(waitUntil([&] { return !bar->resetButton()->isVisible(); }, 5s));
    processEvents(200ms);
    EXPECT_EQ(bar->gifButton()->mapToGlobal(QPoint(0, 0)), gifAt) << "GIF moved";

    // Nothing brings the split back: the history went with the edits.
    EXPECT_FALSE(undo->isEnabled()) << "the reset can be undone";
    clickAt(globalCenter(undo));
    processEvents(300ms);
    EXPECT_EQ(state->clips().size(), 1u);
    EXPECT_FALSE(state->canUndo());
}

namespace {

// The damage banner on the screen, at the window's opening width and at its narrowest: its
// capsule lies over the preview, clear of the sidebar, with the whole of its text in it (wrapped
// where it is long), and its red shows there.
void expectDamageBannerOnScreen(RecordingEditorView* view)
{
    const QString text = *view->damageBannerText();
    QWidget* banner = nullptr;
    for (QWidget* w : view->findChildren<QWidget*>())
        if (w->accessibleName() == text)
            banner = w;
    ASSERT_NE(banner, nullptr);
    auto* label = banner->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    QWidget* window = view->window();
    for (const int width : {window->width(), window->minimumWidth()}) {
        SCOPED_TRACE("window width " + std::to_string(width));
        window->resize(width, window->height());
        ASSERT_TRUE(waitUntil([&] { return window->width() == width; }, 5s));
        ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !banner->visibleRegion().isEmpty(); }, 5s));
        processEvents(300ms);
        const QRect placed(banner->mapTo(view, QPoint()), banner->size());
        const QRect preview(view->previewSurface()->mapTo(view, QPoint()), view->previewSurface()->size());
        const QRect sidebar(view->sidebar()->mapTo(view, QPoint()), view->sidebar()->size());
        EXPECT_TRUE(preview.contains(placed)) << "the banner leaves the preview";
        EXPECT_FALSE(placed.intersects(sidebar)) << "the banner covers the sidebar";
        // Every word of it inside the label, and the label inside the capsule.
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(banner->rect().contains(label->geometry()));
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, text);
        EXPECT_LE(needed.width(), label->width()) << "the text is cut at its side";
        EXPECT_LE(needed.height(), label->height()) << "the text is cut at its foot";

        const QRect onScreen(banner->mapToGlobal(QPoint(0, 0)), banner->size());
        EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(onScreen))
            << "the banner does not fit the window";
        EXPECT_GT(onScreen.width(), 200);
        const QImage shot = banner->screen()->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height()).toImage();
        int red = 0;
        for (int x = onScreen.width() / 4; x < onScreen.width() * 3 / 4; ++x) {
            const QColor p = shot.pixelColor(x, 3 * onScreen.height() / 4);
            red += p.red() > 150 && p.green() < 80 && p.blue() < 80;
        }
        EXPECT_GT(red, onScreen.width() / 8) << "the banner's red is not on the screen";
    }
}

} // namespace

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
        {"garbage event log", Damage::eventLog, QStringLiteral("This recording's event log is damaged: the recording plays as it is, but edits can't be applied to it")},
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
        expectDamageBannerOnScreen(view);
    }
}

// An event log far larger than any recording writes is not read at all (it froze the window for a
// minute and took gigabytes), and edit keys of the wrong type are no longer left out without a
// word: either way the banner says what is wrong, the rest of the edit opens, and opening and
// closing the window leaves the recording's files as they were.
TEST(EditorWindowWiring, AnOversizedOrIllTypedEventLogOpensSayingWhatIsWrong)
{
    // Each log holds a background of its own beside the fault: it still opens.
    const nlohmann::json background = {{"type", "solid"}, {"hex", "#1E6B52"}};
    const auto withBackground = [&](nlohmann::json log) {
        log["version"] = 3;
        if (!log.contains("stage_background"))
            log["stage_background"] = background;
        return QByteArray::fromStdString(log.dump());
    };
    // Valid JSON, as a runaway log would be: a cursor track past the cap.
    QByteArray oversized = withBackground({{"cursor_track", {{"samples_b64", "@"}}}});
    // 70,000,000 bytes: 66.8 counted in MiB, 70.0 in the MB the banner names.
    oversized.replace("\"@\"", "\"" + QByteArray(qsizetype(70'000'000) - oversized.size() + 1, 'A') + "\"");
    // Lists inside lists, deeper than any log nests.
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < RecordingEventLog::maxFileDepth + 8; ++i)
        deep = nlohmann::json::array({deep});
    struct Case {
        const char* name;
        QByteArray events;
        QString expected;        // what the banner begins with
        QString names;           // what it must name
        bool backgroundOpens = true;
        bool fifo = false;       // a FIFO in the log's place, which no one writes to
    };
    const QString leftOut = QStringLiteral("This recording's saved edits are damaged and were left out: ");
    const std::vector<Case> cases{
        {"oversized", oversized,
         QStringLiteral("This recording's event log is too large to open (%1 MB, more than %2 MB)")
             .arg(QLocale::system().toString(double(oversized.size()) / 1e6, 'f', 1), QLocale::system().toString(64.0, 'f', 1)),
         QStringLiteral("the recording plays as it is, but edits can't be applied"), false},
        {"nested too deep", withBackground({{"cursor_track", deep}}),
         QStringLiteral("This recording's event log is nested too deep to open"),
         QStringLiteral("the recording plays as it is, but edits can't be applied"), false},
        {"a FIFO", {}, QStringLiteral("This recording's event log is not a file"),
         QStringLiteral("the recording plays as it is, but edits can't be applied"), false, true},
        {"muted track a word",
         withBackground({{"edit_intent",
                          {{"clips", {{{"id", "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"}, {"source_start", 0.0}, {"source_end", 4.0}}}},
                           {"muted_track", "yes"}}}}),
         leftOut, QStringLiteral("the Mute switch couldn't be read, so the sound plays; turn it on again")},
        {"enhancement a word", withBackground({{"audio_enhanced", "yes"}}), leftOut,
         QStringLiteral("Speech Enhancement couldn't be read; set its switch again")},
        {"clip volume a word",
         withBackground({{"edit_intent",
                          {{"clips", {{{"id", "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"}, {"source_start", 0.0}, {"source_end", 4.0},
                                       {"volume", "loud"}}}},
                           {"muted_track", false}}}}),
         leftOut, QStringLiteral("clip 1: its volume is not a number")},
        {"trim a word", withBackground({{"trim_start", "0"}, {"trim_end", 4.0}}), leftOut,
         QStringLiteral("the trim's start is not a time")},
        {"cursor size a word", withBackground({{"cursor_effects", {{"size", "big"}}}}), leftOut,
         QStringLiteral("the cursor's size is not a number")},
        // A switch is named as the editor names it, with what the editor now shows and what to do.
        {"cursor switch a word", withBackground({{"cursor_effects", {{"smooth_movement", "yes"}}}}), leftOut,
         QStringLiteral("Smooth Movement couldn't be read; set the Cursor switches again")},
        {"layouts not a list", withBackground({{"layout_timings", "side by side"}}), leftOut,
         QStringLiteral("the layouts can't be read")},
        {"zooms not a list", withBackground({{"zoom_timings", {{"scale", 2}}}}), leftOut,
         QStringLiteral("the zooms can't be read")},
        {"background colour a number", withBackground({{"stage_background", {{"type", "solid"}, {"hex", 5}}}}), leftOut,
         QStringLiteral("the background's colour can't be read"), false},
        {"two faults", withBackground({{"audio_enhanced", 1}, {"layout_timings", 2}}), leftOut,
         QStringLiteral("Speech Enhancement couldn't be read; set its switch again, and 1 more")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedRecording r(6.0);
        r.eventsJson = c.events;
        if (c.fifo)
            r.beforeOpen = [](const QString& stem) {
                const QString events = stem + QStringLiteral(".events.json");
                QFile::remove(events);
                ASSERT_EQ(::mkfifo(QFile::encodeName(events).constData(), 0600), 0);
            };
        ASSERT_TRUE(r.open());
        RecordingEditorView* view = r.panel->view();
        ASSERT_TRUE(waitUntil([&] { return view->damageBannerText().has_value(); }, 20s));
        const QString said = *view->damageBannerText();
        EXPECT_TRUE(said.startsWith(c.expected)) << said.toStdString();
        EXPECT_TRUE(said.contains(c.names)) << said.toStdString();
        // The user reads the edits by their names in the editor, not the file's keys.
        EXPECT_FALSE(said.contains(QLatin1Char('"')) || said.contains(QLatin1Char('_'))) << said.toStdString();
        expectDamageBannerOnScreen(view);
        if (c.backgroundOpens)
            EXPECT_EQ(r.state()->stageBackground(), StageBackground::solid(QStringLiteral("#1E6B52")));
        else
            EXPECT_NE(r.state()->stageBackground(), StageBackground::solid(QStringLiteral("#1E6B52")));
        // The left-out values read as nothing was applied.
        EXPECT_FALSE(r.state()->mutedTrack());
        r.panel.reset();
        EXPECT_TRUE(readFile(r.video) == readFile(r.original)) << "the recording changed";
        if (c.fifo)
            EXPECT_FALSE(QFileInfo(r.events).isFile()) << "the FIFO was replaced";
        else
            EXPECT_TRUE(readFile(r.events) == c.events) << "the event log changed";
    }
}

// Escape closes whichever menu or popover is open, and only that: the editor stays, with its edits.
TEST(EditorWindowWiring, EscapeClosesAnOpenMenuAndNotTheEditor)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 4.0));
    // A zoom, for the zoom lane's menu.
    QAbstractButton* addZoom = sidebarButton(panel, QStringLiteral("Add zoom"));
    ASSERT_NE(addZoom, nullptr);
    clickAt(globalCenter(addZoom));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    QWidget* zoomLane = r.timeline()->zoomLane();
    ASSERT_TRUE(waitUntil([&] { return zoomLane && zoomLane->isVisible(); }, 10s));

    QToolButton* speed = nullptr;
    for (QToolButton* b : panel->view()->transportBar()->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Playback speed"))
            speed = b;
    ASSERT_NE(speed, nullptr);

    const struct {
        const char* name;
        std::function<void()> open;
    } menus[] = {
        {"speed menu", [&] { clickAt(globalCenter(speed)); }},
        {"clip menu",
         [&] {
             const TimelineGeometry g = r.timeline()->geometry();
             moveTo(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
             const double inR = TimelineGeometry::handleWidth / 2;
             clickAt(r.timeline()->clipLane()->mapToGlobal(QPoint(int(std::lround(g.clipEndX(0) - inR - 15)), 15)));
         }},
        {"zoom lane menu",
         [&] {
             moveTo(zoomLane->mapToGlobal(QPoint(zoomLane->width() - 30, zoomLane->height() / 2)));
             xdotool({QStringLiteral("click"), QStringLiteral("3")});
         }},
        {"rename popover", [&] { clickAt(globalCenter(panel->titleButton())); }},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.name);
        OnNextPopup escape([](QWidget*) { key(QStringLiteral("Escape")); });
        m.open();
        ASSERT_TRUE(waitUntil([&] { return escape.done(); }, 5s)) << "it did not open";
        ASSERT_TRUE(waitUntil([&] { return escape.closed(); }, 5s)) << "Escape left it open";
        processEvents(500ms);
        ASSERT_FALSE(panel->isClosedByEditor()) << "Escape closed the editor";
        EXPECT_FALSE(panel->chipState()->closeConfirmationRequested()) << "Escape asked to close the editor";
        EXPECT_EQ(r.doneCount, 0);
        EXPECT_EQ(state->clips().size(), 2u);
    }

    // The zoom's menu offers no key beside "Delete zoom": the delete key typed while the menu is
    // open leaves the zoom, and only choosing the entry removes it.
    auto* lane = qobject_cast<ZoomKeyframeTrackView*>(zoomLane);
    ASSERT_NE(lane, nullptr);
    const ZoomKeyframe zoom = state->keyframes().front();
    QString shown = QStringLiteral("unread");
    OnNextPopup typeDelete([&](QWidget* popup) {
        for (QAction* a : popup->actions())
            if (a->text() == QStringLiteral("Delete zoom"))
                shown = a->shortcut().toString(QKeySequence::NativeText);
        key(QStringLiteral("Delete"));
        key(QStringLiteral("Escape"));
    });
    const double x = lane->xForTime(zoom.startTime + 0.25 * (zoom.endTime - zoom.startTime));
    moveTo(zoomLane->mapToGlobal(QPoint(int(std::lround(x)), zoomLane->height() / 2)));
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(waitUntil([&] { return typeDelete.done(); }, 5s)) << "the menu did not open";
    ASSERT_TRUE(waitUntil([&] { return typeDelete.closed(); }, 5s)) << "Escape left the menu open";
    EXPECT_EQ(shown, QString());
    processEvents(300ms);
    EXPECT_EQ(state->keyframes().size(), 1u) << "the delete key removed the zoom from its menu";
    EXPECT_EQ(state->clips().size(), 2u);
}

// A screen recording without a camera whose cursor is redrawn: the editor plays the recording's own
// picture, yet Layout offers the screen layouts (no camera ones) at once; a layout switches the
// preview to the feeds. The background panel opened again after Mesh, Back and Undo shows the
// restored gradient, and Escape on its menu closes only the menu.
TEST(EditorWindowWiring, AScreenRecordingOffersScreenLayoutsAndItsBackgroundPanelShowsTheUndoneChoice)
{
    OpenedRecording r(6.0);
    // The cursor as the recorder leaves it for a redraw: its track, its glyph and the screen feed
    // without it.
    QFile fixture(sourceDir() + QStringLiteral("/tests/cursor/fixtures/fresh-recording.events.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const nlohmann::json recorded = nlohmann::json::parse(fixture.readAll().toStdString());
    nlohmann::json log{{"version", 3},
                       {"output_resolution", {{"w", 640}, {"h", 360}}},
                       {"layout_timings", nlohmann::json::array({{{"id", "a1b2c3d4"}, {"timing", 0.0}, {"layout_type", "PRIMARY"}}})},
                       {"cursor_polish", {{"applied", true}, {"size", 1.0}}},
                       {"cursor_free_segments", nlohmann::json::array({{{"start", 0.0}, {"end", 6.0}}})},
                       {"cursor_track", recorded.at("cursor_track")}};
    r.eventsJson = QByteArray::fromStdString(log.dump());
    r.beforeOpen = [](const QString& stem) {
        QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen-alpha.mov"));
        QImage glyph(48, 48, QImage::Format_ARGB32);
        glyph.fill(Qt::black);
        glyph.save(stem + QStringLiteral(".cursor-glyph.png"));
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    EditorSidebar* sidebar = panel->view()->sidebar();
    LayoutPanelView* layouts = sidebar->layoutPanel();

    ASSERT_TRUE(waitUntil([&] { return shownSections(sidebar).contains(QStringLiteral("Layout")); }, 10s))
        << "Layout is hidden until a cursor setting changes";
    EXPECT_FALSE(r.preview()->usingMultiTrackPreview()) << "the untouched recording plays its own picture";
    std::set<EditorLayoutType> offered;
    for (LayoutOptionButton* b : layouts->findChildren<LayoutOptionButton*>())
        if (b->isVisible())
            offered.insert(b->type());
    EXPECT_EQ(offered, (std::set<EditorLayoutType>{EditorLayoutType::spotlightScreenFull, EditorLayoutType::spotlightScreenInset}))
        << "camera layouts offered for a recording without a camera";
    EXPECT_TRUE(!layouts->allLayoutsButton() || !layouts->allLayoutsButton()->isVisible());

    // The inset layout: the preview is built from the feeds and its picture changes.
    ASSERT_TRUE(waitUntil([&] { return r.preview()->player() && !r.preview()->player()->currentFrameImage().isNull(); }, 10s));
    const QImage own = r.preview()->player()->currentFrameImage().copy();
    LayoutOptionButton* inset = nullptr;
    for (LayoutOptionButton* b : layouts->findChildren<LayoutOptionButton*>())
        if (b->isVisible() && b->type() == EditorLayoutType::spotlightScreenInset)
            inset = b;
    ASSERT_NE(inset, nullptr);
    ASSERT_NO_FATAL_FAILURE(bringIntoView(inset));
    clickAt(globalCenter(inset));
    ASSERT_TRUE(waitUntil([&] { return state->layoutSegments().front().type == EditorLayoutType::spotlightScreenInset; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return r.preview()->usingMultiTrackPreview(); }, 20s)) << "the layout never reached the preview";
    EXPECT_TRUE(waitUntil([&] { return psnrOf(own, r.preview()->player()->currentFrameImage()) < 30; }, 10s))
        << "the preview still shows the recording's own picture";
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // The background panel from the layout section.
    auto openBackground = [&]() -> StageBackgroundPanel* {
        QWidget* row = nullptr;
        if (!waitUntil([&] { return (row = layouts->backgroundRow()) && row->isVisible(); }, 5s))
            return nullptr;
        bringIntoView(row);
        clickAt(globalCenter(row));
        StageBackgroundPanel* shown = nullptr;
        waitUntil([&] {
            for (StageBackgroundPanel* p : sidebar->findChildren<StageBackgroundPanel*>())
                if (p->isVisible())
                    shown = p;
            return shown != nullptr;
        }, 5s);
        return shown;
    };
    auto dropdown = [](StageBackgroundPanel* p, const QString& title) -> QToolButton* {
        for (QToolButton* b : p->findChildren<QToolButton*>())
            if (b->isVisible() && b->accessibleName() == title)
                return b;
        return nullptr;
    };
    StageBackgroundPanel* background = openBackground();
    ASSERT_NE(background, nullptr);
    const StageBackground linear = state->stageBackground();
    ASSERT_EQ(background->gradientKind(), StageBackgroundPanel::GradientKind::linear);
    QToolButton* kind = dropdown(background, QStringLiteral("Linear"));
    ASSERT_NE(kind, nullptr);

    // Escape on the gradient menu closes the menu only.
    {
        OnNextPopup escape([](QWidget*) { key(QStringLiteral("Escape")); });
        clickAt(globalCenter(kind));
        ASSERT_TRUE(waitUntil([&] { return escape.done(); }, 5s)) << "the menu did not open";
        ASSERT_TRUE(waitUntil([&] { return escape.closed(); }, 5s));
        processEvents(500ms);
        ASSERT_FALSE(panel->isClosedByEditor()) << "Escape closed the editor";
        EXPECT_FALSE(panel->chipState()->closeConfirmationRequested()) << "Escape asked to close the editor";
        EXPECT_EQ(state->stageBackground(), linear);
    }

    // Mesh from the menu, Back, Undo.
    {
        OnNextPopup mesh([](QWidget* popup) { chooseFromMenu(popup, QStringLiteral("Mesh")); });
        clickAt(globalCenter(kind));
        ASSERT_TRUE(waitUntil([&] { return mesh.done() && mesh.closed(); }, 5s));
    }
    ASSERT_TRUE(waitUntil([&] { return state->stageBackground().as<StageBackground::RadialGradient>() != nullptr; }, 5s))
        << "Mesh was not chosen";
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    QAbstractButton* back = nullptr;
    for (QAbstractButton* b : background->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Back"))
            back = b;
    ASSERT_NE(back, nullptr);
    clickAt(globalCenter(back));
    ASSERT_TRUE(waitUntil([&] { return shownSections(sidebar).contains(QStringLiteral("Layout")); }, 5s));
    auto* undo = panel->view()->transportBar()->undoButton();
    ASSERT_TRUE(waitUntil([&] { return undo->isEnabled(); }, 5s));
    clickAt(globalCenter(undo));
    ASSERT_TRUE(waitUntil([&] { return state->stageBackground() == linear; }, 5s)) << "Undo did not restore the gradient";

    // Opened again: the restored linear gradient, as the preview draws it.
    background = openBackground();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->background(), linear);
    EXPECT_EQ(background->gradientKind(), StageBackgroundPanel::GradientKind::linear);
    EXPECT_NE(dropdown(background, QStringLiteral("Linear")), nullptr) << "the panel shows Mesh";
}

// Speech enhancement switched on for a recording with a noisy microphone track: once the enhanced
// track is rendered the preview plays it in place of the recording's sound (its tone gone).
TEST(EditorWindowWiring, SpeechEnhancementIsHeardAfterItsRender)
{
    OpenedRecording r(12.0);
    r.eventsJson = R"({"version":3,"system_audio_in_mix":false})";
    QString enhanced;
    r.beforeOpen = [&](const QString& stem) {
        int status = -1;
        runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("anoisesrc=d=12:c=pink:a=0.2"), QStringLiteral("-ac"),
                                              QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                              QStringLiteral("-c:a"), QStringLiteral("aac"), stem + QStringLiteral(".mic.m4a")},
                   &status);
        enhanced = stem + QStringLiteral(".enhanced.m4a");
        // The transcript heard a word: the render has its evidence of speech (without a transcript
        // a settled recording of noise alone is declined as holding no speech).
        writeFile(stem + QStringLiteral(".transcript.json"),
                  R"({"schema_version":1,"provider":"test","os_version":"1.0.0","locale":"en_US",)"
                  R"("audio_source":"mic","words":[["hello",1000,1400,0.9]]})");
    };
    ASSERT_TRUE(r.open(true));
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    EditorSwitch* enhance = sidebarSwitch(panel, QStringLiteral("Speech Enhancement"));
    ASSERT_NE(enhance, nullptr);
    ASSERT_TRUE(waitUntil([&] { return enhance->isVisible(); }, 5s));
    ASSERT_FALSE(state->enhanceAudio());

    auto listen = [&](double& share) {
        r.preview()->seekToSourceTime(1.0);
        if (!state->isPlaying())
            keyToEditor(panel, QStringLiteral("space"));
        ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }, 10s));
        ASSERT_TRUE(waitUntil([&] { return r.preview()->playbackPosition() > 1.3; }, 20s)) << "playback never moved";
        QString why;
        std::vector<float> samples;
        ASSERT_LT(heardLevel(r.preview(), &why, &samples), 100) << "nothing was recorded: " << why.toStdString();
        share = toneShare(samples, 440);
        keyToEditor(panel, QStringLiteral("space"));
        ASSERT_TRUE(waitUntil([&] { return !state->isPlaying(); }, 10s));
    };
    double raw = 0;
    ASSERT_NO_FATAL_FAILURE(listen(raw));
    EXPECT_GT(raw, 0.5) << "the recording's tone was not heard";

    clickAt(globalCenter(enhance));
    ASSERT_TRUE(waitUntil([&] { return state->enhanceAudio(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(enhanced) && !state->enhancePreviewRendering(); }, 120s))
        << "the enhanced track was never rendered";
    // The refresh that mounts it.
    ASSERT_TRUE(waitUntil([&] { return r.preview()->previewAudioTracks() && r.preview()->previewAudioTracks()->enhanced; }, 20s))
        << "the preview never took the enhanced track";
    double after = 1;
    ASSERT_NO_FATAL_FAILURE(listen(after));
    EXPECT_LT(after, 0.1) << "the preview still plays the recording's own sound";
}

// After a trimmed apply the recording is shorter than its microphone track: the enhanced preview
// sound is rendered over the unedited recording it plays against, to its end, not cut at the
// applied file's length.
TEST(EditorWindowWiring, TheEnhancedPreviewSoundSpansTheUneditedRecording)
{
    OpenedRecording r(4.0);
    r.eventsJson = R"({"version":3,"system_audio_in_mix":false})";
    QString enhanced;
    r.beforeOpen = [&](const QString& stem) {
        ASSERT_TRUE(makeNumberedH264(stem + QStringLiteral(".raw.mp4"), 640, 360, 30, 9.0, 60, true, true));
        int status = -1;
        runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("anoisesrc=d=9:c=pink:a=0.2"), QStringLiteral("-ac"),
                                              QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                              QStringLiteral("-c:a"), QStringLiteral("aac"), stem + QStringLiteral(".mic.m4a")},
                   &status);
        ASSERT_EQ(status, 0);
        enhanced = stem + QStringLiteral(".enhanced.m4a");
        writeFile(stem + QStringLiteral(".transcript.json"),
                  R"({"schema_version":1,"provider":"test","os_version":"1.0.0","locale":"en_US",)"
                  R"("audio_source":"mic","words":[["hello",1000,1400,0.9]]})");
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    EditorSwitch* enhance = sidebarSwitch(r.panel.get(), QStringLiteral("Speech Enhancement"));
    ASSERT_NE(enhance, nullptr);
    ASSERT_TRUE(waitUntil([&] { return enhance->isVisible(); }, 5s));
    clickAt(globalCenter(enhance));
    ASSERT_TRUE(waitUntil([&] { return state->enhanceAudio(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(enhanced) && !state->enhancePreviewRendering(); }, 120s))
        << "the enhanced track was never rendered";
    EXPECT_NEAR(ffprobeDuration(enhanced), 9.0, 0.25) << "the enhanced sound is not the unedited recording's length";
}

// A GIF range over a recording whose middle was cut: it is chosen, dragged and limited in edited
// time, and the GIF holds that stretch of the edited recording.
TEST(EditorWindowWiring, AGifRangeAcrossACutIsInEditedTime)
{
    OpenedRecording r(12.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    RecordingEditorBottomBar* bar = r.bottomBar();

    // 4 s to 8 s cut away.
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 4.0));
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 8.0));
    TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(1) + g.clipEndX(1)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips()[1].id); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    keyToEditor(panel, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    ASSERT_NEAR(state->clips()[1].sourceStart, 8.0, 0.1);

    // The first selection: the whole 8 s that remain (under 10 s of edited time).
    ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->gifButton()));
    ASSERT_TRUE(waitUntil([&] { return state->gifSelection().has_value(); }, 5s));
    EXPECT_NEAR(state->gifSelection()->first, 0.0, 1e-6);
    EXPECT_NEAR(state->gifSelection()->second, 12.0, 0.1);

    // Its start dragged 5 s of edited time to the right: across the cut, to source 9 s.
    processEvents(300ms);
    g = r.timeline()->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    const double fromX = g.timeX(state->gifSelection()->first, g.contentWidth());
    moveTo(r.onLane(fromX));
    button(true);
    for (int step = 1; step <= 10; ++step)
        moveTo(r.onLane(fromX + 5 * pps * step / 10));
    button(false);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->gifSelection().value_or(std::pair{0.0, 0.0}).first - 9.0) < 0.15; }, 5s))
        << state->gifSelection().value_or(std::pair{-1.0, -1.0}).first;
    EXPECT_NEAR(state->gifSelection()->second, 12.0, 0.1);

    double seconds = 0;
    ASSERT_NO_FATAL_FAILURE(copyGifApplyingFirst(r, &seconds));
    // The recording is baked to the 8 s that remain.
    EXPECT_TRUE(waitUntil([&] { return std::abs(ffprobeDuration(r.video) - 8.0) <= 1.0 / 30 + 0.03; }, 60s))
        << ffprobeDuration(r.video);
    EXPECT_NEAR(seconds, 3.0, 0.2) << "the GIF is not source 9 s to 12 s of the edited recording";
}

// The background panel in the sidebar: every preset is clicked where it shows, the last one
// ("Pink") included, and the stage becomes that preset; the scroll arrows took the last one's room
// though all of them fit. The transport's speed reads with the sign its zoom levels use.
TEST(EditorWindowWiring, EveryBackgroundPresetTakesAClickWhereItShows)
{
    OpenedRecording r(3.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    EditorSidebar* sidebar = r.panel->view()->sidebar();

    QToolButton* speed = nullptr;
    for (QToolButton* b : r.panel->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Playback speed") && b->isVisible())
            speed = b;
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->text(), QStringLiteral("1x"));

    // A linear gradient, so the panel opens on the linear presets.
    state->setStageBackground(StageBackground::linearGradient(QStringLiteral("#101010"), QStringLiteral("#F0F0F0"), 90));
    state->setShowBackgroundPanel(true);
    StageBackgroundPanel* background = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (StageBackgroundPanel* p : sidebar->findChildren<StageBackgroundPanel*>())
            if (p->isVisible())
                background = p;
        return background != nullptr;
    }, 5s));
    ASSERT_EQ(background->gradientKind(), StageBackgroundPanel::GradientKind::linear);
    processEvents(300ms);
    // The sidebar shows the panel padded 12 points on every side, once (not its padding and the
    // page's again).
    QAbstractButton* back = nullptr;
    for (QAbstractButton* b : background->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Back"))
            back = b;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mapTo(background->parentWidget(), QPoint()), QPoint(12, 12));
    const auto& presets = StageBackgroundPanel::linearPresets();
    ASSERT_FALSE(presets.empty());
    // The last preset first, then the first: each changes what the stage shows.
    for (const auto& preset : {presets.back(), presets.front()}) {
        SCOPED_TRACE(preset.id.toStdString());
        QAbstractButton* swatch = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QAbstractButton* b : sidebar->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->accessibleName() == StageBackgroundPanel::presetName(preset.id))
                    swatch = b;
            return swatch != nullptr;
        }, 5s));
        // The sidebar scrolled to the row; a swatch the row does not show whole is brought in
        // with the row's arrow towards it (which eases the row to that end), then clicked where
        // the user sees it.
        ArrowScrollRow* row = nullptr;
        for (QWidget* w = swatch; w && !row; w = w->parentWidget())
            row = qobject_cast<ArrowScrollRow*>(w);
        ASSERT_NE(row, nullptr);
        ASSERT_NO_FATAL_FAILURE(bringIntoView(row));
        const auto shownWhole = [&] {
            QWidget* viewport = row->scrollArea()->viewport();
            return viewport->rect().contains(QRect(swatch->mapTo(viewport, QPoint()), swatch->size()));
        };
        if (!shownWhole()) {
            const bool last = preset.id == presets.back().id;
            clickAt(globalCenter(last ? static_cast<QWidget*>(row->forwardButton()) : row->backwardButton()));
            ASSERT_TRUE(waitUntil([&] { return !row->isScrolling() && shownWhole(); }, 5s)) << "the arrow did not bring it in";
        }
        clickAt(globalCenter(swatch));
        EXPECT_TRUE(waitUntil([&] {
            const auto* linear = state->stageBackground().as<StageBackground::LinearGradient>();
            return linear && linear->from.compare(preset.from, Qt::CaseInsensitive) == 0
                && linear->to.compare(preset.to, Qt::CaseInsensitive) == 0;
        }, 5s)) << "a click on the preset where it shows did not choose it";
    }
}
