/*
 * Exercises camera capture against FFmpeg-generated sources instead of hardware, covering format
 * choice, preview and recording modes, restarts, retries, device listing, effect choice and
 * decoding. The fixture fills the catalog with two synthetic cameras, the tests drive the
 * process-wide CameraVideoCapture, and two decoding tests run a CameraStream directly. That
 * capture object outlives each test, so a setting left on it reaches the next one. Frames and
 * errors arrive asynchronously, so the tests poll for a condition instead of expecting it right
 * after a call. Start and switch calls return an optional error, so ASSERT_FALSE on them means
 * success.
 */
#include "camera/CameraCapturePreparation.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraVideoCapture.h"
#include "platform/camera/CameraDeviceCatalog.h"
#include "platform/camera/CameraStream.h"

#include "SyntheticCamera.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// The graph is an FFmpeg filter description that acts as the camera, so a test picks the picture
// size, rate and failure behaviour through this string alone.
CameraDeviceInfo testSource(const QString& id, const QString& graph)
{
    return test::syntheticCamera(id, QStringLiteral("Test camera ") + id, graph);
}

class CameraCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two cameras differ in size so that a frame's width tells which one it came from: 320
        // for cam-a, 160 for cam-b. The realtime filter paces the output like a live device, and
        // cam-a's yuyv422 makes its frames need a conversion to BGRA. The order matters too, since
        // cam-a comes first and is the one expected as the default.
        m_cameras.emplace(std::vector<CameraDeviceInfo>{
            testSource(QStringLiteral("cam-a"),
                QStringLiteral("testsrc2=size=320x240:rate=30,format=yuyv422,realtime")),
            testSource(QStringLiteral("cam-b"), QStringLiteral("testsrc2=size=160x120:rate=30,realtime")),
        });
    }
    void TearDown() override
    {
        auto& cap = CameraVideoCapture::shared();
        // Recording mode ends first, then the session, and only then do the synthetic sources go,
        // so no session is left running on a camera that is being withdrawn. Tests that end while
        // still recording rely on this.
        cap.endRecordingMode();
        cap.stopCapture();
        m_cameras.reset();
    }

private:
    // Optional so that TearDown can destroy it at a chosen point, after the capture has stopped,
    // instead of when the fixture object dies.
    std::optional<test::ScopedSyntheticCamera> m_cameras;
};

// Every format built here is mjpeg; the case that needs a different pixel format spells out its
// fields.
CameraFormat fmt(int w, int h, double rate)
{
    return { w, h, rate, QStringLiteral("mjpeg") };
}

} // namespace

TEST(CameraFormatSelection, ChoosesLargestFittingFormatThatReaches30fps)
{
    struct Case {
        const char* name;
        CameraFormat active;
        std::vector<CameraFormat> formats;
        // An empty value means the active format is kept or no listed format qualifies;
        // selectFormat returns the same for both.
        std::optional<CameraFormat> expected;
    };
    // The limit passed below is 1920x1080. With a 3840x2160 active format that is too large, the
    // choice goes by size first and rate second: 1920x1080 at 60 beats the same size at 30 and
    // also 1280x720 at 60. A rate under 30 rules a format out however large it is, so 1920x1080 at
    // 25 loses to 1280x720 at 30. A 1080x1920 portrait format fails because its height of 1920
    // exceeds 1080; the limit is not rotated to suit it.
    const std::vector<Case> cases = {
        { "active fits, stays", fmt(1280, 720, 30), { fmt(1920, 1080, 30), fmt(1280, 720, 30) },
            std::nullopt },
        { "largest with highest rate", fmt(3840, 2160, 30),
            { fmt(3840, 2160, 30), fmt(1920, 1080, 30), fmt(1920, 1080, 60), fmt(1280, 720, 60) },
            fmt(1920, 1080, 60) },
        { "25 fps is too slow", fmt(3840, 2160, 30), { fmt(1920, 1080, 25), fmt(1280, 720, 30) },
            fmt(1280, 720, 30) },
        { "portrait never fits", fmt(3840, 2160, 30), { fmt(1080, 1920, 60) }, std::nullopt },
        { "nothing reaches 30", fmt(3840, 2160, 30), { fmt(1920, 1080, 15), fmt(640, 480, 20) },
            std::nullopt },
        { "equal formats: first wins", fmt(3840, 2160, 30),
            { { 1920, 1080, 30, QStringLiteral("yuyv422") }, fmt(1920, 1080, 30) },
            CameraFormat { 1920, 1080, 30, QStringLiteral("yuyv422") } },
    };
    for (const Case& c : cases) {
        CameraDeviceInfo d;
        d.activeFormat = c.active;
        d.formats = c.formats;
        // The case name is appended to the failure message, since all cases share this one line.
        EXPECT_EQ(CameraVideoCapture::selectFormat(d, QSize(1920, 1080)), c.expected) << c.name;
    }
}

