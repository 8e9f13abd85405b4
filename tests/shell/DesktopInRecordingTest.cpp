// The tray program recording the screen with its panel open, the outline around the display and
// (in one run) the camera bubble's window, (in another) the teleprompter and the drawing hint:
// the composite and the screen feeds show what lies beneath the program's windows (the desktop's
// wallpaper or plain colour, a window moving beneath the panel, a window just mapped beneath them
// and painted later), never those windows, never black; the panel keeps clear of the bubble's
// window; and a restarted recording begins with the screen, not a black frame.

#include "MediaProbe.h"
#include "TestSupport.h"
#include "X11RootBackground.h"
#include "X11TestWindow.h"
#include "Xdotool.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/x11/X11Connection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <set>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr QRgb moverColour = 0xF03C78;
const QRect screenRect(0, 0, 1920, 1080);

QString intent(const QString& method, const QStringList& args = {})
{
    QProcess p;
    // The program answers a start or a stop once it is done, which a loaded machine or a sanitizer
    // build can take longer than gdbus's default 25 s for: its wait, like ours, only bounds a hang.
    p.start("gdbus", QStringList{"call", "--session", "--timeout", "150", "-d", "com.tavimo.orvel", "-o",
                                 "/com/tavimo/orvel", "-m", "com.tavimo.orvel.Recording." + method}
                         + args);
    p.waitForFinished(160000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

bool isOutlineBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 80; }

// The program as a user runs it from the tray, with a home and settings of its own.
class TrayProgramRun {
public:
    explicit TrayProgramRun(const std::map<std::string, nlohmann::json>& settings,
                            const std::map<QString, QString>& extraEnvironment = {})
    {
        const QString config = m_root.filePath("config");
        for (const QString& dir : {home(), config, m_root.filePath("data"), home() + "/Videos"})
            QDir().mkpath(dir);
        writeFile(config + "/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
        UserDefaults defaults(config + '/' + BundleInfo::bundleIdentifier() + "/defaults.json");
        for (const auto& [key, value] : settings)
            defaults.set(key, value);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", m_root.filePath("data"));
        env.insert("XDG_CACHE_HOME", m_root.filePath("cache"));
        env.remove("XDG_VIDEOS_DIR");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ORVEL_SYNTHETIC_CAMERA", "testsrc2=size=640x480:rate=30,realtime");
        for (const auto& [name, value] : extraEnvironment)
            env.insert(name, value);
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo", {});
        m_started = m_app.waitForStarted() && waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s);
    }
    ~TrayProgramRun()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_app.processId()), SIGTERM);
        if (!m_app.waitForFinished(60000)) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }
    bool started() const { return m_started; }
    QString home() const { return m_root.filePath("home"); }
    QString composite() const
    {
        QDirIterator it(home() + "/Videos", {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).completeBaseName().count('.') == 0)
                return path;
        }
        return {};
    }
    // The program's production log, as far as it is written.
    QByteArray productionLog() const
    {
        QDirIterator it(m_root.path(), {"tavimo-desktop.log"}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? readFile(it.next()) : QByteArray();
    }

private:
    QTemporaryDir m_root;
    QProcess m_app;
    bool m_started = false;
};

// A visible top-level of the program by its exact title, root-relative; the largest of several.
std::optional<QRect> programWindow(X11FrameGrabber& grabber, const QString& title)
{
    const QByteArray ids = runProgram("xdotool", {"search", "--onlyvisible", "--name", '^' + title + '$'});
    std::optional<QRect> best;
    for (const QByteArray& id : ids.split('\n')) {
        bool ok = false;
        const uint32_t window = id.trimmed().toUInt(&ok);
        if (!ok)
            continue;
        if (const auto state = grabber.windowState(window); state && state->viewable)
            if (!best || state->rect.width() * state->rect.height() > best->width() * best->height())
                best = state->rect;
    }
    return best;
}

struct Psnr {
    double sum = 0;
    long count = 0;
    void add(QRgb got, QRgb want)
    {
        for (int shift : {0, 8, 16}) {
            const double d = double((got >> shift) & 0xFF) - double((want >> shift) & 0xFF);
            sum += d * d;
        }
        count += 3;
    }
    double db() const { return count == 0 || sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(count))); }
};

// What a pixel should be: the screen without the program (the reference grab), or one of the
// other programs' windows wherever they were then (each in a colour of its own); the nearest.
QRgb expected(const QImage& reference, QRgb got, int x, int y, const std::vector<QRgb>& windowColours)
{
    auto distance = [got](QRgb c) {
        return std::abs(qRed(got) - qRed(c)) + std::abs(qGreen(got) - qGreen(c)) + std::abs(qBlue(got) - qBlue(c));
    };
    QRgb best = reference.pixel(x, y);
    for (const QRgb colour : windowColours)
        if (distance(QRgb(0xFF000000 | colour)) < distance(best))
            best = QRgb(0xFF000000 | colour);
    return best;
}

