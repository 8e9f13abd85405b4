// Zoom editing in the editor window, on a recording the program made itself (`Tavimo --record-for
// 5` of a screen of coloured blocks), driven by real pointer and keyboard input: two zooms made
// from the sidebar and the lane's menu, an edge drag, a typed zoom level, a picker drag that snaps
// to the centre, a deleted zoom brought back from the toast, and the signed-out apply whose event
// log and baked frames must say what the lane showed.

#include "GoldenImage.h"
#include "TavimoProcess.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelButton.h"
#include "editor/EditorPreview.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorTransportBar.h"
#include "editor/EditorWindowLanes.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "editor/ZoomLevelField.h"
#include "editor/ZoomTargetPickerView.h"
#include "platform/media/PreviewPlayer.h"
#include "recording/RecordingManager.h"
#include "recording/UploadQueueStartup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QWindow>

#include "editor/RecordingEditorBottomBar.h"
#include "EditorServices.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Blocks of many colours over the whole screen: any crop of it differs from any other.
class BlockScreen : public QWidget {
public:
    BlockScreen()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(0, 0, 1920, 1080);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QRandomGenerator random(37);
        constexpr int side = 48;
        for (int y = 0; y < height(); y += side)
            for (int x = 0; x < width(); x += side)
                p.fillRect(x, y, side, side, QColor::fromRgb(random.generate() | 0xff000000u));
    }
};

QString arg(double v)
{
    return QString::number(int(std::lround(v)));
}