TEST_F(CameraCaptureTest, RecordingModePublishesBgraCopiesOfTheTestSource)
{
    auto& cap = CameraVideoCapture::shared();
    // Atomic, so it can be counted up from whichever thread delivers frames while the test reads
    // it.
    std::atomic<int> callbacks { 0 };
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-a"), QSize(1920, 1080), nullptr));
    EXPECT_TRUE(cap.isCapturing());
    // Already capturing: no failure, nothing replaced.
    EXPECT_FALSE(cap.startCapture(QStringLiteral("cam-b"), QSize(1920, 1080), nullptr));
    // The second start reported no error, so only the device id shows that the request for cam-b
    // was ignored.
    EXPECT_EQ(cap.currentDeviceID(), QStringLiteral("cam-a"));

    ASSERT_TRUE(test::waitUntil([&] { return cap.isReady(); }, 10s));
    EXPECT_TRUE(cap.latestFrame().isNull()) << "preview mode publishes nothing";

    cap.configureForRecording([&](const QImage&) { ++callbacks; });
    // Readiness gained in preview does not carry over: switching to recording clears it until a
    // recording frame has arrived.
    EXPECT_FALSE(cap.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return cap.isReady() && !cap.latestFrame().isNull(); }, 10s));
    const QImage first = cap.latestFrame();
    EXPECT_EQ(first.size(), QSize(320, 240));
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    // testsrc2 draws coloured content: the frame is not blank.
    EXPECT_NE(first.pixel(10, 10), first.pixel(300, 200));
    // Compares buffer addresses, not pixels. The copy in first keeps its buffer alive, so that
    // address cannot be reused, and a different one proves a newly published frame.
    ASSERT_TRUE(test::waitUntil([&] { return cap.latestFrame().constBits() != first.constBits(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return callbacks.load() > 2; }, 5s));

    cap.endRecordingMode();
    EXPECT_TRUE(cap.latestFrame().isNull());
    EXPECT_TRUE(cap.isCapturing()) << "the session keeps running";
    cap.stopCapture();
    EXPECT_FALSE(cap.isCapturing());
    EXPECT_FALSE(cap.isReady());
}

TEST_F(CameraCaptureTest, APreviewReadinessStillQueuedDoesNotReadyTheRecording)
{
    // The preview's first frame announces readiness to the main thread; a switch to recording mode
    // before that announcement runs must still wait for a recording frame, or the recording would
    // start with no camera picture for its first tick.
    auto& cap = CameraVideoCapture::shared();
    // Preview mode is left on purpose without pumping events: the loop below sleeps in 10 ms steps
    // for at most 10 seconds, which lets the first frame arrive while its readiness message waits
    // in the queue.
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-a"), QSize(1920, 1080), nullptr));
    // Not through the event loop: the announcement stays queued.
    for (int waited = 0; cap.previewFrame().isNull() && waited < 10000; waited += 10)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(cap.previewFrame().isNull());
    // The preview frame can become visible slightly before its readiness message is posted; this
    // pause gives the message time to be queued.
    std::this_thread::sleep_for(50ms);
    cap.configureForRecording(nullptr);
    // Delivers the stale preview message after the mode switch, which is the order under test.
    QCoreApplication::processEvents();
    // A recording frame may already have arrived by now, so being ready is allowed, but only
    // together with a published frame.
    EXPECT_TRUE(!cap.isReady() || !cap.latestFrame().isNull()) << "ready with no recording frame";
    EXPECT_TRUE(test::waitUntil([&] { return cap.isReady() && !cap.latestFrame().isNull(); }, 10s));
}

