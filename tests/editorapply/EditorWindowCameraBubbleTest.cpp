// The camera bubble of a recording the program made itself (`Tavimo --record-for`, a synthetic
// camera showing a still picture of coloured blocks) against the bubble the editor draws again
// from the camera feed: in the preview's frames and in the file Apply writes for a Big Cursor
// edit, the picture inside the bubble is the recorded one, for cameras wider than the bubble, of
// its own aspect, taller than it, and square, on every canvas shape, and at 1080p, where the
// recorder's bubble (360 x 268) is not quite 4:3; and with a moving camera whose feed dropped
// frames, at the ticks the feed lacks.
//
// Runs as its own test (ORVEL_CAMERA_BUBBLE=1): five whole recordings and applies would hold the
// editor window's other journeys for minutes.

#include "EditorWindowFixture.h"
#include "FeedStarver.h"
#include "TavimoProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

bool runsHere()
{
    return qEnvironmentVariable("ORVEL_CAMERA_BUBBLE") == QLatin1String("1");
}

// Coloured blocks over the whole picture, each unlike its neighbours, and a white bar near the
// left edge: any other crop, scale or a mirror of it shows other blocks in the bubble.
QImage cameraPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    QRandomGenerator random(11);
    const int side = std::max(8, size.height() / 12);
    for (int y = 0; y < size.height(); y += side)
        for (int x = 0; x < size.width(); x += side)
            p.fillRect(x, y, side, side, QColor::fromRgb(random.generate() | 0xff000000u));
    p.fillRect(QRect(size.width() / 5, size.height() / 4, side / 2, size.height() / 2), Qt::white);
    return picture;
}

// The frame of a video shown at a time of its own timeline (the last one that starts by then: a
// busy recorder may have dropped ticks), at its full size.
QImage videoFrameAt(const QString& path, double seconds, QSize size)
{
    const std::vector<ProbedFrame> frames = ffprobeFrames(path, QStringLiteral("v:0"));
    int index = -1;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].pts <= seconds + 1e-6)
            index = int(i);
    return index < 0 ? QImage() : frameOf(path, index, size.width(), size.height());
}

struct Recorded {
    QString composite;
    QSize size;
    // Inside the bubble, clear of its rounded corners and its edge (top-left canvas pixels).
    QRect inside;
    double length = 0;
};

