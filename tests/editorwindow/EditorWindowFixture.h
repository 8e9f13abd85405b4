#pragma once

// The editor window opened on a real recording (numbered frames and a 440 Hz tone, in the
// composite's format) and the pointer and keys that drive it through xdotool, shared by the
// window's tests.

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelButton.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutTrackView.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorPreview.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTransportBar.h"
#include "editor/EditorWindowLanes.h"
#include "editor/PlayerContainerView.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingEditorView.h"
#include "editor/RecordingTimelineView.h"
#include "editor/TimelineGeometry.h"
#include "library/RecordingEditorOpening.h"
#include "platform/media/PreviewPlayer.h"
#include "recording/RecordingManager.h"
#include "recording/UploadQueueStartup.h"
#include "EditorServices.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace orvel::test {

using namespace std::chrono_literals;

inline QPoint globalCenter(QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

inline void moveTo(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(std::max(0, p.x())), QString::number(std::max(0, p.y()))});
    processEvents(60ms);
}

inline void button(bool down)
{
    xdotool({down ? QStringLiteral("mousedown") : QStringLiteral("mouseup"), QStringLiteral("1")});
    processEvents(60ms);
}

inline void clickAt(QPoint p)
{
    moveTo(p);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    processEvents(60ms);
}

inline void key(const QString& name)
{
    xdotool({QStringLiteral("key"), name});
}

// The clipboard as another program pastes it (xclip), in one of its types. This process may own
// the selection, so its event loop runs while xclip asks for it.
inline QByteArray pasted(const QString& type = {}, int* status = nullptr)
{
    QProcess xclip;
    QStringList args{QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    if (!type.isEmpty())
        args << QStringLiteral("-t") << type;
    xclip.start(QStringLiteral("xclip"), args);
    const bool ended = xclip.waitForStarted() && waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20s);
    if (!ended) {
        xclip.kill();
        xclip.waitForFinished();
    }
    if (status)
        *status = ended && xclip.exitStatus() == QProcess::NormalExit ? xclip.exitCode() : -1;
    return xclip.readAllStandardOutput();
}

// The index of a 30 fps video's frame shown at a time of its own timeline: its first frame may
// start late (the encoder's reorder delay).
inline int frameIndexAt(const QString& path, double seconds)
{
    const auto frames = ffprobeFrames(path, QStringLiteral("v:0"));
    const double first = frames.empty() ? 0 : frames.front().pts;
    return std::max(0, int(std::floor((seconds - first) * 30 + 0.01)));
}

// One frame of a video, by decoding index, as a picture.
inline QImage frameOf(const QString& path, int index, int width = 640, int height = 360)
{
    const QByteArray raw = decodeFirstFrameBGRA(path, index);
    if (raw.size() < qsizetype(width) * height * 4)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, width * 4, QImage::Format_ARGB32).copy();
}

// Peak signal-to-noise ratio of the luma of two pictures of one size (dB; 100 when identical).
inline double psnrOf(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double d = 0.2126 * (qRed(p[col]) - qRed(q[col])) + 0.7152 * (qGreen(p[col]) - qGreen(q[col]))
                + 0.0722 * (qBlue(p[col]) - qBlue(q[col]));
            sum += d * d;
        }
    }
    const double mse = sum / (double(x.width()) * x.height());
    return mse <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A recording of `seconds` at 640×360, 30 fps, opened in the editor window with the session's own
// apply (signed out: a local bake through the upload queue). Services may be adjusted before open().
struct OpenedRecording {
    QTemporaryDir dir;
    QString video;
    QString original;
    QString events;
    double seconds = 12.0;
    bool withSound = true;  // the recording's 440 Hz tone
    // The recording's picture size, as the opening and the apply are told it.
    QSizeF canvas{640, 360};
    // The length the opening hands over, when not `seconds` (the session's stop hands over the
    // recorder's own figure).
    std::optional<double> openedLength;
    QByteArray eventsJson = R"({"version":3})";
    // Runs after the recording is made, before the window opens (companion files and the like).
    std::function<void(const QString& stemPath)> beforeOpen;
    // Makes the recording in place of the numbered frames and tone (false on failure).
    std::function<bool(const QString& path)> makeRecording;
    RecordingEditorState::Services stateServices;
    RecordingEditorView::Services viewServices;
    std::unique_ptr<RecordingEditorPanel> panel;
    int doneCount = 0;
    bool ready = false;