// A pixel none of the expected pictures explains: some channel far off the nearest.
bool foreign(QRgb got, QRgb want)
{
    return std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                     std::abs(qBlue(got) - qBlue(want))})
        > 64;
}

// Frames of a video's first stream, every `step`th, cropped, handed one at a time as BGRA.
int forEachFrame(const QString& path, const QRect& crop, int step, const std::function<void(int, const QImage&)>& fn)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("frames.bgra");
    int status = -1;
    runProgram("ffmpeg", {"-v", "error", "-i", path, "-vf",
                          QString("select=not(mod(n\\,%1)),crop=%2:%3:%4:%5").arg(step).arg(crop.width()).arg(crop.height())
                              .arg(crop.x()).arg(crop.y()),
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", raw},
               &status, 240000);
    QFile file(raw);
    if (status != 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 frameBytes = qint64(crop.width()) * crop.height() * 4;
    int n = 0;
    for (QByteArray bytes = file.read(frameBytes); bytes.size() == frameBytes; bytes = file.read(frameBytes), ++n)
        fn(n * step, QImage(reinterpret_cast<const uchar*>(bytes.constData()), crop.width(), crop.height(), QImage::Format_RGB32));
    return n;
}

QSize videoSize(const QString& path)
{
    const auto j = ffprobeJson(path, {"-select_streams", "v:0", "-show_entries", "stream=width,height"});
    if (!j.is_object() || !j.contains("streams") || j["streams"].empty())
        return {};
    return {j["streams"][0].value("width", 0), j["streams"][0].value("height", 0)};
}

// The checks on one recorded video: in every frame no outline pixel along the edges; in sampled
// whole frames, and in the rectangle of each of the program's windows in every frame, the screen
// without the program (PSNR against the reference, the other programs' windows allowed in their
// colours). `skip`: parts that legitimately differ (the tray whose icon shows the recording, the
// pointer, the composited camera bubble). `strict`: besides, no patch of pixels (3 x 3 or more)
// in a window's rectangle far off what is expected: a part of the program's window among the rest.
// Returns how many frames showed the program in one of its windows' rectangles.
int expectDesktopWhereTheProgramIs(const QString& video, const QImage& reference, const std::vector<QRect>& programWindows,
                                   const std::vector<QRect>& skip, const std::vector<QRgb>& windowColours = {moverColour},
                                   bool strict = false)
{
    std::set<int> showing;
    SCOPED_TRACE(video.toStdString());
    EXPECT_EQ(videoSize(video), screenRect.size());
    if (videoSize(video) != screenRect.size())
        return -1;
    int feedFrames = 0;
    for (const QRect edge : {QRect(0, 0, 1920, 6), QRect(0, 1074, 1920, 6), QRect(0, 0, 6, 1080), QRect(1914, 0, 6, 1080)}) {
        int blue = 0;
        const int frames = forEachFrame(video, edge, 1, [&](int, const QImage& img) {
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    blue += isOutlineBlue(img.pixel(x, y));
        });
        EXPECT_GT(frames, 10);  // a loaded machine drops feed frames; these are the ones to check
        feedFrames = std::max(feedFrames, frames);
        EXPECT_EQ(blue, 0) << "outline pixels along " << edge.x() << "," << edge.y();
    }
    for (const QRect& window : programWindows) {
        // Crops of 4:2:0 video start and end on even pixels.
        const QRect crop(QPoint((window.left() + 1) & ~1, (window.top() + 1) & ~1),
                         QSize((window.width() - 2) & ~1, (window.height() - 2) & ~1));
        int windowFrames = 0;
        std::vector<bool> skipped(size_t(crop.width()) * size_t(crop.height()));
        for (int y = 0; y < crop.height(); ++y)
            for (int x = 0; x < crop.width(); ++x)
                skipped[size_t(y) * size_t(crop.width()) + size_t(x)] = std::any_of(
                    skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(crop.x() + x, crop.y() + y); });
        std::vector<uint8_t> far(skipped.size());
        forEachFrame(video, crop, 1, [&](int index, const QImage& img) {
            Psnr p;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const size_t i = size_t(y) * size_t(crop.width()) + size_t(x);
                    far[i] = 0;
                    if (!skipped[i]) {
                        const QRgb want = expected(reference, img.pixel(x, y), crop.x() + x, crop.y() + y, windowColours);
                        p.add(img.pixel(x, y), want);
                        far[i] = foreign(img.pixel(x, y), want);
                    }
                }
            // A part of the program's window is a patch of such pixels; where two expected pictures
            // meet, the encoder's half-resolution colour mixes them over a line or two.
            int patch = 0;
            for (int y = 1; y + 1 < img.height(); ++y)
                for (int x = 1; x + 1 < img.width(); ++x) {
                    bool all = true;
                    for (int dy = -1; dy <= 1 && all; ++dy)
                        for (int dx = -1; dx <= 1 && all; ++dx)
                            all = far[size_t(y + dy) * size_t(crop.width()) + size_t(x + dx)] != 0;
                    patch += all;
                }
            ++windowFrames;
            EXPECT_GE(p.db(), 35) << "the program's window at " << window.x() << "," << window.y() << " in frame " << index;
            if (strict) {
                EXPECT_EQ(patch, 0) << "pixels of the program's window at " << window.x() << "," << window.y()
                                    << " in frame " << index;
            }
            if (p.db() < 35 || (strict && patch > 0))
                showing.insert(index);
        });
        EXPECT_GT(windowFrames, 10);
    }
    // Every 15th frame, or more often when the feed kept few frames, so at least four are checked.
    const int wholeStep = std::clamp(feedFrames / 4, 1, 15);
    std::vector<bool> skippedWhole(size_t(screenRect.width() / 2) * size_t(screenRect.height() / 2));
    for (int y = 0; y < screenRect.height(); y += 2)
        for (int x = 0; x < screenRect.width(); x += 2)
            skippedWhole[size_t(y / 2) * size_t(screenRect.width() / 2) + size_t(x / 2)] =
                std::any_of(skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(x, y); });
    const int wholeFrames = forEachFrame(video, screenRect, wholeStep, [&](int index, const QImage& img) {
        Psnr p;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (!skippedWhole[size_t(y / 2) * size_t(screenRect.width() / 2) + size_t(x / 2)])
                    p.add(img.pixel(x, y), expected(reference, img.pixel(x, y), x, y, windowColours));
        EXPECT_GE(p.db(), 35) << "whole frame " << index;
    });
    EXPECT_GE(wholeFrames, 2);
    return int(showing.size());
}