TEST_F(CameraCaptureTest, SwitchCameraMovesTheSessionAndAnUnknownIdGivesTheDefault)
{
    auto& cap = CameraVideoCapture::shared();
    ASSERT_FALSE(cap.switchCamera(QStringLiteral("cam-b"))); // not capturing: starts a session
    EXPECT_EQ(cap.currentDeviceID(), QStringLiteral("cam-b"));
    cap.configureForRecording(nullptr);
    // latestFrame is a null image of width 0 until something is published, so the width check
    // waits for a frame and identifies cam-b at once.
    ASSERT_TRUE(test::waitUntil([&] { return cap.latestFrame().width() == 160; }, 10s));
    ASSERT_FALSE(cap.switchCamera(QStringLiteral("unplugged")));
    EXPECT_EQ(cap.currentDeviceID(), QStringLiteral("cam-a"));
    // The move to the default camera keeps the mode, so frames of width 320 get published without
    // configuring the recording again.
    EXPECT_TRUE(cap.isRecordingMode());
    EXPECT_TRUE(test::waitUntil([&] { return cap.latestFrame().width() == 320; }, 10s));
}

// A stream opened ahead is used only by a start for the same camera and size; any other start
// opens its own camera, and the prepared one is dropped.
TEST_F(CameraCaptureTest, StartTakesOnlyAStreamPreparedForItsCameraAndSize)
{
    auto& cap = CameraVideoCapture::shared();
    // Not waited for: the start for cam-a has to cope with a preparation for another camera that
    // may still be in progress.
    prepareCameraCapture(QStringLiteral("cam-b"), QSize(1920, 1080));
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-a"), QSize(1920, 1080), nullptr));
    EXPECT_TRUE(cameraCapturePreparation().isFinished()) << "dropped, not waited for by the next start";
    cap.configureForRecording(nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return cap.latestFrame().width() == 320; }, 10s));
    cap.stopCapture();

    // Prepared while cam-b was there: the start takes that stream though cam-b has gone since.
    prepareCameraCapture(QStringLiteral("cam-b"), QSize(1920, 1080)).waitForFinished();
    // Emptied only after the preparation has finished, since opening the stream needs cam-b in the
    // catalog. From here on a fresh open cannot succeed, so a successful start must have used the
    // prepared stream.
    CameraDeviceCatalog::shared().setSyntheticSources({});
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-b"), QSize(1920, 1080), nullptr));
    EXPECT_EQ(cap.currentDeviceID(), QStringLiteral("cam-b"));
    cap.configureForRecording(nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return cap.latestFrame().width() == 160; }, 10s));
    cap.stopCapture();

    // Prepared for another size: a start opens the camera again (cam-b is gone, so it fails).
    CameraDeviceCatalog::shared().setSyntheticSources(
        {testSource(QStringLiteral("cam-b"), QStringLiteral("testsrc2=size=160x120:rate=30,realtime"))});
    // Same camera, but 640x480 instead of the 1920x1080 requested below, so the size alone makes
    // the stream unusable for that start.
    prepareCameraCapture(QStringLiteral("cam-b"), QSize(640, 480)).waitForFinished();
    CameraDeviceCatalog::shared().setSyntheticSources({});
    // With the catalog empty there is no default camera to fall back to either, hence
    // deviceNotFound.
    EXPECT_EQ(cap.startCapture(QStringLiteral("cam-b"), QSize(1920, 1080), nullptr),
              CameraVideoCaptureError::deviceNotFound);
}