// Records with the program until its camera feed holds a second of the camera's own picture (a
// busy machine may take many seconds to show the first), then stops it. The camera is the still
// picture, or a graph of FFmpeg's (`cameraGraph`); with `starveCameraFeed` the camera feed's
// encoder is starved of the processor for its first seconds, so that the feed drops frames.
Recorded record(const User& user, const QString& picture, const char* canvas, double cornerRadius, const char* quality,
                const QString& cameraGraph = {}, bool starveCameraFeed = false)
{
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"overlayMirrored", true},
                       {"overlayCornerRadius", cornerRadius},
                       {"canvasAspectRatio", canvas},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", quality}});
    // The pointer in a corner, far from the bubble that Big Cursor must not cover.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("4"), QStringLiteral("4")});
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("ORVEL_SYNTHETIC_CAMERA"), cameraGraph.isEmpty()
                   ? QStringLiteral("movie=%1:loop=0,setpts=N/30/TB,realtime").arg(picture) : cameraGraph);
    const QString snapshot = user.root.filePath(QStringLiteral("growing-camera.mp4"));
    QElapsedTimer sinceRead, sinceStarved;
    std::unique_ptr<Starver> starver;
    bool stopped = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("600")}, env, [&](QProcess& p) {
        if (starveCameraFeed && !sinceStarved.isValid()
            && !QDir(user.recordings()).entryList({QStringLiteral("*camera.mp4.partial")}, QDir::Files).isEmpty()) {
            sinceStarved.start();
            starver = std::make_unique<Starver>();
        }
        if (starver && sinceStarved.elapsed() > 3000)
            starver.reset();
        if (starver)
            for (pid_t tid : threadsNamed(p.processId(), QStringLiteral("enc-camera")))
                starver->starve(tid);
        if (stopped || (sinceRead.isValid() && sinceRead.elapsed() < 1500))
            return;
        sinceRead.start();
        const QStringList partials = QDir(user.recordings()).entryList({QStringLiteral("*camera.mp4.partial")}, QDir::Files);
        if (partials.isEmpty() || !writeFile(snapshot, readFile(user.recordings() + QLatin1Char('/') + partials.front())))
            return;
        const int n = decodableVideoFrames(snapshot);
        if (n < 45)
            return;
        // Past the black stand-in before the camera's first picture.
        const QImage last = frameOf(snapshot, n - 5, 1280, 720);
        if (last.isNull() || qGray(last.pixel(640, 360)) + qGray(last.pixel(300, 200)) + qGray(last.pixel(1000, 500)) < 30)
            return;
        runProgram(tavimo(), {QStringLiteral("--stop-recording")}, nullptr, 150000);
        stopped = true;
    }, std::chrono::seconds(700));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    Recorded out;
    out.composite = run.out.trimmed();
    const nlohmann::json events = nlohmann::json::parse(readFile(companion(out.composite, "events.json")).toStdString(), nullptr, false);
    if (!events.is_object() || !events.contains("output_resolution") || !events.contains("camera_overlay_pip"))
        return out;
    const int W = events["output_resolution"].value("w", 0), H = events["output_resolution"].value("h", 0);
    const auto& pip = events["camera_overlay_pip"];
    out.size = QSize(W, H);
    const nlohmann::json stream = streamOfType(ffprobeStreams(out.composite), "video");
    EXPECT_EQ(QSize(stream.value("width", 0), stream.value("height", 0)), out.size) << "the composite's picture size";
    // The bubble: d high and 4/3 d wide, its bottom-left corner at the offsets (bottom-left origin).
    const double d = pip.value("scale", 0.0) * H;
    const QRectF bubble(pip.value("offset_x", 0.0) * W, H - pip.value("offset_y", 0.0) * H - d, 4 * d / 3, d);
    const double radius = std::min(events.value("camera_overlay_corner_radius_px", 0.0), d / 2);
    const int inset = int(std::ceil(0.3 * radius)) + 4;
    out.inside = bubble.toAlignedRect().adjusted(inset, inset, -inset, -inset);
    out.length = ffprobeDuration(out.composite);
    return out;
}

// Luma PSNR of two frames inside a rectangle, at the best placement within two pixels: the
// bubble's picture drawn again may land a pixel off and still be the recorded picture; another
// crop of the camera moves its blocks by far more.
double bubblePsnr(const QImage& a, const QImage& b, const QRect& inside)
{
    if (a.isNull() || b.isNull())
        return 0;
    const QImage reference = b.copy(inside);
    double best = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            best = std::max(best, psnrOf(a.copy(inside.translated(dx, dy)), reference));
    return best;
}

} // namespace