// How many screen frames the capture's last gate held back (they showed the program's windows),
// as the production log says at the stop.
std::optional<int64_t> ownWindowFramesHeld(const QByteArray& productionLog)
{
    static const QRegularExpression line(
        QStringLiteral("screen frames held back showing the program's windows: (\\d+)"));
    std::optional<int64_t> last;  // the latest recording's
    for (QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(productionLog)); it.hasNext();)
        last = it.next().captured(1).toLongLong();
    return last;
}

// The settings of a recording of the screen through the tray: no countdown, microphone, upload,
// transcript or trim window; the camera on or off; then the case's own.
std::map<std::string, nlohmann::json> recordingSettings(bool camera, const std::map<std::string, nlohmann::json>& more = {})
{
    std::map<std::string, nlohmann::json> settings{
        {"hasCompletedOnboarding", true}, {"countdownDuration", "off"},    {"cameraOverlayEnabled", camera},
        {"includeMicrophone", false},     {"autoUploadEnabled", false},    {"transcriptionEnabled", false},
        {"showTrimAfterRecording", false}};
    for (const auto& [key, value] : more)
        settings[key] = value;
    return settings;
}

// The same with the teleprompter's script and its window where the case puts it.
std::map<std::string, nlohmann::json> withTeleprompter(std::map<std::string, nlohmann::json> settings, const char* script,
                                                       const QRect& frame)
{
    settings["teleprompterText"] = script;
    settings["teleprompterWindowFrame"] = QString("{{%1, %2}, {%3, %4}}")
                                              .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                              .toStdString();
    return settings;
}

// The recording's videos that show the screen: the composite and the two screen feeds.
QStringList videosOf(const QString& composite)
{
    return {composite, composite.chopped(3) + "screen.mp4", composite.chopped(3) + "screen-alpha.mov"};
}

void startRecording(const char* mode)
{
    ASSERT_TRUE(intent("StartRecording", {mode, ""}).contains("Recording started")) << "start";
    ASSERT_TRUE(waitUntil([] { return intent("GetRecordingStatus").startsWith("('recording'"); }, 60s));
}

void stopRecording()
{
    ASSERT_TRUE(intent("StopRecording").contains("Recording stopped"));
    ASSERT_TRUE(waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 60s));
}

class DesktopInRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo").isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    }
    // The screen as it is now, nothing left out.
    QImage grabReference()
    {
        PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA, screenRect.width(), screenRect.height());
        processEvents(300ms);
        if (!grabber.grabScreen(screenRect, {}, *buffer))
            return {};
        return buffer->imageView().copy();
    }
    std::vector<QRect> alwaysSkipped() const
    {
        // The tray at the bottom right (its icon shows the recording), the pointer.
        return {QRect(1700, 1040, 220, 40), QRect(pointer - QPoint(40, 40), QSize(80, 80))};
    }

    const QPoint pointer{300, 300};
    std::unique_ptr<X11Connection> conn = X11Connection::open();
    X11FrameGrabber grabber{*conn};
};

TEST_F(DesktopInRecording, WallpaperAndAWindowMovingBeneathThePanelAndTheOutline)
{
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());

    TrayProgramRun app(recordingSettings(/*camera*/ false));
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenOnly"));
    std::optional<QRect> panel;
    ASSERT_TRUE(waitUntil([&] { return (panel = programWindow(grabber, "Tavimo")).has_value(); }, 15s)) << "the panel is open";

    // A window of another program goes to and fro beneath the panel.
    X11TestWindow mover(QRect(panel->left() - 150, panel->center().y() - 100, 300, 200), moverColour);
    mover.lower();
    QTimer step;
    int i = 0;
    QObject::connect(&step, &QTimer::timeout, [&] {
        ++i;
        const int from = panel->left() - 150;
        const int span = std::min(panel->width() + 300, screenRect.width() - 320 - from);
        mover.moveTo(from + (i * 23) % span, panel->center().y() - 100);
    });
    step.start(33);
    processEvents(4s);
    step.stop();
    ASSERT_EQ(panel, programWindow(grabber, "Tavimo")) << "the panel stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    for (const QString& video : videosOf(composite)) {
        expectDesktopWhereTheProgramIs(video, reference, {*panel}, alwaysSkipped());
    }
}

TEST_F(DesktopInRecording, PlainRootColourTheBubbleBesideThePanelAndARestartStartingOnTheScreen)
{
    X11RootBackground root(0x336699);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());

    TrayProgramRun app(recordingSettings(/*camera*/ true, {{"restartHotkeyEnabled", true}}));
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenAndCamera"));

    std::optional<QRect> panel, bubble;
    auto apart = [&] {
        panel = programWindow(grabber, "Tavimo");
        bubble = programWindow(grabber, "Tavimo Camera");
        return panel && bubble && !panel->intersects(*bubble) && screenRect.contains(*panel);
    };
    EXPECT_TRUE(waitUntil(apart, 15s)) << "panel and bubble overlap";

    // Restart (its hotkey); the new recording runs a while, with the panel still clear.
    xdotool({"key", "shift+ctrl+7"});
    processEvents(1s);
    ASSERT_TRUE(waitUntil([] { return intent("GetRecordingStatus").startsWith("('recording'"); }, 60s));
    processEvents(3s);
    EXPECT_TRUE(apart()) << "panel and bubble overlap after the restart";
    ASSERT_TRUE(panel && bubble);
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty()) << "the restarted recording";
    // The recorded bubble sits where its window was, with its shadow.
    std::vector<QRect> skip = alwaysSkipped();
    skip.push_back(bubble->adjusted(-40, -40, 40, 40));
    // The first frame is the screen, not black: the restarted recording's thumbnail.
    {
        const QByteArray raw = decodeFirstFrameBGRA(composite, 0);
        ASSERT_EQ(raw.size(), 1920 * 1080 * 4);
        const QImage first(reinterpret_cast<const uchar*>(raw.constData()), 1920, 1080, QImage::Format_RGB32);
        Psnr p;
        for (int y = 0; y < 1080; y += 2)
            for (int x = 0; x < 1920; x += 2)
                if (std::none_of(skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(x, y); }))
                    p.add(first.pixel(x, y), reference.pixel(x, y));
        EXPECT_GE(p.db(), 35) << "the first frame after the restart";
    }
    expectDesktopWhereTheProgramIs(composite, reference, {*panel}, skip);
    for (const QString& feed : videosOf(composite).mid(1))
        expectDesktopWhereTheProgramIs(feed, reference, {*panel}, alwaysSkipped());
}

