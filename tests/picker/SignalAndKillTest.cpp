// A recording process as a child: this test executable re-run in a child mode that records a
// test pattern with ffmpeg into a fragmented MP4, holds the single-instance lock, leaves the
// interruption marker and routes SIGTERM and SIGINT through the signal handler.

#include "capture/RecordingInterruptionMarker.h"
#include "capture/SignalHandler.h"
#include "platform/SingleInstance.h"

#include "RecoveryFixtures.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Both sides build the composite's path from this name: the child writes it under CHILD_RECORDINGS
// and the fixture's composite() looks for it there. No message carries the path, so the two must
// keep using the same constant.
constexpr const char* kCompositeName = "Tavimo_Recording_2026-12-14_08-00-00_c0ffee00.mp4";

// Standard output is a pipe here and therefore fully buffered. Without the flush a line would sit
// in the child while the parent's waitForLine runs into its timeout.
void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// --- the child side -------------------------------------------------------------------------

void runRecordingChild(bool stopHangs)
{
    const QString support = qEnvironmentVariable("CHILD_SUPPORT");
    const QString recordings = qEnvironmentVariable("CHILD_RECORDINGS");
    SingleInstance instance(qEnvironmentVariable("CHILD_KEY"));
    // The lock belongs to this local object, so it is held until the function returns or the
    // process dies. A failed assertion returns from here before READY is said.
    ASSERT_TRUE(instance.tryAcquire());
    QObject::connect(&instance, &SingleInstance::argumentsReceived,
                     [](const QStringList& args) { say("ARGS:" + args.join(QLatin1Char(' ')).toUtf8()); });

    const QString composite = recordings + QLatin1Char('/') + QLatin1String(kCompositeName);
    QProcess ffmpeg;
    // The recorder dies with its parent, as an in-process writer would.
    ffmpeg.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Sends ffmpeg's messages to the child's own standard error, which keeps them out of the lines
    // the parent parses.
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), fragmentedMp4Args(composite, 0, false, true));
    ASSERT_TRUE(ffmpeg.waitForStarted());
    say("STARTED");
    // Written before READY is said, so a parent that has seen READY may expect the marker to
    // exist.
    ASSERT_TRUE(RecordingInterruptionMarker::write(composite, support));

    // ffmpeg is captured by reference, which holds because exec() below runs inside this same
    // stack frame. support is copied.
    SignalHandler::shared().setTerminateRequestHandler([&ffmpeg, support, stopHangs] {
        say("TERMINATE");
        if (stopHangs)
            return;  // a stop that never finishes
        // ffmpeg takes a "q" on its standard input as the request to finish the file. The marker
        // is cleared after the wait for it, so a process killed during the stop still leaves the
        // marker behind.
        ffmpeg.write("q");
        ffmpeg.closeWriteChannel();
        ffmpeg.waitForFinished(20000);
        RecordingInterruptionMarker::clear(support);
        say("STOPPED");
        QCoreApplication::quit();
    });
    SignalHandler::shared().registerHandlers();
    SignalHandler::shared().registerHandlers();  // a second call changes nothing

    // The wait of 20 seconds stays below the 30 that waitForLine allows by default, so the child
    // gives up before its parent does.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(composite).size() > 0; }, std::chrono::seconds(20)));
    say("READY");
    // Each signal the handler has taken, said as it counts it.
    QTimer requests;
    int said = 0;
    QObject::connect(&requests, &QTimer::timeout, [&said] {
        // Catches up one number at a time. If two signals were counted between two ticks, said is
        // 0 and n is 2, and both REQUESTS:1 and REQUESTS:2 are printed, so a parent waiting for
        // either finds it.
        for (const int n = SignalHandler::shared().terminateRequests(); said < n;)
            say("REQUESTS:" + QByteArray::number(++said));
    });
    requests.start(20);
    QCoreApplication::exec();
}

void runSidecarFailureChild()
{
    // Files may not grow past a few bytes: the event log cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 16 bytes, and an unprivileged process cannot raise a hard limit
    // again, hence a process of its own. The limit concerns files and not pipes, so say() still
    // reaches the parent.
    struct rlimit limit{16, 16};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool written = RecordingInterruptionMarker::recoverComposite(qEnvironmentVariable("CHILD_COMPOSITE"));
    say(written ? "WRITTEN:true" : "WRITTEN:false");
}