TEST(EditorWindowCameraBubble, TheFirstEditShowsTheRecordedPictureInTheBubble)
{
    if (!runsHere())
        GTEST_SKIP() << "run on its own with ORVEL_CAMERA_BUBBLE=1";
    struct Case {
        const char* what;
        QSize camera;
        const char* canvas;
        double cornerRadius;
        const char* quality = "720p";
    };
    const Case cases[] = {
        {"16:9 camera, wider than the bubble", {1280, 720}, "16:9", 28},
        {"4:3 camera, the bubble's own aspect", {640, 480}, "16:9", 28},
        {"3:4 camera, taller than the bubble, 9:16 canvas", {480, 640}, "9:16", 28},
        {"square camera, 1:1 canvas, round-ended bubble", {640, 640}, "1:1", 300},
        {"4:3 camera, 1080p (a bubble of 360 x 268)", {640, 480}, "16:9", 28, "1080p"},
    };
    struct Row {
        std::string what;
        double preview = 0, exported = 0;
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const User user;
        const QString picture = user.root.filePath(QStringLiteral("camera.png"));
        ASSERT_TRUE(cameraPicture(c.camera).save(picture));
        const Recorded recorded = record(user, picture, c.canvas, c.cornerRadius, c.quality);
        ASSERT_TRUE(QFileInfo(recorded.composite).isFile()) << "no recording";
        ASSERT_FALSE(recorded.inside.isEmpty()) << "no camera bubble in the event log";
        ASSERT_GT(recorded.length, 1.5);
        // Late in the recording, where the bubble has long faded in; the middle of a frame.
        const double t = std::floor((recorded.length - 0.5) * 30) / 30 + 0.5 / 30;
        const QImage composite = videoFrameAt(recorded.composite, t, recorded.size);
        ASSERT_FALSE(composite.isNull()) << "no frame of " << recorded.size.width() << "x" << recorded.size.height()
                                         << " at " << t << " s of " << recorded.length << " s";

        OpenedRecording r(recorded.length);
        r.canvas = QSizeF(recorded.size);
        r.eventsJson = readFile(companion(recorded.composite, "events.json"));
        r.makeRecording = [&](const QString& path) {
            // The composite and every file beside it, under the opened recording's name.
            const QFileInfo from(recorded.composite);
            const QString stem = from.completeBaseName();
            const QString to = QFileInfo(path).completeBaseName();
            for (const QFileInfo& f : from.dir().entryInfoList({stem + QStringLiteral(".*")}, QDir::Files)) {
                if (f.fileName().endsWith(QStringLiteral(".events.json")))
                    continue;
                const QString name = to + f.fileName().mid(stem.size());
                if (!QFile::copy(f.filePath(), QFileInfo(path).dir().filePath(name)))
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(r.open());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        RecordingEditorState* state = r.state();
        // Big Cursor alone: the first edit, after which the preview draws the bubble again from
        // the camera feed (the untouched recording previews its own composite).
        CursorEffects effects = state->cursorEffects();
        effects.enabled = true;
        effects.size = 3;
        state->setCursorEffects(effects);
        ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
        ASSERT_TRUE(waitUntil([&] { return state->usingMultiTrackPreview() && state->previewHasCameraLayer(); }, 2min))
            << "the preview does not draw the camera feed; cursor replay "
            << int(state->cursorReplayResolution().kind);

        // The preview's compositor at that time.
        EditorPreview* preview = r.preview();
        preview->seekToSourceTime(t);
        const double slot = std::floor(t * 30 + 1e-6) / 30;
        ASSERT_TRUE(waitUntil([&] {
            PreviewPlayer* p = preview->player();
            return p && p->isReadyForDisplay() && std::abs(p->currentFrameTime() - slot) < 1e-3;
        }, 2min)) << "no preview frame at " << t;
        QImage previewed = preview->player()->currentFrameImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(previewed.size(), recorded.size);

        ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(recorded.length));
        // The length is unchanged: the bake is done when the queue lets go of the file, which is
        // then no longer the recording.
        ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 5min));
        int same = -1;
        runProgram(QStringLiteral("cmp"), {QStringLiteral("-s"), r.video, r.original}, &same);
        ASSERT_NE(same, 0) << "Apply left the recording as it was";
        const QImage exported = videoFrameAt(r.video, t, recorded.size);

        Row row{c.what, bubblePsnr(previewed, composite, recorded.inside), bubblePsnr(exported, composite, recorded.inside)};
        if (const QByteArray dump = qgetenv("ORVEL_BUBBLE_DUMP"); !dump.isEmpty()) {
            const QString base = QString::fromUtf8(dump) + QStringLiteral("/%1-").arg(rows.size());
            composite.copy(recorded.inside).save(base + QStringLiteral("recorded.png"));
            previewed.copy(recorded.inside).save(base + QStringLiteral("preview.png"));
            exported.copy(recorded.inside).save(base + QStringLiteral("export.png"));
        }
        EXPECT_GE(row.preview, 35.0) << "preview";
        EXPECT_GE(row.exported, 35.0) << "export";
        rows.push_back(row);
        r.panel.reset();
        processEvents(200ms);
    }
    std::printf("[ figures ] the bubble's picture against the recorded composite's (luma PSNR inside the bubble)\n");
    for (const Row& row : rows)
        std::printf("[ figures ]   %-50s preview %5.1f dB, export %5.1f dB\n", row.what.c_str(), row.preview, row.exported);
}

