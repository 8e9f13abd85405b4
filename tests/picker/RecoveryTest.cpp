// The interruption marker and the launch recovery, with real fragmented MP4 files from ffmpeg.

#include "capture/RecordingInterruptionMarker.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "platform/PoolTask.h"
#include "platform/SingleInstance.h"
#include "recording/UploadQueueStartup.h"

#include <QCoreApplication>
#include "telemetry/ProductionLog.h"

#include "RecoveryFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>

using namespace orvel;
using namespace orvel::test;

namespace {

using Marker = RecordingInterruptionMarker;

TEST(InterruptionMarker, EncodingMatchesTheStoredForm)
{
    // The bytes are compared exactly: each slash is escaped, compositePath comes before pid, and
    // without a path the key is left out instead of being written as null.
    EXPECT_EQ(Marker::encode({QStringLiteral("/a/b c.mp4"), 42}), QByteArray(R"({"compositePath":"\/a\/b c.mp4","pid":42})"));
    EXPECT_EQ(Marker::encode({std::nullopt, 7}), QByteArray(R"({"pid":7})"));
    // Reading is more lenient than writing: the keys may come in either order, and a null path
    // counts as none. The pid has to be there as a number; the string "3" is refused.
    EXPECT_EQ(Marker::decode(R"({"pid":3,"compositePath":"\/x.mp4"})"), (Marker::Marker{QStringLiteral("/x.mp4"), 3}));
    EXPECT_EQ(Marker::decode(R"({"compositePath":null,"pid":3})"), (Marker::Marker{std::nullopt, 3}));
    EXPECT_EQ(Marker::decode(R"({"compositePath":"\/x.mp4"})"), std::nullopt) << "pid is required";
    EXPECT_EQ(Marker::decode(R"({"pid":"3"})"), std::nullopt);
    EXPECT_EQ(Marker::decode("not json"), std::nullopt);
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dirs = RecoveryDirs::make(QStringLiteral("recovery"));
        // The recovery leaves markers alone unless this process holds the lock, so without this
        // step the tests below would see nothing happen.
        instance = std::make_unique<SingleInstance>(dirs.key);
        ASSERT_TRUE(instance->tryAcquire());
    }
    // Runs one launch's recovery to its end, then flushes the log so that a count taken afterwards
    // includes its lines. Tests that must look in between the start and the wait call the two
    // steps themselves.
    void recover()
    {
        Marker::recoverIfNeeded(dirs.support, {dirs.recordings});
        Marker::waitForRecovery();
        ProductionLog::shared().flush();
    }
    QString markerFile() const { return dirs.support + QStringLiteral("/recording-in-progress.json"); }
    // The recordings named by every marker in the support folder (a launch's repair moves the
    // marker it takes to a name of its own), sorted.
    QStringList markedComposites() const
    {
        QStringList out;
        QDir dir(dirs.support);
        for (const QString& name : dir.entryList({QStringLiteral("recording-in-*.json")}, QDir::Files)) {
            // A marker that cannot be decoded or that names no path is skipped, so an empty result
            // means that no recording is marked, not that the folder holds no marker.
            const auto marker = Marker::decode(readFile(dir.filePath(name)));
            if (marker && marker->compositePath)
                out << *marker->compositePath;
        }
        out.sort();
        return out;
    }
    RecoveryDirs dirs;
    std::unique_ptr<SingleInstance> instance;
};

