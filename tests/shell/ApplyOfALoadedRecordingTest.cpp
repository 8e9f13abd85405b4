// A recording of a counter on the screen made by the program (`Tavimo --record-for 12`, five
// clicks) beside a machine kept busy on every processor; then, the machine quiet again, Highlight
// Clicks and Apply made in the tray program's editor with the pointer, as a user makes them. The
// re-render draws the picture from the screen feed: at every time of the applied file its picture
// is the composite's of that time (or a later tick's the feed holds where the composite's last
// frame stands over ticks it missed at the stop), never an older one, and every value of the
// counter the composite shows is there in its order, its last ones too.
//
// What the busiest machines do to a recording is made certain here, however this one is loaded:
// the composite's encoder and the screen feed's are kept from the processor by turns, so each
// file misses ticks the other has, and the frame clock now and then, so that ticks fire late.
// Each file then chose a late tick's slot from the ticks it had itself: after ticks it lacked, a
// file put that tick a slot earlier or later than the other did, and the re-render, reading the
// feed at the composite's frame times, showed another tick than the composite there (a value
// lost, or an older one in its place).

#include "FeedStarver.h"
#include "MediaProbe.h"
#include "MyRecordingsEdit.h"
#include "ScreenCounter.h"
#include "TestSupport.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

// Scrolls the editor's sidebar to its end with the wheel over it, so that its last section (the
// cursor's) is in view.
void scrollSidebarDown(const atspi::Bus& bus, const atspi::Node& program)
{
    atspi::Node over;
    ASSERT_TRUE(test::waitUntil([&] {
        over = bus.findAll(program, [&](const atspi::Node& n) { return bus.name(n) == QStringLiteral("Auto zoom") && bus.isShowing(n); })
                   .value(0);
        return !over.isNull();
    }, 60s)) << "no sidebar to scroll";
    ASSERT_NO_FATAL_FAILURE(pointAt(bus, over, false));
    for (int i = 0; i < 15; ++i)
        test::xdotool({"click", "5"});
    test::processEvents(500ms);
}

// Turns the switch on with the pointer, when it is not on already.
void switchOn(const atspi::Bus& bus, const atspi::Node& program, const QString& name)
{
    const atspi::Node node = atspi::shownCheckBox(bus, program, name);
    ASSERT_FALSE(node.isNull()) << "no " << name.toStdString() << " switch in the editor";
    // A switch that turns on with the one above it (Highlight Clicks with Cursor Effects) may
    // say so a moment after it shows.
    if (test::waitUntil([&] { return bus.states(node).contains(atspi::Bus::stateChecked); }, 3s))
        return;
    ASSERT_NO_FATAL_FAILURE(pointAt(bus, node, true));
    ASSERT_TRUE(test::waitUntil([&] { return bus.states(node).contains(atspi::Bus::stateChecked); }, 30s))
        << name.toStdString() << " did not turn on: " << atspi::describe(bus, program, name).toStdString();
}

// The start times of the ticks a video's frames leave out: a frame lasting over more than one.
std::vector<double> missedTicks(const std::vector<std::pair<double, int>>& frames)
{
    std::vector<double> out;
    for (size_t i = 1; i < frames.size(); ++i)
        for (double t = frames[i - 1].first + 1 / 30.0; t < frames[i].first - 0.5 / 30; t += 1 / 30.0)
            out.push_back(t);
    return out;
}

// The values in their order, each once where it repeats.
std::vector<int> runOfValues(const std::vector<std::pair<double, int>>& frames)
{
    std::vector<int> out;
    for (const auto& [t, v] : frames)
        if (out.empty() || out.back() != v)
            out.push_back(v);
    return out;
}

class ApplyOfALoadedRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        if (QStandardPaths::findExecutable(QStringLiteral("stress-ng")).isEmpty())
            GTEST_SKIP() << "no stress-ng (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(folder.isValid());
        markFirstRunDone();
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setString("customRecordingsDirectory", folder.path());
        defaults.set("countdownDuration", "off");
        defaults.set("cameraOverlayEnabled", false);
        defaults.set("includeMicrophone", false);
        defaults.set("includeAudio", false);
        defaults.set("recordingQuality", "720p");
    }
    void TearDown() override
    {
        quitProgram(app);
        // What failed stays for a look: the recording, its feeds and the applied file.
        if (HasFailure()) {
            folder.setAutoRemove(false);
            std::fprintf(stderr, "the recording's files are kept in %s\n", qPrintable(folder.path()));
        }
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const char* key : {"customRecordingsDirectory", "countdownDuration", "cameraOverlayEnabled", "includeMicrophone",
                                "includeAudio", "recordingQuality"})
            defaults.remove(key);
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }

    QTemporaryDir folder;
    QProcess app;
};

} // namespace