// In an ordinary run the variable is unset and this test skips itself. Child starts the executable
// again with the variable set and a filter naming this test, so renaming it means changing that
// filter too.
TEST(PickerChild, Run)
{
    const QByteArray mode = qgetenv("ORVEL_PICKER_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "child mode only";
    if (mode == "record")
        runRecordingChild(false);
    else if (mode == "hang")
        runRecordingChild(true);
    else if (mode == "sidecar-fail")
        runSidecarFailureChild();
}

// --- the parent side ------------------------------------------------------------------------

class Child {
public:
    // Starts from the parent's environment and inserts extra last, so an entry there replaces one
    // of the same name. The constructor does not wait for the process; waitForLine does that.
    Child(const QByteArray& mode, const RecoveryDirs& dirs, QProcessEnvironment extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_PICKER_CHILD"), QString::fromLatin1(mode));
        env.insert(QStringLiteral("CHILD_SUPPORT"), dirs.support);
        env.insert(QStringLiteral("CHILD_RECORDINGS"), dirs.recordings);
        env.insert(QStringLiteral("CHILD_KEY"), dirs.key);
        for (const QString& k : extra.keys())
            env.insert(k, extra.value(k));
        m_process.setProcessEnvironment(env);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=PickerChild.Run")});
    }
    // A failed ASSERT leaves a test early with the child still running. Killing it here and
    // waiting for its end keeps it from outliving the test and holding the lock.
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Output is collected in m_output and searched from its beginning each time, so a line that
    // arrived during an earlier wait is still found. It also means that a repeated prefix matches
    // the old line at once. Lines printed by gtest itself share the stream and are passed over.
    bool waitForLine(const QByteArray& prefix, int ms = 30000)
    {
        return waitUntil([&] {
            m_output += m_process.readAllStandardOutput();
            for (const QByteArray& line : m_output.split('\n')) {
                if (line.startsWith(prefix))
                    return true;
            }
            return false;
        }, std::chrono::milliseconds(ms));
    }
    bool waitForExit(int ms)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, std::chrono::milliseconds(ms));
    }
    // Reaches the child alone, not its ffmpeg. The child must still be running: QProcess reports
    // process id 0 after the end, and kill() with 0 signals the caller's whole process group.
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    QProcess& process() { return m_process; }
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    // Adds to the buffer that waitForLine fills, so the result covers everything said so far,
    // including lines already waited for.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};

class SignalAndKill : public ::testing::Test {
protected:
    void SetUp() override { dirs = RecoveryDirs::make(QStringLiteral("child")); }
    QString composite() const { return dirs.recordings + QLatin1Char('/') + QLatin1String(kCompositeName); }
    // Has to match the file name RecordingInterruptionMarker uses in the support directory, since
    // the tests check the marker by its path.
    QString marker() const { return dirs.support + QStringLiteral("/recording-in-progress.json"); }
    RecoveryDirs dirs;
};

TEST_F(SignalAndKill, OneSigtermFinishesTheRecordingAndExitsZero)
{
    Child child("record", dirs);
    ASSERT_TRUE(child.waitForLine("READY"));
    ASSERT_TRUE(QFileInfo::exists(marker()));
    // Let it record more than one fragment.
    ASSERT_TRUE(waitUntil([&] { return ffprobeDuration(composite()) >= 1.5; }, std::chrono::seconds(30)));

    child.signal(SIGTERM);
    // Longer than the 20 seconds the child grants ffmpeg to finish, so a slow stop is not taken
    // for a hang.
    ASSERT_TRUE(child.waitForExit(30000));
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit);
    // Zero comes from the event loop ending and the test run returning normally, unlike the 128 +
    // signal number of the forced exit in the next test.
    EXPECT_EQ(child.process().exitCode(), 0);
    EXPECT_TRUE(child.output().contains("STOPPED"));
    EXPECT_FALSE(QFileInfo::exists(marker())) << "an orderly stop clears the marker";
    EXPECT_GE(ffprobeDuration(composite()), 1.5);
}