// A grab that leaves nothing out (forced here: every second one, from the stream's first, while the
// bubble and the outline are still being shown) has the panel, the bubble's window and the outline
// in it, as a failed exclusion would. The last gate, which knows the
// program's windows from the toolkit's own pixels, holds each such frame back: none reaches the
// composite or the screen feeds, the frame before repeats, and the recording counts and logs them.
TEST_F(DesktopInRecording, FramesOfAGrabThatLeftNothingOutNeverReachAFile)
{
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());

    TrayProgramRun app(recordingSettings(/*camera*/ true),
                       {{"ORVEL_UNCUT_GRAB_EVERY", "2"}});
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenAndCamera"));
    std::optional<QRect> panel, bubble;
    ASSERT_TRUE(waitUntil([&] {
        panel = programWindow(grabber, "Tavimo");
        bubble = programWindow(grabber, "Tavimo Camera");
        return panel && bubble && !panel->intersects(*bubble);
    }, 15s)) << "the panel and the bubble are open";
    processEvents(4s);
    EXPECT_EQ(panel, programWindow(grabber, "Tavimo")) << "the panel stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    const std::vector<QRect> skip = alwaysSkipped();
    std::vector<QRect> compositeSkip = skip;
    compositeSkip.push_back(bubble->adjusted(-64, -64, 64, 64));  // the recorded bubble, with its shadow
    for (const QString& video : videosOf(composite)) {
        const bool feed = video != composite;
        const int showing = expectDesktopWhereTheProgramIs(video, reference, {*panel, *bubble},
                                                           feed ? skip : compositeSkip, {moverColour}, /*strict*/ true);
        EXPECT_EQ(showing, 0) << video.toStdString() << ": frames showing the program";
    }
    // The forced grabs were made and held: about every second frame of the recording.
    const std::optional<int64_t> held = ownWindowFramesHeld(app.productionLog());
    ASSERT_TRUE(held) << "the production log counts the frames held back";
    EXPECT_GE(*held, 10);
    EXPECT_TRUE(app.productionLog().contains("Screen frame held back: it showed the program's window \""))
        << "the production log names the window";
}

// Windows mapped while the panel and the teleprompter are open: another program's window beneath
// both, which holds a copy of them until its program paints it, and the drawing hint over the
// teleprompter. No frame of the composite or the screen feeds shows any of the program's pixels.
TEST_F(DesktopInRecording, WindowsMappedBeneathAndOverThePanelAndTheTeleprompterLeaveNoGhost)
{
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());
    const QRect teleprompterFrame(700, 0, 520, 420);  // beneath where the drawing hint shows

    TrayProgramRun app(withTeleprompter(recordingSettings(/*camera*/ false, {{"drawingAnnotationsEnabled", true}}),
                                        "Ghosts are the pixels of windows that are no longer there.", teleprompterFrame));
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenOnly"));
    std::optional<QRect> panel, teleprompter, hint;
    ASSERT_TRUE(waitUntil([&] { return (panel = programWindow(grabber, "Tavimo")).has_value(); }, 15s)) << "the panel is open";

    // The teleprompter button: the last of the panel's row of toggles.
    xdotool({"mousemove", QString::number(panel->right() - 40), QString::number(panel->top() + 269), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return (teleprompter = programWindow(grabber, "Teleprompter")).has_value(); }, 15s))
        << "the teleprompter is open";
    xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    processEvents(1s);

    // Another program maps a window beneath everything and paints it only a while later.
    const QRect fresh(640, 0, 1280, 1050);
    ASSERT_TRUE(fresh.contains(*panel) && fresh.contains(*teleprompter));
    X11UnpaintedWindow beneath(fresh, conn->root());
    processEvents(1500ms);
    // Drawing mode (its hot key): the hint shows over the teleprompter.
    xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(waitUntil([&] { return (hint = programWindow(grabber, "Drawing hint")).has_value(); }, 15s))
        << "the drawing hint shows";
    ASSERT_TRUE(hint->intersects(*teleprompter));
    processEvents(1s);
    beneath.paint(moverColour);
    processEvents(1s);
    // The panel grows by the drawing tools' row.
    const std::optional<QRect> drawingPanel = programWindow(grabber, "Tavimo");
    ASSERT_TRUE(drawingPanel && drawingPanel->topLeft() == panel->topLeft()) << "the panel stayed in place";
    ASSERT_EQ(teleprompter, programWindow(grabber, "Teleprompter")) << "the teleprompter stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    for (const QString& video : videosOf(composite)) {
        expectDesktopWhereTheProgramIs(video, reference,
                                       {panel->united(*drawingPanel).intersected(screenRect), *teleprompter, *hint},
                                       alwaysSkipped());
    }
}

// Where the recorded pointer may be on its way from one place to another: the videos draw it
// gliding along the straight line between them.
std::vector<QRect> pointerPath(const QPoint& from, const QPoint& to)
{
    std::vector<QRect> path;
    const QPoint d = to - from;
    const int steps = std::max(1, int(std::hypot(d.x(), d.y()) / 16));
    for (int i = 0; i <= steps; ++i)
        path.emplace_back(from + d * i / steps - QPoint(40, 40), QSize(80, 80));
    return path;
}

