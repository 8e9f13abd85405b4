// A recording the program made itself (`Tavimo --record-for`) of a counter on the screen while
// its screen feed falls behind (its encoder starved of the processor for a while, as on a busy
// machine) and drops frames the composite keeps: Apply's re-render, which reads the feed, still
// shows every value of the counter the composite holds.

#include "EditorWindowFixture.h"
#include "FeedStarver.h"
#include "ScreenCounter.h"
#include "TavimoProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

TEST(EditorWindowFeedGap, ApplyShowsEveryPictureTheCompositeHoldsWhereTheScreenFeedDroppedFrames)
{
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    // The pointer in a corner, far from the counter that Big Cursor must not cover.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("4"), QStringLiteral("4")});
    const ScreenCounter counter;

    // From the recording's start, the screen feed's encoder (the one the re-render reads) is
    // starved of the processor for two and a half seconds. A machine busy enough may make the
    // composite drop those very ticks too, or keep the feed behind to the stop so that its
    // repeated last picture leaves few ticks of its own to compare: then the recording is made
    // again, up to three times.
    QString recorded;
    std::vector<int> composite;
    std::set<int> inComposite;
    std::vector<int> feedLacks;
    for (int attempt = 0; attempt < 3 && (feedLacks.empty() || inComposite.size() <= 40); ++attempt) {
        std::unique_ptr<Starver> starver;
        QElapsedTimer sinceStart;
        int starvedThreads = 0;
        const auto alphaFeeds = [&] {
            return QDir(user.recordings()).entryList({QStringLiteral("*.screen-alpha.mov*")}, QDir::Files).size();
        };
        const qsizetype earlier = alphaFeeds();  // an earlier attempt's
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("8")}, user.environment(), [&](QProcess& p) {
            if (!sinceStart.isValid()) {
                if (alphaFeeds() <= earlier)
                    return;
                sinceStart.start();
                starver = std::make_unique<Starver>();
            }
            if (!starver)
                return;
            if (sinceStart.elapsed() > 2500) {
                starver.reset();
                return;
            }
            for (pid_t tid : threadsNamed(p.processId(), QStringLiteral("enc-alpha")))
                starvedThreads += starver->starve(tid);
        }, std::chrono::seconds(300));
        starver.reset();
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        recorded = run.out.trimmed();
        ASSERT_TRUE(QFileInfo(recorded).isFile()) << "no recording";
        ASSERT_GT(starvedThreads, 0) << "the screen feed's encoder was not found";

        composite = counterValues(recorded);
        const std::vector<int> feed = counterValues(companion(recorded, "screen-alpha.mov"));
        // A feed behind at the stop repeats its last picture in every tick up to the stop, so its
        // file holds frames there that are not the screen of their ticks: the composite's ticks
        // from the feed's last change of picture on are left aside (the counter changes every
        // third tick; a longer run at the end is that repeat).
        size_t ownTicks = composite.size();
        if (feed.size() > 4) {
            size_t run = 1;
            while (run < feed.size() && feed[feed.size() - 1 - run] == feed.back())
                ++run;
            if (run > 4)
                ownTicks = composite.size() > run ? composite.size() - run : 0;
        }
        inComposite = std::set<int>(composite.begin(), composite.begin() + std::ptrdiff_t(ownTicks));
        // The counter only grows: a value past the feed's last one is the screen of a tick after
        // the feed's last picture of its own, however short that tail (one tick is a run of four).
        if (!feed.empty()) {
            const int feedLast = *std::max_element(feed.begin(), feed.end());
            std::erase_if(inComposite, [&](int v) { return v > feedLast; });
        }
        const std::set<int> inFeed(feed.begin(), feed.end());
        feedLacks.clear();
        std::set_difference(inComposite.begin(), inComposite.end(), inFeed.begin(), inFeed.end(), std::back_inserter(feedLacks));
        std::fprintf(stderr, "composite %zu frames, %zu values; screen feed %zu frames, lacks %zu of them\n",
                     composite.size(), inComposite.size(), feed.size(), feedLacks.size());
    }
    ASSERT_GT(inComposite.size(), 40u) << "the counter is not in the recording's ticks the screen feed has its own pictures of";
    ASSERT_FALSE(feedLacks.empty()) << "the starved feed dropped no picture the composite holds, in three recordings";
    const double length = ffprobeDuration(recorded);
    ASSERT_GT(length, 6.0);

    OpenedRecording r(length);
    r.canvas = QSizeF(1280, 720);
    r.eventsJson = readFile(companion(recorded, "events.json"));
    r.makeRecording = [&](const QString& path) {
        // The composite and every file beside it, under the opened recording's name.
        const QFileInfo from(recorded);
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
    ASSERT_TRUE(waitUntil([&] { return state->cursorReplayReady(); }, 30s)) << "the cursor cannot be drawn again";
    // Big Cursor: the re-render draws the picture again from the screen feed.
    CursorEffects effects = state->cursorEffects();
    effects.enabled = true;
    effects.size = 3;
    state->setCursorEffects(effects);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return state->usingMultiTrackPreview(); }, 2min)) << "the edit is not drawn from the feeds";
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(length));
    // Done once the log holds the applied cursor (it is renamed into place after the picture) and
    // the file plays to the recording's length.
    ASSERT_TRUE(waitUntil([&] {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && log.is_object()
            && log.contains("cursor_effects") && std::abs(ffprobeDuration(r.video) - length) < 0.1;
    }, 5min)) << "the apply was not written";
    int same = -1;
    runProgram(QStringLiteral("cmp"), {QStringLiteral("-s"), r.video, r.original}, &same);
    ASSERT_NE(same, 0) << "Apply left the recording as it was";

    const std::vector<int> applied = counterValues(r.video);
    const std::set<int> inApplied(applied.begin(), applied.end());
    std::vector<int> lost;
    std::set_difference(inComposite.begin(), inComposite.end(), inApplied.begin(), inApplied.end(), std::back_inserter(lost));
    std::string lostText;
    for (int v : lost) {
        const auto at = std::find(composite.begin(), composite.end(), v) - composite.begin();
        lostText += " " + std::to_string(v) + " (composite frame " + std::to_string(at) + ", applied shows "
            + (size_t(at) < applied.size() ? std::to_string(applied[size_t(at)]) : std::string("nothing")) + ")";
    }
    if (!lost.empty()) {
        std::string tail;
        for (size_t i = applied.size() > 12 ? applied.size() - 12 : 0; i < applied.size(); ++i)
            tail += " " + std::to_string(applied[i]);
        std::fprintf(stderr, "video lengths: composite %.3f s, screen feed %.3f s, applied %.3f s; applied ends with%s\n",
                     streamDuration(recorded, QStringLiteral("v:0")),
                     streamDuration(companion(recorded, "screen-alpha.mov"), QStringLiteral("v:0")),
                     streamDuration(r.video, QStringLiteral("v:0")), tail.c_str());
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of the composite's " << inComposite.size()
                              << " counter values are not in the applied file:" << lostText;
}