    explicit OpenedRecording(double length = 12.0)
        : seconds(length)
    {
        stateServices = test::offlineEditorServices();
        viewServices.isAuthenticated = [] { return false; };
    }

    // Makes the recording and shows the window; playAudio sends the preview's sound to the server.
    bool open(bool playAudio = false)
    {
        // The upload queue and the session's hand-off, as the program installs them.
        installUploadQueue();
        const QString stem = QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d");
        video = dir.filePath(stem + QStringLiteral(".mp4"));
        if (makeRecording ? !makeRecording(video) : !makeNumberedH264(video, 640, 360, 30, seconds, 60, withSound, true))
            return false;
        original = dir.filePath(QStringLiteral("original.mp4"));
        QFile::copy(video, original);
        events = dir.filePath(stem + QStringLiteral(".events.json"));
        writeFile(events, eventsJson);
        if (beforeOpen)
            beforeOpen(dir.filePath(stem));
        return show(playAudio);
    }

    // The editor window opened again as the library opens it (after an apply closed it): on the
    // unedited recording when one was kept, with the applied edit.
    bool reopen()
    {
        panel.reset();
        ready = false;
        const auto library = RecordingEditorOpening::load(video);
        if (!library)
            return false;
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = library->duration;
        o.canvasRect = RectD{0, 0, canvas.width(), canvas.height()};
        o.eventsURL = library->eventsURL;
        o.initialClips = library->clips;
        o.trimStart = library->trimStart;
        o.trimEnd = library->trimEnd;
        return show(o, false);
    }

    bool show(bool playAudio)
    {
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = openedLength.value_or(seconds);
        o.canvasRect = RectD{0, 0, canvas.width(), canvas.height()};
        o.eventsURL = events;
        return show(o, playAudio);
    }

    bool show(const RecordingEditorPanel::Opening& o, bool playAudio)
    {
        RecordingEditorPanel::Callbacks c;
        c.onDone = [this] { ++doneCount; };
        c.onApplyEdits = RecordingManager::shared().makeEditorApply(video, events, canvas);
        panel = std::make_unique<RecordingEditorPanel>(o, c, stateServices, viewServices);
        panel->attachPreview(playAudio);
        QObject::connect(panel->previewBinding()->preview(), &EditorPreview::editorReady, [this] { ready = true; });
        panel->showCentered();
        return true;
    }

    RecordingEditorState* state() const { return panel->state(); }
    EditorPreview* preview() const { return panel->previewBinding()->preview(); }
    EditorWindowLanes* lanes() const { return panel->findChild<EditorWindowLanes*>(); }
    RecordingTimelineView* timeline() const { return lanes()->timeline(); }
    RecordingEditorBottomBar* bottomBar() const { return lanes()->bottomBar(); }
    // A content x of the clip lane on the screen, at the lane's middle height.
    QPoint onLane(double x) const { return timeline()->clipLane()->mapToGlobal(QPoint(int(std::lround(x)), 24)); }

    // The preview starts playing when it opens, and its first build may swap items under it: let
    // it settle paused at the start, with the timeline on screen.
    void settlePaused()
    {
        ASSERT_TRUE(waitUntil([&] { return ready; }, 30s));
        for (int attempt = 0; attempt < 5 && (state()->isPlaying() || attempt == 0); ++attempt) {
            if (state()->isPlaying())
                preview()->togglePlayback();
            processEvents(500ms);
        }
        ASSERT_FALSE(state()->isPlaying());
        ASSERT_NE(lanes(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return timeline()->isVisible() && timeline()->clipLane()->isVisible(); }, 5s));
    }

    // Apply from the bottom bar, signed out: its question, whose first answer applies, then the
    // local bake; waits until the file is as long as `expected`.
    void applyFromBottomBar(double expected)
    {
        RecordingEditorBottomBar* bar = bottomBar();
        ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible() && bar->applyButton()->isEnabled(); }, 5s));
        const int doneBefore = doneCount;
        clickAt(globalCenter(bar->applyButton()));
        ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
        // The first answer is the card's default button; clicked on the screen like the rest.
        QAbstractButton* first = bar->confirmationBox()->defaultButton();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(waitUntil([&] { return first->isVisible() && !first->visibleRegion().isEmpty(); }, 5s));
        clickAt(globalCenter(first));
        ASSERT_TRUE(waitUntil([&] { return doneCount == doneBefore + 1; }, 30s)) << "applying " << state()->isApplyingEdits();
        ASSERT_TRUE(waitUntil([&] { return std::abs(ffprobeDuration(video) - expected) <= 1.0 / 30 + 0.03; }, 120s))
            << ffprobeDuration(video) << " vs " << expected;
    }
};

