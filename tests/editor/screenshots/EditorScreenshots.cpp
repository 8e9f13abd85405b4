// Writes PNGs of the editor window, light and dark, for a person to look at:
//   editor_screenshots <output folder> [frame.png] [recording.mp4]
// Run on an X display (scripts/screenshots.sh editor). With a recording, the preview shows its
// first frame; without, a drawn test card.

#include "auth/TavimoAuthManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "edit/EditorLayoutSegment.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/EditorChipState.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSidebarRows.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorWindowLanes.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingTimelineView.h"
#include "render/WaveformGenerator.h"
#include "EditorServices.h"
#include "ScreenshotSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace orvel;
using shots::settle;

namespace {

QImage previewFrame;
QString recordingFixture; // a real file, so the timeline has a filmstrip

void shoot(QWidget* w, const QString& name)
{
    shots::save(shots::grabWidget(w, 200), name);
}

// A shot once the transitions set off before it have ended (the capsules' take 0.35 s).
void shootSettled(QWidget* w, const QString& name)
{
    shots::save(shots::grabWidget(w, 600), name);
}

// A shot part way through the transitions a change sets off: the motion clock held at `seconds`
// after the change, then let go.
void shootPartWay(QWidget* w, const QString& name, double seconds, const std::function<void()>& change)
{
    const auto saved = OrvelMotionClock::now();
    auto now = std::make_shared<double>(saved());
    OrvelMotionClock::now() = [now] { return *now; };
    change();
    shots::settle(100);
    *now += seconds;
    shots::save(shots::grabWidget(w, 200), name);
    OrvelMotionClock::now() = saved;
    shots::settle(600);
}

QImage testCard()
{
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1280, 720);
    g.setColorAt(0, QColor(40, 70, 200));
    g.setColorAt(1, QColor(150, 60, 170));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(64);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("0:02.0"));
    return image;
}

// One opened recording with its services answered here: no network, no upload queue.
struct Fixture {
    QTemporaryDir dir;
    QString video;
    bool signedIn = false;
    bool autoUpload = false;
    std::optional<UploadTask> task;
    // The event log beside the recording, and the size it is stretched to (0: as written).
    std::optional<QByteArray> events;
    qint64 eventsSize = 0;
    std::unique_ptr<RecordingEditorPanel> panel;