// The recording: the counter recorded beside a machine kept busy (stress-ng on every
// processor, where the machine has it), the screen feed's encoder besides starved of the processor
// from its second second to the stop, so that the feed drops ticks, long runs of them, and is
// behind at the stop; then Big Cursor and Apply. At every time of the applied file its picture is
// the composite's picture of that time (never the feed's older frame held over a gap, nor a
// repeat of it past the feed's last picture), and the composite's last values are there.
TEST(EditorWindowFeedGap, ApplyBesideLoadShowsTheCompositesPictureAtEveryTime)
{
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("4"), QStringLiteral("4")});
    const ScreenCounter counter;

    QProcess load;
    if (!QStandardPaths::findExecutable(QStringLiteral("stress-ng")).isEmpty()) {
        load.start(QStringLiteral("stress-ng"), {QStringLiteral("--cpu"), QString::number(QThread::idealThreadCount()),
                                                 QStringLiteral("--timeout"), QStringLiteral("40")});
        load.waitForStarted();
    }
    std::unique_ptr<Starver> starver;
    QElapsedTimer sinceStart;
    int starvedThreads = 0;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("8")}, user.environment(), [&](QProcess& p) {
        if (!sinceStart.isValid()) {
            if (QDir(user.recordings()).entryList({QStringLiteral("*.screen-alpha.mov*")}, QDir::Files).isEmpty())
                return;
            sinceStart.start();
        }
        if (!starver && sinceStart.elapsed() > 1500)
            starver = std::make_unique<Starver>();
        if (starver)
            for (pid_t tid : threadsNamed(p.processId(), QStringLiteral("enc-alpha")))
                starvedThreads += starver->starve(tid);
    }, std::chrono::seconds(300));
    starver.reset();
    if (load.state() != QProcess::NotRunning) {
        load.terminate();
        if (!load.waitForFinished(10000))
            load.kill();
    }
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString recorded = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(recorded).isFile()) << "no recording";
    ASSERT_GT(starvedThreads, 0) << "the screen feed's encoder was not found";

    const std::vector<std::pair<double, int>> composite = timedCounterValues(recorded);
    const std::vector<std::pair<double, int>> feed = timedCounterValues(companion(recorded, "screen-alpha.mov"));
    ASSERT_GT(composite.size(), 100u);
    // What the load did: ticks each file lacks, by the files' own times.
    int compositeGaps = 0, feedGaps = 0;
    for (size_t i = 1; i < composite.size(); ++i)
        compositeGaps += composite[i].first - composite[i - 1].first > 1.5 / 30;
    for (size_t i = 1; i < feed.size(); ++i)
        feedGaps += feed[i].first - feed[i - 1].first > 1.5 / 30;
    std::fprintf(stderr, "composite %zu frames (%d gaps), screen feed %zu frames (%d gaps, last at %.3f s of %.3f s)\n",
                 composite.size(), compositeGaps, feed.size(), feedGaps, feed.empty() ? 0.0 : feed.back().first,
                 ffprobeDuration(companion(recorded, "screen-alpha.mov")));
    ASSERT_GT(feedGaps, 0) << "the starved screen feed dropped no tick";
    const double length = ffprobeDuration(recorded);

    OpenedRecording r(length);
    r.canvas = QSizeF(1280, 720);
    r.eventsJson = readFile(companion(recorded, "events.json"));
    r.makeRecording = [&](const QString& path) {
        const QFileInfo from(recorded);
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
    ASSERT_TRUE(waitUntil([&] { return state->cursorReplayReady(); }, 30s)) << "the cursor cannot be drawn again";
    CursorEffects effects = state->cursorEffects();
    effects.enabled = true;
    effects.size = 3;
    state->setCursorEffects(effects);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return state->usingMultiTrackPreview(); }, 2min)) << "the edit is not drawn from the feeds";
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(length));
    ASSERT_TRUE(waitUntil([&] {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && log.is_object()
            && log.contains("cursor_effects") && std::abs(ffprobeDuration(r.video) - length) < 0.1;
    }, 5min)) << "the apply was not written";

    const std::vector<std::pair<double, int>> applied = timedCounterValues(r.video);
    ASSERT_FALSE(applied.empty());
    std::string wrong;
    int wrongCount = 0;
    for (const auto& [t, value] : applied) {
        const int expected = shownAt(composite, t);
        if (value != expected && wrongCount++ < 20)
            wrong += QStringLiteral(" %1 s: %2 (composite %3, feed %4)")
                         .arg(t, 0, 'f', 3)
                         .arg(value)
                         .arg(expected)
                         .arg(shownAt(feed, t))
                         .toStdString();
    }
    EXPECT_EQ(wrongCount, 0) << wrongCount << " of the applied file's " << applied.size()
                             << " frames show another picture than the composite's at their time:" << wrong;
    // Every value of the composite, in its order, the last ones too.
    std::vector<int> compositeOrder, appliedOrder;
    for (const auto& [t, v] : composite)
        if (compositeOrder.empty() || compositeOrder.back() != v)
            compositeOrder.push_back(v);
    for (const auto& [t, v] : applied)
        if (appliedOrder.empty() || appliedOrder.back() != v)
            appliedOrder.push_back(v);
    EXPECT_EQ(appliedOrder, compositeOrder) << "the applied file's run of counter values is not the composite's";
}