TEST_F(CameraCaptureTest, RuntimeErrorRestartsTheSessionOnce)
{
    auto& cap = CameraVideoCapture::shared();
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-a"), std::nullopt, nullptr));
    cap.configureForRecording(nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !cap.latestFrame().isNull(); }, 10s));
    cap.simulateRuntimeError();
    // The reader stops, and half a second later the session is started again and frames flow.
    const QImage before = cap.latestFrame();
    // Both conditions are needed: a new buffer shows that a frame came in after the error, and
    // isCapturing that the session is up.
    ASSERT_TRUE(test::waitUntil(
        [&] { return cap.latestFrame().constBits() != before.constBits() && cap.isCapturing(); }, 10s));
    // A second change of buffer shows that frames keep coming, not just a single one.
    QImage now = cap.latestFrame();
    EXPECT_TRUE(test::waitUntil([&] { return cap.latestFrame().constBits() != now.constBits(); }, 10s));
}

TEST_F(CameraCaptureTest, PreviewGivesUpAfterThreeAttemptsWithTheDeviceMessage)
{
    // With no cameras at all, every attempt fails at the lookup, which leads to the "not found"
    // message instead of the access one.
    CameraDeviceCatalog::shared().setSyntheticSources({});
    auto& cap = CameraVideoCapture::shared();
    QElapsedTimer timer;
    timer.start();
    cap.startPreview(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return cap.errorMessage().has_value(); }, 10s));
    // The lower bound shows that the message comes after the pauses between attempts and not
    // straight after the first failure.
    EXPECT_GE(timer.elapsed(), 600);
    EXPECT_EQ(*cap.errorMessage(), QStringLiteral("Camera not found"));
    EXPECT_FALSE(cap.isCapturing());

    // A broken source that exists: the message says the camera could not be accessed.
    CameraDeviceCatalog::shared().setSyntheticSources(
        { testSource(QStringLiteral("bad"), QStringLiteral("nosuchfilter")) });
    cap.startPreview(QStringLiteral("bad"));
    EXPECT_FALSE(cap.errorMessage().has_value()) << "a new preview clears the old message";
    ASSERT_TRUE(test::waitUntil([&] { return cap.errorMessage().has_value(); }, 10s));
    EXPECT_EQ(*cap.errorMessage(), QStringLiteral("Failed to access camera"));

    // A stop during the attempt loop ends it without a message.
    cap.startPreview(QStringLiteral("bad"));
    cap.stopCapture();
    // Longer than the 600 ms floor checked above, so a loop that had survived the stop would have
    // time to show itself.
    test::processEvents(900ms);
    EXPECT_FALSE(cap.errorMessage().has_value());
    EXPECT_FALSE(cap.isPreviewTaskRunning());
}

// A camera that cannot be opened: the start fails with the device library's own error and leaves
// nothing capturing.
TEST_F(CameraCaptureTest, ADeviceThatCannotBeOpenedGivesThePlatformsError)
{
    CameraDeviceCatalog::shared().setSyntheticSources(
        { testSource(QStringLiteral("bad"), QStringLiteral("nosuchfilter")) });
    auto& cap = CameraVideoCapture::shared();
    const std::optional<CameraVideoCaptureError> error = cap.startCapture(QStringLiteral("bad"), QSize(1920, 1080), nullptr);
    ASSERT_TRUE(error.has_value());
    // Unlike the preview, which shows a general message, a direct start passes on the underlying
    // error, and describe gives that error's own text.
    EXPECT_EQ(error->kind, CameraVideoCaptureError::platform);
    EXPECT_EQ(describe(*error), QStringLiteral("Invalid argument"));
    EXPECT_FALSE(cap.isCapturing());
}

