/*
 * Checks how FrameClockComposer builds a recorded frame from stage, screen and camera bubble, at
 * several depths. Placement arithmetic comes first, then in-memory frames compared with golden
 * images and single pixels, then short recordings through StreamOutput from whose finished file
 * ffmpeg extracts a frame. The last test feeds one screen and one camera picture both to the
 * composer and to ZoomVideoCompositor and demands equal pixels around the bubble. Layouts place
 * the bubble as fractions of the canvas measured from the bottom left, while pixel probes count
 * from the top left, so y values are flipped in between.
 */
#include "camera/CameraVideoCapture.h"
#include "capture/FrameClockComposer.h"
#include "capture/StreamOutput.h"
#include "cursor/RecordingEventLog.h"
#include "render/ZoomVideoCompositor.h"
#include "stage/StageBackgroundRenderer.h"

#include "GoldenImage.h"
#include "SyntheticCamera.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>

using namespace orvel;
using namespace std::chrono_literals;
using Geometry = FrameClockComposer::ScreenGeometry;
using Content = FrameClockComposer::ContentType;

namespace {

// The pixel positions probed in the golden tests are worked out for this 16:9 size and have to
// move with it.
constexpr int W = 192, H = 108;

// The fill matters even for plain backgrounds, because a new QImage starts with uninitialised
// memory.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// A screen with a white frame and a dark interior, so placement and scaling show.
QImage screen(int w, int h)
{
    QImage img = solid(w, h, QColor(30, 30, 30));
    QPainter p(&img);
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(1, 1, w - 2, h - 2);
    // The block takes the middle half in each direction, so the centre stays green after any
    // centred scaling. For 144 x 108 it spans x 36..108 and y 27..81.
    p.fillRect(w / 4, h / 4, w / 2, h / 2, QColor(0, 200, 0));
    return img;
}

QImage camera()
{
    QImage img = solid(160, 120, Qt::red);
    // The temporary painter ends with this statement, so nothing is still painting on the image
    // when it is returned.
    QPainter(&img).fillRect(80, 0, 80, 120, Qt::blue); // left red, right blue
    return img;
}

QImage stage()
{
    // A gradient rather than one colour, so that a stage drawn shifted or scaled no longer matches
    // its own pixels.
    return StageBackgroundRenderer(StageBackground::linearGradient("#FF8800", "#8800FF", 90), W, H)
        .renderPixelBuffer(0);
}

// The size comes from 0.25 * 108 = 27: the height drops to 24, the next multiple of 4, and the 4:3
// width of 36 already is one. The position is a fraction of the canvas: 0.75 * 192 = 144 and 0.1 *
// 108 = 10.8, cut to 10.
CompositeLayoutState bubbleLayout(double opacity)
{
    CompositeLayoutState l;
    l.cameraScale = 0.25; // bubble 36 x 24
    l.cameraOffsetX = 0.75; // x = 144
    l.cameraOffsetY = 0.1; // y = 10 from the bottom
    l.cameraOpacity = opacity;
    return l;
}

} // namespace