TEST_F(RecoveryTest, RepairsAPlayableCompositeWithItsMinimalEventLog)
{
    const QString composite = dirs.recordings + QStringLiteral("/Tavimo_Recording_2026-01-02_03-04-05_0badf00d.mp4");
    ASSERT_TRUE(makeComposite(composite, 3.0, false));
    ASSERT_TRUE(Marker::write(composite, dirs.support));
    const int before = recoveryLogCount("sidecar_written=true composite_loads=true");

    recover();
    EXPECT_FALSE(QFileInfo::exists(markerFile())) << "the marker is consumed";
    const nlohmann::json log = readEvents(composite);
    // The subscripts below need an object, so the test ends here if the event log is absent or
    // unreadable.
    ASSERT_TRUE(log.is_object());
    EXPECT_EQ(log["version"], 3);
    // The marker holds only a path and a pid. 320 x 240 is the size of ffmpeg's test pattern, so
    // the recovery must have read it from the file.
    EXPECT_EQ(log["output_resolution"], (nlohmann::json{{"h", 240}, {"w", 320}}));
    EXPECT_EQ(log["recording_interrupted"], true);
    EXPECT_EQ(log["content_type"], "display");
    // The encoded length need not be exactly 3 s, hence the tolerance. The value read here is then
    // expected unchanged as the time of the stop event and in the rebuilt log below.
    const double d = log["recording_duration"].get<double>();
    EXPECT_NEAR(d, 3.0, 0.1);
    EXPECT_EQ(log["media_events"], (nlohmann::json::array({{{"timing", 0.0}, {"type", "recording_started"}},
                                                           {{"timing", d}, {"type", "recording_stopped"}}})));
    EXPECT_EQ(recoveryLogCount("sidecar_written=true composite_loads=true"), before + 1);
    // Written by the event log's own writer, as a recording's stop writes it.
    EXPECT_EQ(readFile(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"))),
              RecordingEventLog::minimalRecovery(d, SizeD{320, 240}).jsonData());

    // A later launch finds no marker: nothing happens, nothing is logged.
    const int lines = recoveryLogCount("");
    recover();
    EXPECT_EQ(recoveryLogCount(""), lines);
}

TEST_F(RecoveryTest, EdgeCasesOfTheMarker)
{
    // No composite yet (pre-roll).
    const int preRoll = recoveryLogCount("previous session ended during pre-roll");
    ASSERT_TRUE(Marker::write(std::nullopt, dirs.support));
    recover();
    // The marker goes although there was nothing to repair; otherwise each later launch would
    // report the same pre-roll again.
    EXPECT_FALSE(QFileInfo::exists(markerFile()));
    EXPECT_EQ(recoveryLogCount("previous session ended during pre-roll"), preRoll + 1);

    // Invalid JSON is removed silently.
    writeFile(markerFile(), "{\"pid\":");
    const int lines = recoveryLogCount("");
    recover();
    EXPECT_FALSE(QFileInfo::exists(markerFile()));
    EXPECT_EQ(recoveryLogCount(""), lines);

    // A marker nesting without end is not parsed, and goes as well.
    writeFile(markerFile(), QByteArray(1'000'000, '['));
    // A parser that went one call deeper for each of the million brackets would exhaust the stack
    // before the checks below were reached.
    recover();
    EXPECT_FALSE(QFileInfo::exists(markerFile()));
    EXPECT_EQ(recoveryLogCount(""), lines);

    // A composite that no longer exists.
    const int missing = recoveryLogCount("sidecar_written=false composite_loads=false");
    // sidecar_written tells whether this run wrote an event log, composite_loads whether the file
    // could be opened. A lost file gives false for both; the recording below, which already has
    // its log, gives false and true.
    ASSERT_TRUE(Marker::write(dirs.recordings + QStringLiteral("/Tavimo_Recording_gone.mp4"), dirs.support));
    recover();
    EXPECT_EQ(recoveryLogCount("sidecar_written=false composite_loads=false"), missing + 1);

    // An existing event log is never replaced.
    const QString composite = dirs.recordings + QStringLiteral("/Tavimo_Recording_kept.mp4");
    ASSERT_TRUE(makeComposite(composite, 1.0, false));
    const QString events = RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"));
    // No recovery writes this content, so even a replacement by a valid log would show in the
    // comparison.
    writeFile(events, "{\"mine\":true}");
    const int kept = recoveryLogCount("sidecar_written=false composite_loads=true");
    ASSERT_TRUE(Marker::write(composite, dirs.support));
    recover();
    EXPECT_EQ(readFile(events), QByteArray("{\"mine\":true}"));
    EXPECT_EQ(recoveryLogCount("sidecar_written=false composite_loads=true"), kept + 1);

    // Audio only: resolution 0 x 0.
    const QString audio = dirs.recordings + QStringLiteral("/Tavimo_Recording_audio.mp4");
    // Without a video track there is no size to read. The file still loads and still gets its
    // event log, with zeros for the resolution.
    ASSERT_TRUE(makeComposite(audio, 1.0, true));
    EXPECT_TRUE(Marker::compositeLoads(audio));
    ASSERT_TRUE(Marker::write(audio, dirs.support));
    recover();
    EXPECT_EQ(readEvents(audio)["output_resolution"], (nlohmann::json{{"h", 0}, {"w", 0}}));
}

TEST_F(RecoveryTest, MarkerPathsOutsideTheRecordingsFolderAreIgnored)
{
    // A playable recording elsewhere, and names that only look like recordings.
    const QString elsewhere = RecoveryDirs::make(QStringLiteral("elsewhere")).recordings;
    const QString outside = elsewhere + QStringLiteral("/Tavimo_Recording_outside.mp4");
    // The file is playable, so its refusal can only come from the place it lies in, not from its
    // content.
    ASSERT_TRUE(makeComposite(outside, 1.0, false));
    const QString notARecording = dirs.recordings + QStringLiteral("/notes.mp4");
    ASSERT_TRUE(makeComposite(notARecording, 1.0, false));
    // The same file reached through "..".
    const QString dotted = dirs.recordings + QStringLiteral("/../../") + QFileInfo(elsewhere).dir().dirName()
        + QLatin1Char('/') + QFileInfo(elsewhere).fileName() + QStringLiteral("/Tavimo_Recording_outside.mp4");
    // The path begins with the recordings folder, climbs two levels and goes down into the other
    // one, so comparing prefixes of the text would accept it. The file has to be reachable this
    // way, or the refusal could be put down to a file that is not there.
    ASSERT_TRUE(QFileInfo::exists(dotted));
    // This one lies in the right folder and starts like a recording, but its .raw.mp4 ending makes
    // it a companion file.
    const QString companion = dirs.recordings + QStringLiteral("/Tavimo_Recording_x.raw.mp4");
    ASSERT_TRUE(makeComposite(companion, 1.0, false));

    for (const QString& path : {outside, notARecording, dotted, companion, QStringLiteral("relative/Tavimo_Recording_r.mp4")}) {
        const int ignored = recoveryLogCount("names no recording in the recordings folder");
        ASSERT_TRUE(Marker::write(path, dirs.support));
        recover();
        // A refused marker is removed too, so the next launch does not come upon it again.
        EXPECT_FALSE(QFileInfo::exists(markerFile())) << path.toStdString();
        EXPECT_EQ(recoveryLogCount("names no recording in the recordings folder"), ignored + 1) << path.toStdString();
    }
    // The dotted path leads to this same file, so this check covers both of them.
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(outside, QStringLiteral("events.json"))));
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(notARecording, QStringLiteral("events.json"))));
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(companion, QStringLiteral("events.json"))));
}