TEST_F(CameraCaptureTest, DeviceListFollowsTheCatalog)
{
    auto& mgr = CameraDeviceManager::shared();
    bool found = false, answered = false;
    mgr.refreshDevices([&](bool f) {
        found = f;
        answered = true;
    });
    // The answer comes through a callback, so the list is read only once it has been given.
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_TRUE(found);
    ASSERT_EQ(mgr.availableDevices().size(), 2u);
    EXPECT_EQ(mgr.availableDevices()[0].id, QStringLiteral("cam-a"));
    EXPECT_FALSE(mgr.availableDevices()[0].isDefault);
    // cam-a is the default although its isDefault flag is false, so a default id does not depend
    // on a flagged device.
    EXPECT_EQ(mgr.defaultCameraID(), QStringLiteral("cam-a"));

    int listChanges = 0;
    auto conn = QObject::connect(&mgr, &CameraDeviceManager::availableDevicesChanged, [&] { ++listChanges; });
    mgr.handleDeviceNotification(); // same cameras: nobody is notified
    // Gives a queued notification the chance to arrive; without it the zero below would prove
    // little.
    test::processEvents(50ms);
    EXPECT_EQ(listChanges, 0);

    CameraDeviceCatalog::shared().setSyntheticSources({});
    mgr.handleDeviceNotification();
    ASSERT_TRUE(test::waitUntil([&] { return mgr.availableDevices().empty(); }));
    // Two cameras vanish at once, yet listeners hear of it once: the signal is per list change,
    // not per device.
    EXPECT_EQ(listChanges, 1);
    EXPECT_TRUE(mgr.noCamerasAvailable());
    EXPECT_FALSE(mgr.refreshDevicesSync());
    // The manager outlives this test and the lambda refers to the local counter, so the connection
    // must not stay.
    QObject::disconnect(conn);
}

TEST(CameraEffectConfig, ChosenBackgroundWinsOverBlurAndUnusableChoicesFallBack)
{
    auto& cap = CameraVideoCapture::shared();
    // Sets all four inputs of the effect choice together under the capture's own lock, so a reader
    // holding that lock never sees a half-changed mix. The lock is released on return, before
    // currentEffectConfig is called. Sigma is fixed at 9, which is why the expected blur is Blur {
    // 9 }.
    auto set = [&](bool blur, CameraBackgroundSelection sel, std::optional<uint32_t> brand) {
        std::lock_guard lock(cap.blurStateLock());
        cap.setBackgroundBlurEnabled(blur);
        cap.setBackgroundBlurSigma(9);
        cap.setVirtualBackground(sel);
        cap.setBrandColorHex(brand);
    };
    QDir().mkpath(CameraVideoCapture::virtualBackgroundsFolder());
    // The content is no valid image, yet the file is accepted as a background below: the choice
    // depends on the file being there, not on decoding it.
    test::writeFile(CameraVideoCapture::virtualBackgroundsFolder() + "/bg.png", "x");
    // This file really exists one level above the folder, so when it is refused below, the reason
    // is the path and not a missing file.
    test::writeFile(CameraVideoCapture::virtualBackgroundsFolder() + "/../outside.png", "x");

    set(true, CameraBackgroundSelection::none(), std::nullopt);
    EXPECT_EQ(cap.currentEffectConfig(),
        (CameraBackgroundEffectConfig { CameraBackgroundEffectConfig::Blur { 9 } }));
    set(true, CameraBackgroundSelection::brandGradient(), std::nullopt);
    // A brand gradient without a brand colour is unusable, so the enabled blur takes over. With a
    // colour, as in the next case, the gradient is used.
    EXPECT_EQ(cap.currentEffectConfig(),
        (CameraBackgroundEffectConfig { CameraBackgroundEffectConfig::Blur { 9 } }));
    set(false, CameraBackgroundSelection::brandGradient(), 0x112233u);
    EXPECT_EQ(cap.currentEffectConfig(),
        (CameraBackgroundEffectConfig { CameraBackgroundEffectConfig::BrandGradient { 0x112233u } }));
    set(true, CameraBackgroundSelection::customImage("bg.png"), std::nullopt);
    EXPECT_TRUE(
        std::holds_alternative<CameraBackgroundEffectConfig::CustomImage>(cap.currentEffectConfig().value));
    // The chosen image is deleted outside the program: the next frame falls back to blur, and to
    // nothing without blur; put back, it is used again.
    ASSERT_TRUE(QFile::remove(CameraVideoCapture::virtualBackgroundsFolder() + "/bg.png"));
    EXPECT_EQ(cap.currentEffectConfig(),
        (CameraBackgroundEffectConfig { CameraBackgroundEffectConfig::Blur { 9 } }));
    set(false, CameraBackgroundSelection::customImage("bg.png"), std::nullopt);
    EXPECT_TRUE(cap.currentEffectConfig().isNone());
    test::writeFile(CameraVideoCapture::virtualBackgroundsFolder() + "/bg.png", "x");
    EXPECT_TRUE(
        std::holds_alternative<CameraBackgroundEffectConfig::CustomImage>(cap.currentEffectConfig().value));
    // A name that leaves the folder is never looked up.
    set(false, CameraBackgroundSelection::customImage("../outside.png"), std::nullopt);
    EXPECT_TRUE(cap.currentEffectConfig().isNone());
    set(false, CameraBackgroundSelection::customImage("missing.png"), std::nullopt);
    EXPECT_TRUE(cap.currentEffectConfig().isNone());
    // The settings target is the capture object itself; the cast to the base type makes both
    // pointers comparable.
    EXPECT_EQ(CameraEffectSettingsTarget::shared(), static_cast<CameraEffectSettingsTarget*>(&cap));
    set(false, CameraBackgroundSelection::none(), std::nullopt);
}