// ---- Reading the window and driving it, shared by the window's tests. ----

// The clips the event log holds as applied (their edges on the picture's frames, as baked); none
// before an Apply.
inline std::vector<EditIntent::Clip> appliedClips(const QString& events)
{
    const auto log = nlohmann::json::parse(readFile(events).toStdString(), nullptr, false);
    if (!log.is_object() || !log.contains("edit_intent"))
        return {};
    const auto intent = EditIntent::fromJSON(log["edit_intent"]);
    return intent ? intent->clips : std::vector<EditIntent::Clip>{};
}

// The edited timeline's source time at an output time.
inline double sourceAt(const std::vector<EditIntent::Clip>& clips, double output)
{
    double at = 0;
    for (const EditIntent::Clip& c : clips) {
        const double length = c.sourceEnd - c.sourceStart;
        if (output < at + length || &c == &clips.back())
            return c.sourceStart + (output - at);
        at += length;
    }
    return output;
}

// Wheel turns over the scroll area that holds a widget until the whole widget shows.
inline void scrollIntoView(QWidget* w)
{
    QScrollArea* area = nullptr;
    for (QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget())
        area = qobject_cast<QScrollArea*>(p);
    if (!area)
        return;
    QWidget* port = area->viewport();
    auto shown = [&] { return port->rect().contains(QRect(w->mapTo(port, QPoint(0, 0)), w->size())); };
    for (int turn = 0; turn < 40 && !shown(); ++turn) {
        const bool down = w->mapTo(port, QPoint(0, 0)).y() > 0;
        moveTo(globalCenter(port));
        xdotool({QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")});
        processEvents(80ms);
    }
    ASSERT_TRUE(shown());
}

// Wheel turns are not under test: the sidebar scrolled until the widget is wholly in view.
inline void bringIntoView(QWidget* w)
{
    QScrollArea* area = nullptr;
    for (QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget())
        area = qobject_cast<QScrollArea*>(p);
    if (!area)
        return;
    area->ensureWidgetVisible(w, 0, 0);
    QWidget* port = area->viewport();
    ASSERT_TRUE(waitUntil([&] { return port->rect().contains(QRect(w->mapTo(port, QPoint(0, 0)), w->size())); }, 5s));
    processEvents(100ms);
}

// The leading trim handle of the first clip dragged right by `seconds` of the lane, in small
// steps with the pointer; waits until the edit is taken.
inline void trimLeading(OpenedRecording& r, double seconds)
{
    const TimelineGeometry g = r.timeline()->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    const double x = g.clipStartX(0);
    moveTo(r.onLane(x));
    button(true);
    for (int step = 1; step <= 6; ++step)
        moveTo(r.onLane(x + step * seconds / 6 * pps));
    button(false);
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
}

// The number of the frame the preview shows, read from the window's pixels (the picture inside
// the surface, where the player's frame is drawn).
inline int shownFrameNumber(OpenedRecording& r)
{
    EditorPreviewSurface* surface = r.panel->view()->previewSurface();
    const QImage shown = surface->grab(surface->videoRect().toAlignedRect()).toImage().convertToFormat(QImage::Format_ARGB32);
    return shown.isNull() ? -2 : frameNumberOf(shown);
}

// The transport's readout of the playhead.
inline QString transportTime(OpenedRecording& r)
{
    auto* label = r.panel->view()->transportBar()->findChild<QLabel*>(QStringLiteral("currentTime"));
    return label ? label->text() : QString();
}

inline QAbstractButton* addZoomButton(OpenedRecording& r)
{
    for (auto* b : r.panel->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->toolTip() == QStringLiteral("Add a zoom at the playhead"))
            return b;
    return nullptr;
}

// The zoom inspector's span, as it reads.
inline QString inspectorSpan(OpenedRecording& r)
{
    for (auto* label : r.panel->findChildren<QLabel*>(QStringLiteral("zoomSpan")))
        if (label->isVisible())
            return label->text();
    return {};
}

inline QString dash()
{
    return QStringLiteral(" ") + QChar(0x2013) + QStringLiteral(" ");
}

// What the screen shows (the root window, as xwd reads it from the X server).
inline QImage screenPixels()
{
    int status = -1;
    const QByteArray xwd = runProgram(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")}, &status, 30000);
    if (status != 0 || xwd.isEmpty())
        return {};
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("screen.xwd"));
    const QString png = dir.filePath(QStringLiteral("screen.png"));
    writeFile(dump, xwd);
    runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), dump,
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), png},
               &status, 30000);
    return status == 0 ? QImage(png) : QImage();
}