    explicit Fixture(QString title = QStringLiteral("Product walkthrough"))
    {
        video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_11-20-00_ab12cd34.mp4"));
        if (recordingFixture.isEmpty() || !QFile::copy(recordingFixture, video)) {
            QFile f(video);
            f.open(QIODevice::WriteOnly);
        }
        QFile name(dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_11-20-00_ab12cd34.name.json")));
        name.open(QIODevice::WriteOnly);
        name.write(QStringLiteral("{\"name\":\"%1\"}").arg(title).toUtf8());
    }

    RecordingEditorPanel* open()
    {
        RecordingEditorState::Services s = test::offlineEditorServices();
        // The fixture's own sound (it has none): its clip tiles say so.
        s.loadWaveform = [](const QString& path, std::function<void(std::optional<Waveform>)> done) {
            // Answered later, as the program's loader does: the editor takes no answer while it opens.
            QMetaObject::invokeMethod(qApp, [done, waveform = WaveformGenerator::generateNow(path, 256).waveform] { done(waveform); },
                                      Qt::QueuedConnection);
        };
        s.uploadTask = [this](const QString&) { return task; };
        s.isAuthenticated = [this] { return signedIn; };
        s.autoUploadEnabled = [this] { return autoUpload; };
        RecordingEditorView::Services v;
        v.isAuthenticated = [this] { return signedIn; };
        v.accountURL = [] { return std::optional<QString>(); };
        v.canInviteTeammates = [] { return true; };
        v.autoUploadEnabled = [this] { return autoUpload; };
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = 42.5;
        o.canvasRect = RectD{0, 0, 1920, 1080};
        if (events) {
            QFile log(dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_11-20-00_ab12cd34.events.json")));
            log.open(QIODevice::WriteOnly);
            log.write(*events);
            if (eventsSize > 0)
                log.resize(eventsSize);  // sparse: only its size is ever looked at
            o.eventsURL = log.fileName();
        }
        RecordingEditorPanel::Callbacks c;
        c.onApplyEdits = [](const RecordingEditorState::AppliedEdit&, RecordingEditorState::ApplyReply reply) {
            if (reply)
                reply(true);
        };
        panel = std::make_unique<RecordingEditorPanel>(o, c, s, v);
        panel->view()->previewSurface()->setHasPlayer(true);
        panel->view()->previewSurface()->setFrame(previewFrame);
        panel->state()->setPlaybackPosition(2.0);
        panel->state()->loadWaveform();  // shown without showCentered(), which loads it
        // The filmstrip is made on a thread pool; shots wait for it so they show the tiles.
        if (auto* lanes = panel->findChild<EditorWindowLanes*>()) {
            panel->show();
            settle(100);
            lanes->timeline()->thumbnails().waitForIdle();
            settle(100);
        }
        return panel.get();
    }
};

void shootWindow(const QString& suffix)
{
    {
        Fixture f;
        auto* panel = f.open();
        shoot(panel, QStringLiteral("window-fresh") + suffix);
    }
    // Signed out, Connect clicked where no browser opens (the script's stand-in browser): the
    // error under the prompt, at the window's first width and at its narrowest.
    {
        Fixture f;
        auto* panel = f.open();
        if (auto* connect = panel->findChild<QAbstractButton*>(QStringLiteral("connectButton"))) {
            connect->click();
            QElapsedTimer waited;
            waited.start();
            auto shown = [panel] {
                auto* error = panel->findChild<QLabel*>(QStringLiteral("connectError"));
                return error && error->isVisible();
            };
            while (!shown() && waited.elapsed() < 20000)
                settle(100);
            settle(200);
            shoot(panel, QStringLiteral("connect-error") + suffix);
            panel->resize(panel->minimumWidth(), panel->height());
            settle(200);
            shoot(panel, QStringLiteral("connect-error-narrow") + suffix);
        }
        TavimoAuthManager::shared().setAuthError(std::nullopt);
    }
    // The damage banner: saved edits of the wrong type, and an event log too large to read.
    for (const auto& [name, size] : {std::pair{"damaged-edits", qint64(0)}, std::pair{"damaged-oversized-log", qint64(301'278'128)}}) {
        Fixture f;
        f.events = QByteArrayLiteral(R"({"version":3,"edit_intent":{"clips":[],"muted_track":"yes"},"layout_timings":2})");
        f.eventsSize = size;
        auto* panel = f.open();
        panel->state()->loadDamage();  // the opening's check, which showCentered() queues
        settle(100);
        shoot(panel, QLatin1String(name) + suffix);
        // At the window's narrowest the long text wraps over the preview.
        panel->resize(panel->minimumWidth(), panel->height());
        settle(100);
        shoot(panel, QLatin1String(name) + QStringLiteral("-narrow") + suffix);
    }
    {
        Fixture f;
        auto* panel = f.open();
        panel->state()->setPlaybackPosition(12.0);
        panel->state()->split(12.0);
        panel->state()->setSelectedClipID(panel->state()->clips().front().id);
        panel->state()->setPlaybackPosition(20.0);
        shoot(panel, QStringLiteral("window-edited") + suffix);
        // The toast half way in from the top edge (0.1 s of its 0.2 s), then in place.
        shootPartWay(panel, QStringLiteral("toast-arriving") + suffix, 0.1, [panel] {
            panel->state()->showDeleteToast(TimelineDeleteTarget::zoom, std::string("abcd1234"));
        });
        panel->state()->showToast(QStringLiteral("Clip deleted"));
        panel->state()->showDeleteToast(TimelineDeleteTarget::zoom, std::string("abcd1234"));
        shootSettled(panel, QStringLiteral("toast") + suffix);
        panel->state()->dismissToast();

        panel->view()->setGifExportProgress(0.427);
        shootSettled(panel, QStringLiteral("gif-progress") + suffix);
        panel->view()->setGifExportProgress(std::nullopt);
        panel->view()->setGifExportError(QStringLiteral("GIF export failed: The portion is longer than 10 seconds."));
        shootSettled(panel, QStringLiteral("gif-error") + suffix);
        // The error capsule going out to the top edge while the success capsule comes in, half way.
        shootPartWay(panel, QStringLiteral("gif-error-to-success") + suffix, 0.175, [panel] {
            panel->view()->setGifExportError(std::nullopt);
            panel->view()->setGifExportSuccess(QStringLiteral("GIF copied to clipboard"));
        });
        shootSettled(panel, QStringLiteral("gif-success") + suffix);
        panel->view()->setGifExportSuccess(std::nullopt);

        panel->requestClose();
        shoot(panel, QStringLiteral("close-dialog-local") + suffix);
        panel->requestClose();
    }
    {
        // A Restore original whose unedited copy did not play to its end.
        Fixture f;
        auto* panel = f.open();
        panel->state()->handleRestoreDidFail(
            f.video, QStringLiteral("Tavimo_Recording_2026-12-15_11-20-00_ab12cd34.raw.mp4 is damaged: only 0:15.0 of "
                                    "0:30.0 can be played."));
        shoot(panel, QStringLiteral("restore-failed") + suffix);
    }
    {
        Fixture f;
        f.signedIn = true;
        f.autoUpload = true;
        auto* panel = f.open();
        panel->state()->split(12.0);
        panel->requestClose();
        shoot(panel, QStringLiteral("close-dialog-linked") + suffix);
        panel->requestClose();
    }
    const std::pair<UploadState, QString> phases[] = {{UploadState::uploading(), QStringLiteral("working")},
                                                      {UploadState::completed(), QStringLiteral("done")},
                                                      {UploadState::failed(QStringLiteral("x")), QStringLiteral("failed")}};
    for (const auto& [state, name] : phases) {
        Fixture f;
        f.signedIn = true;
        f.autoUpload = true;
        auto* panel = f.open();
        panel->state()->split(12.0);
        panel->state()->applyEdits();
        UploadTask task;
        task.id = QUuid::createUuid();
        task.recordingURL = f.video;
        task.state = state;
        task.tavimoHashedId = QStringLiteral("h4sh3d1d");
        task.isReplacingExisting = true;
        f.task = task;
        panel->state()->uploadQueueDidChange();
        shoot(panel, QStringLiteral("overlay-") + name + suffix);
    }
    {
        Fixture f;
        auto* panel = f.open();
        panel->state()->setPreviewHasCameraLayer(true);  // a recording with its camera
        panel->state()->setUsingMultiTrackPreview(true);
        panel->state()->setLayoutSegments({EditorLayoutSegment{"aaaa0001", 0, EditorLayoutType::pipBottomRight, 0, std::nullopt, std::nullopt}});
        shoot(panel, QStringLiteral("sidebar-layout") + suffix);
        panel->state()->setShowBackgroundPanel(true);
        shoot(panel, QStringLiteral("sidebar-background") + suffix);
    }
}

void shootRows(const QString& suffix)
{
    QWidget host;
    host.setFixedWidth(EditorSidebar::width);
    OrvelAppearance::shared();
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, OrvelColors::windowBackground());
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* audio = new EditorAudioSection;
    audio->setState({true, false, true, true, false});
    column->addWidget(audio);
    auto* declined = new EditorAudioSection;
    declined->setState({false, true, false, false, true});
    column->addWidget(declined);
    auto* cursor = new EditorCursorSection;
    CursorEffects effects;
    effects.size = 3;
    cursor->setCursorEffects(effects);
    column->addWidget(cursor);
    auto* cursorOff = new EditorCursorSection;
    effects.enabled = false;
    cursorOff->setCursorEffects(effects);
    column->addWidget(cursorOff);
    shoot(&host, QStringLiteral("sidebar-audio-cursor-rows") + suffix);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv, "[frame.png] [recording.mp4]"))
        return 2;
    previewFrame = testCard();
    if (argc > 2) {
        const QImage frame(QString::fromLocal8Bit(argv[2]));
        if (!frame.isNull())
            previewFrame = frame;
    }
    if (argc > 3)
        recordingFixture = QString::fromLocal8Bit(argv[3]);
    for (const auto& [scheme, suffix] : {std::pair{OrvelScheme::light, QStringLiteral("-light")},
                                         std::pair{OrvelScheme::dark, QStringLiteral("-dark")}}) {
        OrvelAppearance::shared().setOverride(scheme);
        shootWindow(suffix);
        shootRows(suffix);
    }
    return 0;
}