TEST(FrameStagingDecision, FollowsContentRectScaleAndBars)
{
    const QSize canvas(1920, 1080);
    Geometry display { Content::display, false, 1 };
    Geometry window { Content::window, false, 1 };
    // An empty result means that no inset applies. Display content that already covers the canvas
    // has no bars for the stage to fill.
    EXPECT_FALSE(
        FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 1920, 1080), canvas, display));
    auto p = FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(240, 0, 1440, 1080), canvas, display);
    // The assertion ends the test here if there is no placement, because the next checks
    // dereference it.
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->scale, 0.92);
    EXPECT_DOUBLE_EQ(p->cornerRadius, 28);
    // 1440 * 0.92 = 1324.8 leaves 595.2 px of the canvas, half of it on either side, so the
    // content starts at 297.6.
    EXPECT_DOUBLE_EQ(p->offset.x(), (1920 - 1440 * 0.92) / 2);
    // The same rectangle that gave a display no placement gives a window one: the content type
    // decides here, not the bars.
    auto w = FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 1920, 1080), canvas, window);
    ASSERT_TRUE(w);
    EXPECT_DOUBLE_EQ(w->scale, 0.92);
    EXPECT_DOUBLE_EQ(w->cornerRadius, 0);
    // A window recovered as full screen still gets a placement, but at scale 1, so it is not
    // inset.
    window.isFullscreenRecovered = true;
    EXPECT_DOUBLE_EQ(
        FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 1920, 1080), canvas, window)->scale,
        1);
    // A sliver 10 px wide is refused as content, even for a window.
    EXPECT_FALSE(FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 10, 500), canvas, window));
    // The content rectangle is multiplied by the last geometry field: 960 x 540 at 2 is 1920 x
    // 1080 and fills the frame, while at 0.5 below it is 480 x 270 and needs a stage around it.
    Geometry retina { Content::display, false, 2 };
    EXPECT_FALSE(FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 960, 540), canvas, retina));
    Geometry half { Content::display, false, 0.5 };
    EXPECT_TRUE(FrameClockComposer::stagePlacement({ 1920, 1080 }, QRectF(0, 0, 960, 540), canvas, half));
    // Without a content rectangle the aspect of the whole frame decides. 3840 x 2160 fits the
    // canvas exactly, and 1922 x 1080 scaled to 1920 wide is about 1079 high, too small a gap to
    // count as bars.
    EXPECT_FALSE(FrameClockComposer::stagePlacement({ 3840, 2160 }, std::nullopt, canvas, display));
    EXPECT_FALSE(FrameClockComposer::stagePlacement({ 1922, 1080 }, std::nullopt, canvas, display));
    // 2880 x 1800 fitted to 1080 high is 1728 wide, which leaves 192 px of real bars, so it is
    // staged with the whole frame as the crop.
    auto mac = FrameClockComposer::stagePlacement({ 2880, 1800 }, std::nullopt, canvas, display);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->cropRect, QRectF(0, 0, 2880, 1800));
}

TEST(FrameCompositionGolden, StagedLetterboxStretchAndDownscale)
{
    // One composer renders the whole series, so a picture that depended on an earlier frame would
    // fail its comparison.
    FrameClockComposer composer(W, H);
    const QImage st = stage();
    const Geometry display { Content::display, false, 1 };
    const Geometry window { Content::window, false, 1 };
    struct Case {
        const char* name;
        QImage screen;
        std::optional<QRectF> content;
        Geometry geometry;
    };
    // A 4:3 content area inside a wider frame, a window of the canvas's own aspect, a frame that
    // is 1 px too wide to count as bars, and a frame twice the canvas size.
    QImage wide = solid(W, H, Qt::black);
    // (192 - 144) / 2 = 24 centres the 4:3 picture between black bars, which the content rectangle
    // of the first case leaves out.
    QPainter(&wide).drawImage(24, 0, screen(144, 108));
    const std::vector<Case> cases = {
        { "compose-staged", wide, QRectF(24, 0, 144, 108), display },
        { "compose-letterbox-window", screen(W, H), QRectF(0, 0, W, H), window },
        { "compose-stretch", screen(W + 1, H), std::nullopt, display },
        { "compose-downscale", screen(2 * W, 2 * H), std::nullopt, display },
    };
    for (const Case& c : cases) {
        std::optional<LetterboxPlacement> placement;
        const QImage out = composer.composeFrame(c.screen, QImage(), st, CompositeLayoutState {},
            std::nullopt, c.content, c.geometry, 1, &placement);
        ASSERT_EQ(out.size(), QSize(W, H)) << c.name;
        EXPECT_TRUE(test::matchesGolden(out, c.name)) << c.name;
    }
    // The staged content is centred with the stage around it: stage at the far left, content in
    // the middle.
    const QImage staged
        = composer.composeFrame(wide, QImage(), st, {}, std::nullopt, QRectF(24, 0, 144, 108), display);
    // At scale 0.92 the content is 132.48 px wide and starts at x = 29.76, so column 1 must be
    // untouched stage.
    EXPECT_EQ(test::colorAt(staged, 1, 54), test::colorAt(st, 1, 54));
    EXPECT_TRUE(test::colorNear(test::colorAt(staged, 96, 54), QColor(0, 200, 0)));
    // A full-screen window is not inset: its white border reaches the canvas edge.
    const QImage fs = composer.composeFrame(screen(W, H), QImage(), st, {}, std::nullopt, QRectF(0, 0, W, H),
        Geometry { Content::window, true, 1 });
    // With the usual inset of 0.92 the content would start 7.68 px in, and this pixel would show
    // the stage instead of the white border.
    EXPECT_GT(test::colorAt(fs, 1, 54).red(), 200);
}