TEST(CameraStreamDecoding, MjpegFramesDecodeToBgraAndEndOfInputIsARuntimeError)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/camera.mjpeg";
    // Starts as a failure value, so the check below passes only if a real exit status of 0 was
    // stored.
    int status = -1;
    test::runProgram("ffmpeg",
        { "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-frames:v", "10", "-c:v",
            "mjpeg", "-f", "mjpeg", file },
        &status);
    ASSERT_EQ(status, 0);
    CameraDeviceInfo device;
    device.id = "mjpeg-file";
    device.url = file;
    device.inputFormat = "mjpeg"; // the demuxer differs from v4l2's; decoding and conversion are the same
    CameraStream stream(device, std::nullopt);
    ASSERT_EQ(stream.open(), CameraStream::OpenResult::ok);
    // Guards the frame list, which the handler appends to while the stream runs.
    std::mutex m;
    std::vector<QImage> frames;
    std::atomic<bool> failed { false };
    stream.setFrameHandler([&](const QImage& f) {
        std::lock_guard lock(m);
        frames.push_back(f);
    });
    stream.setRuntimeErrorHandler([&](const QString&) { failed = true; });
    stream.startRunning();
    // A file has an end where a camera has none, and reaching it is reported as a runtime error.
    // The test uses that as its signal that all frames have been delivered.
    ASSERT_TRUE(test::waitUntil([&] { return failed.load(); }, 10s));
    EXPECT_FALSE(stream.isRunning());
    std::lock_guard lock(m);
    // Matches the 10 frames written by ffmpeg: none is lost before the end is reported.
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0].size(), QSize(320, 240));
    EXPECT_EQ(frames[0].format(), QImage::Format_ARGB32_Premultiplied);
    // MJPEG carries no alpha, so the conversion has to fill it in as fully opaque.
    EXPECT_EQ(qAlpha(frames[0].pixel(100, 100)), 255);
    EXPECT_NE(frames[0].pixel(10, 10), frames[0].pixel(300, 200));

    CameraDeviceInfo missing = device;
    missing.url = dir.path() + "/none.mjpeg";
    // A missing file is reported by open itself, before any handler could be involved.
    EXPECT_EQ(CameraStream(missing, std::nullopt).open(), CameraStream::OpenResult::openFailed);
}