TEST_F(SignalAndKill, ASecondSignalWaitsForTheStopAndAThirdCutsItShort)
{
    Child child("hang", dirs);
    ASSERT_TRUE(child.waitForLine("READY"));
    ASSERT_TRUE(waitUntil([&] { return ffprobeDuration(composite()) >= 1.0; }, std::chrono::seconds(30)));
    // The first signal is SIGINT and the later ones SIGTERM, yet the child reports the second as
    // REQUESTS:2: both kinds feed one count.
    child.signal(SIGINT);
    ASSERT_TRUE(child.waitForLine("TERMINATE"));
    EXPECT_EQ(child.process().state(), QProcess::Running) << "the first signal only asks to quit";

    // The second waits: the files being finished would be lost.
    child.signal(SIGTERM);
    // The third signal must not be sent before the second is counted. Two pending signals of the
    // same number merge into one, and the child would then never see a third.
    ASSERT_TRUE(child.waitForLine("REQUESTS:2"));
    EXPECT_EQ(child.process().state(), QProcess::Running);

    QElapsedTimer timer;
    timer.start();
    child.signal(SIGTERM);
    ASSERT_TRUE(child.waitForExit(10000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit);
    // SIGTERM is 15, so the code is 143. Together with NormalExit this shows that the process
    // ended itself, where the signal's default action would have been reported as a crash.
    EXPECT_EQ(child.process().exitCode(), 128 + SIGTERM) << "not a success";
    EXPECT_FALSE(child.output().contains("STOPPED"));
    ASSERT_TRUE(QFileInfo::exists(marker())) << "the recording was cut short";

    // Taking the lock shows that it went with the child, and puts this process in the place of the
    // next launch before recovery is asked for.
    SingleInstance instance(dirs.key);
    ASSERT_TRUE(instance.tryAcquire());
    RecordingInterruptionMarker::recoverIfNeeded(dirs.support, {dirs.recordings});
    RecordingInterruptionMarker::waitForRecovery();
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_EQ(readEvents(composite())["recording_interrupted"], true);
}

TEST_F(SignalAndKill, KillNineLeavesTheMarkerForTheNextLaunchOnly)
{
    Child child("record", dirs);
    ASSERT_TRUE(child.waitForLine("STARTED"));
    // Starts at STARTED, not READY, because ffmpeg is already recording while the child waits for
    // the first bytes. The elapsed time serves as the upper bound for the duration at the end.
    QElapsedTimer recorded;
    recorded.start();
    ASSERT_TRUE(child.waitForLine("READY"));

    // A second instance: no lock, its arguments go to the first, and the live marker stays.
    {
        // Lives in its own block, so it is gone before the child is killed and cannot stand in the
        // way of the instance that takes over below.
        SingleInstance second(dirs.key);
        EXPECT_FALSE(second.tryAcquire());
        EXPECT_TRUE(second.forwardToPrimary({QStringLiteral("tavimo-orvel://open"), QStringLiteral("--start-recording")}));
        EXPECT_TRUE(child.waitForLine("ARGS:tavimo-orvel://open --start-recording"));
        RecordingInterruptionMarker::recoverIfNeeded(dirs.support, {dirs.recordings});
        EXPECT_TRUE(QFileInfo::exists(marker()));
    }

    double onDiskAtKill = 0;
    // Keeps the last probed length, taken just before the kill, as the lower bound for what
    // recovery must preserve.
    ASSERT_TRUE(waitUntil([&] { return (onDiskAtKill = ffprobeDuration(composite())) >= 3.0; }, std::chrono::seconds(30)));
    child.signal(SIGKILL);
    const double wallSeconds = recorded.elapsed() / 1000.0;
    ASSERT_TRUE(child.waitForExit(10000));
    ASSERT_TRUE(QFileInfo::exists(marker()));
    // The recorder goes with its parent; wait until the file stops growing.
    ASSERT_TRUE(waitUntil([&, last = qint64(-1)]() mutable {
        const qint64 size = QFileInfo(composite()).size();
        const bool stable = size == last;
        last = size;
        processEvents(std::chrono::milliseconds(200));
        return stable;
    }, std::chrono::seconds(10)));

    SingleInstance next(dirs.key);
    ASSERT_TRUE(next.tryAcquire()) << "the killed process's lock is gone with it";
    // Its socket file was left behind; the new instance listens in its place.
    QStringList received;
    QObject::connect(&next, &SingleInstance::argumentsReceived, [&](const QStringList& a) { received = a; });
    // This temporary instance never tries for the lock; it only forwards, and the argument has to
    // arrive at next.
    EXPECT_TRUE(SingleInstance(dirs.key).forwardToPrimary({QStringLiteral("again")}));
    EXPECT_TRUE(waitUntil([&] { return received == QStringList{QStringLiteral("again")}; }));
    RecordingInterruptionMarker::recoverIfNeeded(dirs.support, {dirs.recordings});
    RecordingInterruptionMarker::waitForRecovery();
    EXPECT_FALSE(QFileInfo::exists(marker()));

    const nlohmann::json log = readEvents(composite());
    ASSERT_TRUE(log.is_object());
    EXPECT_EQ(log["recording_interrupted"], true);
    EXPECT_EQ(log["output_resolution"], (nlohmann::json{{"h", 240}, {"w", 320}}));
    const double duration = log["recording_duration"].get<double>();
    const double probed = ffprobeDuration(composite());
    ASSERT_GT(probed, 0) << "ffprobe reads the repaired composite";
    EXPECT_NEAR(duration, probed, 1.0);
    // Everything on disk at the kill survives, and at most what was recorded by then: a loaded
    // machine may encode well behind the wall clock, so the lower bound is the file's own length.
    EXPECT_GE(duration, onDiskAtKill - 0.1);
    // With 3.2 s on disk at the kill and 4.0 s on the clock, a duration from 3.1 to 4.5 s passes.
    // The half second allows for the delay between ffmpeg's start and the parent reading STARTED.
    EXPECT_LE(duration, wallSeconds + 0.5);
}

TEST_F(SignalAndKill, AFailedSidecarWriteIsReportedAsNotWritten)
{
    const QString path = dirs.recordings + QStringLiteral("/Tavimo_Recording_nospace.mp4");
    // Made by the parent, because the child could not write a video under its 16 byte limit.
    ASSERT_TRUE(makeComposite(path, 1.0, false));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CHILD_COMPOSITE"), path);
    Child child("sidecar-fail", dirs, extra);
    ASSERT_TRUE(child.waitForLine("WRITTEN:"));
    EXPECT_TRUE(child.output().contains("WRITTEN:false"));
    ASSERT_TRUE(child.waitForExit(20000));
    // Not even a partial event log may remain, since a reader could take it for a complete one.
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(path, QStringLiteral("events.json"))));
}

} // namespace