// A moving camera whose feed dropped frames (its encoder starved, as a busy machine starves it):
// at the ticks the camera feed lacks, the bubble Apply writes for a first edit is still the
// recorded one, not the feed's frame before (a moving picture a frame apart is 25-28 dB off).
TEST(EditorWindowCameraBubble, TicksTheCameraFeedDroppedShowTheRecordedBubble)
{
    if (!runsHere())
        GTEST_SKIP() << "run on its own with ORVEL_CAMERA_BUBBLE=1";
    const User user;
    const Recorded recorded = record(user, QString(), "9:16", 28, "720p",
                                     QStringLiteral("testsrc2=size=480x640:rate=30,realtime"), true);
    ASSERT_TRUE(QFileInfo(recorded.composite).isFile()) << "no recording";
    ASSERT_FALSE(recorded.inside.isEmpty()) << "no camera bubble in the event log";

    // The composite's ticks the camera feed has no frame of, once the camera shows its picture.
    const std::vector<ProbedFrame> composite = ffprobeFrames(recorded.composite, QStringLiteral("v:0"));
    const QString cameraFeed = companion(recorded.composite, "camera.mp4");
    const std::vector<ProbedFrame> camera = ffprobeFrames(cameraFeed, QStringLiteral("v:0"));
    ASSERT_FALSE(composite.empty());
    ASSERT_FALSE(camera.empty());
    double pictureFrom = -1;
    for (size_t i = 0; i < camera.size() && pictureFrom < 0; i += 3) {
        const QImage frame = frameOf(cameraFeed, int(i), 1280, 720);
        if (!frame.isNull() && qGray(frame.pixel(640, 360)) + qGray(frame.pixel(300, 200)) + qGray(frame.pixel(1000, 500)) > 30)
            pictureFrom = camera[i].pts;
    }
    ASSERT_GE(pictureFrom, 0) << "the camera feed never shows the camera's picture";
    std::vector<double> lacking;
    size_t c = 0;
    for (const ProbedFrame& f : composite) {
        while (c < camera.size() && camera[c].pts < f.pts - 0.5 / 30)
            ++c;
        const bool has = c < camera.size() && std::abs(camera[c].pts - f.pts) < 0.5 / 30;
        if (!has && f.pts > pictureFrom + 0.5 && f.pts < recorded.length - 0.3)
            lacking.push_back(f.pts);
    }
    std::fprintf(stderr, "composite %zu frames, camera feed %zu; %zu ticks the camera feed lacks after its picture\n",
                 composite.size(), camera.size(), lacking.size());
    ASSERT_FALSE(lacking.empty()) << "the starved camera feed dropped no frame";

    OpenedRecording r(recorded.length);
    r.canvas = QSizeF(recorded.size);
    r.eventsJson = readFile(companion(recorded.composite, "events.json"));
    r.makeRecording = [&](const QString& path) {
        const QFileInfo from(recorded.composite);
        const QString stem = from.completeBaseName();
        const QString to = QFileInfo(path).completeBaseName();
        for (const QFileInfo& f : from.dir().entryInfoList({stem + QStringLiteral(".*")}, QDir::Files)) {
            if (f.fileName().endsWith(QStringLiteral(".events.json")))
                continue;
            if (!QFile::copy(f.filePath(), QFileInfo(path).dir().filePath(to + f.fileName().mid(stem.size()))))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    CursorEffects effects = state->cursorEffects();
    effects.enabled = true;
    effects.size = 3;
    state->setCursorEffects(effects);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return state->usingMultiTrackPreview() && state->previewHasCameraLayer(); }, 2min))
        << "the preview does not draw the camera feed";
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(recorded.length));
    ASSERT_TRUE(waitUntil([&] {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && log.is_object()
            && log.contains("cursor_effects") && std::abs(ffprobeDuration(r.video) - recorded.length) < 0.1;
    }, 5min)) << "the apply was not written";

    // Up to five of those ticks, spread over them; each frame's middle.
    const size_t step = std::max<size_t>(1, lacking.size() / 5);
    for (size_t i = 0; i < lacking.size(); i += step) {
        const double t = lacking[i] + 0.5 / 30;
        SCOPED_TRACE(t);
        const QImage before = videoFrameAt(recorded.composite, t, recorded.size);
        const QImage after = videoFrameAt(r.video, t, recorded.size);
        const double psnr = bubblePsnr(after, before, recorded.inside);
        std::fprintf(stderr, "[ figures ] at %.3f s, a tick the camera feed lacks: %.1f dB\n", t, psnr);
        EXPECT_GE(psnr, 35.0) << "the bubble at a tick the camera feed dropped";
    }
}