TEST(FrameCompositionGolden, BubbleOpacityMirroringAndScreenOff)
{
    FrameClockComposer composer(W, H);
    const QImage st = stage();
    const QImage scr = screen(W, H);
    CameraOverlaySettings settings;
    settings.mirrored = false;
    // The corner radius scales with the drawn bubble height over this height. Setting it to the
    // bubble's own 24 px makes the ratio 1 and keeps the radius at 6.
    settings.height = 24;
    settings.cornerRadius = 6;
    const Geometry display { Content::display, false, 1 };
    // The lambda writes to the captured settings, so the last value of mirrored stays in force for
    // the later calls that pass settings directly.
    auto compose = [&](double opacity, bool mirrored) {
        settings.mirrored = mirrored;
        return composer.composeFrame(
            scr, camera(), st, bubbleLayout(opacity), settings, QRectF(0, 0, W, H), display);
    };
    // Bubble rectangle in top-left pixels: x 144..180, y 108-10-24 = 74..98.
    const QImage full = compose(1, false);
    EXPECT_TRUE(test::matchesGolden(full, "bubble-opacity-1"));
    // The bubble's middle is x = 162, so 150 and 174 each lie 12 px from it, one in either half.
    // The bubble is wider in aspect than the camera, so cropping removes rows and leaves the
    // colour boundary in the middle.
    EXPECT_TRUE(test::colorNear(test::colorAt(full, 150, 86), QColor(255, 0, 0)));
    EXPECT_TRUE(test::colorNear(test::colorAt(full, 174, 86), QColor(0, 0, 255)));
    const QImage mirrored = compose(1, true);
    EXPECT_TRUE(test::matchesGolden(mirrored, "bubble-mirrored"));
    EXPECT_TRUE(test::colorNear(test::colorAt(mirrored, 150, 86), QColor(0, 0, 255)));
    const QImage half = compose(0.5, false);
    EXPECT_TRUE(test::matchesGolden(half, "bubble-opacity-0.5"));
    const QColor mixed = test::colorAt(half, 150, 86), under = test::colorAt(scr, 150, 86);
    // The screen here is its grey of 30, outside the green block, so half opacity gives (255 + 30)
    // / 2 = 142 in integers, with 3 steps allowed for rounding.
    EXPECT_NEAR(mixed.red(), (255 + under.red()) / 2, 3);
    const QImage none = compose(0, false);
    EXPECT_TRUE(test::matchesGolden(none, "bubble-opacity-0"));
    EXPECT_TRUE(test::sameBytes(none, scr)) << "no bubble and no shadow at opacity 0";
    // The shadow darkens right of and below the bubble at full opacity only.
    EXPECT_LT(test::colorAt(full, 182, 100).lightness(), test::colorAt(none, 182, 100).lightness());

    // Screen off, no camera: the stage itself.
    EXPECT_EQ(composer.composeFrame(QImage(), QImage(), st, {}, settings, std::nullopt, display).constBits(),
        st.constBits());
    // A stage-only frame with the camera.
    const QImage stageCam
        = composer.composeFrame(QImage(), camera(), st, bubbleLayout(1), settings, std::nullopt, display);
    EXPECT_TRUE(test::matchesGolden(stageCam, "bubble-on-stage"));
}