// The preview's picture on the screen at an edited time: the playhead put there, the player's
// frame for it shown and painted, then the picture's rectangle of the window read off the screen.
inline QImage windowPreviewAt(OpenedRecording& r, double output)
{
    RecordingEditorState* state = r.state();
    EditorPreview* preview = r.preview();
    // The preview is built for the edit as it stands: its clips and its zooms (those that edited
    // time keeps).
    EXPECT_TRUE(waitUntil([&] {
        const auto registrar = preview->previewRegistrar();
        const auto snapshot = registrar ? registrar->snapshot() : std::nullopt;
        const auto map = preview->previewTimeMap();
        const bool noZooms = map ? ZoomKeyframe::mapToOutputTime(state->keyframes(), map->slots).empty() : state->keyframes().empty();
        const bool zoomsIn = noZooms || (snapshot && !snapshot->keyframes.empty());
        const bool clipsIn = preview->previewIntent().clips == state->clips() || !preview->previewTimeMap();
        return clipsIn && zoomsIn;
    }, 60s)) << "the preview was not built for the edit";
    processEvents(300ms);
    // The recording's own item plays recording time; a composition plays edited time.
    const double source = sourceAt(state->clips(), output);
    const double played = preview->previewTimeMap() ? output : source;
    const double slot = std::floor(played * 30 + 1e-6) / 30;
    preview->seekToSourceTime(source);
    PlayerContainerView* container = r.panel->view()->previewSurface()->playerContainer();
    const bool shown = waitUntil([&] {
        auto* p = preview->player();
        return p && p->isReadyForDisplay() && std::abs(p->currentFrameTime() - slot) < 1e-3 && !container->isSnapshotShown();
    }, 30s);
    EXPECT_TRUE(shown) << "no preview frame at " << output;
    if (!shown)
        return {};
    container->repaint();
    processEvents(400ms);
    const QRect picture(container->mapToGlobal(container->pictureRect().topLeft()), container->pictureRect().size());
    return screenPixels().copy(picture);
}

// The applied file's frame on screen at an output time, painted into a picture of the window's
// size the way the window paints the player's frames.
inline QImage exportedAsShown(const QString& path, double t, QSize size)
{
    const QImage frame = frameOf(path, frameIndexAt(path, t));
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = frame.size().scaled(size, Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted), frame);
    return out;
}

// Luma PSNR of the window's picture against the export's inside the rounded edge, at the best
// placement within two pixels (the window places the picture to the whole pixel; a zoom or a frame
// moves it by far more).
inline double windowPsnr(const QImage& window, const QImage& exported)
{
    if (window.isNull() || window.size() != exported.size())
        return 0;
    const int margin = int(std::ceil(EditorPreviewSurface::cornerRadius)) + 2;
    const QRect inside = window.rect().adjusted(margin, margin, -margin, -margin);
    const QImage a = window.copy(inside);
    double best = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            best = std::max(best, psnrOf(a, exported.copy(inside.translated(dx, dy))));
    return best;
}

// A recording with its screen and camera feeds and the layout the recorder writes for a camera
// shown over the screen (framed, bottom right, the camera slot without a style); the waveform
// loaded and Restore done as the program does them.
inline void withCamera(OpenedRecording& r)
{
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false,
        "layout_timings":[{"id":"a1b2c3d4","timing":0,"timing_type":"layout",
            "layout_type":"PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT",
            "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}},
                     {"source":"camera","scale":0.25,"offset":{"x":0.05,"y":0.05}}],
            "transition":null}]})";
    const double seconds = r.seconds;
    r.beforeOpen = [seconds](const QString& stem) {
        ASSERT_TRUE(QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen.mp4")));
        ASSERT_TRUE(makeMedia(stem + QStringLiteral(".camera.mp4"),
                              {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=320x240:rate=30:duration=%1").arg(seconds), QStringLiteral("-c:v"),
                               QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                               QStringLiteral("frag_keyframe+empty_moov+default_base_moof")}));
    };
    // The waveform as the program loads it.
    r.stateServices.loadWaveform = RecordingEditorState::Services::live().loadWaveform;
    r.stateServices.restoreCompositeFromRaw = [](const QString& url) {
        (void)RecordingManager::shared().restoreCompositeFromRaw(url);
    };
}