// Outward to whole blocks of 16 px (the encoders' macroblocks, so the windows' edges stay sharp in
// the video), inside the outline along the screen's edges.
QRect toBlocks(const QRect& r)
{
    const int left = std::max(16, r.left() / 16 * 16), top = std::max(16, r.top() / 16 * 16);
    const int right = std::min(screenRect.right() + 1 - 16, (r.right() + 16) / 16 * 16);
    const int bottom = std::min(screenRect.bottom() + 1 - 16, (r.bottom() + 16) / 16 * 16);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Another program's windows mapped over and beneath each of the program's windows (panel,
// teleprompter, camera bubble, drawing hint) while it records, again and again, and the one over
// them taken off and put straight back once painted: each holds a copy of the screen, the
// program's window included, until its program paints it. No frame of the
// composite or the screen feeds shows any of the program's pixels.
TEST_F(DesktopInRecording, WindowsMappedOverAndBeneathTheProgramsWindowsNeverShowThem)
{
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());
    const QRect teleprompterFrame(700, 0, 520, 420);  // beneath where the drawing hint shows

    TrayProgramRun app(withTeleprompter(recordingSettings(/*camera*/ true, {{"drawingAnnotationsEnabled", true}}),
                                        "Our pixels stay out of the video, whatever opens over them.", teleprompterFrame));
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenAndCamera"));
    std::optional<QRect> panel, bubble, teleprompter, hint;
    ASSERT_TRUE(waitUntil([&] {
        panel = programWindow(grabber, "Tavimo");
        bubble = programWindow(grabber, "Tavimo Camera");
        return panel && bubble && !panel->intersects(*bubble);
    }, 15s)) << "the panel and the bubble are open";
    // The teleprompter button: the last of the panel's row of toggles.
    const QPoint button(panel->right() - 40, panel->top() + 269);
    xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return (teleprompter = programWindow(grabber, "Teleprompter")).has_value(); }, 15s))
        << "the teleprompter is open";
    xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(waitUntil([&] { return (hint = programWindow(grabber, "Drawing hint")).has_value(); }, 15s))
        << "the drawing hint shows";
    processEvents(1s);
    panel = programWindow(grabber, "Tavimo");  // grown by the drawing tools' row
    ASSERT_TRUE(panel);

    const std::vector<std::pair<const char*, QRect>> ours{
        {"panel", *panel}, {"teleprompter", *teleprompter}, {"camera bubble", *bubble}, {"drawing hint", *hint}};
    constexpr QRgb overColour = 0x3CC878;
    // Windows mapped unpainted and painted a moment later (as a player shows its first frame),
    // several times over each; the copy they hold stayed 2 to 5 frames in the video before, so a
    // few rounds catch it on a loaded machine too.
    for (int round = 0; round < 4; ++round)
        for (const auto& [name, rect] : ours) {
            SCOPED_TRACE(name);
            const QRect cover = toBlocks(rect.adjusted(-16, -16, 16, 16));
            processEvents(300ms);
            X11UnpaintedWindow beneath(cover, conn->root());
            X11UnpaintedWindow over(cover);
            processEvents(400ms);
            beneath.paint(moverColour);
            over.paint(overColour);
            processEvents(250ms);
            // Taken off the screen and put straight back: mapped again, it holds a fresh copy of
            // the screen, the program's window included, until its program paints it again.
            over.unmap();
            over.map();
            processEvents(400ms);
            over.paint(overColour);
            processEvents(250ms);
        }
    EXPECT_EQ(panel, programWindow(grabber, "Tavimo")) << "the panel stayed in place";
    EXPECT_EQ(teleprompter, programWindow(grabber, "Teleprompter")) << "the teleprompter stayed in place";
    EXPECT_EQ(bubble, programWindow(grabber, "Tavimo Camera")) << "the bubble stayed in place";
    EXPECT_EQ(hint, programWindow(grabber, "Drawing hint")) << "the hint stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    std::vector<QRect> covered;
    for (const auto& [name, rect] : ours)
        covered.push_back(toBlocks(rect.adjusted(-16, -16, 16, 16)));
    std::vector<QRect> skip = alwaysSkipped();
    for (const QRect& r : pointerPath(pointer, button))  // the pointer to the click and back
        skip.push_back(r);
    std::vector<QRect> compositeSkip = skip;
    compositeSkip.push_back(bubble->adjusted(-64, -64, 64, 64));  // the recorded bubble, with its shadow
    for (const QString& video : videosOf(composite)) {
        const bool feed = video != composite;
        const int showing = expectDesktopWhereTheProgramIs(video, reference, covered, feed ? skip : compositeSkip,
                                                           {moverColour, overColour}, /*strict*/ true);
        EXPECT_EQ(showing, 0) << video.toStdString() << ": frames showing the program";
        std::cout << "[ leak    ] " << QFileInfo(video).fileName().toStdString() << ": " << showing
                  << " frames showing the program\n";
    }
    std::cout << "[ held    ] " << ownWindowFramesHeld(app.productionLog()).value_or(-1)
              << " screen frames held back by the last gate\n";
    for (const QByteArray& line : app.productionLog().split('\n'))
        if (line.contains("Screen frame held back"))
            std::cout << "[ held    ] " << line.toStdString() << "\n";
}

} // namespace

