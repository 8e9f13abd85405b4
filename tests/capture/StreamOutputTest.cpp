/*
 * Records short clips through StreamOutput into scratch directories and judges the result mainly
 * by probing and decoding the written file, with the output's own frame and byte counts as a
 * cross-check. Frame-clock ticks and system audio blocks go in on the writing queue, while screen
 * samples and microphone blocks are handed over directly. Where the number of frames matters, the
 * feeding loops wait for the encoder to have room before the next frame, and the file is probed
 * only after finishWriting. Some tests touch state shared by the whole process (the mouse tracker,
 * the message centre, the file size limit), so what they change there has to be put back.
 */
#include "MediaProbe.h"
#include "CompositeHarness.h"
#include "RoutesProbe.h"
#include "TestSupport.h"

#include "capture/LetterboxFillCompositor.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "camera/OverlayCompositor.h"
#include "core/AppMessages.h"
#include "cursor/MouseTracker.h"
#include "platform/input/HostClock.h"
#include "core/MessageCenter.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <mutex>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace {

// The old directory goes first, so a recording left by an earlier run cannot satisfy a test whose
// own output failed. Names must differ between tests, as reusing one deletes the other test's
// files.
QString freshDir(const QString& name)
{
    const QString dir = QDir(scratchDir()).filePath(name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Complete moof+mdat pairs among the top-level boxes of (possibly cut) file bytes.
int wholeFragments(const QByteArray& bytes)
{
    // Box sizes come from the headers, so in a cut file the last mdat still claims its full
    // length. Comparing its end with the bytes at hand is what keeps that one out of the count.
    const auto boxes = topLevelBoxes(bytes);
    int n = 0;
    // Written as i + 1 < size because size - 1 would wrap round to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat"
            && boxes[i + 1].offset + boxes[i + 1].size <= uint64_t(bytes.size()))
            ++n;
    return n;
}

}  // namespace

TEST(StreamOutput, SyntheticCompositeIsAFragmentedMp4ThatGrowsAsReported)
{
    const QString dir = freshDir("synthetic");
    // The probe and `started` are declared before the output, so they are destroyed after it and
    // outlive the route calls it makes.
    RoutesProbe routes;
    std::optional<MediaTime> started;
    routes.onSessionStarted = [&](MediaTime t) { started = t; };
    StreamOutput out(640, 360, {5'000'000, 10'000'000}, 30, true, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    ASSERT_FALSE(out.setupError());
    out.audioMix().setNormalizeAudioToStereo48k(true);
    EXPECT_TRUE(QFileInfo(out.outputURL()).fileName().startsWith("Tavimo_Recording_"));
    EXPECT_TRUE(out.outputURL().endsWith(".mp4"));
    std::mutex m;
    std::vector<int64_t> totals;
    // Totals are collected under a lock because the report may come from another thread than the
    // one that reads them below.
    out.compositeFile().setOnCompositeBytesWritten([&](int64_t total) {
        std::lock_guard lock(m);
        totals.push_back(total);
    });
    out.setRoutes(&routes);
    EXPECT_FALSE(out.getSessionStartTime());

    // Four seconds at 30 frames a second, stamped from 1000 s on the clock; the start time and the
    // 120 frames expected below follow from this.
    runSyntheticRecording(out, 4.0, 640, 360, true);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, MediaTime::fromSeconds(1000.0, 600));
    EXPECT_EQ(out.getSessionStartTime(), started);
    {
        std::lock_guard lock(m);
        EXPECT_GE(totals.size(), 3u) << "fragments reach the file while recording";
    }
    out.audioMix().beginFadeOut();
    ASSERT_TRUE(out.finishWriting());
    EXPECT_FALSE(out.finishWriting()) << "only the first finish acts";
    out.cancelWriting();  // after finish: nothing

    const QString path = out.outputURL();
    {
        // Each report is a running total and not an increment, so the values must rise strictly.
        // The last one must equal the size on disk, which also covers what the finish itself
        // wrote.
        std::lock_guard lock(m);
        for (size_t i = 1; i < totals.size(); ++i)
            EXPECT_GT(totals[i], totals[i - 1]);
        EXPECT_EQ(totals.back(), QFileInfo(path).size());
    }
    const auto probe = ffprobeStreams(path);
    expectRecordingStreams(probe);
    const auto frames = ffprobeFrames(path, "v:0");
    EXPECT_EQ(frames.size(), 120u);
    const auto keys = keyFrameTimes(frames);
    // Key frames two seconds apart fall on frames 0 and 60. The next would be frame 120, one past
    // the end of a 120-frame clip, hence exactly two.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NEAR(keys[1] - keys[0], 2.0, 0.001);
    EXPECT_GT(audioRms(path, 1.0, 2.0), 0.2) << "the tone is in the mix";

    // A copy cut short in the media of the fragment at 60 % still decodes up to its last whole
    // fragment. (Cut inside a fragment's header, the demuxer refuses the file as a whole.)
    const QByteArray bytes = readFile(path);
    // The encoder's settings, which x264 writes into the stream: the short look-ahead must still
    // leave macroblock-tree rate control on, or a static desktop costs more bits for the same picture.
    EXPECT_TRUE(bytes.contains("mbtree=1")) << "macroblock-tree rate control is on";
    // Multiplied before dividing to stay in whole numbers. The loop then takes the first mdat that
    // ends beyond this point: with 1000 bytes the mark is 600, and an mdat at 560 of 100 bytes
    // ends at 660, so the cut moves to 610. A mark inside a moof moves on into the mdat behind it.
    qsizetype cutAt = bytes.size() * 6 / 10;
    for (const Box& box : topLevelBoxes(bytes))
        if (box.type == "mdat" && box.offset + box.size > uint64_t(cutAt)) {
            cutAt = qsizetype(box.offset + box.size / 2);
            break;
        }
    const QByteArray cut = bytes.left(cutAt);
    const QString cutPath = QDir(dir).filePath("cut.mp4");
    ASSERT_TRUE(writeFile(cutPath, cut));
    // Counted on the cut bytes, so the fragment that was halved is not among them.
    const int whole = wholeFragments(cut);
    EXPECT_GE(whole, 2);
    // Half a second is 15 frames. One fragment is left out of the sum because the first one is
    // shorter than the rest: four whole fragments must give at least 45 frames.
    EXPECT_GE(decodableVideoFrames(cutPath), (whole - 1) * 15) << "half a second a fragment";
}