// Frames the device lost show as holes in the capture timestamps: one report per hole, none for
// the regular frames around it.
TEST(CameraStreamDecoding, AHoleInTheTimestampsIsReportedAsADroppedFrame)
{
    // One second at 30 fps gives frames 0 to 29. The select filter removes 5 and 6 as one hole and
    // 12 as another, which leaves 27 frames and 2 reports: a hole counts once however many frames
    // it swallowed. There is no realtime filter here, so the holes show in the timestamps and not
    // in the arrival times.
    CameraDeviceInfo device = testSource(QStringLiteral("gaps"),
        QStringLiteral("testsrc2=size=160x120:rate=30:duration=1,select='not(between(n,5,6))*not(eq(n,12))'"));
    CameraStream stream(device, std::nullopt);
    ASSERT_EQ(stream.open(), CameraStream::OpenResult::ok);
    std::atomic<int> frames { 0 }, dropped { 0 }, other { 0 };
    std::atomic<bool> ended { false };
    stream.setFrameHandler([&](const QImage&) { ++frames; });
    stream.setFrameFailureHandler([&](CameraStream::FrameFailure f) {
        // Failures of another kind are counted apart, so they cannot pass for a dropped frame.
        ++(f == CameraStream::FrameFailure::dropped ? dropped : other);
    });
    stream.setRuntimeErrorHandler([&](const QString&) { ended = true; });
    stream.startRunning();
    ASSERT_TRUE(test::waitUntil([&] { return ended.load(); }, 10s));
    EXPECT_EQ(frames.load(), 27);
    EXPECT_EQ(dropped.load(), 2);
    EXPECT_EQ(other.load(), 0);
}

// An effect that gives nothing: a recording still gets the camera's own frame, a preview nothing.
TEST_F(CameraCaptureTest, AFailedEffectPublishesTheUnprocessedFrameWhenRecording)
{
    auto& cap = CameraVideoCapture::shared();
    std::atomic<int> effectCalls { 0 }, previews { 0 }, callbacks { 0 };
    // Always gives no result, standing in for an effect that fails on every frame; the counter
    // proves that it was asked.
    cap.setEffectsProcessor([&](const QImage&, const CameraBackgroundEffectConfig&) -> std::optional<QImage> {
        ++effectCalls;
        return std::nullopt;
    });
    auto blur = [&](bool on) {
        std::lock_guard lock(cap.blurStateLock());
        cap.setBackgroundBlurEnabled(on);
        cap.setBackgroundBlurSigma(9);
    };
    // Blur must be on before the start: without an effect chosen, the processor would have nothing
    // to do and the test would show nothing.
    blur(true);
    cap.setOnPreviewProcessedFrame([&](const QImage&) { ++previews; });
    ASSERT_FALSE(cap.startCapture(QStringLiteral("cam-a"), QSize(1920, 1080), nullptr));
    // Waits for several effect calls first, so that zero previews means withheld frames and not
    // that no frame has come yet.
    ASSERT_TRUE(test::waitUntil([&] { return effectCalls.load() > 2; }, 10s));
    EXPECT_EQ(previews.load(), 0) << "a preview shows no unprocessed frame as processed";

    cap.configureForRecording([&](const QImage&) { ++callbacks; });
    ASSERT_TRUE(test::waitUntil([&] { return callbacks.load() > 2 && !cap.latestFrame().isNull(); }, 10s));
    const QImage published = cap.latestFrame();
    EXPECT_EQ(published.size(), QSize(320, 240));
    EXPECT_NE(published.pixel(10, 10), published.pixel(300, 200)) << "the test source's own picture";
    EXPECT_GT(previews.load(), 0) << "the recording's frame goes to the preview too";

    // The preview handler, blur flag and processor live on the shared object and TearDown does not
    // reset them. The two handlers also refer to local counters, so they must be replaced before
    // the test returns.
    cap.setOnPreviewProcessedFrame(nullptr);
    blur(false);
    cap.setEffectsProcessor(CameraVideoCapture::defaultEffectsProcessor());
}