// The recording opened in a second window as the library opens it, beside the first.
inline std::unique_ptr<RecordingEditorPanel> openedAfresh(OpenedRecording& r)
{
    const auto library = RecordingEditorOpening::load(r.video);
    if (!library)
        return nullptr;
    RecordingEditorPanel::Opening o;
    o.videoURL = r.video;
    o.videoDuration = library->duration;
    o.canvasRect = RectD{0, 0, r.canvas.width(), r.canvas.height()};
    o.eventsURL = library->eventsURL;
    o.initialClips = library->clips;
    o.trimStart = library->trimStart;
    o.trimEnd = library->trimEnd;
    RecordingEditorPanel::Callbacks c;
    auto panel = std::make_unique<RecordingEditorPanel>(o, c, r.stateServices, r.viewServices);
    panel->attachPreview(false);
    panel->showCentered();
    return panel;
}

// Everything the sidebar shows, a line per visible control or text (sorted: rows rebuilt later
// sit later among the children): buttons and switches with their state, menus with their choice.
inline QStringList sidebarShows(RecordingEditorPanel* panel)
{
    EditorSidebar* sidebar = panel->view()->sidebar();
    QStringList lines;
    lines << QStringLiteral("page %1").arg(int(sidebar->page()));
    for (QWidget* w : sidebar->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* option = qobject_cast<LayoutOptionButton*>(w)) {
            lines << QStringLiteral("miniature %1%2")
                         .arg(option->accessibleName(), option->isSelected() ? QStringLiteral(" (selected)") : QString());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            const QString state = !button->isCheckable() ? QString()
                : button->isChecked()                     ? QStringLiteral(" on")
                                                          : QStringLiteral(" off");
            lines << QStringLiteral("button %1%2%3")
                         .arg(name, state, button->isEnabled() ? QString() : QStringLiteral(" disabled"));
        } else if (auto* menu = qobject_cast<QComboBox*>(w)) {
            lines << QStringLiteral("menu %1: %2").arg(menu->accessibleName(), menu->currentText());
        } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            lines << QStringLiteral("text %1").arg(label->text());
        }
    }
    lines.sort();
    return lines;
}

// The clip lane's waveform strip as drawn, along the bottom of the tiles (the recording's
// waveform).
inline QImage soundBand(RecordingEditorPanel* panel)
{
    QWidget* lane = panel->findChild<EditorWindowLanes*>()->timeline()->clipLane();
    const int top = int(TimelineGeometry::trackHeight - TimelineGeometry::waveformStripHeight);
    return lane->grab(QRect(0, top, lane->width(), int(TimelineGeometry::waveformStripHeight))).toImage();
}

inline QString describeDifference(const QStringList& a, const QStringList& b)
{
    QStringList out;
    for (const QString& line : a)
        if (!b.contains(line))
            out << QStringLiteral("  only after the reload: ") + line;
    for (const QString& line : b)
        if (!a.contains(line))
            out << QStringLiteral("  only when opened afresh: ") + line;
    return out.join(QLatin1Char('\n'));
}

// The window after an Apply or a Restore against the recording opened afresh beside it: the same
// sidebar and the same sound band, once both have settled.
inline void expectShowsWhatAFreshOpeningShows(OpenedRecording& r, const char* when)
{
    std::unique_ptr<RecordingEditorPanel> fresh = openedAfresh(r);
    ASSERT_NE(fresh, nullptr);
    const bool same = waitUntil([&] {
        return fresh->state()->waveform().has_value() && r.state()->waveform().has_value()
            && sidebarShows(r.panel.get()) == sidebarShows(fresh.get())
            && psnrOf(soundBand(r.panel.get()), soundBand(fresh.get())) >= 30;
    }, 60s);
    EXPECT_TRUE(same) << when << ":\n"
                      << describeDifference(sidebarShows(r.panel.get()), sidebarShows(fresh.get())).toStdString()
                      << "\n  sound band " << psnrOf(soundBand(r.panel.get()), soundBand(fresh.get())) << " dB";
    fresh.reset();
    processEvents(200ms);
}