TEST_F(ApplyOfALoadedRecording, TheAppliedFileShowsTheCompositesPictureAtEveryTimeNeverAnOlderOne)
{
    // The pointer clear of the counter, where the clicks' ripples will be drawn.
    test::xdotool({"mousemove", "700", "760"});
    const test::ScreenCounter counter(33ms);

    // ---- Recorded beside a machine busy on every processor. Besides, of every three seconds,
    // the composite's encoder is kept from the processor for the last; in the first two, the
    // screen feed's for 60 ms in every 200, so that it misses a tick or two, and the frame clock
    // for the 40 ms after, so that the next tick fires late and the feed, free again, takes it. ----
    QProcess load;
    load.start(QStringLiteral("stress-ng"), {QStringLiteral("--cpu"), QString::number(QThread::idealThreadCount()),
                                             QStringLiteral("--timeout"), QStringLiteral("90")});
    ASSERT_TRUE(load.waitForStarted());
    QProcess recording;
    recording.setProcessEnvironment(environment());
    recording.start(tavimo(), {QStringLiteral("--record-for"), QStringLiteral("12")});
    ASSERT_TRUE(recording.waitForStarted());
    std::optional<test::Starver> starver, feedStarver, clockStarver;
    std::optional<QElapsedTimer> sinceStart;
    int starvedThreads = 0, clicks = 0;
    QElapsedTimer limit;
    limit.start();
    while (!recording.waitForFinished(20) && limit.elapsed() < 300000) {
        if (!sinceStart) {
            if (QDir(folder.path()).entryList({QStringLiteral("*.screen-alpha.mov*")}, QDir::Files).isEmpty())
                continue;
            sinceStart.emplace();
            sinceStart->start();
        }
        const qint64 ms = sinceStart->elapsed();
        // Each starver's busy processor only while it starves: a two-processor machine keeps the
        // other for the program beside the load.
        const auto starveNamed = [&](std::optional<test::Starver>& s, bool on, const char* name) {
            if (!on) {
                if (s)
                    s->release();
                s.reset();
                return 0;
            }
            if (!s)
                s.emplace();
            int n = 0;
            for (pid_t tid : test::threadsNamed(recording.processId(), QString::fromLatin1(name)))
                n += s->starve(tid);
            return n;
        };
        starvedThreads += starveNamed(starver, ms % 3000 >= 2000, "enc-composite");
        starveNamed(feedStarver, ms % 3000 < 2000 && ms % 200 < 60, "enc-alpha");
        starveNamed(clockStarver, ms % 200 >= 60 && ms % 200 < 100, "frameclock");
        if (clicks < 5 && ms > 1000 + clicks * 2000) {
            ++clicks;
            test::xdotool({"mousemove", QString::number(600 + clicks * 150), "760", "click", "1"});
        }
    }
    starver.reset();
    feedStarver.reset();
    clockStarver.reset();
    load.terminate();
    if (!load.waitForFinished(10000))
        load.kill();
    if (recording.state() != QProcess::NotRunning) {
        recording.kill();
        recording.waitForFinished();
    }
    ASSERT_EQ(recording.exitCode(), 0) << recording.readAllStandardError().toStdString();
    const QString recorded = QString::fromUtf8(recording.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(QFileInfo(recorded).isFile()) << "no recording";
    ASSERT_GT(starvedThreads, 0) << "the composite's encoder was not found";
    ASSERT_EQ(clicks, 5);

    const std::vector<std::pair<double, int>> composite = test::timedCounterValues(recorded);
    const QString feedPath = QFileInfo(recorded).dir().filePath(QFileInfo(recorded).completeBaseName()
                                                                + QStringLiteral(".screen-alpha.mov"));
    const std::vector<std::pair<double, int>> feed = test::timedCounterValues(feedPath);
    ASSERT_GT(composite.size(), 150u);
    const std::vector<double> compositeMissed = missedTicks(composite), feedMissed = missedTicks(feed);
    std::fprintf(stderr, "composite %zu frames (%zu ticks missed), screen feed %zu frames (%zu ticks missed)\n",
                 composite.size(), compositeMissed.size(), feed.size(), feedMissed.size());
    ASSERT_FALSE(compositeMissed.empty()) << "the composite missed no tick";

    // ---- Quiet again: Highlight Clicks and Apply in the tray program's editor. ----
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(tavimo(), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 120s));
    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node program;
    ASSERT_NO_FATAL_FAILURE(editTheOnlyRecording(*bus, app.processId(), program));
    ASSERT_NO_FATAL_FAILURE(scrollSidebarDown(*bus, program));
    ASSERT_NO_FATAL_FAILURE(switchOn(*bus, program, QStringLiteral("Cursor Effects")));
    ASSERT_NO_FATAL_FAILURE(scrollSidebarDown(*bus, program));
    ASSERT_NO_FATAL_FAILURE(switchOn(*bus, program, QStringLiteral("Highlight Clicks")));
    const auto shownApplies = [&] {
        return bus->findAll(program, [&](const atspi::Node& n) {
            return bus->name(n) == QStringLiteral("Apply edits") && bus->role(n) == QStringLiteral("push button") && bus->isShowing(n);
        });
    };
    QList<atspi::Node> applies;
    ASSERT_TRUE(test::waitUntil([&] { return (applies = shownApplies()).size() == 1; }, 60s)) << "no Apply button";
    const atspi::Node barApply = applies.front();
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, barApply, true));
    ASSERT_TRUE(test::waitUntil([&] { return (applies = shownApplies()).size() == 2; }, 30s)) << "Apply asked nothing";
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, applies.front() == barApply ? applies.back() : applies.front(), true));

    // Done once the event log holds the applied effects (it is renamed into place after the
    // picture), the original is kept beside the recording and no staged file is left.
    const QString stem = QFileInfo(recorded).dir().filePath(QFileInfo(recorded).completeBaseName());
    const QString raw = stem + QStringLiteral(".raw.mp4"), events = stem + QStringLiteral(".events.json");
    ASSERT_TRUE(test::waitUntil([&] {
        const auto log = nlohmann::json::parse(test::readFile(events).toStdString(), nullptr, false);
        return log.is_object() && log.contains("cursor_effects") && QFileInfo(raw).isFile()
            && QDir(folder.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty();
    }, 10min)) << "the apply was not written";
    ASSERT_EQ(test::timedCounterValues(raw), composite) << "the kept original is not the recording as recorded";

    const std::vector<std::pair<double, int>> applied = test::timedCounterValues(recorded);
    ASSERT_FALSE(applied.empty());
    std::string older;
    int olderCount = 0;
    for (const auto& [t, value] : applied) {
        const int expected = test::shownAt(composite, t);
        if (value < expected && olderCount++ < 20)
            older += QStringLiteral(" %1 s: %2 (composite %3, feed %4)")
                         .arg(t, 0, 'f', 3)
                         .arg(value)
                         .arg(expected)
                         .arg(test::shownAt(feed, t))
                         .toStdString();
    }
    EXPECT_EQ(olderCount, 0) << olderCount << " of the applied file's " << applied.size()
                             << " frames show an older picture than the composite's at their time:" << older;
    // Every value the composite shows, in its order, the last ones too: the composite's run is in
    // the applied file's (which may hold besides later ticks the feed has where the composite's
    // last frame stood over the ticks it missed).
    const std::vector<int> compositeRun = runOfValues(composite), appliedRun = runOfValues(applied);
    std::vector<int> lost;
    auto from = appliedRun.begin();
    for (int v : compositeRun) {
        const auto at = std::find(from, appliedRun.end(), v);
        if (at == appliedRun.end())
            lost.push_back(v);
        else
            from = at + 1;
    }
    std::string lostText;
    for (int v : lost)
        lostText += " " + std::to_string(v);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of the composite's " << compositeRun.size()
                              << " counter values are not in the applied file in their order:" << lostText
                              << " (the composite's last is " << compositeRun.back() << ", the applied file's "
                              << appliedRun.back() << ")";
}