// The repair runs on the shared pool; with its one thread held, the repair waits, and what the
// marker looks like before and after the repair is plain.
class HeldPool {
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        // The limit is already 1 here, so this task takes the only thread and whatever is queued
        // later waits behind it. The task uses this object's semaphore, so the object must outlive
        // it; release() sees to that by waiting.
        m_held = runInPool([this] { m_release.acquire(); });
    }
    // Also runs when an ASSERT leaves the test early. Without the release the pool thread would
    // stay blocked on a semaphore that no longer exists. The old thread limit comes back only
    // after the task has ended.
    ~HeldPool()
    {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    void release()
    {
        // The destructor calls release() again after a test has done so; only the first call acts.
        if (std::exchange(m_released, true))
            return;
        // The permit has to be given before the wait, since the task ends only once it has it; the
        // other way round, this would wait forever.
        m_release.release();
        m_held.waitForFinished();
    }

private:
    // The limit found at the start. The pool belongs to the whole process, so leaving it at 1
    // would affect the tests that follow.
    int m_threads;
    QSemaphore m_release;
    PoolTask<void> m_held;
    bool m_released = false;
};

TEST_F(RecoveryTest, TheMarkerStaysUntilTheRepairHasWrittenItsLog)
{
    const QString composite = dirs.recordings + QStringLiteral("/Tavimo_Recording_2026-01-02_03-04-05_5afe0001.mp4");
    ASSERT_TRUE(makeComposite(composite, 1.0, false));
    const QString events = RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"));
    {
        ASSERT_TRUE(Marker::write(composite, dirs.support));
        // Held before the recovery starts; otherwise the repair could be done before the first
        // checks. The block ends the hold and restores the pool before the second round.
        HeldPool pool;
        Marker::recoverIfNeeded(dirs.support, {dirs.recordings});
        // A kill now must leave the marker for the next launch.
        EXPECT_EQ(markedComposites(), QStringList{composite});
        EXPECT_FALSE(QFileInfo::exists(events));
        pool.release();
        Marker::waitForRecovery();
        EXPECT_TRUE(QFileInfo::exists(events));
        EXPECT_TRUE(markedComposites().isEmpty());
    }
    // A recording started during the repair writes its own marker: a kill then leaves both
    // recordings marked, and the repair, once done, removes only its own.
    ASSERT_TRUE(QFile::remove(events));
    // The first round's event log had to go: an existing log is not replaced, and the check after
    // this round would pass on the old one without any repair.
    ASSERT_TRUE(Marker::write(composite, dirs.support));
    const QString next = dirs.recordings + QStringLiteral("/Tavimo_Recording_new.mp4");
    {
        HeldPool pool;
        Marker::recoverIfNeeded(dirs.support, {dirs.recordings});
        // The new marker takes the usual file name. That name is free because recoverIfNeeded()
        // has already moved the old marker aside when it returns. Were the old one still there,
        // this write would replace it, and a kill would leave the first recording unrepaired.
        ASSERT_TRUE(Marker::write(next, dirs.support));
        // The list is sorted, and "2026" comes before "new", so the repaired recording stands
        // first.
        EXPECT_EQ(markedComposites(), (QStringList{composite, next}));
        pool.release();
        Marker::waitForRecovery();
    }
    EXPECT_TRUE(QFileInfo::exists(events));
    EXPECT_EQ(markedComposites(), QStringList{next});
    const auto live = Marker::decode(readFile(markerFile()));
    ASSERT_TRUE(live);
    // The new marker is still under the usual name with its own path, so the repair cleaned up by
    // the name it had moved its marker to.
    EXPECT_EQ(live->compositePath, next);
}