namespace {

// Luma PSNR of two frames inside a rectangle, the first moved by (dx, dy) pixels (fractions
// interpolated linearly): where the best placement is tells a bubble drawn half a pixel off from
// one drawn in place. No placement is searched for the figure a test holds to.
double shiftedPsnr(const QImage& a, const QImage& b, const QRect& inside, double dx, double dy)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    auto luma = [](QRgb p) { return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p); };
    auto sample = [&](double u, double v) {
        const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
        const double fu = u - u0, fv = v - v0;
        auto at = [&](int c, int r) {
            return luma(x.pixel(std::clamp(c, 0, x.width() - 1), std::clamp(r, 0, x.height() - 1)));
        };
        return (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) + fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
    };
    double sum = 0;
    int n = 0;
    for (int r = inside.top(); r <= inside.bottom(); ++r)
        for (int c = inside.left(); c <= inside.right(); ++c) {
            const double d = sample(c + dx, r + dy) - luma(y.pixel(c, r));
            sum += d * d;
            ++n;
        }
    const double mse = n ? sum / n : 0;
    return mse <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

// A moving camera (FFmpeg's test picture, fine detail everywhere) of each shape in the bubble of
// the default canvas and quality: at ticks the camera feed holds a frame of its own, so that the bubble Apply
// writes for a first edit is drawn again from the feed, the picture inside the bubble is the
// recorded one in place, not moved by part of a pixel (half a pixel of this picture costs 7 dB).
TEST(EditorWindowCameraBubble, AMovingCameraOfEveryShapeIsDrawnAgainInPlace)
{
    if (!runsHere())
        GTEST_SKIP() << "run on its own with ORVEL_CAMERA_BUBBLE=1";
    struct Case {
        const char* what;
        QSize camera;
    };
    const Case cases[] = {
        {"3:4 camera, taller than the bubble", {480, 640}},
        {"square camera", {640, 640}},
        {"4:3 camera, the bubble's own aspect", {640, 480}},
        {"16:9 camera, wider than the bubble", {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const User user;
        // The program's own quality and canvas (1080p, 16:9): a bubble of 360 x 268, not quite
        // 4:3, whose crop of the camera's picture does not start or end on a whole pixel.
        const Recorded recorded = record(user, QString(), "16:9", 28, "1080p",
                                         QStringLiteral("testsrc2=size=%1x%2:rate=30,realtime")
                                             .arg(c.camera.width())
                                             .arg(c.camera.height()));
        ASSERT_TRUE(QFileInfo(recorded.composite).isFile()) << "no recording";
        ASSERT_FALSE(recorded.inside.isEmpty()) << "no camera bubble in the event log";

        // The composite's ticks in its last second and a half that the camera feed has a frame of.
        const std::vector<ProbedFrame> composite = ffprobeFrames(recorded.composite, QStringLiteral("v:0"));
        const std::vector<ProbedFrame> camera = ffprobeFrames(companion(recorded.composite, "camera.mp4"), QStringLiteral("v:0"));
        std::vector<double> ticks;
        size_t k = 0;
        for (const ProbedFrame& f : composite) {
            while (k < camera.size() && camera[k].pts < f.pts - 0.5 / 30)
                ++k;
            if (k < camera.size() && std::abs(camera[k].pts - f.pts) < 0.5 / 30 && f.pts > recorded.length - 1.5
                && f.pts < recorded.length - 0.2)
                ticks.push_back(f.pts);
        }
        ASSERT_GE(ticks.size(), 3u) << "the camera feed has no frames of its own in the recording's last second";

        OpenedRecording r(recorded.length);
        r.canvas = QSizeF(recorded.size);
        r.eventsJson = readFile(companion(recorded.composite, "events.json"));
        r.makeRecording = [&](const QString& path) {
            const QFileInfo from(recorded.composite);
            const QString stem = from.completeBaseName();
            const QString to = QFileInfo(path).completeBaseName();
            for (const QFileInfo& f : from.dir().entryInfoList({stem + QStringLiteral(".*")}, QDir::Files)) {
                if (f.fileName().endsWith(QStringLiteral(".events.json")))
                    continue;
                if (!QFile::copy(f.filePath(), QFileInfo(path).dir().filePath(to + f.fileName().mid(stem.size()))))
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(r.open());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        RecordingEditorState* state = r.state();
        CursorEffects effects = state->cursorEffects();
        effects.enabled = true;
        effects.size = 3;
        state->setCursorEffects(effects);
        ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
        ASSERT_TRUE(waitUntil([&] { return state->usingMultiTrackPreview() && state->previewHasCameraLayer(); }, 2min))
            << "the preview does not draw the camera feed";
        ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(recorded.length));
        ASSERT_TRUE(waitUntil([&] {
            const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
            return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && log.is_object()
                && log.contains("cursor_effects") && std::abs(ffprobeDuration(r.video) - recorded.length) < 0.1;
        }, 5min)) << "the apply was not written";

        const size_t step = std::max<size_t>(1, ticks.size() / 4);
        for (size_t i = 0; i < ticks.size(); i += step) {
            const double t = ticks[i] + 0.5 / 30;
            SCOPED_TRACE(t);
            const QImage before = videoFrameAt(recorded.composite, t, recorded.size);
            const QImage after = videoFrameAt(r.video, t, recorded.size);
            const double psnr = shiftedPsnr(after, before, recorded.inside, 0, 0);
            double best = psnr, bx = 0, by = 0;
            for (double dy = -1; dy <= 1.001; dy += 0.25)
                for (double dx = -1; dx <= 1.001; dx += 0.25)
                    if (const double p = shiftedPsnr(after, before, recorded.inside, dx, dy); p > best) {
                        best = p;
                        bx = dx;
                        by = dy;
                    }
            std::fprintf(stderr, "[ figures ] %s at %.3f s: %.1f dB in place; best %.1f dB moved by (%+.2f, %+.2f) px\n", c.what, t,
                         psnr, best, bx, by);
            if (const QByteArray dump = qgetenv("ORVEL_BUBBLE_DUMP"); !dump.isEmpty()) {
                const QString base = QString::fromUtf8(dump) + QStringLiteral("/moving-%1x%2-%3-")
                                                                   .arg(c.camera.width())
                                                                   .arg(c.camera.height())
                                                                   .arg(i);
                before.save(base + QStringLiteral("recorded.png"));
                after.save(base + QStringLiteral("export.png"));
                QFile::copy(recorded.composite, base + QStringLiteral("composite.mp4"));
                QFile::copy(companion(recorded.composite, "camera.mp4"), base + QStringLiteral("camera.mp4"));
                writeFile(base + QStringLiteral("events.json"), readFile(companion(recorded.composite, "events.json")));
            }
            EXPECT_GE(psnr, 35.0) << "luma inside the bubble, in place";
        }
        r.panel.reset();
        processEvents(200ms);
    }
}