TEST(FrameCompositionRecording, TestCameraBubbleLandsWhereTheOverlaySettingsPutIt)
{
    const test::ScopedSyntheticCamera source(QStringLiteral("composite-cam"), QStringLiteral("Composite test camera"),
        QStringLiteral("color=c=0x0000FF:size=320x240:rate=30,realtime"));
    auto& cap = CameraVideoCapture::shared();
    // A false value means success here: startCapture and setupError hand back something only when
    // they fail.
    ASSERT_FALSE(cap.startCapture(QStringLiteral("composite-cam"), QSize(1920, 1080), nullptr));
    cap.configureForRecording(nullptr);
    // Frames arrive on their own schedule after the start, so the test waits for the first one;
    // otherwise the early ticks could be recorded without a bubble.
    ASSERT_TRUE(test::waitUntil([&] { return !cap.latestFrame().isNull(); }, 10s));

    const int vw = 640, vh = 360;
    CameraOverlaySettings settings; // defaults: bottom right, margin 80 at 268 high, 0.25 of the height
    settings.shadowEnabled = false;
    // 0.25 * 360 = 90 gives a bubble of 120 x 88, and the margin shrinks with it to 80 * 88 / 268,
    // about 26 px.
    const auto placement = settings.normalizedPlacement(vw, vh);
    CompositeLayoutState layout;
    layout.cameraScale = placement.relativeSize;
    layout.cameraOffsetX = placement.x;
    layout.cameraOffsetY = placement.y;
    const QRectF bubble = FrameClockComposer::bubbleRect(layout, vw, vh);

    // Declared before the output, the directory is destroyed after it, so the file's folder
    // outlives its writer.
    QTemporaryDir dir;
    StreamOutput output(vw, vh, {2'000'000, 0}, 30, false, false, dir.filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    ASSERT_FALSE(output.setupError());
    const QString out = output.outputURL();
    // The white stage should be hidden completely by the green screen, so white in the result
    // would betray a wrong screen placement.
    StageBackgroundRenderer renderer(StageBackground::solid("#FFFFFF"), vw, vh);
    const QImage scr = solid(vw, vh, QColor(0, 160, 0));
    for (int i = 0; i < 15; ++i) {
        const PixelBufferRef screenBuffer = FrameClockComposer::bufferOf(scr);
        const PixelBufferRef stageBuffer = FrameClockComposer::bufferOf(renderer.renderPixelBuffer(i / 30.0));
        const QImage cam = cap.latestFrame();
        // A tick that finds the encoder busy is dropped; tick again at the same time until taken.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                bool taken = false;
                // The tick and both counter reads run in one block on the writing queue, so a
                // changed count can be put down to this very tick.
                output.writingQueue().sync([&] {
                    const int64_t before = output.writerStats().encoderNotReadyDropCount;
                    // i * 20 / 600 is i / 30 s, one frame apart at 30 frames per second. The
                    // return value is false whether the tick was taken or dropped, so only the
                    // counter tells them apart.
                    EXPECT_FALSE(output.processFrameClockTick(MediaTime(i * 20, 600), screenBuffer, cam,
                        stageBuffer, layout, settings, QRect(0, 0, vw, vh)));
                    taken = output.writerStats().encoderNotReadyDropCount == before;
                });
                return taken;
            },
            20s));
    }
    ASSERT_TRUE(output.finishWriting());
    EXPECT_EQ(output.frameCount(), 15);
    // No clicks were made, so nothing may have faded the bubble; a keyframe here could explain a
    // missing bubble in the extracted frame.
    EXPECT_DOUBLE_EQ(output.smoothCursor().cameraOcclusionTimeline().keyframes.size(), 0);
    // The capture object is shared by the whole process, so recording mode and capture are ended
    // before other tests use it.
    cap.endRecordingMode();
    cap.stopCapture();

    const QString png = dir.path() + "/frame.png";
    int status = -1;
    // The filter picks the frame with index 10, counted from 0, of the 15 written. The backslash
    // keeps ffmpeg from reading the comma as the start of another filter.
    test::runProgram("ffmpeg",
        { "-v", "error", "-y", "-i", out, "-vf", "select=eq(n\\,10)", "-frames:v", "1", png }, &status);
    ASSERT_EQ(status, 0);
    const QImage extracted(png);
    ASSERT_EQ(extracted.size(), QSize(vw, vh));
    // Bubble centre (top-left pixels) is the camera's blue; outside it the green screen.
    const int cx = int(bubble.x() + bubble.width() / 2), cy = int(vh - bubble.y() - bubble.height() / 2);
    const QColor inside = test::colorAt(extracted, cx, cy);
    // The limits are wide because encoding and colour conversion shift the values: pure blue need
    // only stay above 180, and the screen's green of 160 above 120.
    EXPECT_GT(inside.blue(), 180) << inside.name().toStdString();
    EXPECT_LT(inside.green(), 80);
    const QColor left = test::colorAt(extracted, int(bubble.x()) - 12, cy);
    EXPECT_GT(left.green(), 120);
    EXPECT_LT(left.red(), 80) << "the white stage does not show: the screen covers the canvas";
    EXPECT_LT(left.blue(), 80);
    // bubble.y() + height is the top edge seen from the bottom left; subtracting it from vh flips
    // it, and 12 more pixels up leave the bubble.
    const QColor above = test::colorAt(extracted, cx, int(vh - bubble.y() - bubble.height()) - 12);
    EXPECT_GT(above.green(), 120);
    // The margin of about 26 px leaves room for this probe between the bubble and the lower canvas
    // edge.
    const QColor below = test::colorAt(extracted, cx, int(vh - bubble.y()) + 12);
    EXPECT_GT(below.green(), 120);
}