// The sidebar's sections on the screen, by the titles their headers show.
inline QStringList shownSections(const EditorSidebar* sidebar)
{
    static const QStringList titles{QStringLiteral("Suggested Edits"), QStringLiteral("Audio"), QStringLiteral("Layout"),
                                    QStringLiteral("Zoom"), QStringLiteral("Cursor")};
    QStringList shown;
    for (const QLabel* label : sidebar->findChildren<QLabel*>())
        if (label->isVisible() && titles.contains(label->text()) && !shown.contains(label->text()))
            shown << label->text();
    return shown;
}

// A switch of the sidebar on the screen, by its name ("Mute", "Big Cursor").
inline EditorSwitch* shownSwitch(RecordingEditorPanel* panel, const QString& name)
{
    for (EditorSwitch* s : panel->view()->sidebar()->findChildren<EditorSwitch*>())
        if (s->isVisible() && s->accessibleName() == name)
            return s;
    return nullptr;
}

inline LayoutOptionButton* miniature(RecordingEditorPanel* panel, const QString& name)
{
    for (LayoutOptionButton* b : panel->view()->sidebar()->findChildren<LayoutOptionButton*>())
        if (b->isVisible() && b->accessibleName() == name)
            return b;
    return nullptr;
}

// The highlighted miniatures' names.
inline QStringList highlighted(RecordingEditorPanel* panel)
{
    QStringList names;
    for (LayoutOptionButton* b : panel->view()->sidebar()->findChildren<LayoutOptionButton*>())
        if (b->isVisible() && b->isSelected())
            names << b->accessibleName();
    return names;
}

// What the layout lane says of the section under the playhead: its tool tip, shown by hovering it.
inline QString laneSays(OpenedRecording& r, double seconds)
{
    auto* lane = r.panel->findChild<LayoutTrackView*>();
    if (!lane || !lane->isVisible())
        return QStringLiteral("(no layout lane)");
    const TimelineGeometry g = r.timeline()->geometry();
    const QPoint at = lane->mapToGlobal(QPoint(int(std::lround(g.timeX(seconds))), lane->height() / 2));
    QToolTip::hideText();
    moveTo(at + QPoint(3, 0));
    moveTo(at);
    QString text;
    waitUntil([&] { return QToolTip::isVisible() && !(text = QToolTip::text()).isEmpty(); }, 10s);
    QToolTip::hideText();
    moveTo(globalCenter(r.panel->view()->sidebar()));
    return text;
}

// Clicks Restore original in the Delete menu and confirms it; waits for the file to be the
// recording again.
inline void restoreFromTheDeleteMenu(OpenedRecording& r)
{
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->deleteButton()->isVisible(); }, 5s));
    // A loaded machine may map the menu after the click meant for it: opened again then.
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        if (bar->deleteMenu()->isVisible())
            key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !bar->deleteMenu()->isVisible(); }, 5s));
        clickAt(globalCenter(bar->deleteButton()));
        QAction* restore = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            if (!bar->deleteMenu()->isVisible() || bar->deleteMenu()->visibleRegion().isEmpty())
                return false;
            for (QAction* a : bar->deleteMenu()->actions())
                if (a->text() == QStringLiteral("Restore original"))
                    restore = a;
            return restore != nullptr;
        }, 5s));
        processEvents(200ms);
        clickAt(bar->deleteMenu()->mapToGlobal(bar->deleteMenu()->actionGeometry(restore).center()));
        asked = waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 10s);
    }
    ASSERT_TRUE(asked) << "Restore original asked nothing";
    QAbstractButton* confirm = buttonWithText(bar->confirmationBox()->buttons(), QStringLiteral("Restore original"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return confirm->isVisible() && !confirm->visibleRegion().isEmpty(); }, 5s));
    clickAt(globalCenter(confirm));
    ASSERT_TRUE(waitUntil([&] {
        int status = -1;
        runProgram(QStringLiteral("cmp"), {r.video, r.original}, &status);
        return status == 0;
    }, 60s)) << "the composite is not the recording again";
}

} // namespace orvel::test