// Canvas and source are both odd, and each side is rounded down: 321 by 241 becomes 320 by 240.
TEST(StreamOutput, OddSizesAreEncodedEven)
{
    const QString dir = freshDir("odd");
    StreamOutput out(321, 241, {5'000'000, 10'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    runSyntheticRecording(out, 1.0, 321, 241, false);
    ASSERT_TRUE(out.finishWriting());
    const auto probe = ffprobeStreams(out.outputURL());
    const auto v = streamOfType(probe, "video");
    EXPECT_EQ(v.value("width", 0), 320);
    EXPECT_EQ(v.value("height", 0), 240);
    EXPECT_TRUE(streamOfType(probe, "audio").is_null()) << "no audio track without audio sources";
}

TEST(StreamOutput, UnopenableFileFailsSetUpAndNeverFinishesWithSuccess)
{
    // A plain file standing where the directory should be makes the open fail for every user,
    // whereas a directory without write permission would not stop root.
    const QString notADir = QDir(scratchDir()).filePath("plain-file");
    ASSERT_TRUE(writeFile(notADir, "x"));
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, true, false, QDir(notADir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    // This has to be an ASSERT, since the next line dereferences the optional error.
    ASSERT_EQ(out.setupError(), StreamOutput::SetupError::outputFileUnavailable);
    EXPECT_FALSE(StreamOutput::setupErrorText(*out.setupError()).isEmpty());
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
    // Both ways in, the clock tick and the direct append, are tried on an output that never opened
    // its file. Neither may crash or count a frame.
    out.writingQueue().sync([&] { out.processFrameClockTick(MediaTime(10, 1), frame, std::nullopt); });
    out.appendPixelBuffer(frame, MediaTime(11, 1));
    EXPECT_FALSE(out.finishWriting());
    EXPECT_EQ(out.frameCount(), 0);
}

TEST(StreamOutput, SegmentWriteErrorStopsAppendingAndKeepsAPlayablePrefix)
{
    const QString dir = freshDir("write-error");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    // Past two fragments the file may not grow: the next append stops part-way (EFBIG), and the
    // rest waits, as on a full disk, until the finish gives up on it.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, so the original is kept for restoring. Only the soft
    // limit is lowered later; an unprivileged process may raise that again, but not a lowered hard
    // limit.
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    // Judged by the file, not by counting reports: the init segment is written as the encoder
    // opens on the writing queue, which may come before this callback is installed.
    const QString path = out.outputURL();
    std::atomic<bool> limited{false};
    out.compositeFile().setOnCompositeBytesWritten([&](int64_t total) {
        // The callback re-reads the file at each report until the second whole fragment is on
        // disk. The flag then stops it from moving the limit along with the growing total.
        if (!limited && wholeFragments(readFile(path)) == 2) {
            rlimit limit = original;
            // The 100 spare bytes let the next write begin and then stop part-way. With the limit
            // at the exact size nothing of that fragment would reach the file, and cutting off a
            // partial one would go untested.
            limit.rlim_cur = rlim_t(total + 100);
            setrlimit(RLIMIT_FSIZE, &limit);
            limited = true;
        }
    });
    runSyntheticRecording(out, 5.0, 320, 240, false);
    const bool finished = out.finishWriting();
    // Restored only after the finish, which has to meet the full file too, and before the checks,
    // so that a failing one cannot leave the rest of the run under the limit.
    setrlimit(RLIMIT_FSIZE, &original);
    EXPECT_FALSE(finished) << "a hole in the composite is a failure";
    EXPECT_TRUE(out.compositeFile().compositeWriteFailed());
    // The counter holds whole writes only, so it matches the file size only if the bytes of the
    // interrupted write were removed again.
    EXPECT_EQ(QFileInfo(path).size(), out.compositeFile().compositeBytesWritten()) << "the partial fragment was cut off";
    EXPECT_EQ(wholeFragments(readFile(path)), 2);
    // A quarter of a second and half a second after it.
    EXPECT_GE(decodableVideoFrames(path), 20);
}

// Two outputs use the same path one after the other. The inner scopes destroy the first before the
// second opens the file.
TEST(StreamOutput, FinishAndCancelActOnceAndAnEmptyRecordingFails)
{
    const QString dir = freshDir("lifecycle");
    {
        StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
        EXPECT_FALSE(out.finishWriting());
        // The log is flushed first so that the finalize line is there to be found when the tail is
        // read.
        ProductionLog::shared().flush();
        EXPECT_TRUE(ProductionLog::shared().tail(4000).contains("composite finalize: writer status 0 frames=0 error=none"));
    }
    {
        bool notified = false;
        RoutesProbe routes;
        routes.onSessionStarted = [&](MediaTime) { notified = true; };
        StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
        out.setRoutes(&routes);
        auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
        frame->fill(0xFF336699);
        out.appendPixelBuffer(frame, MediaTime(5000, 600));
        EXPECT_FALSE(notified) << "a frame appended directly starts the session silently";
        // The start time is the first frame's own stamp, although the route was not told about it.
        EXPECT_EQ(out.getSessionStartTime(), MediaTime(5000, 600));
        out.cancelWriting();
        EXPECT_FALSE(out.finishWriting());
        // After the cancel a further frame must be ignored: the count stays at the one frame taken
        // before it instead of going to two.
        out.appendPixelBuffer(frame, MediaTime(5020, 600));
        EXPECT_EQ(out.frameCount(), 1);
    }
}

// The announcement comes at the 150th blank status in a row. Blank, Idle, Stopped and Suspended
// all count towards that streak; Complete and Started end it. The running total of blank frames is
// never reset by content.
TEST(StreamOutput, BlankContentIsAnnouncedOnceAndResumed)
{
    const QString dir = freshDir("blank");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    int unavailable = 0, resumed = 0;
    ScreenContentUnavailable last;
    MessageObservation o1(MessageCenter::defaultCenter().observe<ScreenContentUnavailable>([&](const ScreenContentUnavailable& m) {
        ++unavailable;
        last = m;
    }));
    MessageObservation o2(MessageCenter::defaultCenter().observe<ScreenContentResumed>([&](const ScreenContentResumed&) { ++resumed; }));
    // One counter runs through every send, so stamps keep rising by 20/600 s, one frame at 30 a
    // second, whatever the status.
    int n = 0;
    auto send = [&](CaptureFrameStatus status) {
        CapturedFrame f;
        f.status = status;
        f.presentationTime = MediaTime(2000 * 600 + 20 * n++, 600);
        // Only these two statuses carry a picture; the others arrive with no buffer, as blank
        // samples do.
        if (status == CaptureFrameStatus::Complete || status == CaptureFrameStatus::Started) {
            f.buffer = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
            f.buffer->fill(0xFF00FF00);
        }
        // Before the session starts the wait passes at once, so the leading blank samples, which
        // have no picture to start it with, do not sit out the timeout.
        waitUntil([&] { return !out.getSessionStartTime() || out.isVideoInputReadyForTesting(); });
        out.stream(f);
    };
    // One short of the threshold, then content. If the streak did not restart here, the next blank
    // frame would already trigger the message.
    for (int i = 0; i < 149; ++i)
        send(CaptureFrameStatus::Blank);
    send(CaptureFrameStatus::Started);  // started counts as content
    // Gives a message time to be delivered, so that a count of zero means none was sent and not
    // that one is still under way.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(unavailable, 0);
    // The 150th of these triggers the message and the other 50 must not repeat it. Its total is
    // 149 + 150 = 299, as the first run still counts.
    for (int i = 0; i < 200; ++i)
        send(i % 2 ? CaptureFrameStatus::Idle : CaptureFrameStatus::Stopped);
    ASSERT_TRUE(waitUntil([&] { return unavailable == 1; }));
    EXPECT_EQ(last.consecutiveBlankFrames, 150);
    EXPECT_EQ(last.totalBlankFrames, 299);
    // Two good frames in a row, but only the first follows an announced loss, so a single resume
    // is expected.
    send(CaptureFrameStatus::Complete);
    send(CaptureFrameStatus::Complete);
    ASSERT_TRUE(waitUntil([&] { return resumed == 1; }));
    // A new streak after the resume counts from zero and is announced again.
    for (int i = 0; i < 150; ++i)
        send(CaptureFrameStatus::Suspended);
    ASSERT_TRUE(waitUntil([&] { return unavailable == 2; }));
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(resumed, 1);
    // Blank samples repeat the last good frame, so the timeline has no gap.
    EXPECT_GT(out.frameCount(), 300);
    // A microphone block sent to an output made without audio sources must not keep the finish
    // from succeeding.
    out.stream(SampleBuffer::fromFloats({0, 0}, 2, 48000, MediaTime(1, 1)), StreamOutput::StreamOutputType::microphone);
    ASSERT_TRUE(out.finishWriting());
}

// A stream attached to the writer directly: each screen sample gets what a frame-clock tick would
// draw on it, the click ripples in the screen's own pixels and the camera's newest frame as the
// bubble over them, and is appended at its own time.
TEST(StreamOutput, TheDirectStreamDrawsClickRipplesAndTheCameraBubble)
{
    constexpr int W = 320, H = 240;
    constexpr QRgb screen = 0xFF3060A0;
    const QString dir = freshDir("direct");
    StreamOutput out(W, H, {2'000'000, 4'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    // The recorded area has the canvas's size and starts at its origin, so a click at (80, 60) is
    // looked for at that same pixel of the decoded frame.
    out.setRecordingBounds(QRectF(0, 0, W, H), H, 1);
    // Ripples that last a minute: a loaded machine cannot outrun the click between two samples.
    MouseStateStorage& clicks = MouseTracker::shared().stateStorage();
    // The storage is shared by the process; clicks left by an earlier test would show as ripples
    // in the frames that must have none.
    clicks.clear();
    clicks.setExpirationDuration(60);
    out.updateCursorEffects(CursorEffectsSettings{true, 60, 60});
    out.setMouseTracker(&MouseTracker::shared());
    QImage camera(640, 480, QImage::Format_ARGB32_Premultiplied);
    camera.fill(QColor(0, 255, 0));
    CameraOverlaySettings overlay;
    // Without a shadow the bubble leaves the screen colour around it as it is, and the pixel
    // checks need no allowance for it.
    overlay.shadowEnabled = false;
    out.setCameraCapture([&camera] { return camera; }, overlay);

    const QPoint click(80, 60);
    constexpr int kFrames = 12, kClickAt = 6;
    for (int i = 0; i < kFrames; ++i) {
        // The click is added just before frame 6 is streamed, so the frames ahead of it were
        // handed over while the storage was still empty.
        if (i == kClickAt)
            clicks.addClick(click.x(), click.y(), HostClock::now());
        CapturedFrame f;
        f.status = CaptureFrameStatus::Complete;
        f.presentationTime = MediaTime(4000 * 600 + 20 * i, 600);
        f.contentRect = QRect(0, 0, W, H);
        f.buffer = PixelBuffer::create(PixelFormat::BGRA, W, H);
        f.buffer->fill(screen);
        waitUntil([&] { return !out.getSessionStartTime() || out.isVideoInputReadyForTesting(); });
        out.stream(f);
    }
    ASSERT_TRUE(out.finishWriting());
    // Clicks, their lifetime and the effects are put back once the recording is finished; a
    // lifetime left at 60 s would keep ripples alive in later tests.
    clicks.clear();
    clicks.setExpirationDuration(0.4);
    out.updateCursorEffects(std::nullopt);
    EXPECT_EQ(out.frameCount(), kFrames);

    // The place of the bubble is computed from the same settings and the same helper class instead
    // of being written down, so the test follows a change of the default layout.
    const QSizeF bubble = overlay.bubblePixelSize(QRectF(0, 0, W, H));
    const QPointF origin = overlay.bubbleOrigin(QRectF(0, 0, W, H), W, H);
    const QPoint bubbleCentre
        = OverlayCompositor::frameRect(origin.x(), origin.y(), bubble.width(), bubble.height(), H).center();
    // The three channel differences are summed and must exceed 40, which absorbs encoding loss: a
    // pixel 10 levels off in each channel sums to 30 and still counts as the same colour.
    auto far = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 40;
    };
    // One frame before the click, the frame of the click itself, and the last one: 4, 6 and 11.
    for (const int index : {kClickAt - 2, kClickAt, kFrames - 1}) {
        SCOPED_TRACE(index);
        const QByteArray raw = decodeFirstFrameBGRA(out.outputURL(), index);
        ASSERT_EQ(raw.size(), W * H * 4);
        // The image only wraps the decoded bytes without copying them, so `raw` has to live as
        // long as `frame`.
        const QImage frame(reinterpret_cast<const uchar*>(raw.constData()), W, H, W * 4, QImage::Format_RGB32);
        const QRgb inBubble = frame.pixel(bubbleCentre);
        EXPECT_TRUE(qGreen(inBubble) > 200 && qRed(inBubble) < 60 && qBlue(inBubble) < 60) << std::hex << inBubble;
        EXPECT_FALSE(far(frame.pixel(10, 10), screen)) << "the screen beside the bubble";
        int ring = 0;
        // The window is 33 by 33 pixels round the click, 1089 in all. Each differing pixel adds
        // one, so the ripple must change about a tenth of it, and before the click not a single
        // pixel may differ.
        for (int y = click.y() - 16; y <= click.y() + 16; ++y)
            for (int x = click.x() - 16; x <= click.x() + 16; ++x)
                ring += far(frame.pixel(x, y), screen);
        if (index < kClickAt)
            EXPECT_EQ(ring, 0) << "no ripple before the click";
        else
            EXPECT_GT(ring, 100) << "the ripple of the click";
    }
}

// On the frame-clock path the stream's frames go to a receiver and the clock composites; the
// receiver hands each frame's status on, and blank content is announced as on the stream's path,
// while the composite keeps one frame per tick (no stand-in frames from the status path).
TEST(StreamOutput, BlankContentOnTheFrameClockPathIsAnnounced)
{
    const QString dir = freshDir("blank-clock");
    auto out = std::make_shared<StreamOutput>(320, 240, VideoBitRate{1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    ScreenFrameReceiver receiver;
    // The callback holds the output weakly, so the receiver does not prolong its life, and a
    // status that arrives after it is gone is dropped.
    std::weak_ptr<StreamOutput> weakOutput = out;
    receiver.onFrameStatus = [weakOutput](CaptureFrameStatus status) {
        if (auto output = weakOutput.lock())
            output->screenIntake().noteScreenFrameStatus(status);
    };
    int unavailable = 0, resumed = 0;
    ScreenContentUnavailable last;
    MessageObservation o1(MessageCenter::defaultCenter().observe<ScreenContentUnavailable>([&](const ScreenContentUnavailable& m) {
        ++unavailable;
        last = m;
    }));
    MessageObservation o2(MessageCenter::defaultCenter().observe<ScreenContentResumed>([&](const ScreenContentResumed&) { ++resumed; }));

    int ticks = 0;
    auto deliverAndTick = [&](CaptureFrameStatus status) {
        CapturedFrame f;
        f.status = status;
        f.presentationTime = MediaTime::fromSeconds(3000 + ticks / 30.0, 600);
        if (status == CaptureFrameStatus::Complete) {
            f.buffer = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
            f.buffer->fill(0xFF00FF00);
        }
        receiver.didOutputScreenFrame(f);
        // A tick that met a full encoder queue could lose its frame, and the final count would no
        // longer equal the number of ticks.
        if (out->getSessionStartTime()) {
            EXPECT_TRUE(waitUntil([&] { return out->isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
        }
        // The picture is taken from the receiver and not from `f`, which has no buffer for a blank
        // status; this is the path a clock tick uses.
        const PixelBufferRef frame = receiver.latestPixelBuffer();
        out->writingQueue().sync([&] { out->processFrameClockTick(f.presentationTime, frame, std::nullopt); });
        ++ticks;
    };
    deliverAndTick(CaptureFrameStatus::Complete);
    for (int i = 0; i < 149; ++i)
        deliverAndTick(CaptureFrameStatus::Blank);
    deliverAndTick(CaptureFrameStatus::Complete);
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(unavailable, 0) << "149 blank frames in a row are not yet a loss";
    for (int i = 0; i < 150; ++i)
        deliverAndTick(i % 2 ? CaptureFrameStatus::Idle : CaptureFrameStatus::Suspended);
    ASSERT_TRUE(waitUntil([&] { return unavailable == 1; }));
    // The streak restarted at the good frame between the two runs, while the total kept the first
    // 149.
    EXPECT_EQ(last.consecutiveBlankFrames, 150);
    EXPECT_EQ(last.totalBlankFrames, 299);
    deliverAndTick(CaptureFrameStatus::Complete);
    ASSERT_TRUE(waitUntil([&] { return resumed == 1; }));
    EXPECT_EQ(unavailable, 1);
    ASSERT_TRUE(out->finishWriting());
    EXPECT_EQ(out->frameCount(), ticks);
}

TEST(StreamOutput, PauseGateMeasuresThePauseFromSamples)
{
    const QString dir = freshDir("pause");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, true, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    // The gate is driven as one block on the writing queue, with no samples from elsewhere in
    // between.
    out.writingQueue().sync([&] {
        EXPECT_TRUE(out.admitTimestamp(MediaTime(100, 1)));
        out.setPaused(true);
        // A second pause while paused must neither restart the measurement nor lift the pause.
        out.setPaused(true);
        EXPECT_FALSE(out.admitTimestamp(MediaTime::invalid()));  // an invalid time sets nothing
        // The first valid sample refused marks the start of the pause, here 101 s; the one at 102
        // s does not move it.
        EXPECT_FALSE(out.admitTimestamp(MediaTime(101, 1)));
        EXPECT_FALSE(out.admitTimestamp(MediaTime(102, 1)));
        out.setPaused(false);
        // The first sample after resuming ends the measurement: 103.5 - 101 = 2.5 s, which becomes
        // the offset.
        EXPECT_TRUE(out.admitTimestamp(MediaTime(1035, 10)));
        EXPECT_EQ(out.pauseTimeOffset(), MediaTime(25, 10));
        // Resuming when not paused changes nothing; an invalid first sample clears the pending
        // measurement without changing the offset.
        out.setPaused(false);
        out.setPaused(true);
        // Starts a second measurement at 110 s. The invalid sample after the resume discards it,
        // so the sample at 200 s adds no 90 s and the offset stays at 2.5 s.
        EXPECT_FALSE(out.admitTimestamp(MediaTime(110, 1)));
        out.setPaused(false);
        EXPECT_TRUE(out.admitTimestamp(MediaTime::invalid()));
        EXPECT_TRUE(out.admitTimestamp(MediaTime(200, 1)));
        EXPECT_EQ(out.pauseTimeOffset(), MediaTime(25, 10));
        // Resuming with an explicit time sets the offset outright: the result is 7 s, not 2.5 + 7.
        out.resume(MediaTime(600 * 7, 600));
        EXPECT_EQ(out.pauseTimeOffset(), MediaTime(7, 1));
    });
    out.cancelWriting();
}

TEST(StreamOutput, MutedFadedAudioReachesTheSidecarAndIsDrainedAtFinish)
{
    const QString dir = freshDir("audio");
    std::mutex m;
    std::vector<float> sidecar;
    RoutesProbe routes;
    routes.onSystemAudio = [&](const std::vector<float>& s, int64_t frame) {
        std::lock_guard lock(m);
        // Blocks are kept only if they join on without a gap or overlap. Two floats make one
        // frame, so the left sample of frame n is always at index 2n, which the fade checks rely
        // on.
        if (sidecar.size() / 2 == size_t(frame))
            sidecar.insert(sidecar.end(), s.begin(), s.end());
    };
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, true, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    out.setRoutes(&routes);
    out.audioMix().setNormalizeAudioToStereo48k(true);
    // A constant signal shows the fade-in's quarter sine directly.
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
    frame->fill(0xFF000000);
    // This tick starts the session at time zero, the origin the audio blocks are stamped from.
    out.writingQueue().sync([&] { out.processFrameClockTick(MediaTime(0, 600), frame, std::nullopt); });
    const double origin = 0.0;
    for (int i = 0; i < 20; ++i) {
        std::vector<float> ones(960 * 2, 0.5f);
        auto block = SampleBuffer::fromFloats(ones, 2, 48000, MediaTime::fromSeconds(origin + i * 0.02, 48000));
        out.writingQueue().sync([&] { out.appendSystemAudioSample(block); });
    }
    {
        std::lock_guard lock(m);
        // 20 blocks of 960 frames are 19200 frames. Half of them must have reached the sidecar,
        // enough to cover the whole fade with some still held back in the mix.
        ASSERT_GE(sidecar.size(), 2u * 9600);
        EXPECT_NEAR(sidecar[0], 0.0f, 1e-6f);
        // The fade lasts 0.15 s, 7200 frames. Half-way, at frame 3600, the quarter sine gives
        // sin(45°), so 0.5 becomes about 0.354; at frame 7200 the signal has its full 0.5.
        EXPECT_NEAR(sidecar[2 * 3600], 0.5f * std::sin(0.25f * float(M_PI)), 1e-3f);
        EXPECT_NEAR(sidecar[2 * 7200], 0.5f, 1e-6f);
    }
    out.audioMix().setSystemAudioMuted(true);
    EXPECT_TRUE(out.audioMix().isSystemAudioMuted());
    // Flood: many seconds of audio at once, faster than the encoder takes it, then finish.
    for (int i = 20; i < 250; ++i) {
        std::vector<float> ones(960 * 2, 0.5f);
        auto block = SampleBuffer::fromFloats(ones, 2, 48000, MediaTime::fromSeconds(origin + i * 0.02, 48000));
        out.writingQueue().sync([&] {
            out.processFrameClockTick(MediaTime::fromSeconds(i * 0.02, 600), frame, std::nullopt);
            out.appendSystemAudioSample(block);
        });
    }
    {
        std::lock_guard lock(m);
        EXPECT_FLOAT_EQ(sidecar.back(), 0.0f) << "muted audio is silence in the sidecar";
    }
    ASSERT_TRUE(out.finishWriting());
    const auto a = streamOfType(ffprobeStreams(out.outputURL()), "audio");
    const double duration = std::stod(a.value("duration", std::string("0")));
    // 250 blocks of 20 ms make 5 s of sound, muted or not. Audio discarded at the finish would
    // leave the track clearly shorter.
    EXPECT_GT(duration, 4.5) << "audio still in the mix at finish is written, not dropped";
}

TEST(StreamOutput, AHoleInTheComputersSoundIsReportedWhereItIs)
{
    const QString dir = freshDir("audio-gap");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, true, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    out.audioMix().setNormalizeAudioToStereo48k(true);
    std::vector<std::pair<double, double>> gaps;
    out.audioMix().setOnAudioGap([&](AudioMixBus::Source source, double at, double length, bool late) {
        EXPECT_FALSE(late);
        EXPECT_EQ(source, AudioMixBus::Source::system);
        gaps.emplace_back(at, length);
    });
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
    frame->fill(0xFF000000);
    // The recording starts at 0 but the sound only at 0.1 s. That late start must not be reported,
    // as exactly one gap is expected.
    out.writingQueue().sync([&] { out.processFrameClockTick(MediaTime(0, 600), frame, std::nullopt); });
    // 20 ms blocks from the start: one second, then nothing for 0.6 s, then on; a block a few
    // frames off its place is jitter, not a hole.
    const auto deliver = [&](double at) {
        std::vector<float> tone(960 * 2, 0.25f);
        auto block = SampleBuffer::fromFloats(tone, 2, 48000, MediaTime::fromSeconds(at, 48000));
        out.writingQueue().sync([&] { out.appendSystemAudioSample(block); });
    };
    // The blocks fill 0.1 s to 1.1 s. Number 30 is stamped 1 ms late, 48 frames off its place.
    for (int i = 0; i < 50; ++i)
        deliver(0.1 + i * 0.02 + (i == 30 ? 0.001 : 0.0));
    // Sound returns at 0.1 + 80 * 0.02 = 1.7 s, so the hole runs from 1.1 s for 0.6 s.
    for (int i = 80; i < 100; ++i)
        deliver(0.1 + i * 0.02);
    // An empty synchronous call waits for work queued earlier, so the reports are in before they
    // are counted.
    out.writingQueue().sync([] {});
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(gaps[0].first, 1.1, 0.005);
    EXPECT_NEAR(gaps[0].second, 0.6, 0.005);
    out.finishWriting();
}

TEST(StreamOutput, AudioThatArrivesBeforeALateFirstTickIsMixedFromTheStart)
{
    // The first tick is stamped 1000.0 s but runs only after 0.4 s of both sources' audio has
    // arrived: that audio belongs to the recording's first 0.4 s and must be heard there. Blocks
    // from before the start (999.5 s on) stay out.
    const QString dir = freshDir("early-audio");
    StreamOutput out(320, 240, VideoBitRate{1'000'000, 2'000'000}, 30, true, true, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    out.audioMix().setNormalizeAudioToStereo48k(true);
    const double host = 1000.0;
    constexpr int block = 1600;  // one tick of audio
    // Block i covers the time of tick i, and each source has its own pitch, 440 Hz for the system
    // and 1000 Hz for the microphone, so they can be told apart in the mix.
    auto feed = [&](int64_t i) {
        SampleBuffer system = toneBlock(i * block, block, host, 440, 0.3f);
        out.writingQueue().sync([&] { out.appendSystemAudioSample(system); });
        out.audioMix().pushMicrophoneBuffer(toneBlock(i * block, block, host, 1000, 0.3f));
    };
    // Blocks -15 to -1 cover the half second before the start, blocks 0 to 11 the first 0.4 s of
    // the recording.
    for (int64_t i = -15; i < 12; ++i)
        feed(i);
    PixelBufferPool pool(PixelFormat::BGRA, 320, 240);
    for (int i = 0; i < 45; ++i) {
        auto frame = pool.makeBuffer();
        drawMovingScene(*frame, i);
        if (out.getSessionStartTime())
            waitUntil([&] { return out.isVideoInputReadyForTesting(); }, std::chrono::seconds(10));
        const MediaTime t = MediaTime::fromSeconds(host + i / 30.0, 600);
        out.writingQueue().sync([&] { out.processFrameClockTick(t, frame, QRect(0, 0, 320, 240)); });
        // The first 12 ticks already have their audio; feeding it again would double those blocks.
        if (i >= 12)
            feed(i);
    }
    ASSERT_TRUE(out.finishWriting());
    const QString path = out.outputURL();
    // The system audio fades in over 0.15 s; the microphone is whole from the first sample.
    EXPECT_GT(audioRms(path, 0.02, 0.1), 0.1) << "the microphone's early audio is at the start";
    // A sine of amplitude 0.3 has an RMS of 0.21, two of different pitch together 0.30. The bound
    // of 0.25 therefore fails if either source is missing.
    EXPECT_GT(audioRms(path, 0.2, 0.2), 0.25) << "both sources from before the tick ran";
    const std::vector<float> mono = decodeAudio(path, 1);
    EXPECT_GT(toneAmplitude(mono, 440, 0.2, 0.4), 0.1) << "system audio";
    EXPECT_GT(toneAmplitude(mono, 1000, 0.2, 0.4), 0.1) << "microphone";
    EXPECT_GT(toneAmplitude(mono, 1000, 0.6, 1.4), 0.1);
    // 45 ticks are 1.5 s. Had the half second from before the start been mixed in, the track would
    // be about 2 s long.
    EXPECT_NEAR(double(mono.size()) / 48000.0, 1.5, 0.1) << "nothing from before the start was added";
}

TEST(StreamOutput, SettingsFromTheMainThreadWhileTicking)
{
    const QString dir = freshDir("race");
    StreamOutput out(640, 360, {1'000'000, 2'000'000}, 30, true, true, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    out.audioMix().setNormalizeAudioToStereo48k(true);
    std::atomic<bool> done{false};
    // Ticks and audio come from this thread while the main thread keeps switching settings, so
    // both sides work on the same output at once.
    std::thread ticker([&] {
        // A 480 by 360 picture is narrower in shape than the 640 by 360 canvas, so there are bars
        // for the letterbox fill to act on.
        PixelBufferPool pool(PixelFormat::BGRA, 480, 360);
        for (int i = 0; i < 60; ++i) {
            auto f = pool.makeBuffer();
            drawMovingScene(*f, i);
            out.writingQueue().sync([&] {
                out.processFrameClockTick(MediaTime::fromSeconds(50 + i / 30.0, 600), f, QRect(0, 0, 480, 360));
                out.appendSystemAudioSample(toneBlock(int64_t(i) * 1600, 1600, 50));
            });
            out.audioMix().pushMicrophoneBuffer(toneBlock(int64_t(i) * 1600, 1600, 50, 300));
            // The pause stretches 60 ticks over at least 0.3 s, long enough for the settings loop
            // to go round many times.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    auto fill = std::make_shared<LetterboxFillCompositor>();
    bool on = false;
    while (!done) {
        on = !on;
        out.audioMix().setSystemAudioMuted(on);
        out.setRecordingBounds(QRectF(0, 0, 480, 360), 1080, on ? 2 : 1);
        out.compositor().setLetterboxFill(on ? fill : nullptr, StreamOutput::RecordingContentType::window);
        out.compositor().setFullscreenRecovered(on);
        out.audioMix().setExpectsSystemAudioForMix(on);
        processEvents(std::chrono::milliseconds(2));
    }
    // The thread is joined before the finish, so no tick or block can arrive while the file is
    // being closed.
    ticker.join();
    out.audioMix().beginFadeOut();
    ASSERT_TRUE(out.finishWriting());
    // Which setting applied to which frame depends on timing, so only the finish and the size of
    // the picture are checked.
    EXPECT_EQ(streamOfType(ffprobeStreams(out.outputURL()), "video").value("width", 0), 640);
}

// Ticks without a frame across the composite's short first fragment (a busy encoder refused
// them): the frames after the gap keep their time instead of moving up by it.
TEST(StreamOutput, AGapAcrossTheFirstFragmentCutKeepsItsTime)
{
    const QString dir = freshDir("first-cut-gap");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
    frame->fill(0xFF336699);
    // Ticks 3 to 11 are missing; 3 + 33 = 36 frames remain.
    std::vector<int> ticks{0, 1, 2};
    for (int i = 12; i < 45; ++i)
        ticks.push_back(i);
    for (const int tick : ticks) {
        // The count rises only when a frame was taken, which is how the loop below knows whether
        // to offer the same frame and time again.
        const int64_t before = out.frameCount();
        // A frame the encoder's queue had no room for is offered again.
        ASSERT_TRUE(waitUntil([&] {
            out.appendPixelBuffer(frame, MediaTime(6000 + 20 * tick, 600));
            return out.frameCount() > before;
        }, std::chrono::seconds(10)));
    }
    ASSERT_TRUE(out.finishWriting());
    const auto frames = ffprobeFrames(out.outputURL(), "v:0");
    ASSERT_EQ(frames.size(), ticks.size());
    EXPECT_NEAR(frames[2].pts, 2 / 30.0, 1e-3);
    // Tick 12 belongs at 0.4 s. Had the frames closed up over the gap, it would stand at 0.1 s,
    // right behind tick 2.
    EXPECT_NEAR(frames[3].pts, 12 / 30.0, 1e-3) << "the first frame after the gap";
    EXPECT_NEAR(frames.back().pts, 44 / 30.0, 1e-3);
}

TEST(StreamOutput, AFileRemovedWhileRecordingIsNotReportedAsSuccess)
{
    const QString dir = freshDir("removed");
    StreamOutput out(320, 240, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    runSyntheticRecording(out, 1.5, 320, 240, false);
    // On a POSIX system writes to an open file go on succeeding after its name is removed, so no
    // write error gives this away; the finish itself has to report the failure.
    ASSERT_TRUE(QFile::remove(out.outputURL()));
    EXPECT_FALSE(out.finishWriting());
}