TEST(FrameCompositionRecording, PausedTicksAppendNothingAndScreenOffAppendsTheStage)
{
    QTemporaryDir dir;
    StreamOutput output(320, 180, {1'000'000, 0}, 30, false, false, dir.filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    ASSERT_FALSE(output.setupError());
    StageBackgroundRenderer renderer(StageBackground::solid("#FF0000"), 320, 180);
    const PixelBufferRef stage = FrameClockComposer::bufferOf(renderer.renderPixelBuffer(0));
    // Sends one stage-only frame, with neither screen nor camera, and repeats it at the same time
    // until the encoder takes it. The lambda returns nothing because ASSERT_TRUE may only be used
    // in a void function.
    auto tick = [&](int i) {
        ASSERT_TRUE(test::waitUntil(
            [&] {
                bool taken = false;
                output.writingQueue().sync([&] {
                    const int64_t before = output.writerStats().encoderNotReadyDropCount;
                    EXPECT_FALSE(output.processFrameClockTick(
                        MediaTime(i * 20, 600), nullptr, QImage(), stage, {}, std::nullopt, std::nullopt));
                    taken = output.writerStats().encoderNotReadyDropCount == before;
                });
                return taken;
            },
            20s));
    };
    for (int i = 0; i < 5; ++i)
        tick(i);
    EXPECT_EQ(output.frameCount(), 5);
    // The pause is set on the writing queue, as the ticks run there, so it is in force before the
    // next tick.
    output.writingQueue().sync([&] { output.setPaused(true); });
    output.writingQueue().sync([&] {
        // 200 / 600 s lies well after the last appended time of 80 / 600 s, so this tick does not
        // repeat or precede an earlier one.
        EXPECT_FALSE(output.processFrameClockTick(
            MediaTime(200, 600), nullptr, QImage(), stage, {}, std::nullopt, std::nullopt));
    });
    EXPECT_EQ(output.frameCount(), 5);
    ASSERT_TRUE(output.finishWriting());
    const QString png = dir.path() + "/frame.png";
    int status = -1;
    test::runProgram(
        "ffmpeg", { "-v", "error", "-y", "-i", output.outputURL(), "-frames:v", "1", png }, &status);
    ASSERT_EQ(status, 0);
    const QColor c = test::colorAt(QImage(png), 160, 90);
    // The centre pixel must be the red stage, which shows that the stage alone is enough to make a
    // frame.
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 60);
}

namespace {

// A camera picture with detail down to the pixel (as a real camera's has): cells of one to three
// pixels in unlike colours over a slow gradient, and a white bar that shows a mirror or another crop.
QImage detailedCamera(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        // Format_RGB32 stores four bytes per pixel, which is what allows a scan line to be written
        // as QRgb values.
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), 128);
    }
    QPainter p(&img);
    // Rows advance by 3 and columns by 2 or 3, and about one cell in three is filled, so the
    // gradient stays visible between them.
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 2 + int(random.bounded(2)))
            if (random.bounded(3) == 0)
                p.fillRect(x, y, 1 + int(random.bounded(2)), 1 + int(random.bounded(3)),
                    QColor::fromRgb(random.generate() | 0xff000000u));
    // The bar stands off centre on purpose of the comparison: at a width of 480 it covers x
    // 96..101, and mirrored it would cover 378..383.
    p.fillRect(size.width() / 5, size.height() / 4, 6, size.height() / 2, Qt::white);
    return img;
}

// A screen busy where the bubble lies: thin bright and dark stripes over the whole canvas.
QImage stripedScreen(int w, int h)
{
    QImage img = solid(w, h, QColor(20, 20, 40));
    QPainter p(&img);
    // Stripes 2 px wide every 6 px leave 4 dark pixels between them, so a shift of one pixel or a
    // wrong opacity changes what shows through.
    for (int x = 0; x < w; x += 6)
        p.fillRect(x, 0, 2, h, QColor(250, 240, 90));
    return img;
}

// Takes the mean squared difference of the grey values and sets it against the peak of 255. A
// constant error of 1 gives about 48.1 dB. The area must lie inside both images; bottom() and
// right() of a QRect are its last pixels, hence the inclusive loops.
double lumaPsnr(const QImage& a, const QImage& b, const QRect& area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double d = qGray(a.pixel(x, y)) - qGray(b.pixel(x, y));
            sum += d * d;
            ++n;
        }
    // Equal areas would divide by zero and give infinity, so they report 99; an empty area ends
    // here as well.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

} // namespace