// Another program maps window after window beneath the panel while it records, each beneath the
// one before (over all of the panel, or a strip of it), closes the one before and paints the new
// one a moment later. Unpainted, the new one holds a copy of the screen, the panel included, also
// beneath the one before; when that one goes, the copy must not show there. Every frame of the
// composite and the screen feeds is checked.
TEST_F(DesktopInRecording, WindowsMappedBeneathThePanelOneAfterAnotherNeverShowIt)
{
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());

    TrayProgramRun app(recordingSettings(/*camera*/ true));
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenAndCamera"));
    std::optional<QRect> panel, bubble;
    ASSERT_TRUE(waitUntil([&] {
        panel = programWindow(grabber, "Tavimo");
        bubble = programWindow(grabber, "Tavimo Camera");
        return panel && bubble && !panel->intersects(*bubble);
    }, 15s)) << "the panel and the bubble are open";
    processEvents(1s);

    // Over all of the panel, then a strip 60 px wide across it, at another place each time.
    const QRect whole = toBlocks(panel->adjusted(-16, -16, 16, 16));
    auto cover = [&](int i) {
        if (i % 2 == 0)
            return whole;
        const int x = panel->left() + (i / 2 * 76) % std::max(1, panel->width() - 60);
        return QRect(x, whole.top(), 60, whole.height());
    };
    // Painted at once, a frame later, a few frames later, or a dozen frames later.
    const std::vector<std::chrono::milliseconds> paintAfter{0ms, 40ms, 150ms, 400ms};
    constexpr int kWindows = 12;
    auto before = std::make_unique<X11UnpaintedWindow>(cover(0), conn->root());
    before->paint(moverColour);
    for (int i = 1; i <= kWindows; ++i) {
        processEvents(200ms);
        auto next = std::make_unique<X11UnpaintedWindow>(cover(i), conn->root());
        processEvents(100ms);
        before.reset();
        processEvents(paintAfter[size_t(i) % paintAfter.size()]);
        next->paint(moverColour);
        before = std::move(next);
    }
    processEvents(200ms);
    EXPECT_EQ(panel, programWindow(grabber, "Tavimo")) << "the panel stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    const std::vector<QRect> skip = alwaysSkipped();
    std::vector<QRect> compositeSkip = skip;
    compositeSkip.push_back(bubble->adjusted(-64, -64, 64, 64));  // the recorded bubble, with its shadow
    for (const QString& video : videosOf(composite)) {
        const bool feed = video != composite;
        const int showing = expectDesktopWhereTheProgramIs(video, reference, {whole},
                                                           feed ? skip : compositeSkip, {moverColour}, /*strict*/ true);
        EXPECT_EQ(showing, 0) << video.toStdString() << ": frames showing the program";
        std::cout << "[ leak    ] " << QFileInfo(video).fileName().toStdString() << ": " << showing
                  << " frames showing the program\n";
    }
    std::cout << "[ held    ] " << ownWindowFramesHeld(app.productionLog()).value_or(-1)
              << " screen frames held back by the last gate\n";
    for (const QByteArray& line : app.productionLog().split('\n'))
        if (line.contains("Screen frame held back"))
            std::cout << "[ held    ] " << line.toStdString() << "\n";
}

namespace {

// Another program's window as a player shows one: ffplay playing a plain colour, placed where
// asked, kept over every other window (alwaysOnTop) or as the window manager stacks a new
// window (beneath the panel, which stays on top).
class ColourPlayer {
public:
    ColourPlayer(const QRect& rect, QRgb colour, bool alwaysOnTop)
    {
        QStringList args{"-v", "error", "-an", "-noborder", "-left", QString::number(rect.x()), "-top",
                         QString::number(rect.y()), "-x", QString::number(rect.width()), "-y",
                         QString::number(rect.height()), "-window_title", "foreign player"};
        if (alwaysOnTop)
            args << "-alwaysontop";
        args << "-f" << "lavfi" << "-i"
             << QString("color=c=0x%1:s=%2x%3:r=30").arg(colour & 0xFFFFFF, 6, 16, QChar('0')).arg(rect.width()).arg(rect.height());
        m_player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_player.start("ffplay", args);
        m_player.waitForStarted();
    }
    ~ColourPlayer()
    {
        m_player.kill();
        m_player.waitForFinished();
    }
    bool running() const { return m_player.state() == QProcess::Running; }

private:
    QProcess m_player;
};

}  // namespace