// The launch's unfinished uploads go on only once the repair has written its results: an upload
// of the repaired recording must not send it half-made.
TEST_F(RecoveryTest, UploadsResumeOnlyOnceTheRepairHasFinished)
{
    const QString composite = dirs.recordings + QStringLiteral("/Tavimo_Recording_2026-01-02_03-04-05_5afe0002.mp4");
    ASSERT_TRUE(makeComposite(composite, 1.0, false));
    const QString events = RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"));
    ASSERT_TRUE(Marker::write(composite, dirs.support));
    bool resumed = false, repairedBefore = false;
    {
        HeldPool pool;
        Marker::recoverIfNeeded(dirs.support, {dirs.recordings});
        afterLaunchRepair([&] {
            resumed = true;
            // Noted at the moment the uploads resume. Looking for the event log after the test's
            // wait would also pass if the uploads had run first.
            repairedBefore = QFileInfo::exists(events);
        });
        // Running the event loop gives a callback that comes too early the chance to arrive;
        // without it, the check below could pass merely because nothing had been delivered yet.
        processEvents(std::chrono::milliseconds(300));
        EXPECT_FALSE(resumed) << "uploads resumed beside the repair";
        pool.release();
        Marker::waitForRecovery();
    }
    // The end of the repair does not mean that the callback has run by now, so the test waits for
    // it instead of checking once.
    ASSERT_TRUE(waitUntil([&] { return resumed; }));
    EXPECT_TRUE(repairedBefore);
}

TEST_F(RecoveryTest, ProbesOfFilesThatAreNotMedia)
{
    const QString empty = dirs.recordings + QStringLiteral("/Tavimo_Recording_empty.mp4");
    writeFile(empty, "");
    const QString text = dirs.recordings + QStringLiteral("/Tavimo_Recording_text.mp4");
    writeFile(text, "hello, this is not a movie");
    EXPECT_FALSE(Marker::compositeLoads(empty));
    EXPECT_FALSE(Marker::compositeLoads(text));
    EXPECT_FALSE(Marker::compositeLoads(dirs.recordings + QStringLiteral("/missing.mp4")));
    // The probe, the repair and the load check agree on a file that is no media: the probe finds
    // nothing, the repair reports failure, and no event log appears beside the file.
    EXPECT_FALSE(Marker::probeComposite(text));
    EXPECT_FALSE(Marker::recoverComposite(text));
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(text, QStringLiteral("events.json"))));
}

// A plain test, not one of RecoveryTest, because that fixture takes the lock in SetUp. Without the
// lock, the marker may belong to a recording that another instance is making right now.
TEST(RecoveryWithoutTheLock, NeverTouchesTheMarker)
{
    const RecoveryDirs dirs = RecoveryDirs::make(QStringLiteral("nolock"));
    // Asked of the class and not of an object: a lock still held in this process would let the
    // recovery run and make the test meaningless.
    ASSERT_FALSE(SingleInstance::holdsLock());
    ASSERT_TRUE(Marker::write(dirs.recordings + QStringLiteral("/Tavimo_Recording_live.mp4"), dirs.support));
    Marker::recoverIfNeeded(dirs.support, {dirs.recordings});
    EXPECT_TRUE(QFileInfo::exists(dirs.support + QStringLiteral("/recording-in-progress.json")));
}

TEST_F(RecoveryTest, ALaterLaunchReadsWhichExecutableHoldsTheLock)
{
    // A second object with the same key is refused even within one process, so the test needs no
    // child process, and the holder it reads is this test program itself.
    SingleInstance later(dirs.key);
    ASSERT_FALSE(later.tryAcquire());
    EXPECT_EQ(later.holderExecutable(), QCoreApplication::applicationFilePath());
    // Taken again after a release, the note is rewritten whole, never appended to.
    instance->release();
    ASSERT_TRUE(instance->tryAcquire());
    // Had the second note been appended to the first, the text read here would hold more than the
    // one path, and the comparison would fail.
    EXPECT_EQ(later.holderExecutable(), QCoreApplication::applicationFilePath());
}

} // namespace