// A pointer gesture with the left button, each part one xdotool run; between the parts the
// pointer rests (button held) while the program runs on for `rest`.
void drag(QPoint from, const std::vector<std::vector<QPoint>>& parts, std::chrono::milliseconds rest = 0ms)
{
    QStringList a{QStringLiteral("mousemove"), arg(from.x()), arg(from.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (size_t i = 0; i < parts.size(); ++i) {
        for (QPoint p : parts[i])
            a << QStringLiteral("mousemove") << arg(p.x()) << arg(p.y());
        if (i + 1 < parts.size()) {
            xdotool(a);
            processEvents(rest);
            a.clear();
        }
    }
    a << QStringLiteral("mouseup") << QStringLiteral("1");
    xdotool(a);
    processEvents(200ms);
}

void click(QPoint p, int button = 1)
{
    xdotool({QStringLiteral("mousemove"), arg(p.x()), arg(p.y())});
    processEvents(80ms);
    xdotool({QStringLiteral("click"), QString::number(button)});
    processEvents(80ms);
}

QPoint centreOf(QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

// Wheel turns over the scroll area that holds a widget until the whole widget shows.
void wheelIntoView(QWidget* w)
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
        xdotool({QStringLiteral("mousemove"), arg(centreOf(port).x()), arg(centreOf(port).y())});
        xdotool({QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")});
        processEvents(80ms);
    }
    ASSERT_TRUE(shown());
}

template <typename T>
T* visibleChild(QObject* root, const std::function<bool(T*)>& match)
{
    for (T* w : root->findChildren<T*>())
        if (w->isVisible() && match(w))
            return w;
    return nullptr;
}

std::optional<ZoomKeyframe> keyframe(const RecordingEditorState& s, const std::string& id)
{
    for (const ZoomKeyframe& k : s.keyframes())
        if (k.id == id)
            return k;
    return std::nullopt;
}

// One frame of a video at a time, optionally filtered, as an image.
QImage frameAt(const QString& video, double seconds, const QString& filter = {})
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    QStringList a{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), QString::number(seconds, 'f', 3),
                  QStringLiteral("-i"), video, QStringLiteral("-frames:v"), QStringLiteral("1")};
    if (!filter.isEmpty())
        a << QStringLiteral("-vf") << filter;
    a << QStringLiteral("-y") << png;
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"), a, &status);
    return status == 0 ? QImage(png).convertToFormat(QImage::Format_RGB32) : QImage();
}

double psnr(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(pa[x]) - qRed(pb[x]), dg = qGreen(pa[x]) - qGreen(pb[x]), db = qBlue(pa[x]) - qBlue(pb[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The recording: the real program records five seconds of the block screen.
QString recordBlockScreen(const User& user)
{
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    BlockScreen screen;
    screen.show();
    EXPECT_TRUE(waitUntil([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }, 10s));
    // The pointer in a corner, far from the middle that the zoom shows.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("4"), QStringLiteral("4")});
    processEvents(300ms);
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.size() == 1 ? lines.front() : QString();
}

} // namespace

TEST(EditorWindowZoom, ZoomsMadeWithThePointerAreWhatTheBakeShows)
{
    const User user;
    const QString video = recordBlockScreen(user);
    ASSERT_TRUE(QFileInfo(video).isFile()) << "no recording";
    const QString events = video.chopped(4) + QStringLiteral(".events.json");
    const QString raw = video.chopped(4) + QStringLiteral(".raw.mp4");
    const QString original = QFileInfo(video).dir().filePath(QStringLiteral("original.mp4"));
    ASSERT_TRUE(QFile::copy(video, original));
    const double length = ffprobeDuration(video);
    ASSERT_GT(length, 4.0);
    const nlohmann::json stream = streamOfType(ffprobeStreams(video), "video");
    ASSERT_TRUE(stream.is_object());
    ASSERT_EQ(stream.value("width", 0), 1280);  // 720p, as the crop below assumes
    ASSERT_EQ(stream.value("height", 0), 720);

    installUploadQueue();
    RecordingEditorState::Services s = test::offlineEditorServices();
    RecordingEditorView::Services v;
    v.isAuthenticated = [] { return false; };
    RecordingEditorPanel::Opening o;
    o.videoURL = video;
    o.videoDuration = length;
    o.canvasRect = RectD{0, 0, 1280, 720};
    o.eventsURL = events;
    int done = 0;
    RecordingEditorPanel::Callbacks c;
    c.onDone = [&] { ++done; };
    c.onApplyEdits = RecordingManager::shared().makeEditorApply(video, events, QSizeF(1280, 720));
    RecordingEditorPanel panel(o, c, s, v);
    panel.attachPreview(false);
    EditorPreview* preview = panel.previewBinding()->preview();
    bool ready = false;
    QObject::connect(preview, &EditorPreview::editorReady, [&] { ready = true; });
    int framesRendered = 0;
    // Say, on a failure, whether a stray frame came before the drag began or while it was on.
    int framesWhileDragging = 0;
    int framesBeforeDrag = 0;
    bool dragBegan = false;
    QImage lastFrame;
    RecordingEditorState* state = panel.state();
    QObject::connect(preview, &EditorPreview::frameReady, [&](const QImage& f) {
        ++framesRendered;
        dragBegan |= state->zoomDragActive();
        framesWhileDragging += state->zoomDragActive() ? 1 : 0;
        framesBeforeDrag += dragBegan ? 0 : 1;
        lastFrame = f;
    });
    panel.showCentered();
    ASSERT_TRUE(waitUntil([&] { return ready; }, 60s));
    // The compositor that draws the zooms comes with a build that lands after the first picture,
    // later still on a busy machine or under a sanitizer; its swap draws the frame again (at a
    // seek made meanwhile), so it must be in before frames are counted.
    ASSERT_TRUE(waitUntil([&] { return preview->previewRegistrar() != nullptr; }, 2min)) << "no zoom compositor";
    for (int attempt = 0; attempt < 5 && (state->isPlaying() || attempt == 0); ++attempt) {
        if (state->isPlaying())
            preview->togglePlayback();
        processEvents(500ms);
    }
    ASSERT_FALSE(state->isPlaying());
    preview->seekToSourceTime(0.0);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() < 0.05; }, 10s));

    auto* lanes = panel.findChild<EditorWindowLanes*>();
    ASSERT_NE(lanes, nullptr);
    auto* lane = qobject_cast<ZoomKeyframeTrackView*>(lanes->timeline()->zoomLane());
    ASSERT_NE(lane, nullptr);
    auto laneAt = [&](double t) { return lane->mapToGlobal(QPoint(int(std::lround(lane->xForTime(t))), 15)); };
    auto entryOf = [&](const std::string& id) {
        for (const auto& e : lane->displayEntries())
            if (e.id == "kf:" + id)
                return std::optional(e);
        return std::optional<ZoomKeyframeTrackView::DisplayEntry>();
    };
    EditorTransportBar* transport = panel.view()->transportBar();

    // ---- The sidebar's Add zoom: a zoom at the playhead, selected. ----
    auto* addZoom = visibleChild<QAbstractButton>(&panel, [](QAbstractButton* b) {
        return b->toolTip() == QStringLiteral("Add a zoom at the playhead");
    });
    ASSERT_NE(addZoom, nullptr);
    wheelIntoView(addZoom);
    click(centreOf(addZoom));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    const ZoomKeyframe first = state->keyframes().front();
    EXPECT_EQ(first.source, ZoomSource::manual);
    EXPECT_EQ(state->selectedKeyframeID(), std::optional(first.id));
    ASSERT_LT(first.endTime, 2.2);
    // The lane shows once there is a zoom.
    ASSERT_TRUE(waitUntil([&] { return lane->isVisible() && lane->width() > 200; }, 10s));

    // ---- Right-click on the lane background, "Add Zoom": a second zoom around that time. ----
    click(laneAt(2.6), 3);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5s));
    QAction* add = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Add Zoom"))
            add = a;
    ASSERT_NE(add, nullptr);
    click(menu->mapToGlobal(menu->actionGeometry(add).center()));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 2; }, 5s));
    ASSERT_TRUE(state->selectedKeyframeID() && *state->selectedKeyframeID() != first.id);
    const std::string second = *state->selectedKeyframeID();
    const ZoomKeyframe added = *keyframe(*state, second);
    EXPECT_NEAR(added.startTime, 2.1, 0.05);
    EXPECT_NEAR(added.endTime - added.startTime, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(added.scale, 1.75);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // ---- Its trailing edge dragged over the paused playhead: one repaint, with the new zoom. ----
    const double playhead = added.endTime + 0.3;
    preview->seekToSourceTime(playhead);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - playhead) < 1e-6; }, 10s));
    // The picture compared against is the seek's own frame, told by its time: a seek far into the
    // recording decodes for a while on a busy machine (or under a sanitizer), and until then the
    // frame on screen is an older one of the same unchanging screen.
    const double playheadFrame = std::floor(playhead * 30 + 1e-6) / 30;
    ASSERT_TRUE(waitUntil([&] {
        PreviewPlayer* p = preview->player();
        return p && p->isReadyForDisplay() && std::abs(p->currentFrameTime() - playheadFrame) < 1e-3;
    }, 2min)) << "no frame at the playhead";
    const QImage before = preview->player()->currentFrameImage();
    ASSERT_FALSE(before.isNull());
    const auto entry = entryOf(second);
    ASSERT_TRUE(entry);
    ZoomEdgeHandle* edge = lane->handleFor(entry->id, ZoomBarEdge::trailing);
    ASSERT_NE(edge, nullptr);
    const QPoint grab = centreOf(edge);
    const double pps = (lane->xForTime(1.0) - lane->xForTime(0.0));
    const double wantedEnd = std::min(added.endTime + 0.7, length - 0.15);
    const int dx = int(std::lround((wantedEnd - added.endTime) * pps));
    std::vector<QPoint> out, on;
    for (int step = 1; step <= 8; ++step)
        (step <= 4 ? out : on).push_back(grab + QPoint(dx * step / 8, 0));
    framesRendered = 0;
    framesWhileDragging = 0;
    framesBeforeDrag = 0;
    dragBegan = false;
    // Halfway the pointer rests longer than edits take to settle into an undo step.
    drag(grab, {out, on}, 1500ms);
    ASSERT_TRUE(waitUntil([&] { return !state->zoomDragActive() && framesRendered >= 1; }, 10s));
    processEvents(1500ms);
    EXPECT_EQ(framesRendered, 1) << "the paused frame is drawn again once, when the drag ends (" << framesBeforeDrag
                                 << " before the drag began, " << framesWhileDragging << " while it was on)";
    const ZoomKeyframe dragged = *keyframe(*state, second);
    EXPECT_NEAR(dragged.endTime, wantedEnd, 2.0 / pps);
    EXPECT_EQ(dragged.startTime, added.startTime);
    EXPECT_LT(psnr(lastFrame, before), 25) << "the repainted frame shows the zoom that now covers the playhead";

    // Undo takes the whole drag back in one step, rest included; Redo brings it back.
    click(centreOf(transport->undoButton()));
    ASSERT_TRUE(waitUntil([&] { return keyframe(*state, second)->endTime == added.endTime; }, 5s))
        << keyframe(*state, second)->endTime;
    ASSERT_TRUE(waitUntil([&] { return transport->redoButton()->isEnabled(); }, 5s));
    click(centreOf(transport->redoButton()));
    ASSERT_TRUE(waitUntil([&] { return keyframe(*state, second)->endTime == dragged.endTime; }, 5s));

    // ---- Its focus point selected, 2,5 typed into the level field. ----
    const auto manualEntry = entryOf(second);
    ASSERT_TRUE(manualEntry);
    const ZoomKeyframe& mk = manualEntry->keyframes.front();
    const ZoomKeyframeTrackView::StopMark mark{mk.id, mk.inDuration / (mk.endTime - mk.startTime)};
    const QPointF markCentre = ZoomKeyframeTrackView::stopMarkCenter(mark, true, lane->barRect(*manualEntry));
    click(lane->mapToGlobal(markCentre.toPoint()));
    ASSERT_TRUE(waitUntil([&] { return state->zoomStopExplicitlySelected() && state->selectedKeyframeID() == std::optional(second); }, 5s));
    ZoomInspectorView* inspector = lanes->inspector();
    ASSERT_TRUE(waitUntil([&] { return inspector->isVisible(); }, 5s));
    ZoomLevelField* field = inspector->levelField();
    click(centreOf(field));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 5s));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("2,5")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return keyframe(*state, second)->scale == 2.5; }, 5s));
    EXPECT_EQ(field->text(), QString::fromUtf8("2.50×"));

    // ---- The picker's handle: dragged away, then back near the centre, where it snaps. ----
    ZoomTargetPickerView* picker = inspector->picker();
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible() && picker->frameRect().width > 100; }, 5s));
    const RectD frame = picker->frameRect();
    const QPoint handle = picker->mapToGlobal(QPoint(int(frame.x + frame.width / 2), int(frame.y + frame.height / 2)));
    // A tenth of the frame: clear of the thirds, where it would snap.
    const int away = int(frame.width * 0.1);
    drag(handle, {{handle + QPoint(4, 0), handle + QPoint(away / 2, 0), handle + QPoint(away, 0)}});
    ASSERT_TRUE(waitUntil([&] { return keyframe(*state, second)->target.x > 0.56; }, 5s)) << keyframe(*state, second)->target.x;
    const QPoint moved = handle + QPoint(away, 0);
    drag(moved, {{moved - QPoint(4, 0), moved - QPoint(away / 2, 0), moved - QPoint(away - 3, 0)}});
    ASSERT_TRUE(waitUntil([&] { return keyframe(*state, second)->target.x == 0.5; }, 5s)) << keyframe(*state, second)->target.x;
    EXPECT_EQ(keyframe(*state, second)->target.y, 0.5);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // ---- The first zoom deleted from its inspector; the toast's Undo brings it back. ----
    const auto firstEntry = [&] {
        for (const auto& e : lane->displayEntries())
            if (e.id == "kf:" + first.id)
                return std::optional(e);
        return std::optional<ZoomKeyframeTrackView::DisplayEntry>();
    }();
    ASSERT_TRUE(firstEntry);
    const QRectF firstBar = lane->barRect(*firstEntry);
    click(lane->mapToGlobal(QPoint(int(firstBar.left() + firstBar.width() * 0.3), 15)));
    ASSERT_TRUE(waitUntil([&] { return state->selectedKeyframeID() == std::optional(first.id); }, 5s));
    const std::vector<ZoomKeyframe> withBoth = state->keyframes();
    auto* deleteZoom = visibleChild<QAbstractButton>(inspector, [](QAbstractButton* b) {
        return b->accessibleName() == QStringLiteral("Delete zoom");
    });
    ASSERT_NE(deleteZoom, nullptr);
    click(centreOf(deleteZoom));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    EditorToast* toast = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (toast = visibleChild<EditorToast>(&panel, [](EditorToast*) { return true; })) != nullptr; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return toast->undoButton()->isVisible(); }, 5s));
    click(centreOf(toast->undoButton()));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 2; }, 2min));
    EXPECT_EQ(state->keyframes(), withBoth);

    // ---- Apply, signed out: the local bake. ----
    const std::vector<ZoomKeyframe> shown = state->keyframes();
    RecordingEditorBottomBar* bar = lanes->bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible() && bar->applyButton()->isEnabled(); }, 5s));
    click(centreOf(bar->applyButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : bar->confirmationBox()->buttons())
        if (b->text() == QStringLiteral("Apply edits"))
            confirm = b;
    ASSERT_NE(confirm, nullptr);
    // Clicked once the question is laid out over the window.
    ASSERT_TRUE(waitUntil([&] { return confirm->isVisible() && !confirm->visibleRegion().isEmpty(); }, 10s));
    processEvents(300ms);
    click(centreOf(confirm));
    ASSERT_TRUE(waitUntil([&] { return done == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(raw); }, 120s));
    ASSERT_TRUE(waitUntil([&] {
        int status = -1;
        runProgram(QStringLiteral("cmp"), {video, original}, &status);
        return status == 1 && std::abs(ffprobeDuration(video) - length) < 0.1;
    }, 10min)) << "the composite was never replaced";  // a bake under a sanitizer takes minutes

    // The event log's zooms are the lane's, to a frame.
    int jqStatus = -1;
    const QByteArray timings = runProgram(QStringLiteral("jq"), {QStringLiteral("-c"), QStringLiteral(".zoom_timings"), events}, &jqStatus);
    ASSERT_EQ(jqStatus, 0);
    const nlohmann::json written = nlohmann::json::parse(timings.toStdString(), nullptr, false);
    ASSERT_TRUE(written.is_array()) << timings.toStdString();
    ASSERT_EQ(written.size(), shown.size()) << timings.toStdString();
    for (const ZoomKeyframe& k : shown) {
        SCOPED_TRACE(k.id);
        const auto it = std::find_if(written.begin(), written.end(), [&](const nlohmann::json& j) { return j.value("id", "") == k.id; });
        ASSERT_NE(it, written.end());
        EXPECT_NEAR((*it)["start"].get<double>(), k.startTime, 1.0 / 30);
        EXPECT_NEAR((*it)["end"].get<double>(), k.endTime, 1.0 / 30);
        EXPECT_NEAR((*it)["in"].get<double>(), k.inDuration, 1.0 / 30);
        EXPECT_NEAR((*it)["out"].get<double>(), k.outDuration, 1.0 / 30);
    }
    const auto bWritten = std::find_if(written.begin(), written.end(), [&](const nlohmann::json& j) { return j.value("id", "") == second; });
    ASSERT_NE(bWritten, written.end());
    EXPECT_EQ((*bWritten)["scale"].get<double>(), 2.5);
    EXPECT_EQ((*bWritten)["target"]["x"].get<double>(), 0.5);
    EXPECT_EQ((*bWritten)["target"]["y"].get<double>(), 0.5);

    // At the second zoom's peak the baked frame is raw.mp4's frame cropped to the zoom's view.
    const ZoomKeyframe zoomed = *keyframe(*state, second);
    const double peak = zoomed.startTime + zoomed.inDuration + 0.1;
    ASSERT_LT(peak, zoomed.endTime - zoomed.outDuration);
    const QImage baked = frameAt(video, peak);
    // Scale 2.5 around the centre: the middle 512 x 288 of 1280 x 720.
    const QImage cropped = frameAt(raw, peak, QStringLiteral("crop=512:288:384:216,scale=1280:720:flags=bilinear"));
    const QImage unzoomed = frameAt(raw, peak);
    ASSERT_FALSE(baked.isNull());
    const double matched = psnr(baked, cropped);
    const double plain = psnr(baked, unzoomed);
    EXPECT_GE(matched, 30) << "baked vs the zoom's crop of the raw frame";
    EXPECT_LT(plain, matched - 10) << "baked vs the raw frame unzoomed";
}