// The tester's case: recording from the tray with the panel open (its camera preview on), other
// programs' windows come and go over the panel and beneath it, a player's window 2.2 s at a time
// (three over, three beneath, each further across the panel's left edge), while another window
// goes to and fro across the panel, over it on one pass and beneath it on the next. The program
// repaints every window of its own right before each screen grab, and the capture's last gate
// (the pixel check) is off: the grab alone keeps the program out. No frame of the composite or
// the screen feeds shows any pixel of the program's windows.
TEST_F(DesktopInRecording, WindowsOfAnotherProgramOverBeneathAndAcrossThePanelNeverShowIt)
{
    if (!QFileInfo::exists("/usr/bin/ffplay"))
        GTEST_SKIP() << "no ffplay";
    X11RootBackground root(X11RootBackground::blocks(screenRect.size()), /*publish*/ true);
    const QImage reference = grabReference();
    ASSERT_FALSE(reference.isNull());

    TrayProgramRun app(recordingSettings(/*camera*/ true),
                       {{"ORVEL_OWN_WINDOW_GATE", "off"}, {"ORVEL_REPAINT_BEFORE_GRAB", "1"}});
    ASSERT_TRUE(app.started());
    ASSERT_NO_FATAL_FAILURE(startRecording("screenAndCamera"));
    std::optional<QRect> panel, bubble;
    ASSERT_TRUE(waitUntil([&] {
        panel = programWindow(grabber, "Tavimo");
        bubble = programWindow(grabber, "Tavimo Camera");
        return panel && bubble && !panel->intersects(*bubble);
    }, 15s)) << "the panel and the bubble are open";
    processEvents(1s);

    constexpr QRgb overColour = 0x3CC878, beneathColour = 0xF0A030, moverColourToo = 0xA0E040;
    // To and fro across the panel's height, over the panel on one pass and beneath it on the next.
    const QRect moverStart(panel->left() - 260, panel->top() + 60, 240, 180);
    X11TestWindow mover(moverStart, moverColourToo);
    int step = 0, pass = 0;
    QTimer across;
    QObject::connect(&across, &QTimer::timeout, [&] {
        const int span = panel->width() + 520;
        const int travelled = ++step * 17;
        if (travelled / span != pass) {
            pass = travelled / span;
            if (pass % 2 == 0)
                mover.raise();
            else
                mover.lower();
        }
        const int x = pass % 2 == 0 ? travelled % span : span - travelled % span;
        mover.moveTo(moverStart.x() + x, moverStart.y() + (step % 40) * 4);
    });
    across.start(33);
    // Each player's window reaches further across the panel's left edge.
    for (int i = 0; i < 6; ++i) {
        const bool over = i % 2 == 0;
        const QRect where(panel->left() - 312 + 48 * i, panel->top() + 30 + 40 * (i % 3), 320, 360);
        ColourPlayer player(where, over ? overColour : beneathColour, over);
        ASSERT_TRUE(player.running());
        processEvents(2200ms);
    }
    across.stop();
    processEvents(300ms);
    EXPECT_EQ(panel, programWindow(grabber, "Tavimo")) << "the panel stayed in place";
    ASSERT_NO_FATAL_FAILURE(stopRecording());

    const QString composite = app.composite();
    ASSERT_FALSE(composite.isEmpty());
    const QRect whole = toBlocks(panel->adjusted(-16, -16, 16, 16));
    const std::vector<QRect> skip = alwaysSkipped();
    std::vector<QRect> compositeSkip = skip;
    compositeSkip.push_back(bubble->adjusted(-64, -64, 64, 64));  // the recorded bubble, with its shadow
    for (const QString& video : videosOf(composite)) {
        const bool feed = video != composite;
        // A player's window is black until its first picture.
        const int showing = expectDesktopWhereTheProgramIs(video, reference, {whole}, feed ? skip : compositeSkip,
                                                           {overColour, beneathColour, moverColourToo, 0x000000},
                                                           /*strict*/ true);
        EXPECT_EQ(showing, 0) << video.toStdString() << ": frames showing the program";
        std::cout << "[ leak    ] " << QFileInfo(video).fileName().toStdString() << ": " << showing
                  << " frames showing the program\n";
    }
    std::cout << "[ held    ] " << ownWindowFramesHeld(app.productionLog()).value_or(-1)
              << " screen frames held back by the last gate\n";
    for (const QByteArray& line : app.productionLog().split('\n'))
        if (line.contains("screen grabs:"))
            std::cout << "[ grabs   ] " << line.toStdString() << "\n";
}