// The editor's re-render of a recording's first edit draws the recorded bubble again from the
// camera feed: over the same screen and from the same camera picture it must give the bubble (and
// its shadow) the recorder wrote, for a camera taller than the bubble as for one of its own aspect,
// and faded (where the screen shows through), or the first edit visibly changes the bubble.
TEST(FrameCompositionAgreement, TheReRenderDrawsTheBubbleTheRecorderDrew)
{
    struct Case {
        const char* what;
        QSize camera;
        QSize canvas;
        bool mirrored;
        double opacity = 1;
    };
    const Case cases[] = {
        {"3:4 camera, 16:9 canvas", {480, 640}, {1280, 720}, true},
        {"4:3 camera, 16:9 canvas", {640, 480}, {1280, 720}, false},
        {"3:4 camera, 9:16 canvas", {480, 640}, {720, 1280}, true},
        {"3:4 camera, faded half out over the screen", {480, 640}, {1280, 720}, false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.canvas.width(), h = c.canvas.height();
        const QImage cam = detailedCamera(c.camera);
        const QImage scr = stripedScreen(w, h);
        CameraOverlaySettings settings;
        settings.mirrored = c.mirrored;
        settings.cornerRadius = 28;
        settings.shadowEnabled = true;
        // Both canvases give a bubble of 240 x 180, since the size follows the shorter side: 0.25
        // * 720 = 180.
        const auto placement = settings.normalizedPlacement(w, h);
        CompositeLayoutState layout;
        layout.cameraScale = placement.relativeSize;
        layout.cameraOffsetX = placement.x;
        layout.cameraOffsetY = placement.y;
        layout.cameraOpacity = c.opacity;

        FrameClockComposer composer(w, h);
        const QImage recorded = composer.composeFrame(scr, cam, solid(w, h, Qt::black), layout, settings, QRectF(0, 0, w, h),
            Geometry { Content::display, false, 1 });
        ASSERT_EQ(recorded.size(), c.canvas);

        // The re-render's configuration, the bubble read back as the event log gives it.
        const QRectF bubble = FrameClockComposer::bubbleRect(layout, w, h);
        ZoomVideoCompositor::CameraLayout camera;
        // The region is built from the same normalised numbers as the recorder's layout, with the
        // radius already scaled to the bubble, so both sides start from the same geometry.
        camera.overlay = RecordingEventLog::cameraRegion(layout.cameraScale, layout.cameraOffsetX, layout.cameraOffsetY,
            w, h, settings.scaledCornerRadius(bubble.width(), bubble.height()));
        camera.mirrored = c.mirrored;
        camera.cameraShadowEnabled = true;
        // One keyframe at time 0 stands for a constant fade. The opaque cases leave the fade unset
        // and so cover that path too.
        if (c.opacity < 1)
            camera.occlusionFade = CameraOcclusionTimeline { { { 0, c.opacity } } };
        ZoomVideoCompositor::Config config;
        // The track settings must exist before the camera can be stored in them.
        config.multiTrack.emplace();
        config.multiTrack->camera = camera;
        QImage redrawn(w, h, QImage::Format_ARGB32_Premultiplied);
        redrawn.fill(Qt::black);
        ZoomVideoCompositor::composeSingleTrack(redrawn, scr, QImage(), false, config, ZoomState {}, 1, 1, &cam);

        // The bubble, its rounded edge and the shadow around it (top-left canvas pixels): one
        // drawing, so the very pixels the recorder wrote.
        const QRect place = OverlayCompositor::frameRect(bubble.x(), bubble.y(), bubble.width(), bubble.height(), h);
        // The area grows more to the right and below, where the shadow falls, and the intersection
        // keeps the copy inside the canvas.
        const QRect around = place.adjusted(-20, -20, 40, 40) & QRect(0, 0, w, h);
        // Images of different formats never compare equal, so both are brought to RGB32, where
        // only the colours count.
        const QImage a = redrawn.copy(around).convertToFormat(QImage::Format_RGB32);
        const QImage b = recorded.copy(around).convertToFormat(QImage::Format_RGB32);
        // The first figure leaves out a 10 px rim, so the two together tell a wrong camera picture
        // from a wrong edge or shadow.
        EXPECT_TRUE(a == b) << "luma PSNR inside the bubble " << lumaPsnr(redrawn, recorded, place.adjusted(10, 10, -10, -10))
                            << " dB, with its edge and shadow " << lumaPsnr(redrawn, recorded, around) << " dB";
    }
}
